/*
 * Exercises an agent that walks on a terrain, in its two kinds of step. The decision step measures
 * altitude and surface normal and hands the normal to the agent's own attitude correction as the
 * target up. The physics step integrates the motion and, if the body ends below the surface, lifts
 * it, takes the motion into the ground out of its speed and stands it on the normal. The terrain
 * is a static pointer shared by the agents, so a test's terrain must outlive the steps that read
 * it.
 */
#include "agents/TerrainAgent.h"

#include <cmath>

#include <gtest/gtest.h>

#include "AgentTestWorld.h"
#include "QuatExpectations.h"
#include "agents/QuatMath.h"
#include "agents/KeepUpAttitudeCorrection.h"
#include "shell/Random.h"
#include "world/Terrain.h"

using QuatMath::rotate;

namespace {
const osg::Vec3d forward(0, 1, 0);
const osg::Vec3d up(0, 0, 1);

osg::Vec3d unit(osg::Vec3d v)
{
    v.normalize();
    return v;
}

// The plane z = 0.5 x + 2.
class Slope : public TerrainInterface
{
public:
    // At x = 4 the plane is 4 high and at x = 0 it is 2, which gives the altitudes expected in the
    // tests below.
    double getHeight(double x, double) const override { return 0.5 * x + 2.0; }
    osg::Vec3d getNormal(double, double) const override { return unit(osg::Vec3d(-0.5, 0, 1)); }
};

class TerrainAgents : public AgentTestWorld
{
protected:
    static KeepUpAttitudeCorrection* correctionOf(TerrainAgent* agent)
    {
        // Gives null if the agent holds another kind of correction. The ownership test checks for
        // that; the other tests use the pointer directly.
        return dynamic_cast<KeepUpAttitudeCorrection*>(agent->attitudeCorrection);
    }

    // A body heading along direction, its attitude and tracked up consistent with it.
    TerrainAgent* heading(const osg::Vec3d& position, const osg::Vec3d& direction)
    {
        TerrainAgent* agent = new TerrainAgent();
        agent->setPosition(position);
        agent->direction = direction;
        agent->setAttitude(QuatMath::shortestArc(forward, direction));
        correctionOf(agent)->setUpVectors(up, rotate(agent->getAttitude(), up));
        clock.setTime(0.0);
        // The step at time 0 only sets the start of the next one's dt, so a physics step at time 1
        // then runs with dt 1. It does not lift the body: the think test places one at z = -3,
        // below the slope, and finds it still there.
        agent->updatePhysics();
        return agent;
    }
};

// An owned correction that reports its deletion.
class CountedCorrection : public KeepUpAttitudeCorrection
{
public:
    explicit CountedCorrection(int* deleted) : KeepUpAttitudeCorrection(up, up), deleted(deleted) {}
    ~CountedCorrection() override { ++*deleted; }
    // Points at the test's own counter, which has to outlive the agent that deletes this
    // correction.
    int* deleted;
};

}  // namespace

TEST_F(TerrainAgents, OwnsAKeepUpCorrectionStandingStraightUp)
{
    TerrainAgent agent;
    KeepUpAttitudeCorrection* correction = correctionOf(&agent);
    ASSERT_NE(correction, nullptr);
    EXPECT_NE(agent.attitudeCorrection, &Agent::defaultAttitudeCorrection);
    EXPECT_EQ(correction->targetUp, up);
    EXPECT_EQ(correction->currentUp, up);
    EXPECT_EQ(agent.terrainNormal, osg::Vec3d(0, 0, 0));
    EXPECT_EQ(TerrainAgent::terrain, &TerrainAgent::defaultTerrain);
}

TEST_F(TerrainAgents, DestructionDeletesItsOwnCorrectionOnly)
{
    int deleted = 0;
    TerrainAgent* agent = new TerrainAgent();
    // The agent's destructor deletes only what the pointer holds at that moment, so the correction
    // being replaced has to be deleted by hand.
    delete agent->attitudeCorrection;
    agent->attitudeCorrection = new CountedCorrection(&deleted);
    delete agent;
    EXPECT_EQ(deleted, 1);

    // The shared default still serves plain agents.
    Agent plain;
    osg::Quat result;
    plain.attitudeCorrection->correct(result, osg::Quat(0, 0, 0, 1), osg::Vec3d(1, 0, 0), forward);
    EXPECT_TRUE(vecNear(rotate(result, forward), osg::Vec3d(1, 0, 0), 1e-15));
}

