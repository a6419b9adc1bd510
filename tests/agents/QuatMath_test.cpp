/*
 * Checks the quaternion helpers against values worked out by hand, with components in the order x,
 * y, z, w. The product tests fix the multiplication order first, and the rotation and arc tests
 * then judge a quaternion mostly by where it carries a vector. Where the rotation alone leaves a
 * choice open, as in an exact reversal, the components themselves are compared. A tolerance of 0.0
 * marks cases whose arithmetic is exact in doubles.
 */
#include "agents/QuatMath.h"

#include <cmath>

#include <gtest/gtest.h>

#include "QuatExpectations.h"

using namespace QuatMath;

namespace {
const osg::Quat I(1, 0, 0, 0);
const osg::Quat J(0, 1, 0, 0);
const osg::Quat K(0, 0, 1, 0);
const osg::Quat One(0, 0, 0, 1);
const osg::Quat MinusOne(0, 0, 0, -1);
const osg::Quat MinusK(0, 0, -1, 0);
}  // namespace

TEST(HamiltonProduct, MatchesHandComputedProducts)
{
    struct Case
    {
        osg::Quat p, q, expected;
    };
    // For (1, 2, 3, 4) times (5, 6, 7, 8), w = 4*8 - (5 + 12 + 21) = -6 and x = 4*5 + 8*1 + (2*7 -
    // 3*6) = 24. Swapping the operands flips only the cross product part, so x becomes 28 + 4 = 32
    // while w stays -6.
    const Case cases[] = {
        {I, J, K},
        {J, I, MinusK},
        {J, K, I},
        {K, I, J},
        {I, I, MinusOne},
        {One, osg::Quat(1, 2, 3, 4), osg::Quat(1, 2, 3, 4)},
        {osg::Quat(1, 2, 3, 4), osg::Quat(5, 6, 7, 8), osg::Quat(24, 48, 48, -6)},
        {osg::Quat(5, 6, 7, 8), osg::Quat(1, 2, 3, 4), osg::Quat(32, 32, 56, -6)},
    };
    for (const Case& c : cases) EXPECT_TRUE(quatNear(hamiltonProduct(c.p, c.q), c.expected, 0.0));
}

TEST(HamiltonProduct, IsTheReverseOfOsgQuatMultiplication)
{
    const osg::Quat p(0.1, -0.7, 0.3, 0.6), q(-0.4, 0.2, 0.5, 0.7);
    EXPECT_TRUE(quatNear(hamiltonProduct(p, q), q * p, 1e-15));
    // Shows that these operands do not commute, so the check above really tells the two orders
    // apart.
    EXPECT_FALSE(quatNear(hamiltonProduct(p, q), p * q, 1e-3));
}

TEST(HamiltonProduct, AppliesItsRightOperandFirst)
{
    // a: a quarter turn about z takes x to y; r: a quarter turn about x takes y to z.
    const osg::Quat a = axisAngle(M_PI / 2, osg::Vec3d(0, 0, 1));
    const osg::Quat r = axisAngle(M_PI / 2, osg::Vec3d(1, 0, 0));
    const osg::Vec3d x(1, 0, 0);
    // r after a takes x to y and then to z. In the other order r leaves x alone, since it is its
    // axis, and a then takes it to y.
    EXPECT_TRUE(vecNear(rotate(hamiltonProduct(r, a), x), osg::Vec3d(0, 0, 1), 1e-15));
    EXPECT_TRUE(vecNear(rotate(hamiltonProduct(a, r), x), osg::Vec3d(0, 1, 0), 1e-15));
}

TEST(Rotate, TurnsVectorsByHandComputedRotations)
{
    EXPECT_TRUE(vecNear(rotate(axisAngle(M_PI / 2, osg::Vec3d(0, 0, 1)), osg::Vec3d(1, 0, 0)),
                        osg::Vec3d(0, 1, 0), 1e-15));
    // J has w = 0, which makes it a half turn about y: x and z change sign and y stays.
    EXPECT_TRUE(vecNear(rotate(J, osg::Vec3d(1, 2, 3)), osg::Vec3d(-1, 2, -3), 0.0));
    EXPECT_TRUE(vecNear(rotate(One, osg::Vec3d(1, 2, 3)), osg::Vec3d(1, 2, 3), 0.0));
}

