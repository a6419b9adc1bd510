// The steering behaviours of Agent.

#include <cmath>

#include <gtest/gtest.h>

#include "AgentTestWorld.h"
#include "QuatExpectations.h"
#include "shell/Random.h"
#include "world/Obstacle.h"

namespace {

class Steering : public AgentTestWorld
{
protected:
    // An agent in the middle of a decision step: the previous one ran at 0, now is tau.
    Agent* deciding(const osg::Vec3d& position, const osg::Vec3d& direction, double speed)
    {
        Agent* agent = new Agent();
        agent->setPosition(position);
        agent->direction = direction;
        agent->speed = speed;
        agent->lastAITime = 0.0;
        clock.setTime(tau);
        return agent;
    }

    // The values the program-wide generator will draw next, without consuming them.
    static std::vector<double> nextDraws(int count)
    {
        RandomGenerator copy = *randomGenerator;
        std::vector<double> draws;
        for (int i = 0; i < count; ++i) draws.push_back(nextReal(&copy));
        return draws;
    }

    void SetUp() override
    {
        AgentTestWorld::SetUp();
        setRandomSeed(1234);
    }

    const double tau = 0.1;
};

}  // namespace

TEST_F(Steering, SeekIsTheDifferenceShortenedToTheMaximumForceMinusTheCurrentMotion)
{
    AgentCore::setClassMaximumForce(20.0);
    struct Case
    {
        osg::Vec3d target;
        double speed;
        osg::Vec3d expected;
    };
    const Case cases[] = {
        {{100, 0, 0}, 0.0, {20, 0, 0}},      // far: the maximum force toward it
        {{3, 4, 0}, 0.0, {3, 4, 0}},         // near: the difference itself
        {{0, 0, 0}, 5.0, {0, -5 * 0.1, 0}},  // its own place while moving: -direction v tau
        {{0, 0, 100}, 5.0, {0, -0.5, 20}},
    };
    for (const Case& c : cases) {
        Agent* agent = deciding(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0), c.speed);
        EXPECT_TRUE(vecNear(agent->seek(c.target), c.expected, 1e-12));
        // flee is seek mirrored in the difference only.
        const osg::Vec3d motion = agent->direction * (c.speed * tau);
        EXPECT_TRUE(vecNear(agent->flee(c.target), -(c.expected + motion) - motion, 1e-12));
        delete agent;
    }
}

TEST_F(Steering, SeekAndFleeTakeTheShortWayAcrossTheSeam)
{
    worldPeriodX = 500.0;
    worldOriginX = -250.0;
    AgentCore::setClassMaximumForce(100.0);
    Agent* agent = deciding(osg::Vec3d(240, 0, 0), osg::Vec3d(0, 1, 0), 0.0);
    EXPECT_TRUE(vecNear(agent->seek(osg::Vec3d(-240, 0, 0)), osg::Vec3d(20, 0, 0), 1e-12));
    EXPECT_TRUE(vecNear(agent->flee(osg::Vec3d(-240, 0, 0)), osg::Vec3d(-20, 0, 0), 1e-12));
}

TEST_F(Steering, PursueAndEvadeAimAtWhereTheOtherWillBeOnePeriodAhead)
{
    AgentCore::setClassMaximumForce(100.0);
    Agent* agent = deciding(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0), 2.0);
    Agent* resting = deciding(osg::Vec3d(10, 0, 0), osg::Vec3d(1, 0, 0), 0.0);
    EXPECT_TRUE(vecNear(agent->pursue(resting), agent->seek(resting->getPosition()), 0.0));
    EXPECT_TRUE(vecNear(agent->evade(resting), agent->flee(resting->getPosition()), 0.0));

    Agent* moving = deciding(osg::Vec3d(10, 0, 0), osg::Vec3d(0, 0, 1), 30.0);
    EXPECT_TRUE(vecNear(agent->pursue(moving), agent->seek(osg::Vec3d(10, 0, 3)), 1e-12));
    EXPECT_TRUE(vecNear(agent->evade(moving), agent->flee(osg::Vec3d(10, 0, 3)), 1e-12));
}