TEST_F(TerrainAgents, SinkingBelowTheFlatGroundLiftsAndRealignsTheBody)
{
    AgentCore::setClassMaximumSpeed(10.0);
    // Heading down at 0.8 per unit, from the ground: after one step of dt 1 at speed
    // 0.625 the integrated position is 0.5 below it.
    const osg::Vec3d down(0, 0.6, -0.8);
    TerrainAgent* agent = heading(osg::Vec3d(1, 2, 0), down);
    agent->speed = 0.625;
    physicsAt(clock, agent, 1.0);
    // The altitude keeps the value measured before the lift, so it stays negative although the
    // body now stands on the ground.
    EXPECT_NEAR(agent->altitude, -0.5, 1e-12);
    EXPECT_EQ(agent->getPosition().z(), 0.0);
    // The lift is purely vertical: the horizontal travel of 0.6 * 0.625 = 0.375 is kept and y ends
    // at 2.375.
    EXPECT_TRUE(vecNear(agent->getPosition(), osg::Vec3d(1, 2 + 0.6 * 0.625, 0), 1e-12));
    EXPECT_EQ(agent->terrainNormal, up);
    // Stood on the ground: moving level, up axis straight up, forward along the motion.
    EXPECT_TRUE(vecNear(agent->direction, forward, 1e-12));
    EXPECT_TRUE(vecNear(rotate(agent->getAttitude(), up), up, 1e-12));
    EXPECT_TRUE(vecNear(rotate(agent->getAttitude(), forward), agent->direction, 1e-12));
    EXPECT_TRUE(vecNear(correctionOf(agent)->currentUp, up, 0.0));
    // The ground stopped the part of the motion that went into it.
    EXPECT_NEAR(agent->speed, 0.625 * 0.6, 1e-12);
}

TEST_F(TerrainAgents, WalkingOnLevelGroundUnderGravityGainsNoSpeed)
{
    AgentCore::setClassMaximumSpeed(6.0);
    gravity = 16.0;
    TerrainAgent* agent = heading(osg::Vec3d(0, 0, 0), forward);
    agent->speed = 6.0;
    // Gravity bends the motion into the ground in each step. If the contact left any of that in
    // the speed, 100 simulated seconds would add it up well beyond the tolerance.
    for (int i = 1; i <= 2500; ++i) physicsAt(clock, agent, i * 0.04);
    EXPECT_NEAR(agent->speed, 6.0, 1e-9);
    EXPECT_EQ(agent->getPosition().z(), 0.0);
    EXPECT_NEAR(agent->getPosition().y(), 2500 * 0.04 * 6.0, 1e-6);
}

TEST_F(TerrainAgents, ExactlyOnTheSurfaceNothingHappens)
{
    TerrainAgent* agent = heading(osg::Vec3d(0, 0, 0), forward);
    KeepUpAttitudeCorrection* correction = correctionOf(agent);
    correction->currentUp = unit(osg::Vec3d(0.3, 0, 1));  // realign would turn it
    agent->newPosition.set(4, 5, 0);
    agent->newDirection = forward;
    agent->newAttitude = osg::Quat(0, 0, 0, 1);
    // Called directly on a hand-made new state, so no integration can blur the boundary case: an
    // altitude of exactly 0 counts as not below the ground and must change nothing.
    agent->constrain(0.04, 0.04);
    EXPECT_EQ(agent->altitude, 0.0);
    EXPECT_EQ(agent->newPosition, osg::Vec3d(4, 5, 0));
    EXPECT_EQ(agent->newDirection, forward);
    EXPECT_TRUE(quatNear(agent->newAttitude, osg::Quat(0, 0, 0, 1), 0.0));
    EXPECT_EQ(correction->currentUp, unit(osg::Vec3d(0.3, 0, 1)));
}

TEST_F(TerrainAgents, ThinkMeasuresTheSlopeWithoutMovingOrTurning)
{
    Slope slope;
    TerrainAgent::terrain = &slope;
    const osg::Vec3d normal = slope.getNormal(0, 0);
    // Above, on and below the surface, with altitudes 6, 0 and -7. Even below it, think only
    // measures; lifting is left to the physics step.
    for (double z : {10.0, 4.0, -3.0}) {
        TerrainAgent* agent = heading(osg::Vec3d(4, 1, z), forward);
        const osg::Quat attitude = agent->getAttitude();
        agent->think(0.1, 0.0);
        EXPECT_EQ(agent->getPosition(), osg::Vec3d(4, 1, z));
        EXPECT_TRUE(quatNear(agent->getAttitude(), attitude, 0.0));
        EXPECT_EQ(agent->altitude, z - 4.0);
        EXPECT_EQ(agent->terrainNormal, normal);
        EXPECT_EQ(correctionOf(agent)->targetUp, normal);
        EXPECT_EQ(correctionOf(agent)->currentUp, up);  // until the next correct or realign
        delete agent;
    }
}

