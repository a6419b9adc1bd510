// A small world run end to end: a terrain, a few obstacles and 50 terrain agents that
// wander and avoid, each driven by its two periodic dispatchers, for 100 simulated
// seconds. Once in batch mode with runUntil, once threaded: the scheduler's loop in its
// own thread and the bodies mirrored into a scene whose viewer queue this thread drains
// while it reads the placements as drawing would. Both are meant to run clean under the
// address and thread sanitizers too.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AgentTestWorld.h"
#include "agents/TerrainAgent.h"
#include "scheduler/OpenThreadSimulator.h"
#include "shell/EventQueueViewer.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "support/TerrainWorld.h"
#include "support/WanderingAgent.h"
#include "world/Terrain.h"

namespace {

const double worldSize = 200.0;
const double heightScale = 20.0;

// Wanders, and steers away from whatever it perceives, the nearer the stronger.
class Rover : public WanderingAgent
{
public:
    Rover()
    {
        perceptionRadius = 30.0;
        wanderRate = 0.4;
        avoidanceForce = getMaximumForce();
    }

    // The speed rule of the physics step: no step makes the body faster than the maximum
    // speed, or than it already was, by more than what gravity adds in that step.
    void updatePhysics() override
    {
        const double before = speed;
        const double gain = integrationTimeStep * gravity / effectiveMass();
        TerrainAgent::updatePhysics();
        if (speed > std::max(before, getMaximumSpeed()) + gain + 1e-9) ++speedRuleBroken;
    }

    int speedRuleBroken = 0;
};

void stopTheSimulator() { simulator->stop(false); }

class SmallWorld : public AgentTestWorld
{
protected:
    void SetUp() override
    {
        AgentTestWorld::SetUp();
        setRandomSeed(2718);
        world = std::make_unique<TerrainWorld>(
            TerrainWorld::Shape{worldSize, heightScale, 5, 0.35, 2.0, 40.0, 20, 4});
        ASSERT_NE(Localized::spatialIndex, nullptr);
        AgentCore::setClassMaximumForce(20.0);
        AgentCore::setClassMaximumSpeed(6.0);
        AgentCore::setClassInitialMass(1.5);
        gravity = 16.0;
    }

    // A test that failed half-way leaves its world: the agents go before the index.
    void TearDown() override
    {
        deleteAgents();
        world.reset();
        AgentTestWorld::TearDown();
    }

    // Start-up as the programs do it: obstacles, then agents at random places on the
    // ground, each with its two dispatchers at random phases.
    void populate(Simulator* scheduler, osg::Group* scene)
    {
        for (int i = 0; i < 8; ++i) {
            Obstacle* obstacle = world->addObstacle();  // draws its place before its radius
            obstacle->radius = 1.0 + 3.0 * random01();
        }
        for (int i = 0; i < 50; ++i) {
            Rover* rover = new Rover();
            rover->setPosition(world->randomPlaceOnTheGround());
            rover->speed = random01() * AgentCore::getClassMaximumSpeed();
            if (scene) rover->addToScene(scene, false);
            dispatchers.push_back(scheduler->postAt(
                random01() * aiTimeStep,
                new Simulator::CyclicDispatcher<Agent>(rover, &Agent::updateAI, aiTimeStep)));
            dispatchers.push_back(scheduler->postAt(
                random01() * integrationTimeStep,
                new Simulator::CyclicDispatcher<Agent>(rover, &Agent::updatePhysics, integrationTimeStep)));
            rover->addToSpatialIndex();
            rover->setPosition(rover->getPosition());  // links the new entry into its cell
        }
    }