TEST_F(Steering, NearestApproachTimeOfTwoAgents)
{
    struct Case
    {
        const char* name;
        osg::Vec3d otherPosition, otherDirection;
        double otherSpeed;
        double expected;
    };
    // This agent: at the origin heading +y at speed 1.
    const Case cases[] = {
        {"moving alike", {5, 5, 0}, {0, 1, 0}, 1.0, 0.0},
        {"head on", {0, 10, 0}, {0, -1, 0}, 1.0, 5.0},
        {"moving apart", {0, 10, 0}, {0, 1, 0}, 3.0, -5.0},
        {"crossing", {10, 10, 0}, {-1, 0, 0}, 1.0, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Agent* agent = deciding(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0), 1.0);
        Agent* other = deciding(c.otherPosition, c.otherDirection, c.otherSpeed);
        EXPECT_NEAR(agent->nearestApproachTime(other), c.expected, 1e-12);
        delete agent;
        delete other;
    }
}

TEST_F(Steering, NearestApproachTimeMeasuresAcrossTheSeam)
{
    worldPeriodY = 100.0;
    worldOriginY = -50.0;
    Agent* agent = deciding(osg::Vec3d(0, 45, 0), osg::Vec3d(0, 1, 0), 1.0);
    Agent* other = deciding(osg::Vec3d(0, -45, 0), osg::Vec3d(0, -1, 0), 1.0);
    EXPECT_NEAR(agent->nearestApproachTime(other), 5.0, 1e-12);
}

TEST_F(Steering, AvoidOfItselfOrOfWhatStaysClearIsZero)
{
    Agent* agent = deciding(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0), 1.0);
    EXPECT_EQ(agent->avoid(agent), osg::Vec3d(0, 0, 0));
    Obstacle aside(osg::Vec3d(10, 10, 0));
    EXPECT_EQ(agent->avoid(&aside), osg::Vec3d(0, 0, 0));
    Obstacle behind(osg::Vec3d(0, -3, 0));
    EXPECT_EQ(agent->avoid(&behind), osg::Vec3d(0, 0, 0));
}

TEST_F(Steering, AvoidOfAnObstacleSlightlyLeftPointsRight)
{
    Agent* agent = deciding(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0), 1.0);
    Obstacle left(osg::Vec3d(-0.5, 8, 0));
    const std::vector<double> before = nextDraws(1);
    EXPECT_TRUE(vecNear(agent->avoid(&left), osg::Vec3d(1, 0, 0), 1e-15));
    EXPECT_EQ(nextDraws(1), before);  // no draw off the line of motion
}

TEST_F(Steering, AvoidOfAnObstacleExactlyAheadIsTheSideVectorOnARandomSide)
{
    Agent* agent = deciding(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0), 1.0);
    const osg::Quat attitude = axisAngle(0.6, osg::Vec3d(0.6, 0, 0.8));
    agent->setAttitude(attitude);
    const osg::Vec3d side = osg::Vec3d(attitude.w(), attitude.z(), -attitude.y()) * agent->radius;
    EXPECT_NEAR(side.length(), agent->radius * std::sqrt(1 - attitude.x() * attitude.x()), 1e-15);
    Obstacle ahead(osg::Vec3d(0, 6, 0));
    for (int i = 0; i < 8; ++i) {
        const double draw = nextDraws(1)[0];
        const osg::Vec3d result = agent->avoid(&ahead);
        EXPECT_TRUE(vecNear(result, draw < 0.5 ? side : -side, 0.0));
        EXPECT_NE(nextDraws(1)[0], draw);  // exactly one draw
    }
    // At the very same place as the other: the side vector too.
    Obstacle here(osg::Vec3d(0, 0, 0));
    const double draw = nextDraws(1)[0];
    EXPECT_TRUE(vecNear(agent->avoid(&here), draw < 0.5 ? side : -side, 0.0));
}

TEST_F(Steering, AvoidWidensTheClearanceByTheOthersRadius)
{
    // 2.2 off the line of motion, 10 ahead: m = d2 - |d| (d . direction).
    Agent* agent = deciding(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0), 1.0);
    const osg::Vec3d place(2.2, 10, 0);
    const double d2 = place.length2();
    const double twiceM = 2 * (d2 - std::sqrt(d2) * 10);
    Obstacle small(place);
    small.radius = std::sqrt(twiceM) - agent->radius - 0.01;
    EXPECT_EQ(agent->avoid(&small), osg::Vec3d(0, 0, 0));
    small.radius = std::sqrt(twiceM) - agent->radius + 0.01;
    EXPECT_TRUE(vecNear(agent->avoid(&small), osg::Vec3d(-1, 0, 0), 1e-15));

    // Something that is neither an agent nor an obstacle adds no radius of its own.
    Localized thing;
    thing.setPosition(place);
    EXPECT_EQ(agent->avoid(&thing), osg::Vec3d(0, 0, 0));
    agent->radius = std::sqrt(twiceM) + 0.01;
    EXPECT_TRUE(vecNear(agent->avoid(&thing), osg::Vec3d(-1, 0, 0), 1e-15));
}

