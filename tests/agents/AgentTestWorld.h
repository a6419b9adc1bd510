#pragma once
// A fixture for agent tests: a simulator whose clock the test sets, batch mode (no
// scene) unless a test asks for a viewer, no gravity, no wrap, the flat default terrain
// and the start values of the class-wide parameters; everything is put back afterwards,
// and agents a test leaves behind are deleted.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "agents/Agent.h"
#include "agents/AgentCore.h"
#include "agents/TerrainAgent.h"
#include "shell/EventQueueViewer.h"
#include "shell/Settings.h"
#include "support/ClockSimulator.h"
#include "support/ProgramWideValues.h"

class AgentTestWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        programWide.take();
        batchMode = true;
        viewer = nullptr;
        simulator = &clock;
        gravity = 0.0;
        TerrainAgent::terrain = &TerrainAgent::defaultTerrain;
    }

    void TearDown() override
    {
        deleteAgents();
        programWide.restore();
    }

    static void deleteAgents()
    {
        while (!Agent::allAgents.empty()) delete Agent::allAgents.front();
    }

    // Runs one physics step at time t (the agent's previous step must have run).
    static void physicsAt(ClockSimulator& clock, Agent* agent, double t)
    {
        clock.setTime(t);
        agent->updatePhysics();
    }

    static constexpr double infinity = std::numeric_limits<double>::infinity();

    ClockSimulator clock;
    ProgramWideValues programWide;
};
