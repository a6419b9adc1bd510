#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/ShapeDrawable>

#include "CollisionAgentTestWorld.h"

namespace {
const osg::Vec3d north(0, 1, 0);
const osg::Vec3d east(1, 0, 0);

void expectNear(const osg::Vec3d& actual, const osg::Vec3d& expected, double tolerance, const char* what)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << what;
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << what;
    EXPECT_NEAR(actual.z(), expected.z(), tolerance) << what;
}
}  // namespace

//---- perception radius ------------------------------------------------------------------

TEST_F(CollisionAgentTestWorld, NeighbourhoodRadiusAdaptsToTheCrowdWithinItsLimits)
{
    struct Case
    {
        double radius;
        int neighbours;
        double expected;
    };
    const Case cases[] = {
        {30.0, 0, 31.0}, {30.0, 2, 31.0}, {30.0, 3, 30.0}, {30.0, 4, 30.0}, {30.0, 5, 29.0},
        {30.0, 9, 29.0}, {20.0, 5, 20.0}, {20.0, 8, 20.0}, {21.0, 5, 20.0}, {40.0, 2, 40.0},
        {40.0, 0, 40.0}, {39.0, 1, 40.0}, {20.0, 0, 21.0}, {40.0, 6, 39.0},
    };
    for (const Case& c : cases) {
        CollisionTerrainAgent* agent = spawn(osg::Vec3d(0, 0, 0));
        agent->neighbourhoodRadius = c.radius;
        // Plain placed objects behind the agent: counted, never targets or mates.
        std::vector<Localized*> crowd;
        for (int i = 0; i < c.neighbours; ++i) {
            crowd.push_back(new Localized);
            crowd.back()->setPosition(osg::Vec3d(0.5 * i, -3.0 - i, 0));
        }
        decideCapturing(agent, 0.1);
        EXPECT_EQ(agent->neighbours->size(), static_cast<std::size_t>(c.neighbours));
        EXPECT_EQ(agent->neighbourhoodRadius, c.expected)
            << "radius " << c.radius << " with " << c.neighbours << " neighbours";
        for (Localized* object : crowd) delete object;
        delete agent;
    }
}

TEST_F(CollisionAgentTestWorld, NewAgentPerceivesAtTheMiddleOfItsRadiusRange)
{
    CollisionTerrainAgent agent;
    EXPECT_EQ(agent.neighbourhoodRadius, 30.0);
    EXPECT_FALSE(agent.avoidingTarget);
    EXPECT_FALSE(agent.collisionCounted);
    EXPECT_EQ(agent.target, nullptr);
}

//---- choosing the target ---------------------------------------------------------------

// A neighbour behind the agent changes nothing: the decision is that of the agent alone,
// draw for draw. One abreast of it or ahead is seen.
TEST_F(CollisionAgentTestWorld, NeighbourBehindIsNeitherTargetNorFlockmate)
{
    CollisionTerrainAgent* lone = spawn(osg::Vec3d(0, 0, 0));
    seedQuietly(7);
    decideCapturing(lone, 0.1);
    const osg::Vec3d loneForce = lone->steeringForce;
    delete lone;

    struct Case
    {
        const char* what;
        osg::Vec3d place;
        bool agent;  // else an obstacle
        bool behind;
    };
    const Case cases[] = {
        {"obstacle behind on the line of motion", osg::Vec3d(0, -4, 0), false, true},
        {"agent behind on the line of motion", osg::Vec3d(0, -4, 0), true, true},
        {"agent behind to the side", osg::Vec3d(6, -0.5, 0), true, true},
        {"obstacle just behind the shoulder", osg::Vec3d(1.5, -0.01, 0), false, true},
        {"obstacle ahead on the line of motion", osg::Vec3d(0, 4, 0), false, false},
        {"agent abreast", osg::Vec3d(6, 0, 0), true, false},
    };
    for (const Case& c : cases) {
        CollisionTerrainAgent* agent = spawn(osg::Vec3d(0, 0, 0));
        Localized* neighbour = c.agent ? static_cast<Localized*>(spawn(c.place)) : obstacleAt(c.place);
        seedQuietly(7);
        decideCapturing(agent, 0.1);
        EXPECT_EQ(agent->neighbours->size(), 1u) << c.what;
        if (c.behind) {
            EXPECT_FALSE(agent->avoidingTarget) << c.what;
            EXPECT_EQ(agent->target, nullptr) << c.what;
            EXPECT_EQ(agent->steeringForce, loneForce) << c.what;
        } else {
            EXPECT_EQ(agent->avoidingTarget, !c.agent) << c.what;
            EXPECT_NE(agent->steeringForce, loneForce) << c.what;
        }
        delete neighbour;
        delete agent;
    }
}