    void expectEveryAgentOnOrAboveTheGroundWithinItsSpeedLimit()
    {
        ASSERT_EQ(Agent::allAgents.size(), 50u);
        int onTheGround = 0;
        for (Agent* agent : Agent::allAgents) {
            const osg::Vec3d& p = agent->getPosition();
            const double h = world->terrain->getHeight(p.x(), p.y());
            EXPECT_GE(p.z(), h);
            if (p.z() - h < 0.5) ++onTheGround;
            EXPECT_EQ(static_cast<Rover*>(agent)->speedRuleBroken, 0);
            EXPECT_GE(agent->speed, 0.0);
            EXPECT_LE(agent->speed, speedLimit());
            EXPECT_NEAR(agent->direction.length(), 1.0, 1e-9);
            EXPECT_GE(p.x(), -worldSize / 2);
            EXPECT_LT(p.x(), worldSize / 2);
        }
        EXPECT_GT(onTheGround, 40);  // gravity keeps them walking
    }

    // Beyond the maximum speed a body only gets what gravity gives it going downhill: at
    // most what a fall from the highest ground to the lowest would.
    static double speedLimit()
    {
        const double s = AgentCore::getClassMaximumSpeed();
        return std::sqrt(s * s + 2.0 * gravity * heightScale);
    }

    // The scheduler must not own them after the test: cancel deletes the pending ones.
    void tearDownWorld(Simulator* scheduler)
    {
        for (Simulator::GenericDispatcher* item : dispatchers) scheduler->cancel(item);
        dispatchers.clear();
        deleteAgents();
        world->takeDown();
    }

    std::unique_ptr<TerrainWorld> world;
    std::vector<Simulator::GenericDispatcher*> dispatchers;
};

}  // namespace

TEST_F(SmallWorld, RunsAHundredSecondsInBatchMode)
{
    Simulator scheduler;
    simulator = &scheduler;
    populate(&scheduler, nullptr);
    EXPECT_TRUE(scheduler.runUntil(100.0));
    EXPECT_EQ(scheduler.getTime(), 100.0);
    expectEveryAgentOnOrAboveTheGroundWithinItsSpeedLimit();
    tearDownWorld(&scheduler);
    simulator = nullptr;
}

TEST_F(SmallWorld, RunsAHundredSecondsThreadedWithAViewerQueue)
{
    batchMode = false;
    osg::ref_ptr<EventQueueViewer> queue = new EventQueueViewer();
    viewer = queue.get();
    osg::ref_ptr<osg::Group> scene = new osg::Group();
    worldGroup = scene.get();

    auto scheduler = std::make_unique<OpenThreadSimulator>();
    simulator = scheduler.get();
    populate(scheduler.get(), scene.get());
    scheduler->postAt(100.0, new Simulator::StaticDispatcher(stopTheSimulator));
    scheduler->setTimeRatio(1e6);  // as fast as the steps run
    scheduler->start(true);

    // The viewer thread: run the queue and read every placement as a frame would.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    osg::Matrix matrix;
    int frames = 0;
    do {
        queue->updateTraversal();
        for (unsigned i = 0; i < scene->getNumChildren(); ++i) {
            const osg::Transform* transform = scene->getChild(i)->asTransform();
            transform->computeLocalToWorldMatrix(matrix, nullptr);
            transform->getBound();
        }
        ++frames;
    } while ((scheduler->isRunning() || scheduler->getTime() < 100.0) &&
             std::chrono::steady_clock::now() < deadline);
    scheduler->stop(true);
    ASSERT_GE(scheduler->getTime(), 100.0);
    EXPECT_GT(frames, 1);
    queue->updateTraversal();

    expectEveryAgentOnOrAboveTheGroundWithinItsSpeedLimit();
    // Every body's scene placement is its committed one.
    for (Agent* agent : Agent::allAgents) {
        matrix.makeIdentity();  // the computation multiplies onto what it is given
        agent->transform->computeLocalToWorldMatrix(matrix, nullptr);
        EXPECT_TRUE((osg::Vec3d(0, 0, 0) * matrix - agent->getPosition()).length() < 1e-9);
    }
    tearDownWorld(scheduler.get());
    queue->updateTraversal();  // the removals
    EXPECT_EQ(scene->getNumChildren(), 0u);
    scheduler.reset();
    simulator = nullptr;
    worldGroup = nullptr;
    viewer = nullptr;
}
