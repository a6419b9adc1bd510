#pragma once
// A fixture for the collision agent: the agent fixture (clock set by hand, batch mode so
// messages go to standard output, no gravity, no wrap, flat ground) with the
// demonstration's force and speed limits, brute-force perception, a fixed random seed
// and empty histograms. Agents and other placed objects a test leaves behind are
// deleted, and the histograms emptied again.

#include <string>
#include <vector>

#include <osg/Quat>

#include "CollisionTerrainAgent.h"
#include "agents/AgentTestWorld.h"
#include "shell/Random.h"
#include "support/QuietSeed.h"
#include "world/Localized.h"
#include "world/Obstacle.h"

class CollisionAgentTestWorld : public AgentTestWorld
{
protected:
    void SetUp() override
    {
        AgentTestWorld::SetUp();
        AgentCore::setClassMaximumForce(30.0);
        AgentCore::setClassMaximumSpeed(8.0);
        Localized::setClassNeighbourhoodMethod(0);
        // A world built earlier in this process leaves its periods behind.
        worldPeriodX = worldPeriodY = worldOriginX = worldOriginY = 0.0;
        collisionsByRange.clear();
        avoidedByRange.clear();
        seedQuietly(20240611);
    }

    void TearDown() override
    {
        deleteAgents();
        while (!Localized::allLocalized.empty()) delete Localized::allLocalized.back();
        collisionsByRange.clear();
        avoidedByRange.clear();
        AgentTestWorld::TearDown();
    }

    // A collision agent at p heading along the unit horizontal heading, its attitude
    // turned to match, at rest; its first decision step (which only records the time)
    // has run at time 0.
    CollisionTerrainAgent* spawn(const osg::Vec3d& p, const osg::Vec3d& heading = osg::Vec3d(0, 1, 0))
    {
        CollisionTerrainAgent* agent = new CollisionTerrainAgent;
        agent->setPosition(p);
        agent->direction = heading;
        osg::Quat turn;
        turn.makeRotate(osg::Vec3d(0, 1, 0), heading);
        agent->setAttitude(turn);
        decide(agent, 0.0);
        return agent;
    }

    // One decision step of agent at time t.
    void decide(CollisionTerrainAgent* agent, double t)
    {
        clock.setTime(t);
        agent->updateAI();
    }

    // One decision step at time t, returning what it wrote on standard output.
    std::string decideCapturing(CollisionTerrainAgent* agent, double t)
    {
        testing::internal::CaptureStdout();
        decide(agent, t);
        return testing::internal::GetCapturedStdout();
    }

    // The agent's neighbours within radius at time t, as its last perception.
    void perceive(CollisionTerrainAgent* agent, double t, double radius = 30.0)
    {
        clock.setTime(t);
        agent->updateNeighbourhood(radius);
    }

    // The contact part of a physics step: the new state is the committed one (the agent
    // stands still), then constrain; the new direction and speed are committed after it.
    // Returns what the step wrote on standard output.
    std::string touch(CollisionTerrainAgent* agent, double t = 1.0)
    {
        clock.setTime(t);
        agent->newPosition = agent->getPosition();
        agent->newAttitude = agent->getAttitude();
        agent->newDirection = agent->direction;
        agent->newSpeed = agent->speed;
        testing::internal::CaptureStdout();
        agent->constrain(integrationTimeStep, t);
        const std::string output = testing::internal::GetCapturedStdout();
        agent->direction = agent->newDirection;
        agent->speed = agent->newSpeed;
        agent->setAttitude(agent->newAttitude);
        return output;
    }

    static Obstacle* obstacleAt(const osg::Vec3d& p) { return new Obstacle(p); }
};