TEST_F(CollisionAgentTestWorld, NearestObjectAheadThatAvoidReactsToBecomesTheTarget)
{
    CollisionTerrainAgent* agent = spawn(osg::Vec3d(0, 0, 0));
    spawn(osg::Vec3d(3, 0, 0));  // a mate abreast (ahead), clear of the line of motion
    obstacleAt(osg::Vec3d(0, 10, 0));
    Obstacle* near = obstacleAt(osg::Vec3d(0.3, 5, 0));

    decideCapturing(agent, 0.1);
    EXPECT_TRUE(agent->avoidingTarget);
    EXPECT_EQ(agent->target, near);
    EXPECT_DOUBLE_EQ(agent->targetDistance2, 0.09 + 25.0);
    // The flock term of the mate before it is dropped: the avoidance alone, to the left
    // of the obstacle standing right of the line, at full force along the ground.
    expectNear(agent->steeringForce, osg::Vec3d(-30, 0, 0), 1e-9, "force");
}

TEST_F(CollisionAgentTestWorld, TargetIsAvoidedAtFullForceAlongTheGroundAndGentlyInTheAir)
{
    struct Case
    {
        const char* what;
        double altitude;
        osg::Vec3d expected;
    };
    // An obstacle slightly right of the line, at the agent's height: avoid points left.
    const Case cases[] = {
        {"on the ground", 0.0, osg::Vec3d(-30, 0, 0)},
        {"touching the ground", 0.8, osg::Vec3d(-30, 0, 0)},
    };
    for (const Case& c : cases) {
        CollisionTerrainAgent* agent = spawn(osg::Vec3d(0, 0, c.altitude));
        Obstacle* obstacle = obstacleAt(osg::Vec3d(0.3, 5, c.altitude));
        decideCapturing(agent, 0.1);
        EXPECT_TRUE(agent->avoidingTarget) << c.what;
        expectNear(agent->steeringForce, c.expected, 1e-9, c.what);
        delete obstacle;
        delete agent;
    }

    // Above its radius the avoidance is used as it is: a unit vector.
    CollisionTerrainAgent* flying = spawn(osg::Vec3d(0, 0, 1.5));
    Obstacle* below = obstacleAt(osg::Vec3d(0, 5, 0));
    decideCapturing(flying, 0.1);
    EXPECT_EQ(flying->target, below);
    expectNear(flying->steeringForce, osg::Vec3d(0, 0, 1), 1e-12, "in the air");
}

