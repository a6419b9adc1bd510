/*
 * Fills and unwinds a stack of closures, each holding a copy of a value and the way to write it
 * back. take empties the stack, then pushes the library's values through keep and the world's
 * periods and origins last; restore runs the closures from the back. What a fixture keeps after
 * take is therefore put back before anything recorded here. Closures made by keep refer to the
 * variable itself, which must still exist when they run.
 */
#include "support/ProgramWideValues.h"

#include "agents/AgentCore.h"
#include "agents/OvraneAgent.h"
#include "agents/PopulationFiles.h"
#include "agents/PopulationListeners.h"
#include "agents/TerrainAgent.h"
#include "shell/Messages.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "world/DrawableSporeCloud.h"
#include "world/Localized.h"

void ProgramWideValues::take()
{
    restore();
    keep(batchMode, simulator, viewer, worldGroup, sporeCloud, gravity);
    keep(windowX, windowY, windowWidth, windowHeight);
    keep(integrationTimeStep, aiTimeStep, sporeCloudTimeStep);
    keep(AgentCore::initialMass, AgentCore::energyFootprintRatio, AgentCore::maximumEnergy,
         AgentCore::selfMaintenanceCost, AgentCore::maximumForce, AgentCore::maximumForceSquared,
         AgentCore::maximumSpeed, AgentCore::maximumSpeedSquared);
    keep(Localized::neighbourhoodMethod, TerrainAgent::terrain);
    keep(OvraneAgent::defaultPerceptionRadius, OvraneAgent::frontalVision, OvraneAgent::showPopulation,
         OvraneAgent::showSpeciesPopulations, OvraneAgent::showScores);
    keep(DrawableSporeCloud::useVertexProgram, timeStampMessages, echoMessages, randomSeed);
    keep(speciesPopulation, populationListeners);

    restorers.push_back([index = Localized::spatialIndex, periodX = worldPeriodX, periodY = worldPeriodY,
                         originX = worldOriginX, originY = worldOriginY] {
        // The captured index is only compared, not followed, so it may have been destroyed by now.
        if (Localized::spatialIndex != index) return;
        worldPeriodX = periodX;
        worldPeriodY = periodY;
        worldOriginX = originX;
        worldOriginY = originY;
    });
}

void ProgramWideValues::restore()
{
    while (!restorers.empty()) {
        restorers.back()();
        restorers.pop_back();
    }
}
