#pragma once
// A fixture that builds the demonstration's world without a window, with a fixed seed,
// and takes it down again afterwards, so that one test program can build it several
// times: every posted step, agent and obstacle deleted, the program-wide values put back.
// The spatial index and the world periods it sets stay: the index is made once per
// process, by the first build, and later builds find it in place.
// Messages go to standard output (there is no corner text), which build and run capture.
//
// The simulator the start-up creates through the registry is a DemonstrationSimulator:
// the threaded simulator of the program, registered here with a higher priority, which
// can also delete the items left in its ring.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Group>

#include "CollisionTerrainAgent.h"
#include "DemonstrationStartUp.h"
#include "agents/Agent.h"
#include "agents/AgentCore.h"
#include "agents/TerrainAgent.h"
#include "scheduler/OpenThreadSimulator.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "support/ProgramWideValues.h"
#include "world/Localized.h"
#include "world/Obstacle.h"

class DemonstrationSimulator : public OpenThreadSimulator
{
public:
    // Deletes every item still waiting, then empties the ring.
    void deletePending()
    {
        lockQueue();
        const std::size_t n = pendingCountLocked();
        for (std::size_t logical = 0; logical < n; ++logical) {
            std::size_t slot = head + logical;
            if (slot >= eventCapacity) slot -= eventCapacity;
            GenericDispatcher* item = events[slot].item;
            if (item != &nullDispatch) delete item;
        }
        unlockQueue();
        clear();
    }
};

inline Simulator::Factory<DemonstrationSimulator> demonstrationSimulatorFactory(1000,
                                                                                "DemonstrationSimulator");

class DemonstrationTestWorld : public ::testing::Test
{
protected:
    static constexpr int obstacleCount = 100;
    static constexpr int agentCount = 500;

    void SetUp() override
    {
        programWide.take();
        batchMode = false;  // a scene graph, with body colours, but no window
        viewer = nullptr;
    }

    void TearDown() override
    {
        takeDown();
        programWide.restore();
    }

    // Builds the world with the given seed; its output is kept in buildOutput.
    void build(int seed)
    {
        testing::internal::CaptureStdout();
        setRandomSeed(seed);
        root = buildDemonstration(DemonstrationDisplay::none);
        buildOutput = testing::internal::GetCapturedStdout();
    }

    // Runs the simulation, unpaced, up to simulated time t; returns what it wrote.
    std::string runUntil(double t)
    {
        testing::internal::CaptureStdout();
        simulator->runUntil(t);
        return testing::internal::GetCapturedStdout();
    }

    // Deletes the world the last build made and forgets it.
    void takeDown()
    {
        if (DemonstrationSimulator* built = dynamic_cast<DemonstrationSimulator*>(simulator)) {
            built->deletePending();
            delete built;
        }
        simulator = nullptr;
        while (!Agent::allAgents.empty()) delete Agent::allAgents.front();
        while (!Localized::allLocalized.empty()) delete Localized::allLocalized.back();
        root = nullptr;
        tilingGroup = nullptr;
        worldTerrain = nullptr;
        worldGroup = nullptr;
        TerrainAgent::terrain = &TerrainAgent::defaultTerrain;
        collisionsByRange.clear();
        avoidedByRange.clear();
    }

    static std::vector<CollisionTerrainAgent*> agents()
    {
        std::vector<CollisionTerrainAgent*> result;
        for (Agent* agent : Agent::allAgents)
            if (CollisionTerrainAgent* a = dynamic_cast<CollisionTerrainAgent*>(agent)) result.push_back(a);
        return result;
    }

    static std::vector<Obstacle*> obstacles()
    {
        std::vector<Obstacle*> result;
        for (Localized* object : Localized::allLocalized)
            if (Obstacle* o = dynamic_cast<Obstacle*>(object)) result.push_back(o);
        return result;
    }

    osg::ref_ptr<osg::Group> root;
    std::string buildOutput;
    ProgramWideValues programWide;
};