TEST_F(CollisionAgentTestWorld, AvoidanceStraightAlongTheNormalIsKeptAsItIs)
{
    // An agent on the ground with a neighbour of its own kind exactly at its place,
    // moving alike: avoid answers the side vector, here horizontal. Tilt the terrain
    // normal onto it: its projection along the ground is zero, and the force is the
    // avoidance unscaled, with no division by zero.
    CollisionTerrainAgent* agent = spawn(osg::Vec3d(0, 0, 0));
    spawn(osg::Vec3d(0, 0, 0));

    // A terrain whose normal is the body's x axis, the side vector's direction.
    struct SideNormalTerrain : TerrainInterface
    {
        double getHeight(double, double) const override { return 0.0; }
        osg::Vec3d getNormal(double, double) const override { return osg::Vec3d(1, 0, 0); }
    } sideNormal;
    TerrainAgent::terrain = &sideNormal;
    decideCapturing(agent, 0.1);
    TerrainAgent::terrain = &TerrainAgent::defaultTerrain;

    EXPECT_TRUE(agent->avoidingTarget);
    const osg::Vec3d side = agent->steeringForce;
    EXPECT_TRUE(std::isfinite(side.length()));
    EXPECT_NEAR(std::fabs(side.x()), agent->radius, 1e-12);
    EXPECT_EQ(side.y(), 0.0);
    EXPECT_EQ(side.z(), 0.0);
}

//---- without a target ------------------------------------------------------------------

// Without a target: the force left by the last step plus a flee from each mate
// weighted by its inverse squared distance, averaged over the mates, then twice the seek
// of their centre and the difference of their mean heading from the own one.
TEST_F(CollisionAgentTestWorld, FlockForceFleesSeeksTheCentreAndMatchesTheHeading)
{
    struct Case
    {
        const char* what;
        osg::Vec3d carried;  // steering force left by the last decision
        std::vector<osg::Vec3d> mates;
        osg::Vec3d mateHeading;
        osg::Vec3d expected;
    };
    const double w = 25.001;  // squared distance of every mate, plus the offset
    const Case cases[] = {
        {"one mate heading east",
         osg::Vec3d(0, 0, 0),
         {osg::Vec3d(3, 4, 0)},
         east,
         osg::Vec3d(-3, -4, 0) / w + osg::Vec3d(6, 8, 0) + (east - north)},
        {"two mates, the carried force averaged with the flee terms",
         osg::Vec3d(4, 2, 0),
         {osg::Vec3d(3, 4, 0), osg::Vec3d(-3, 4, 0)},
         north,
         (osg::Vec3d(4, 2, 0) + osg::Vec3d(-3, -4, 0) / w + osg::Vec3d(3, -4, 0) / w) / 2.0 +
             osg::Vec3d(0, 8, 0)},
    };
    for (const Case& c : cases) {
        CollisionTerrainAgent* agent = spawn(osg::Vec3d(0, 0, 0));
        std::vector<CollisionTerrainAgent*> mates;
        for (const osg::Vec3d& p : c.mates) mates.push_back(spawn(p, c.mateHeading));
        agent->steeringForce = c.carried;
        // A seed whose one draw, the hop's, does not hop.
        seedQuietly(3);
        ASSERT_GE(random01(), 0.05);
        seedQuietly(3);
        decideCapturing(agent, 0.1);
        EXPECT_FALSE(agent->avoidingTarget) << c.what;
        expectNear(agent->steeringForce, c.expected, 1e-12, c.what);
        for (CollisionTerrainAgent* mate : mates) delete mate;
        delete agent;
    }
}

// The flock's centre is taken the short way across the seam: a flock astride it steers
// its members exactly as the same flock away from it.
TEST_F(CollisionAgentTestWorld, FlockAstrideTheSeamSteersAsTheSameFlockAwayFromIt)
{
    worldPeriodX = 500.0;
    worldPeriodY = 500.0;
    worldOriginX = -250.0;
    worldOriginY = -250.0;

    auto flockForce = [this](double x0) {
        CollisionTerrainAgent* agent = spawn(cyclicWrap(osg::Vec3d(x0, 0, 0)));
        CollisionTerrainAgent* left = spawn(cyclicWrap(osg::Vec3d(x0 - 2, 5, 0)));
        CollisionTerrainAgent* right = spawn(cyclicWrap(osg::Vec3d(x0 + 4, 5, 0)));
        seedQuietly(11);
        decideCapturing(agent, 0.1);
        EXPECT_FALSE(agent->avoidingTarget);
        EXPECT_EQ(agent->neighbours->size(), 2u);
        const osg::Vec3d force = agent->steeringForce;
        delete right;
        delete left;
        delete agent;
        return force;
    };

    const osg::Vec3d inland = flockForce(0.0);
    const osg::Vec3d astride = flockForce(248.0);
    expectNear(astride, inland, 1e-9, "astride the seam");
    // Toward the mates ahead, slightly right: their centre is at (+1, +5).
    EXPECT_GT(inland.y(), 0.0);
    EXPECT_GT(inland.x(), 0.0);
    EXPECT_LT(inland.x(), inland.y());
}

