/*
 * Runs attitudes through correct together with a new and an old direction of motion, and judges
 * the resulting rotation by where it takes the body's forward axis (0, 1, 0) and up axis (0, 0,
 * 1). Unit attitudes get just the turn between the two directions; those whose norm has drifted
 * are renormalised and, depending on w, rebuilt from the new direction. The last test feeds each
 * result back in, so that accumulated error shows.
 */
#include "agents/ShortestAngleAttitudeCorrection.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "QuatExpectations.h"
#include "agents/QuatMath.h"

using QuatMath::rotate;

namespace {
const osg::Vec3d forward(0, 1, 0);
const osg::Vec3d up(0, 0, 1);

osg::Vec3d unit(osg::Vec3d v)
{
    v.normalize();
    return v;
}
}  // namespace

TEST(ShortestAngleAttitudeCorrection, CarriesTheBodysForwardAxisOntoTheNewDirection)
{
    ShortestAngleAttitudeCorrection correction;
    const osg::Vec3d directions[] = {
        {0, 1, 0}, {1, 0, 0}, unit({1, 1, 0}), unit({-0.3, 0.2, 0.9}), unit({0.1, -1, -0.2}), {0, 0, -1}};
    // Bodies whose forward axis lies on their old direction, in several rolls.
    for (const osg::Vec3d& from : directions)
        for (double roll : {0.0, 0.7, -2.5})
            for (const osg::Vec3d& to : directions) {
                // The right factor acts first: the roll leaves the forward axis in place and the
                // arc then takes it onto from. Swapped, the roll would swing that axis off the old
                // direction.
                const osg::Quat attitude =
                    QuatMath::hamiltonProduct(QuatMath::shortestArc(forward, from), axisAngle(roll, forward));
                osg::Quat result;
                correction.correct(result, attitude, to, from);
                EXPECT_NEAR(result.length2(), 1.0, 1e-12);
                EXPECT_TRUE(vecNear(rotate(result, forward), to, 1e-12));
            }
}

TEST(ShortestAngleAttitudeCorrection, LeavesAUnitAttitudeAloneWhenTheDirectionStays)
{
    ShortestAngleAttitudeCorrection correction;
    // Its forward axis does not lie on (1, 1, 1), so a rebuild from the direction would change
    // this attitude and fail the test.
    const osg::Quat attitude = axisAngle(0.4, unit({1, 2, 3}));
    osg::Quat result;
    correction.correct(result, attitude, unit({1, 1, 1}), unit({1, 1, 1}));
    EXPECT_TRUE(quatNear(result, attitude, 1e-15));
}

TEST(ShortestAngleAttitudeCorrection, ReversalTurnsTheBodyInTheHorizontalPlane)
{
    ShortestAngleAttitudeCorrection correction;
    osg::Quat result;
    correction.correct(result, osg::Quat(0, 0, 0, 1), osg::Vec3d(0, -1, 0), forward);
    // Opposite directions define no axis for the turn. The vertical one is required here, because
    // it keeps the body upright instead of pitching it over.
    EXPECT_TRUE(quatNear(result, osg::Quat(0, 0, -1, 0), 0.0));
    EXPECT_TRUE(vecNear(rotate(result, up), up, 0.0));

    // Heading along x and reversed: a half turn about +z.
    const osg::Quat alongX = QuatMath::shortestArc(forward, osg::Vec3d(1, 0, 0));
    correction.correct(result, alongX, osg::Vec3d(-1, 0, 0), osg::Vec3d(1, 0, 0));
    EXPECT_TRUE(quatNear(result, QuatMath::hamiltonProduct(osg::Quat(0, 0, 1, 0), alongX), 0.0));
    EXPECT_TRUE(vecNear(rotate(result, forward), osg::Vec3d(-1, 0, 0), 1e-15));
    EXPECT_TRUE(vecNear(rotate(result, up), up, 1e-15));
}

TEST(ShortestAngleAttitudeCorrection, RebuildsADriftedAttitudeThatLostItsHeading)
{
    // Norm 1.02, w != 1, and a forward axis away from the new direction.
    const osg::Quat unitAttitude = axisAngle(0.5, unit({1, 1, 0}));
    const osg::Quat drifted = unitAttitude * 1.02;
    const osg::Vec3d newDirection(1, 0, 0);
    osg::Vec3d expectedUp = rotate(unitAttitude, up);
    // Removing the part along the new direction leaves the closest perpendicular up: (0.339,
    // -0.339, 0.878) loses its x part and, at unit length, becomes (0, -0.360, 0.933).
    expectedUp = unit(expectedUp - newDirection * (newDirection * expectedUp));

    ShortestAngleAttitudeCorrection correction;
    osg::Quat result;
    correction.correct(result, drifted, newDirection, forward);
    EXPECT_NEAR(result.length2(), 1.0, 1e-12);
    EXPECT_TRUE(vecNear(rotate(result, forward), newDirection, 1e-12));
    EXPECT_TRUE(vecNear(rotate(result, up), expectedUp, 1e-12));
}

TEST(ShortestAngleAttitudeCorrection, RebuildOfAnUpAlongTheDirectionStaysAUnitRotation)
{
    // Identity of norm 1.02 heading straight up: its up axis is the new direction itself,
    // so there is no perpendicular up to roll onto.
    ShortestAngleAttitudeCorrection correction;
    osg::Quat result;
    correction.correct(result, osg::Quat(0, 0, 0, 1.02), up, up);
    EXPECT_NEAR(result.length2(), 1.0, 1e-12);
    EXPECT_TRUE(vecNear(rotate(result, forward), up, 1e-12));
}

TEST(ShortestAngleAttitudeCorrection, WTestSeesTheRenormalisedWOnlyWhenBothArgumentsAreOne)
{
    ShortestAngleAttitudeCorrection correction;
    const osg::Quat drifted(0.2, 0, 0, 1);  // w exactly 1, norm outside the window

    osg::Quat separate;
    // With a separate result the w that is tested is still the input's exact 1, so the attitude is
    // only divided by sqrt(1.04) and keeps its tilt about x.
    correction.correct(separate, drifted, forward, forward);
    EXPECT_TRUE(quatNear(separate, drifted / std::sqrt(1.04), 1e-15));
    EXPECT_NEAR(separate.x(), 0.196, 1e-3);
    EXPECT_NEAR(separate.w(), 0.981, 1e-3);

    osg::Quat both = drifted;
    // With one object for both, renormalising has already turned w into 0.981 when it is tested.
    // That triggers the rebuild, which removes the tilt and leaves the identity.
    correction.correct(both, both, forward, forward);
    EXPECT_TRUE(quatNear(both, osg::Quat(0, 0, 0, 1), 1e-15));
}

TEST(ShortestAngleAttitudeCorrection, KeepsAUnitAttitudeThatFollowsTheMotionOverManySteps)
{
    ShortestAngleAttitudeCorrection correction;
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    osg::Quat attitude(0, 0, 0, 1);
    osg::Vec3d direction = forward;
    for (int i = 0; i < 20000; ++i) {
        // The turn is at most 0.3 * sqrt(3) = 0.52 long, so adding it to a unit direction can give
        // neither a zero vector nor a reversal.
        const osg::Vec3d turn(jitter(generator), jitter(generator), jitter(generator));
        const osg::Vec3d next = unit(direction + turn);
        osg::Quat result;
        correction.correct(result, attitude, next, direction);
        attitude = result;
        direction = next;
    }
    EXPECT_TRUE(QuatMath::passesNormWindow(attitude));
    EXPECT_TRUE(vecNear(rotate(attitude, forward), direction, 1e-3));
}