TEST_F(TerrainAgents, AboveTheGroundTheBodyIsLeftToFall)
{
    Slope slope;
    TerrainAgent::terrain = &slope;
    AgentCore::setClassMaximumSpeed(10.0);
    gravity = 16.0;
    TerrainAgent* agent = heading(osg::Vec3d(0, 0, 5), forward);
    physicsAt(clock, agent, 0.04);
    EXPECT_GT(agent->altitude, 0.0);
    EXPECT_LT(agent->getPosition().z(), 5.0);
    // The body starts at rest, 3 above the slope, so this downward direction comes from the
    // gravity of a single step.
    EXPECT_LT(agent->direction.z(), 0.0);
}

TEST_F(TerrainAgents, WalkOnARealTerrainStaysOnTheSurface)
{
    // Seeding comes before the terrain is built, so that whatever it draws from the generator
    // repeats from run to run.
    setRandomSeed(99);
    osg::ref_ptr<Terrain> ground = new Terrain(200.0, 30.0, 5, 0.3, 1.0);
    TerrainAgent::terrain = ground.get();
    AgentCore::setClassMaximumSpeed(5.0);
    gravity = 16.0;
    const double h = ground->getHeight(10, 10);
    TerrainAgent* agent = heading(osg::Vec3d(10, 10, h), unit(osg::Vec3d(1, 1, 0)));
    agent->speed = 5.0;
    int lifted = 0;
    for (int i = 1; i <= 500; ++i) {
        clock.setTime(i * 0.04);
        // Decisions run at a third of the physics rate, so in between the body moves on past the
        // point where the normal was last measured. A lift therefore has to measure it anew.
        if (i % 3 == 0) {
            agent->updateAI();
            const osg::Vec3d& p = agent->getPosition();
            EXPECT_EQ(agent->terrainNormal, ground->getNormal(p.x(), p.y()));
            EXPECT_EQ(correctionOf(agent)->targetUp, agent->terrainNormal);
        }
        agent->updatePhysics();
        const osg::Vec3d& p = agent->getPosition();
        EXPECT_GE(p.z(), ground->getHeight(p.x(), p.y()));
        // A negative altitude marks the steps that were lifted, since it is taken before the lift.
        // In the other steps the body may be in the air, where its up axis need not match the
        // normal.
        if (agent->altitude < 0.0) {
            // Lifted onto the surface and stood on it.
            ++lifted;
            EXPECT_EQ(p.z(), ground->getHeight(p.x(), p.y()));
            EXPECT_TRUE(vecNear(rotate(agent->getAttitude(), up), agent->terrainNormal, 1e-6));
            EXPECT_NEAR(agent->direction * agent->terrainNormal, 0.0, 1e-9);
        }
        EXPECT_NEAR(agent->direction.length(), 1.0, 1e-12);
        EXPECT_TRUE(QuatMath::passesNormWindow(agent->getAttitude()));
    }
    // Without enough lifted steps the contact checks in the loop would pass without having tested
    // anything.
    EXPECT_GT(lifted, 100);
}

TEST_F(TerrainAgents, AfterThinkOnARealSlopeTheTargetUpIsTheSlopesNormal)
{
    setRandomSeed(7);
    osg::ref_ptr<Terrain> ground = new Terrain(200.0, 30.0, 5, 0.3, 1.0);
    TerrainAgent::terrain = ground.get();
    // A point of clearly sloping ground.
    osg::Vec3d place;
    // Takes the first point along y = 12.3 whose normal leans more than about 18 degrees from the
    // vertical, and places the body 1 above it. If there is none, place stays at the origin and
    // the assertion below judges the ground there.
    for (double x = -90; x < 90; x += 3.7)
        if (ground->getNormal(x, 12.3).z() < 0.95) {
            place.set(x, 12.3, ground->getHeight(x, 12.3) + 1.0);
            break;
        }
    ASSERT_LT(ground->getNormal(place.x(), place.y()).z(), 0.95);
    TerrainAgent* agent = heading(place, forward);
    agent->think(0.1, 0.0);
    const osg::Vec3d normal = ground->getNormal(place.x(), place.y());
    EXPECT_EQ(agent->terrainNormal, normal);
    EXPECT_EQ(correctionOf(agent)->targetUp, normal);
    EXPECT_EQ(correctionOf(agent)->currentUp, up);
    EXPECT_NEAR(agent->altitude, 1.0, 1e-12);

    // The next physics step rolls the body onto it.
    clock.setTime(0.04);
    agent->updatePhysics();
    const osg::Vec3d bodyUp = rotate(agent->getAttitude(), up);
    const osg::Vec3d n = agent->direction;
    // In the air the body only rolls about its heading, so its up axis reaches the normal less the
    // part along the heading, not the normal itself as it does after a lift.
    EXPECT_TRUE(vecNear(bodyUp, unit(normal - n * (normal * n)), 1e-9));
}