TEST_F(CollisionAgentTestWorld, HopsAlwaysJustAboveTheGroundRarelyOnItAndNeverHigher)
{
    // A lone agent wanders: each component of the wander term lies within 0.4 of the
    // maximum force (12) around its heading, so an upward force above 17 is a hop.
    struct Case
    {
        double altitude;
        double minimumShare;
        double maximumShare;
    };
    const Case cases[] = {
        {0.0, 0.02, 0.09},  // on the ground: one chance in 20
        {2.0, 1.0, 1.0},    // between 1 and 5 radii up: always
        {4.5, 0.0, 0.0},    // above 5 radii: never
    };
    for (const Case& c : cases) {
        const int trials = 400;
        int hops = 0;
        for (int trial = 0; trial < trials; ++trial) {
            CollisionTerrainAgent* agent = spawn(osg::Vec3d(0, 0, c.altitude));
            seedQuietly(1000 + trial);
            decideCapturing(agent, 0.1);
            if (agent->steeringForce.z() > 17.0) ++hops;
            delete agent;
        }
        const double share = static_cast<double>(hops) / trials;
        EXPECT_GE(share, c.minimumShare) << "altitude " << c.altitude;
        EXPECT_LE(share, c.maximumShare) << "altitude " << c.altitude;
    }
}

//---- counting avoided targets ----------------------------------------------------------

TEST_F(CollisionAgentTestWorld, TargetPassedWithoutContactCountsAsAvoidedAtTheNextDecision)
{
    CollisionTerrainAgent* agent = spawn(osg::Vec3d(0, 0, 0));
    obstacleAt(osg::Vec3d(0.3, 5, 0));  // chosen at d2 = 25.09: key 6

    EXPECT_EQ(decideCapturing(agent, 0.1), "");
    EXPECT_TRUE(avoidedByRange.empty());
    const std::string shown = decideCapturing(agent, 0.2);
    EXPECT_EQ(avoidedByRange, (RangeHistogram{{6, 1}}));
    EXPECT_EQ(shown, "Target range:Avoided  >=6:1\n");

    // Chosen again at the second step, and again counted at the third.
    decideCapturing(agent, 0.3);
    EXPECT_EQ(avoidedByRange, (RangeHistogram{{6, 2}}));
    EXPECT_TRUE(collisionsByRange.empty());
}

TEST_F(CollisionAgentTestWorld, AvoidedCountFollowsTheStateLeftByTheLastDecision)
{
    enum Between { nothing, ownContact, partnerContact };
    struct Case
    {
        const char* what;
        bool targetAhead;
        Between between;
        RangeHistogram expected;
    };
    const Case cases[] = {
        {"target, no contact", true, nothing, {{6, 1}}},
        {"target, contact counted by the agent", true, ownContact, {}},
        {"target, contact counted by its partner", true, partnerContact, {}},
        {"no target", false, nothing, {}},
    };
    for (const Case& c : cases) {
        avoidedByRange.clear();
        collisionsByRange.clear();
        CollisionTerrainAgent* agent = spawn(osg::Vec3d(0, 0, 0));
        Obstacle* obstacle = c.targetAhead ? obstacleAt(osg::Vec3d(0.3, 5, 0)) : nullptr;
        decideCapturing(agent, 0.1);
        ASSERT_EQ(agent->avoidingTarget, c.targetAhead) << c.what;

        CollisionTerrainAgent* partner = nullptr;
        if (c.between == ownContact) {
            // A bump into something else counts too: any counted contact cancels the
            // avoided count.
            Obstacle* bump = obstacleAt(osg::Vec3d(1, -0.2, 0));
            perceive(agent, 0.12);
            touch(agent, 0.12);
            delete bump;
        } else if (c.between == partnerContact) {
            // Another agent bumps into this one and counts the contact for both.
            partner = spawn(osg::Vec3d(-1, 0, 0), east);
            perceive(partner, 0.12);
            touch(partner, 0.12);
            EXPECT_TRUE(agent->collisionCounted) << c.what;
        }

        decideCapturing(agent, 0.2);
        EXPECT_EQ(avoidedByRange, c.expected) << c.what;
        EXPECT_FALSE(agent->collisionCounted) << c.what << ": cleared by every decision step";
        delete partner;
        delete obstacle;
        delete agent;
    }
}

