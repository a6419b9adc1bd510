#pragma once
// A fixture for agent tests: a simulator whose clock the test sets, batch mode (no
// scene) unless a test asks for a viewer, no gravity, no wrap, the flat default terrain
// and the start values of the class-wide parameters; everything is put back afterwards,
// and agents a test leaves behind are deleted.

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "agents/Agent.h"
#include "agents/AgentCore.h"
#include "agents/TerrainAgent.h"
#include "scheduler/Simulator.h"
#include "shell/EventQueueViewer.h"
#include "shell/Settings.h"

// A scheduler whose clock the test moves by hand.
class ClockSimulator : public Simulator
{
public:
    void setTime(double time) { now = time; }
};

class AgentTestWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved = {AgentCore::initialMass,
                 AgentCore::energyFootprintRatio,
                 AgentCore::maximumEnergy,
                 AgentCore::selfMaintenanceCost,
                 AgentCore::maximumForce,
                 AgentCore::maximumForceSquared,
                 AgentCore::maximumSpeed,
                 AgentCore::maximumSpeedSquared,
                 worldPeriodX,
                 worldPeriodY,
                 worldOriginX,
                 worldOriginY};
        savedMethod = Localized::neighbourhoodMethod;
        batchMode = true;
        viewer = nullptr;
        simulator = &clock;
        gravity = 0.0;
        TerrainAgent::terrain = &TerrainAgent::defaultTerrain;
    }

    void TearDown() override
    {
        while (!Agent::allAgents.empty()) delete Agent::allAgents.front();
        simulator = nullptr;
        viewer = nullptr;
        batchMode = false;
        gravity = 0.0;
        TerrainAgent::terrain = &TerrainAgent::defaultTerrain;
        AgentCore::initialMass = saved[0];
        AgentCore::energyFootprintRatio = saved[1];
        AgentCore::maximumEnergy = saved[2];
        AgentCore::selfMaintenanceCost = saved[3];
        AgentCore::maximumForce = saved[4];
        AgentCore::maximumForceSquared = saved[5];
        AgentCore::maximumSpeed = saved[6];
        AgentCore::maximumSpeedSquared = saved[7];
        worldPeriodX = saved[8];
        worldPeriodY = saved[9];
        worldOriginX = saved[10];
        worldOriginY = saved[11];
        Localized::neighbourhoodMethod = savedMethod;
    }

    // Runs one physics step at time t (the agent's previous step must have run).
    static void physicsAt(ClockSimulator& clock, Agent* agent, double t)
    {
        clock.setTime(t);
        agent->updatePhysics();
    }

    static constexpr double infinity = std::numeric_limits<double>::infinity();

    ClockSimulator clock;
    std::vector<double> saved;
    int savedMethod = 0;
};
