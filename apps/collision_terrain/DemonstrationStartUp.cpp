#include "DemonstrationStartUp.h"

#include <exception>
#include <new>
#include <string>

#include "CollisionTerrainAgent.h"
#include "agents/Agent.h"
#include "agents/AgentCore.h"
#include "agents/TerrainAgent.h"
#include "scheduler/Simulator.h"
#include "shell/ErrorLine.h"
#include "shell/EventQueueViewer.h"
#include "controls/KeyboardEventHandler.h"
#include "shell/Random.h"
#include "shell/RunModes.h"
#include "shell/RunOutcome.h"
#include "shell/Settings.h"
#include "shell/StandardStreams.h"
#include "shell/ViewerWindow.h"
#include "world/Localized.h"
#include "world/Obstacle.h"
#include "world/StripBands.h"

osg::ref_ptr<Terrain> worldTerrain;
osg::ref_ptr<osg::Group> tilingGroup;

namespace {
const char* const windowTitle = "Collision & Terrain";
const char* const windowAdvice = "The demonstration runs only in a window.";

// The terrain: side 500, height scale 100, 128 x 128 cells, roughness 0.3, exponent 3.5.
constexpr double terrainSize = 500.0;
constexpr double terrainHeightScale = 100.0;
constexpr int terrainResolutionLog2 = 7;
constexpr double terrainRoughness = 0.3;
constexpr double terrainExponent = 3.5;

// Spatial grid cells over the terrain square and twice its height scale.
constexpr int gridCellsX = 100;
constexpr int gridCellsY = 100;
constexpr int gridCellsZ = 50;
constexpr int gridNeighbourhoodMethod = 1;

constexpr double agentMaximumForce = 30.0;
constexpr double agentMaximumSpeed = 8.0;
constexpr double worldGravity = 20.0;
constexpr double agentIntegrationTimeStep = 0.04;
constexpr double agentDecisionTimeStep = 0.1;

constexpr int obstacleCount = 100;
constexpr int agentCount = 500;

// A point drawn uniformly over the terrain square (x first, then y), on its surface.
osg::Vec3d drawGroundPoint(const Terrain& terrain)
{
    const double x = random01() * terrain.size - terrain.halfSize;
    const double y = random01() * terrain.size - terrain.halfSize;
    return osg::Vec3d(x, y, terrain.getHeight(x, y));
}

void placeObstacles(const Terrain& terrain)
{
    // Obstacles may stand on one another: there is no rejection.
    for (int n = 0; n < obstacleCount; ++n) {
        Obstacle* obstacle = new Obstacle(drawGroundPoint(terrain));  // enters the index itself
        obstacle->addToScene(worldGroup, false);
    }
}

void placeAgents(const Terrain& terrain)
{
    typedef Simulator::CyclicDispatcher<Agent> StepDispatcher;
    for (int n = 0; n < agentCount; ++n) {
        CollisionTerrainAgent* agent = new CollisionTerrainAgent;
        agent->setPosition(drawGroundPoint(terrain));
        agent->addToScene(worldGroup, false);  // the body colour draws
        // Random phases spread the first steps of all agents over their first periods.
        const double decisionPhase = random01() * aiTimeStep;
        simulator->postAt(decisionPhase, new StepDispatcher(agent, &Agent::updateAI, aiTimeStep));
        const double physicsPhase = random01() * integrationTimeStep;
        simulator->postAt(physicsPhase,
                          new StepDispatcher(agent, &Agent::updatePhysics, integrationTimeStep));
        // The entry is linked into its cell at the agent's first committed physics step.
        agent->addToSpatialIndex();
    }
}
// What start-up is building, for the message when memory runs out.
const char* partBeingBuilt = "";

// Allocates nothing: it may run when memory has run out.
void refuseStart(const char* reason, const char* detail = "", const char* end = "")
{
    ErrorLine() << "The demonstration does not start: " << reason << detail << end;
}

osg::ref_ptr<osg::Group> buildWorld(DemonstrationDisplay display)
{
    const bool windowed = display == DemonstrationDisplay::window;

    partBeingBuilt = "the simulator";
    simulator = Simulator::create();  // time ratio 1: simulated time runs at real-time speed
    worldGroup = new osg::Group;

    partBeingBuilt = "the terrain";
    worldTerrain = new Terrain(terrainSize, terrainHeightScale, terrainResolutionLog2, terrainRoughness,
                               terrainExponent);
    TerrainAgent::terrain = worldTerrain.get();
    worldGroup->addChild(worldTerrain.get());

    tilingGroup = new osg::Group;
    tilingGroup->addChild(worldGroup);

    partBeingBuilt = "the window";
    if (windowed && !createViewer(windowTitle)) {
        reportWindowFailure(windowAdvice);
        return nullptr;
    }
    // The copies of a tiled view are mostly seen in part: the mesh is drawn band by band,
    // without the bands wholly out of view.
    if (windowed) {
        osg::Geometry* mesh = worldTerrain->getDrawable(0)->asGeometry();
        mesh->setDrawCallback(new StripBands(*mesh));
    }
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(tilingGroup.get());
    if (windowed) {
        addKeyboardHandler(worldGroup, tilingGroup.get());
        viewer->setSceneData(root.get());
        viewer->realize();
        if (!viewer->isRealized()) {
            reportWindowFailure(windowAdvice);
            return nullptr;
        }
    }

    // The world wraps over the terrain square, with room for twice its height scale.
    partBeingBuilt = "the spatial index";
    Localized::setClassNeighbourhoodMethod(gridNeighbourhoodMethod);
    if (!Localized::createSpatialIndex(
            -worldTerrain->halfSize, -worldTerrain->halfSize, 0.0, worldTerrain->size, worldTerrain->size,
            2.0 * worldTerrain->heightScale, gridCellsX, gridCellsY, gridCellsZ, true)) {
        refuseStart("its spatial index can't be built.");
        return nullptr;
    }

    // The other class-wide agent values keep their start values: with an infinite
    // maximum energy the agents never run out of energy.
    AgentCore::setClassMaximumForce(agentMaximumForce);
    AgentCore::setClassMaximumSpeed(agentMaximumSpeed);
    gravity = worldGravity;
    integrationTimeStep = agentIntegrationTimeStep;
    aiTimeStep = agentDecisionTimeStep;

    partBeingBuilt = "the obstacles and agents";
    placeObstacles(*worldTerrain);
    placeAgents(*worldTerrain);
    return root;
}
}  // namespace

osg::ref_ptr<osg::Group> buildDemonstration(DemonstrationDisplay display)
{
    // No run proceeds on a world with a part missing.
    try {
        return buildWorld(display);
    } catch (const std::bad_alloc&) {
        refuseStart("out of memory while building ", partBeingBuilt, ".");
    } catch (const std::exception& failure) {
        refuseStart(partBeingBuilt, " could not be built: ", failure.what());
    }
    return nullptr;
}

int runDemonstration()
{
    guardStandardStreams();
    // Reference counts of scene objects are always thread-safe in this scene-graph
    // library: the simulation thread and the viewer thread share the scene without a
    // switch to turn on.
    randomizeSeed();  // no window yet: the seed goes to standard output only
    if (!buildDemonstration(DemonstrationDisplay::window)) {
        failRun();  // the start-up has said why
        return endProgram();
    }
    runMainLoop();
    return endProgram();
}