//---- counting collisions ---------------------------------------------------------------

TEST_F(CollisionAgentTestWorld, RangeKeyIsTheTargetDistanceSquaredOverTheRadiusClamped)
{
    struct Case
    {
        double distance2;
        int key;
    };
    // Radius sqrt(3)/2 = 0.866025403785.
    const Case cases[] = {
        {0.0, 1}, {1.0, 1}, {1.7, 1}, {1.75, 2}, {2.0, 2},    {3.0, 3},
        {3.5, 4}, {4.4, 5}, {5.1, 5}, {5.2, 6},  {1600.0, 6}, {1e300, 6},
    };
    CollisionTerrainAgent agent;
    for (const Case& c : cases) {
        agent.targetDistance2 = c.distance2;
        EXPECT_EQ(agent.rangeKey(), c.key) << "targetDistance2 " << c.distance2;
    }
}

TEST_F(CollisionAgentTestWorld, ContactIsCountedAtTheTargetRangeOrAsWrongTarget)
{
    struct Case
    {
        const char* what;
        bool isTarget;
        double targetDistance2;
        RangeHistogram expected;
        const char* shown;
    };
    const Case cases[] = {
        {"own target chosen at d2 3.0", true, 3.0, {{3, 1}}, "Collisions 3:1\n"},
        {"own target chosen at d2 1.0", true, 1.0, {{1, 1}}, "Collisions 1:1\n"},
        {"own target chosen far", true, 900.0, {{6, 1}}, "Collisions 6:1\n"},
        {"another object", false, 3.0, {{100, 1}}, "Collisions wrong target:1\n"},
    };
    for (const Case& c : cases) {
        collisionsByRange.clear();
        CollisionTerrainAgent* agent = spawn(osg::Vec3d(0, 0, 0));
        Obstacle* obstacle = obstacleAt(osg::Vec3d(1.1, 0, 0));
        Obstacle* elsewhere = obstacleAt(osg::Vec3d(0, -20, 0));
        agent->target = c.isTarget ? static_cast<Localized*>(obstacle) : elsewhere;
        agent->targetDistance2 = c.targetDistance2;
        perceive(agent, 0.05);
        EXPECT_EQ(touch(agent, 0.05), c.shown) << c.what;
        EXPECT_EQ(collisionsByRange, c.expected) << c.what;
        EXPECT_TRUE(agent->collisionCounted) << c.what;
        delete elsewhere;
        delete obstacle;
        delete agent;
    }
}

