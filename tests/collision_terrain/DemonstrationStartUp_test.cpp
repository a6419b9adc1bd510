/*
 * Builds the whole demonstration world from a seed, advances its simulated time and checks the
 * settings, the starting places, the spread of the first steps, repeatability and the rules a
 * running world keeps. Repeatability is tested by copying state into plain snapshot structs,
 * because one world is taken down before the next is built. A start-up snapshot itself advances
 * the clock, so it has to be taken on a freshly built world; a run snapshot only reads.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/ShapeDrawable>

#include "DemonstrationTestWorld.h"

namespace {

// Everything that the seed decides, in the order the start-up makes it.
struct WorldSnapshot
{
    // Filled by value from the terrain's array, so the comparison still works after that terrain
    // has been taken down.
    std::vector<double> heights;
    std::vector<osg::Vec3d> obstaclePositions;
    std::vector<osg::Vec3d> agentPositions;
    std::vector<osg::Vec4> agentColours;
    std::vector<double> decisionPhases;
    std::vector<double> physicsPhases;

    // Memberwise and exact: doubles are compared without tolerance, so the smallest difference in
    // one height or phase makes two worlds unequal.
    bool operator==(const WorldSnapshot&) const = default;
};

// Relies on the body being the transform's first child and a Geode whose first drawable is a
// ShapeDrawable; the static cast does not check this, so a change to the body's scene graph must
// be followed here.
osg::Vec4 bodyColour(const CollisionTerrainAgent* agent)
{
    const osg::Geode* geode = agent->transform->getChild(0)->asGeode();
    return static_cast<const osg::ShapeDrawable*>(geode->getDrawable(0))->getColor();
}

// The state that stepping the world changes.
struct RunSnapshot
{
    // The four vectors are filled in one pass over the agents, so equal indices belong to the same
    // agent.
    std::vector<osg::Vec3d> positions;
    std::vector<osg::Vec3d> directions;
    std::vector<double> speeds;
    std::vector<double> radii;
    RangeHistogram collisions;
    RangeHistogram avoided;

    bool operator==(const RunSnapshot&) const = default;
};

}  // namespace

class DemonstrationStartUp : public DemonstrationTestWorld
{
protected:
    // The terrain, the placements and colours, and the phases: the first decision and
    // physics steps only record their times.
    WorldSnapshot snapshotWorld()
    {
        WorldSnapshot s;
        // The heights form a square grid: a resolution of 128 gives 128 * 128 = 16384 values to
        // copy.
        const int nodes = worldTerrain->resolution * worldTerrain->resolution;
        s.heights.assign(worldTerrain->heights, worldTerrain->heights + nodes);
        for (Obstacle* o : obstacles()) s.obstaclePositions.push_back(o->getPosition());
        for (CollisionTerrainAgent* a : agents()) {
            s.agentPositions.push_back(a->getPosition());
            s.agentColours.push_back(bodyColour(a));
        }
        // Stopping just short of 0.04 keeps a second physics step from overwriting the phase: an
        // agent with phase 0 would step again at exactly 0.04. The times must be read here, before
        // the clock moves on, since an agent with phase 0.01 steps again at 0.05 and 0.09.
        runUntil(0.04 - 1e-9);  // every first physics step, and some decision steps
        for (CollisionTerrainAgent* a : agents()) s.physicsPhases.push_back(a->lastPhysicsTime);
        // The argument is an absolute time, not a duration. The same margin keeps an agent with
        // decision phase 0 from deciding a second time at 0.1.
        runUntil(0.1 - 1e-9);  // every first decision step
        for (CollisionTerrainAgent* a : agents()) s.decisionPhases.push_back(a->lastAITime);
        return s;
    }

    RunSnapshot snapshotRun()
    {
        RunSnapshot s;
        for (CollisionTerrainAgent* a : agents()) {
            s.positions.push_back(a->getPosition());
            s.directions.push_back(a->direction);
            s.speeds.push_back(a->speed);
            s.radii.push_back(a->neighbourhoodRadius);
        }
        s.collisions = collisionsByRange;
        s.avoided = avoidedByRange;
        return s;
    }
};

TEST_F(DemonstrationStartUp, BuildsTheWorldWithTheDemonstrationSettings)
{
    build(1234);
    ASSERT_NE(simulator, nullptr);
    EXPECT_NE(dynamic_cast<OpenThreadSimulator*>(simulator), nullptr);
    EXPECT_EQ(simulator->getTimeRatio(), 1.0);
    EXPECT_EQ(simulator->getTime(), 0.0);
    // No viewer exists in this fixture, so the world is stepped without a window.
    EXPECT_EQ(viewer, nullptr);

    ASSERT_NE(worldTerrain, nullptr);
    EXPECT_EQ(worldTerrain->size, 500.0);
    EXPECT_EQ(worldTerrain->heightScale, 100.0);
    EXPECT_EQ(worldTerrain->resolution, 128);
    EXPECT_EQ(worldTerrain->roughness, 0.3);
    EXPECT_EQ(worldTerrain->exponent, 3.5);
    EXPECT_EQ(TerrainAgent::terrain, static_cast<TerrainInterface*>(worldTerrain.get()));

    // The world wraps over the terrain square.
    EXPECT_EQ(Localized::getClassNeighbourhoodMethod(), 1);
    ASSERT_NE(Localized::spatialIndex, nullptr);
    // Period and origin together give the square from -250 to -250 + 500 = 250 on both axes.
    EXPECT_EQ(worldPeriodX, 500.0);
    EXPECT_EQ(worldPeriodY, 500.0);
    EXPECT_EQ(worldOriginX, -250.0);
    EXPECT_EQ(worldOriginY, -250.0);

    EXPECT_EQ(AgentCore::getClassMaximumForce(), 30.0);
    EXPECT_EQ(AgentCore::getClassMaximumSpeed(), 8.0);
    EXPECT_EQ(AgentCore::getClassMaximumEnergy(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(gravity.load(), 20.0);
    EXPECT_EQ(integrationTimeStep, 0.04);
    EXPECT_EQ(aiTimeStep, 0.1);

    EXPECT_EQ(obstacles().size(), static_cast<std::size_t>(obstacleCount));
    EXPECT_EQ(agents().size(), static_cast<std::size_t>(agentCount));
    EXPECT_EQ(Localized::allLocalized.size(), static_cast<std::size_t>(obstacleCount + agentCount));
    // A decision and a physics step per agent wait in the ring.
    EXPECT_EQ(simulator->pendingCount(), static_cast<std::size_t>(2 * agentCount));
    for (CollisionTerrainAgent* a : agents()) {
        EXPECT_NE(a->gridEntry, nullptr);
        EXPECT_EQ(a->energy, std::numeric_limits<double>::infinity());
    }

    // Scene: top group -> tiling group -> world group -> terrain, obstacles, bodies.
    ASSERT_EQ(root->getNumChildren(), 1u);
    EXPECT_EQ(root->getChild(0), tilingGroup.get());
    ASSERT_EQ(tilingGroup->getNumChildren(), 1u);
    EXPECT_EQ(tilingGroup->getChild(0), worldGroup);
    ASSERT_EQ(worldGroup->getNumChildren(), static_cast<unsigned>(1 + obstacleCount + agentCount));
    EXPECT_EQ(worldGroup->getChild(0), worldTerrain.get());
    for (Obstacle* o : obstacles()) EXPECT_TRUE(worldGroup->containsNode(o->transform.get()));
    for (CollisionTerrainAgent* a : agents()) EXPECT_TRUE(worldGroup->containsNode(a->transform));

    // An exact match: the start-up prints the seed line and nothing else.
    EXPECT_EQ(buildOutput, "Random seed=1234\n");
}

TEST_F(DemonstrationStartUp, EveryObjectStartsOnTheTerrainInsideTheSquare)
{
    build(77);
    for (Localized* object : Localized::allLocalized) {
        const osg::Vec3d& p = object->getPosition();
        EXPECT_GE(p.x(), -250.0);
        // The upper bound is exclusive because 250 wraps onto -250 with a period of 500.
        EXPECT_LT(p.x(), 250.0);
        EXPECT_GE(p.y(), -250.0);
        EXPECT_LT(p.y(), 250.0);
        EXPECT_EQ(p.z(), worldTerrain->getHeight(p.x(), p.y()));
    }
    // Obstacles are found by the grid at once; the agents join it at their first
    // committed physics step.
    for (Obstacle* o : obstacles()) EXPECT_NE(o->gridEntry, nullptr);
}

TEST_F(DemonstrationStartUp, FirstStepsAreSpreadOverTheFirstPeriods)
{
    build(2024);
    // Before any physics period ends, each agent has had exactly its first physics step.
    runUntil(0.04 - 1e-9);
    // A set drops duplicates, so its size equals the agent count only if no two agents share a
    // phase.
    std::set<double> physicsPhases;
    for (CollisionTerrainAgent* a : agents()) {
        EXPECT_GE(a->lastPhysicsTime, 0.0);
        EXPECT_LT(a->lastPhysicsTime, 0.04);
        physicsPhases.insert(a->lastPhysicsTime);
    }
    runUntil(0.1 - 1e-9);
    std::set<double> decisionPhases;
    for (CollisionTerrainAgent* a : agents()) {
        EXPECT_GE(a->lastAITime, 0.0);
        EXPECT_LT(a->lastAITime, 0.1);
        decisionPhases.insert(a->lastAITime);
    }
    // Distinct random phases covering their periods.
    EXPECT_EQ(physicsPhases.size(), static_cast<std::size_t>(agentCount));
    EXPECT_EQ(decisionPhases.size(), static_cast<std::size_t>(agentCount));
    // The margins are a twentieth of each period: 0.002 of 0.04 and 0.005 of 0.1. Random phases
    // meet them only with enough agents, and the fixed seed keeps the result repeatable.
    EXPECT_LT(*physicsPhases.begin(), 0.002);
    EXPECT_GT(*physicsPhases.rbegin(), 0.038);
    EXPECT_LT(*decisionPhases.begin(), 0.005);
    EXPECT_GT(*decisionPhases.rbegin(), 0.095);
}

TEST_F(DemonstrationStartUp, SameSeedBuildsTheSameWorld)
{
    build(4242);
    const WorldSnapshot first = snapshotWorld();
    takeDown();
    build(4242);
    const WorldSnapshot second = snapshotWorld();
    takeDown();
    build(4243);
    const WorldSnapshot other = snapshotWorld();

    EXPECT_TRUE(first == second);
    // The comparison above only tells that something differs; these name the part that does.
    EXPECT_EQ(first.agentPositions, second.agentPositions);
    EXPECT_EQ(first.obstaclePositions, second.obstaclePositions);
    EXPECT_EQ(first.agentColours, second.agentColours);
    EXPECT_EQ(first.decisionPhases, second.decisionPhases);
    EXPECT_EQ(first.physicsPhases, second.physicsPhases);
    EXPECT_NE(first.heights, other.heights);
    EXPECT_NE(first.obstaclePositions, other.obstaclePositions);
    EXPECT_NE(first.agentPositions, other.agentPositions);
    EXPECT_NE(first.agentColours, other.agentColours);
}

TEST_F(DemonstrationStartUp, SameSeedRunsTheSameSimulation)
{
    build(31);
    runUntil(3.0);
    const RunSnapshot first = snapshotRun();
    takeDown();
    build(31);
    runUntil(3.0);
    const RunSnapshot second = snapshotRun();

    // Two runs without a single count would have equal histograms too, so both kinds must have
    // occurred for the comparison to mean something.
    EXPECT_FALSE(first.collisions.empty());
    EXPECT_FALSE(first.avoided.empty());
    EXPECT_TRUE(first == second);
}

// A few simulated seconds of the whole world: the agents stay in the world and on or
// above the ground, their perception within its range, and the histograms hold only
// their keys, with the texts on standard output (there is no corner text).
TEST_F(DemonstrationStartUp, RunningWorldKeepsItsInvariants)
{
    build(99);
    const std::string output = runUntil(5.0);
    EXPECT_EQ(simulator->getTime(), 5.0);

    for (CollisionTerrainAgent* a : agents()) {
        const osg::Vec3d& p = a->getPosition();
        EXPECT_GE(p.x(), -250.0);
        EXPECT_LT(p.x(), 250.0);
        EXPECT_GE(p.y(), -250.0);
        EXPECT_LT(p.y(), 250.0);
        // The small negative allowance absorbs rounding for an agent resting on the ground.
        EXPECT_GE(p.z() - worldTerrain->getHeight(p.x(), p.y()), -1e-9);
        EXPECT_GE(a->neighbourhoodRadius, 20.0);
        EXPECT_LE(a->neighbourhoodRadius, 40.0);
        EXPECT_NEAR(a->direction.length(), 1.0, 1e-9);
        EXPECT_TRUE(std::isfinite(a->speed));
        EXPECT_LE(a->forceMagnitude, 30.0 + 1e-9);
    }

    int collisions = 0;
    for (const auto& [key, count] : collisionsByRange) {
        // Key 100 stands for contact with something other than the agent's target. It belongs to
        // collisions alone, so the avoided histogram below is held to 1 to 6.
        EXPECT_TRUE((key >= 1 && key <= 6) || key == 100) << "key " << key;
        EXPECT_GT(count, 0);
        collisions += count;
    }
    int avoided = 0;
    for (const auto& [key, count] : avoidedByRange) {
        EXPECT_TRUE(key >= 1 && key <= 6) << "key " << key;
        EXPECT_GT(count, 0);
        avoided += count;
    }
    EXPECT_GT(collisions, 0);
    EXPECT_GT(avoided, 0);

    // One line per count, the last of each kind showing the final histogram.
    std::istringstream lines(output);
    std::string line, lastCollisions, lastAvoided;
    int collisionLines = 0, avoidedLines = 0;
    while (std::getline(lines, line)) {
        // Searching backwards from position 0 can match only at the start of the line, which makes
        // this a prefix test.
        if (line.rfind("Collisions ", 0) == 0) {
            ++collisionLines;
            lastCollisions = line;
        } else if (line.rfind("Target range:Avoided  ", 0) == 0) {
            ++avoidedLines;
            lastAvoided = line;
        } else
            ADD_FAILURE() << "unexpected output: " << line;
    }
    // Each count prints one line, so the lines must equal the sum of the counts, not the number of
    // keys: {3:2, 100:1} needs three lines.
    EXPECT_EQ(collisionLines, collisions);
    EXPECT_EQ(avoidedLines, avoided);
    EXPECT_EQ(lastCollisions, CollisionTerrainAgent::collisionText(collisionsByRange));
    EXPECT_EQ(lastAvoided, CollisionTerrainAgent::avoidedText(avoidedByRange));
}