TEST_F(Steering, AvoidOfAnAgentAimsAtItsPlaceAtTheClosestApproach)
{
    // The other crosses from the right; at the closest approach (t = 10) it stands at
    // (0.25, 10), just right of this agent's line: the avoidance points left.
    Agent* agent = deciding(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0), 1.0);
    Agent* other = deciding(osg::Vec3d(10.5, 10, 0), osg::Vec3d(-1, 0, 0), 1.0);
    EXPECT_NEAR(agent->nearestApproachTime(other), 10.25, 1e-12);
    const osg::Vec3d result = agent->avoid(other);
    EXPECT_NEAR(result.length(), 1.0, 1e-15);
    EXPECT_LT(result.x(), 0.0);
}

TEST_F(Steering, AvoidSeesAnObstacleJustAcrossTheSeam)
{
    worldPeriodX = 500.0;
    worldOriginX = -250.0;
    Agent* agent = deciding(osg::Vec3d(248, 0, 0), osg::Vec3d(1, 0, 0), 1.0);
    Obstacle across(osg::Vec3d(-248, 0.3, 0));  // 4 ahead through the seam, slightly left
    EXPECT_TRUE(vecNear(agent->avoid(&across), osg::Vec3d(0, -1, 0), 1e-12));
}

TEST_F(Steering, WanderDrawsThreeNumbersOncePerInstant)
{
    AgentCore::setClassMaximumForce(4.0);
    Agent* agent = deciding(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0), 1.0);
    agent->steeringForce.set(1, 2, 3);
    const std::vector<double> u = nextDraws(4);
    const double r = 0.5;
    const osg::Vec3d expected =
        osg::Vec3d(1, 2, 3) + osg::Vec3d(2 * r * u[0] - r, 2 * r * u[1] - r, 2 * r * u[2] - r) * 4.0;
    EXPECT_TRUE(vecNear(agent->wander(r), expected, 1e-15));
    EXPECT_TRUE(vecNear(agent->wander(0.9), expected, 0.0));  // cached, whatever the rate
    EXPECT_EQ(nextDraws(1)[0], u[3]);
    EXPECT_EQ(agent->wanderForce, expected);
}

TEST_F(Steering, WanderRateCases)
{
    AgentCore::setClassMaximumForce(2.0);
    Agent* agent = deciding(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0), 1.0);

    // Rate 0: the current force, no draw.
    agent->steeringForce.set(0.5, 0, 0);
    std::vector<double> u = nextDraws(1);
    EXPECT_EQ(agent->wander(0.0), osg::Vec3d(0.5, 0, 0));
    EXPECT_EQ(nextDraws(1), u);

    // Rate 5 spreads as rate 1; a zero force is centred on the direction.
    agent->steeringForce.set(0, 0, 0);
    clock.setTime(tau + 0.1);
    u = nextDraws(3);
    const osg::Vec3d expected =
        osg::Vec3d(0, 1, 0) + osg::Vec3d(2 * u[0] - 1, 2 * u[1] - 1, 2 * u[2] - 1) * 2.0;
    EXPECT_TRUE(vecNear(agent->wander(5.0), expected, 1e-15));
}

TEST_F(Steering, SteerForSpeedReachesTheWantedSpeedInOneDecisionPeriod)
{
    AgentCore::setClassMaximumSpeed(100.0);
    AgentCore::setClassMaximumForce(1000.0);
    AgentCore::setClassEnergyFootprintRatio(0.01);
    Agent* agent = deciding(osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0), 3.0);
    agent->mass = 1.5;
    EXPECT_EQ(agent->steerForSpeed(3.0), osg::Vec3d(0, 0, 0));  // unlimited energy: mass 1.5

    agent->energy = 50.0;  // effective mass 2
    const osg::Vec3d force = agent->steerForSpeed(5.0);
    EXPECT_TRUE(vecNear(force, osg::Vec3d(0, 2.0 / tau * 2.0, 0), 1e-12));

    // Applied by the physics steps over one decision period (footprint unchanged).
    agent->setPosition(0, 0, 0);
    agent->energy = infinity;
    agent->mass = 2.0;
    agent->steeringForce = force;
    agent->lastPhysicsTime = 0.0;
    for (int i = 1; i <= 4; ++i) physicsAt(clock, agent, tau * i / 4);
    EXPECT_NEAR(agent->speed, 5.0, 1e-12);
}