TEST_F(CollisionAgentTestWorld, TouchingPairIsCountedOnceWhicheverHandlesItFirst)
{
    struct Case
    {
        const char* what;
        bool aTargetsB;
        bool bTargetsA;
        bool aFirst;
        RangeHistogram afterFirst;
        bool secondMarked;  // the first handler marked the second one as counted
        RangeHistogram afterBoth;
    };
    // A's target was chosen at d2 3.0 (key 3), B's at d2 4.4 (key 5).
    const Case cases[] = {
        {"neither targets the other, A first", false, false, true, {{100, 1}}, true, {{100, 1}}},
        {"neither targets the other, B first", false, false, false, {{100, 1}}, true, {{100, 1}}},
        {"A targets B, A first", true, false, true, {{3, 1}}, true, {{3, 1}}},
        {"A targets B, B first: left to A", true, false, false, {}, false, {{3, 1}}},
        {"each targets the other, A first", true, true, true, {{3, 1}}, true, {{3, 1}}},
        {"each targets the other, B first", true, true, false, {{5, 1}}, true, {{5, 1}}},
    };
    for (const Case& c : cases) {
        collisionsByRange.clear();
        CollisionTerrainAgent* a = spawn(osg::Vec3d(0, 0, 0));
        CollisionTerrainAgent* b = spawn(osg::Vec3d(1, 0, 0));
        if (c.aTargetsB) a->target = b;
        a->targetDistance2 = 3.0;
        if (c.bTargetsA) b->target = a;
        b->targetDistance2 = 4.4;
        perceive(a, 0.05);
        perceive(b, 0.05);
        CollisionTerrainAgent* first = c.aFirst ? a : b;
        CollisionTerrainAgent* second = c.aFirst ? b : a;

        touch(first, 0.05);
        EXPECT_EQ(collisionsByRange, c.afterFirst) << c.what;
        EXPECT_TRUE(first->collisionCounted) << c.what;
        EXPECT_EQ(second->collisionCounted, c.secondMarked) << c.what;

        touch(second, 0.05);
        EXPECT_EQ(collisionsByRange, c.afterBoth) << c.what;
        EXPECT_TRUE(a->collisionCounted) << c.what;
        EXPECT_TRUE(b->collisionCounted) << c.what;
        delete b;
        delete a;
    }
}

TEST_F(CollisionAgentTestWorld, ContactDeflectsAwayFromTheOtherTurnedByBothHeadings)
{
    struct Case
    {
        const char* what;
        osg::Vec3d other;
        bool otherIsAgent;
        osg::Vec3d otherHeading;
        osg::Vec3d expected;
    };
    const double s5 = std::sqrt(5.0);
    const Case cases[] = {
        {"obstacle to the east", osg::Vec3d(1, 0, 0), false, north, osg::Vec3d(-1, 0, 0)},
        {"obstacle to the south", osg::Vec3d(0, -1.2, 0), false, north, osg::Vec3d(0, 1, 0)},
        {"agent to the east, same heading", osg::Vec3d(1, 0, 0), true, north, osg::Vec3d(-1, 2, 0) / s5},
        {"agent to the east, heading east", osg::Vec3d(1, 0, 0), true, east, osg::Vec3d(0, 1, 0)},
        {"obstacle at the same place", osg::Vec3d(0, 0, 0), false, north, osg::Vec3d(0, -1, 0)},
    };
    for (const Case& c : cases) {
        CollisionTerrainAgent* agent = spawn(osg::Vec3d(0, 0, 0));
        agent->speed = 2.0;
        Localized* other =
            c.otherIsAgent ? static_cast<Localized*>(spawn(c.other, c.otherHeading)) : obstacleAt(c.other);
        perceive(agent, 0.05);
        touch(agent, 0.05);
        expectNear(agent->direction, c.expected, 1e-12, c.what);
        EXPECT_DOUBLE_EQ(agent->speed, 1.6) << c.what;
        // The attitude turned with the direction: the body's forward axis is the new
        // direction.
        expectNear(agent->getAttitude() * north, c.expected, 1e-6, c.what);
        delete other;
        delete agent;
    }
}