TEST(ShortestArc, CarriesTheFirstVectorOntoTheSecond)
{
    struct Case
    {
        osg::Vec3d from, to;
        double tolerance;
    };
    const Case cases[] = {
        {{0, 1, 0}, {0, 1, 0}, 1e-15},
        {{0, 1, 0}, {1, 0, 0}, 1e-15},
        {{0, 1, 0}, {0, 0.6, 0.8}, 1e-15},
        {{0.48, 0.6, 0.64}, {-0.6, 0.0, 0.8}, 1e-15},
        // Nearly opposite yet above the threshold: 1 + f.t ~ 1.25e-7 costs about seven
        // digits.
        {{0, 1, 0}, {0.0004, -1, 0.0003}, 1e-8},
    };
    for (const Case& c : cases) {
        osg::Vec3d f = c.from, t = c.to;
        // Some cases are not of unit length as written, such as (0.0004, -1, 0.0003), so both
        // vectors are normalized before the call.
        f.normalize();
        t.normalize();
        const osg::Quat q = shortestArc(f, t);
        EXPECT_NEAR(q.length2(), 1.0, c.tolerance);
        EXPECT_TRUE(vecNear(rotate(q, f), t, c.tolerance));
        EXPECT_GE(q.w(), 0.0);  // never more than a half turn
    }
}

// Any perpendicular axis would reverse the vector, so the test pins which one is chosen. The
// expected axes equal from crossed with the coordinate axis of its smallest component, the earlier
// axis winning a tie: (0, 1, 0) crossed with x gives (0, 0, -1).
TEST(ShortestArc, ReversalIsAHalfTurnAboutAPerpendicularAxis)
{
    struct Case
    {
        osg::Vec3d from, axis;
    };
    // Makes (0.6, 0.6, r) a unit vector, as 0.36 + 0.36 + 0.28 = 1, with z its smallest component
    // at about 0.53.
    const double r = std::sqrt(0.28);
    const Case cases[] = {
        {{0, 1, 0}, {0, 0, -1}},  // a body reversing in the horizontal plane
        {{1, 0, 0}, {0, 0, 1}},          {{0, 0, 1}, {0, 1, 0}},
        {{0.8, 0, 0.6}, {-0.6, 0, 0.8}}, {{0.6, 0.6, r}, osg::Vec3d(0.6, -0.6, 0) / std::sqrt(1 - 0.28)},
    };
    for (const Case& c : cases) {
        const osg::Quat q = shortestArc(c.from, -c.from);
        // The sign matters here: q and -q turn vectors alike, but only one matches component by
        // component.
        EXPECT_TRUE(quatNear(q, fromParts(c.axis, 0.0), 1e-15));
        EXPECT_NEAR(q.length2(), 1.0, 1e-15);
        EXPECT_TRUE(vecNear(rotate(q, c.from), -c.from, 1e-15));
    }
}

TEST(RollArc, TurnsOneUpOntoTheOtherOrHalfTurnsAboutTheDirection)
{
    const osg::Vec3d n(0, 1, 0);
    const osg::Vec3d tilted = osg::Vec3d(0.6, 0, 0.8);
    const osg::Vec3d up(0, 0, 1);
    EXPECT_TRUE(vecNear(rotate(rollArc(up, tilted, n), up), tilted, 1e-15));
    // For opposite ups the axis must be n itself, with w = 0, so that the half turn leaves the
    // direction n unchanged.
    EXPECT_TRUE(quatNear(rollArc(up, -up, n), osg::Quat(0, 1, 0, 0), 0.0));
}

TEST(HeadingValue, IsOneWhenTheForwardAxisLiesOnTheDirection)
{
    EXPECT_EQ(headingValue(One, osg::Vec3d(0, 1, 0)), 1.0);
    EXPECT_EQ(headingValue(One, osg::Vec3d(1, 0, 0)), 0.0);
    // (-z, w, x) is a first-order measure, not the rotated forward axis.
    EXPECT_NEAR(headingValue(axisAngle(M_PI / 2, osg::Vec3d(0, 0, 1)), osg::Vec3d(-1, 0, 0)), std::sqrt(0.5),
                1e-15);
}

TEST(NormWindow, AcceptsSquaredNormsWithinOneTenThousandth)
{
    EXPECT_TRUE(passesNormWindow(One));
    // The square root makes the squared norm 0.99991, which is 0.00009 from 1 and inside the
    // window; 0.99989 below is just outside.
    EXPECT_TRUE(passesNormWindow(osg::Quat(0, 0, 0, std::sqrt(0.99991))));
    EXPECT_TRUE(passesNormWindow(osg::Quat(0, 0, 0, std::sqrt(1.00009))));
    EXPECT_FALSE(passesNormWindow(osg::Quat(0, 0, 0, std::sqrt(0.99989))));
    EXPECT_FALSE(passesNormWindow(osg::Quat(0, 0, 0, std::sqrt(1.00011))));
    EXPECT_FALSE(passesNormWindow(osg::Quat(0.2, 0, 0, 1)));
}
