// The fixtures' snapshot: what a test changes comes back, a program's own values join
// it, and the world periods follow the spatial index.
#include "support/ProgramWideValues.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agents/AgentCore.h"
#include "agents/OvraneAgent.h"
#include "agents/PopulationFiles.h"
#include "agents/PopulationListeners.h"
#include "agents/TerrainAgent.h"
#include "scheduler/Simulator.h"
#include "shell/Messages.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "world/DrawableSporeCloud.h"
#include "world/Localized.h"
#include "world/PlaneTerrain.h"
#include "world/SpatialGrid.h"

namespace {

// Does nothing when called; its address serves as a listener that the test can recognise at the
// back of the list.
void someListener(int, int) {}

// One row of the table: a name for failure messages, a way to alter the value, and a check that
// tells whether it is altered. The check must be false at the start, or the row proves nothing.
struct Change
{
    std::string value;
    std::function<void()> change;
    std::function<bool()> changed;
};

// One change per value of the snapshot, each to something no start value is.
std::vector<Change> everyChange(Simulator& scheduler, PlaneTerrain& ground)
{
    // Lambdas capturing by reference use the caller's scheduler and ground, so both must outlive
    // the list. Some rows look at a consequence of the change: a maximum speed of 7 is checked
    // through its square, 49, which must come back too, and species 9 must vanish from the counts,
    // not merely return to zero.
    return {
        {"batchMode", [] { batchMode = !batchMode; }, [] { return batchMode; }},
        {"simulator", [&] { simulator = &scheduler; }, [&] { return simulator == &scheduler; }},
        {"gravity", [] { gravity = 3.5; }, [] { return gravity == 3.5; }},
        {"windowWidth", [] { windowWidth = 17; }, [] { return windowWidth == 17; }},
        {"aiTimeStep", [] { aiTimeStep = 0.7; }, [] { return aiTimeStep == 0.7; }},
        {"sporeCloudTimeStep", [] { sporeCloudTimeStep = 0.9; }, [] { return sporeCloudTimeStep == 0.9; }},
        {"maximumSpeed", [] { AgentCore::setClassMaximumSpeed(7.0); },
         [] { return AgentCore::maximumSpeedSquared == 49.0; }},
        {"selfMaintenanceCost", [] { AgentCore::setClassSelfMaintenanceCost(2.0); },
         [] { return AgentCore::selfMaintenanceCost == 2.0; }},
        {"neighbourhoodMethod", [] { Localized::setClassNeighbourhoodMethod(3); },
         [] { return Localized::neighbourhoodMethod == 3; }},
        {"TerrainAgent::terrain", [&] { TerrainAgent::terrain = &ground; },
         [&] { return TerrainAgent::terrain == &ground; }},
        {"showScores", [] { OvraneAgent::showScores = !OvraneAgent::showScores; },
         [] { return OvraneAgent::showScores; }},
        {"defaultPerceptionRadius", [] { OvraneAgent::defaultPerceptionRadius = 5.0; },
         [] { return OvraneAgent::defaultPerceptionRadius == 5.0; }},
        {"useVertexProgram",
         [] { DrawableSporeCloud::useVertexProgram = !DrawableSporeCloud::useVertexProgram; },
         [] { return DrawableSporeCloud::useVertexProgram; }},
        {"timeStampMessages", [] { timeStampMessages = true; }, [] { return timeStampMessages; }},
        {"randomSeed", [] { randomSeed = 123456; }, [] { return randomSeed == 123456; }},
        {"speciesPopulation", [] { speciesPopulation[9] = 4; },
         [] { return speciesPopulation.count(9) == 1; }},
        {"populationListeners", [] { addPopulationListener(someListener); },
         [] { return !populationListeners.empty() && populationListeners.back() == someListener; }},
        {"worldPeriodX", [] { worldPeriodX = 40.0; }, [] { return worldPeriodX == 40.0; }},
    };
}

TEST(ProgramWideValues, PutsBackEveryValueATestChangedAndOnlyOnce)
{
    // Declared outside the loop so that simulator and TerrainAgent::terrain, while changed, point
    // to live objects until each pass's snapshots have put them back.
    Simulator scheduler;
    PlaneTerrain ground;
    for (const Change& c : everyChange(scheduler, ground)) {
        // The switches that are flipped report their own value, so they must start false; one that
        // started true would be caught here.
        ASSERT_FALSE(c.changed()) << c.value << " starts changed";
        ProgramWideValues values;
        values.take();
        c.change();
        ASSERT_TRUE(c.changed()) << c.value;
        values.restore();
        EXPECT_FALSE(c.changed()) << c.value << " is not put back";

        // With values now empty, a second snapshot guards the start value while the change is made
        // again. The repeated values.restore() must leave that change alone, and undo then clears
        // it for the next row.
        ProgramWideValues undo;
        undo.take();
        c.change();
        values.restore();
        EXPECT_TRUE(c.changed()) << c.value << " is put back by a second restore";
        undo.restore();
    }
}

TEST(ProgramWideValues, TheDestructorPutsBackWhatIsStillHeld)
{
    const double before = AgentCore::initialMass;
    {
        ProgramWideValues values;
        values.take();
        // No restore is called: leaving the block destroys values, and that alone must bring the
        // mass back.
        AgentCore::setClassInitialMass(before + 1.0);
    }
    EXPECT_EQ(AgentCore::initialMass, before);
}

TEST(ProgramWideValues, AProgramsOwnValuesJoinAndTheFirstKeptValueWins)
{
    // Both are declared before values and so destroyed after it; its destructor can still write to
    // them if the test ends early.
    int programsConstant = 5;
    std::vector<int> programsTable{1, 2};
    ProgramWideValues values;
    values.take();
    values.keep(programsConstant, programsTable);
    programsConstant = 6;
    values.keep(programsConstant);  // a second keep of one variable: restored first, then overwritten
    programsConstant = 7;
    programsTable.push_back(3);
    // Runs backwards: the constant goes from 7 to 6, the table returns to {1, 2}, then the
    // constant's first closure sets 5.
    values.restore();
    EXPECT_EQ(programsConstant, 5);
    EXPECT_EQ(programsTable, (std::vector<int>{1, 2}));
}

// The periods belong to the index that set them: an index made during the test and left
// in place keeps them; once it is gone again, the snapshot's come back.
TEST(ProgramWideValues, TheWorldPeriodsFollowTheSpatialIndex)
{
    // The first snapshot must be taken with no index, so that the one created next differs from
    // it.
    ASSERT_EQ(Localized::spatialIndex, nullptr);
    ProgramWideValues values;
    values.take();
    Localized::createSpatialIndex(-50.0, -50.0, 0.0, 100.0, 100.0, 10.0, 4, 4, 1, true);
    // The snapshot holds a null index and the present one is not null, so the periods and origins
    // are skipped and the new world's 100 and -50 remain.
    values.restore();
    EXPECT_EQ(worldPeriodX, 100.0);
    EXPECT_EQ(worldOriginY, -50.0);

    // This snapshot records the index in place together with its period of 100. Once the index is
    // destroyed and the pointer null, the comparison fails and the 0 written below survives the
    // restore.
    values.take();
    worldPeriodX = 0.0;
    SpatialGrid::destroy(Localized::spatialIndex);
    Localized::spatialIndex = nullptr;
    values.restore();
    EXPECT_EQ(worldPeriodX, 0.0) << "the snapshot's index is gone, and its periods with it";

    // Clears what the destroyed index left behind. The index is now null both at take and at
    // restore, so the two match and the 30 gives way to the recorded 0.
    worldPeriodX = worldPeriodY = worldOriginX = worldOriginY = 0.0;
    values.take();
    worldPeriodY = 30.0;
    values.restore();
    EXPECT_EQ(worldPeriodY, 0.0);
}

}  // namespace