TEST_F(CollisionAgentTestWorld, LastingContactSlowsAndDeflectsEveryStepButCountsOnce)
{
    CollisionTerrainAgent* agent = spawn(osg::Vec3d(0, 0, 0));
    agent->speed = 2.0;
    obstacleAt(osg::Vec3d(1, 0, 0));
    perceive(agent, 0.05);
    double expectedSpeed = 2.0;
    for (int step = 1; step <= 3; ++step) {
        agent->direction = north;  // pressed against the obstacle again
        touch(agent, 0.05 + 0.04 * step);
        expectedSpeed *= 0.8;
        EXPECT_DOUBLE_EQ(agent->speed, expectedSpeed) << "step " << step;
        expectNear(agent->direction, osg::Vec3d(-1, 0, 0), 1e-12, "deflected");
    }
    EXPECT_EQ(collisionsByRange, (RangeHistogram{{100, 1}}));
}

TEST_F(CollisionAgentTestWorld, OnlyTheFirstContactInNeighbourMapOrderIsHandled)
{
    CollisionTerrainAgent* agent = spawn(osg::Vec3d(0, 0, 0));
    agent->speed = 2.0;
    Obstacle* east = obstacleAt(osg::Vec3d(1.0, 0, 0));    // nearer at the perception
    Obstacle* south = obstacleAt(osg::Vec3d(0, -1.1, 0));  // farther at the perception
    perceive(agent, 0.05);
    ASSERT_EQ(agent->neighbours->begin()->second, east);

    // Now the south obstacle is the nearer one, but both touch: the map's order decides.
    agent->setPosition(osg::Vec3d(0.2, -0.3, 0));
    ASSERT_LT(cyclicDistance2(south->getPosition(), agent->getPosition()),
              cyclicDistance2(east->getPosition(), agent->getPosition()));
    touch(agent, 0.05);
    expectNear(agent->direction, osg::Vec3d(-0.8, -0.3, 0) / std::sqrt(0.73), 1e-12, "away from east");
    EXPECT_DOUBLE_EQ(agent->speed, 1.6);
    EXPECT_EQ(collisionsByRange, (RangeHistogram{{100, 1}}));
}

TEST_F(CollisionAgentTestWorld, ContactReachesSquareRootOfTwoRadii)
{
    struct Case
    {
        double distance;
        bool contact;
    };
    const double limit = std::sqrt(2.0) * 0.866025403785;  // 1.2247
    const Case cases[] = {{limit - 1e-9, true}, {limit + 1e-9, false}, {0.5, true}, {1.5, false}};
    for (const Case& c : cases) {
        collisionsByRange.clear();
        CollisionTerrainAgent* agent = spawn(osg::Vec3d(0, 0, 0));
        agent->speed = 1.0;
        Obstacle* obstacle = obstacleAt(osg::Vec3d(c.distance, 0, 0));
        perceive(agent, 0.05);
        touch(agent, 0.05);
        EXPECT_EQ(!collisionsByRange.empty(), c.contact) << "distance " << c.distance;
        EXPECT_EQ(agent->speed, c.contact ? 0.8 : 1.0) << "distance " << c.distance;
        delete obstacle;
        delete agent;
    }
}

//---- texts -----------------------------------------------------------------------------

TEST(CollisionTerrainAgentTexts, CollisionTextListsTheKeysInAscendingOrder)
{
    struct Case
    {
        RangeHistogram histogram;
        const char* text;
    };
    const Case cases[] = {
        {{}, "Collisions "},
        {{{2, 1}, {6, 14}, {100, 3}}, "Collisions 2:1, 6:14, wrong target:3"},
        {{{100, 7}}, "Collisions wrong target:7"},
        {{{6, 1}, {1, 2}}, "Collisions 1:2, 6:1"},
    };
    for (const Case& c : cases) EXPECT_EQ(CollisionTerrainAgent::collisionText(c.histogram), c.text);
}

TEST(CollisionTerrainAgentTexts, AvoidedTextMarksTheClampedOuterRanges)
{
    struct Case
    {
        RangeHistogram histogram;
        const char* text;
    };
    const Case cases[] = {
        {{}, "Target range:Avoided  "},
        {{{1, 4}, {3, 2}, {6, 40}}, "Target range:Avoided  <=1:4, 3:2, >=6:40"},
        {{{6, 40}}, "Target range:Avoided  >=6:40"},
        {{{2, 5}, {4, 1}}, "Target range:Avoided  <=2:5, 4:1"},
        {{{1, 12345}}, "Target range:Avoided  <=1:12345"},
    };
    for (const Case& c : cases) EXPECT_EQ(CollisionTerrainAgent::avoidedText(c.histogram), c.text);
}

//---- body ------------------------------------------------------------------------------

TEST_F(CollisionAgentTestWorld, BodiesShareOneBoxInRandomColoursOfTwoStrongChannels)
{
    std::set<int> weakChannels;
    const osg::Shape* shape = nullptr;
    for (int n = 0; n < 60; ++n) {
        CollisionTerrainAgent agent;
        osg::ref_ptr<osg::Node> node = agent.createNode();
        osg::Geode* geode = node->asGeode();
        ASSERT_NE(geode, nullptr);
        ASSERT_EQ(geode->getNumDrawables(), 1u);
        osg::ShapeDrawable* drawable = dynamic_cast<osg::ShapeDrawable*>(geode->getDrawable(0));
        ASSERT_NE(drawable, nullptr);
        if (shape) {
            EXPECT_EQ(drawable->getShape(), shape);
        }
        shape = drawable->getShape();

        const osg::Vec4 colour = drawable->getColor();
        EXPECT_EQ(colour.a(), 1.0f);
        int strong = 0;
        for (int channel = 0; channel < 3; ++channel) {
            const float value = colour[channel];
            if (value >= 0.4f && value <= 1.0f)
                ++strong;
            else {
                EXPECT_GE(value, 0.0f);
                EXPECT_LE(value, 0.2f);
                weakChannels.insert(channel);
            }
        }
        EXPECT_EQ(strong, 2) << "colour " << colour.r() << " " << colour.g() << " " << colour.b();
    }
    EXPECT_EQ(weakChannels.size(), 3u) << "each channel is sometimes the weak one";

    const osg::Box* box = dynamic_cast<const osg::Box*>(shape);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getHalfLengths(), osg::Vec3(0.5f, 1.0f, 0.25f));
    EXPECT_EQ(box->getCenter(), osg::Vec3(0.0f, 0.0f, 0.0f));
}

TEST_F(CollisionAgentTestWorld, BodyColourDrawsComeInTheirOrder)
{
    // Two shares, then channel draws until two distinct ones: the same seed gives the
    // same colours, and the generator has moved on by those draws only.
    auto colours = [](int seed) {
        setRandomSeed(seed);
        std::vector<osg::Vec4> result;
        for (int n = 0; n < 5; ++n) {
            CollisionTerrainAgent agent;
            osg::ref_ptr<osg::Node> node = agent.createNode();
            result.push_back(static_cast<osg::ShapeDrawable*>(node->asGeode()->getDrawable(0))->getColor());
        }
        return result;
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(colours(5), colours(5));
    EXPECT_NE(colours(5), colours(6));

    // Replaying the draws by hand for one body.
    setRandomSeed(99);
    const double c0 = random01() * 0.6 + 0.4;
    const double c1 = random01() * 0.6 + 0.4;
    const double c[3] = {c0, c1, std::max(0.0, 1.0 - c0 - c1)};
    const int i = randomInt(0, 2);
    int j = randomInt(0, 2);
    while (j == i) j = randomInt(0, 2);
    const osg::Vec4 expected(c[i], c[j], c[3 - i - j], 1.0f);
    const double next = random01();
    setRandomSeed(99);
    CollisionTerrainAgent agent;
    osg::ref_ptr<osg::Node> node = agent.createNode();
    EXPECT_EQ(static_cast<osg::ShapeDrawable*>(node->asGeode()->getDrawable(0))->getColor(), expected);
    EXPECT_EQ(random01(), next);
    testing::internal::GetCapturedStdout();
}
