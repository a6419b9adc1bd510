/*
 * Checks how the attitude corrections turn a quaternion so that the body's forward axis follows a
 * new direction while, for the keep-up one, the up axis rolls toward a target. Most tests call
 * correct() with the result, the old attitude, the new direction and the old one, then rotate the
 * forward and up axes by the result and compare. The correction carries currentUp from one call to
 * the next, so a repeated caller has to feed back the matching attitude and direction. realign()
 * has no new direction: it turns attitude and direction together onto the target.
 */
#include "agents/KeepUpAttitudeCorrection.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "QuatExpectations.h"
#include "agents/QuatMath.h"
#include "agents/ShortestAngleAttitudeCorrection.h"

using QuatMath::rotate;

namespace {
const osg::Vec3d forward(0, 1, 0);
const osg::Vec3d up(0, 0, 1);
const osg::Quat identity(0, 0, 0, 1);

osg::Vec3d unit(osg::Vec3d v)
{
    v.normalize();
    return v;
}

// Removes the target's part along the direction, which must have unit length, and normalises the
// rest; the product of two osg vectors is their dot product. For target (0.6, 0, 0.8) and
// direction (1, 0, 0) the product is 0.6, which leaves (0, 0, 0.8) and gives (0, 0, 1). A target
// parallel to the direction leaves nothing to normalise.
osg::Vec3d projectedUp(const osg::Vec3d& target, const osg::Vec3d& direction)
{
    return unit(target - direction * (target * direction));
}
}  // namespace

TEST(KeepUpAttitudeCorrection, CarriesForwardOntoTheDirectionAndUpOntoTheProjectedTarget)
{
    const osg::Vec3d targets[] = {up, unit({0.3, 0, 1}), unit({-0.2, 0.5, 1}), unit({1, 1, 0.1})};
    // No direction is parallel to a target, so the projection exists for every pair. The last is
    // opposite to forward, where the shortest arc has no unique axis; checks on the turned axes
    // hold whichever axis is chosen.
    const osg::Vec3d directions[] = {forward, {1, 0, 0}, unit({0.3, -0.8, 0.2}), {0, -1, 0}};
    for (const osg::Vec3d& target : targets)
        for (const osg::Vec3d& direction : directions) {
            // A new object for each pair, because correct() moves currentUp away from the starting
            // up.
            KeepUpAttitudeCorrection correction(target, up);
            osg::Quat result;
            correction.correct(result, identity, direction, forward);
            const osg::Vec3d expectedUp = projectedUp(target, direction);
            EXPECT_NEAR(result.length2(), 1.0, 1e-12);
            EXPECT_TRUE(vecNear(rotate(result, forward), direction, 1e-12));
            EXPECT_TRUE(vecNear(rotate(result, up), expectedUp, 1e-12));
            EXPECT_TRUE(vecNear(correction.currentUp, expectedUp, 1e-15));
            EXPECT_TRUE(vecNear(correction.lastProjectedUp, expectedUp, 1e-15));
        }
}

TEST(KeepUpAttitudeCorrection, RollsTowardTheTargetEvenWhenTheDirectionStays)
{
    // The target is perpendicular to forward, so its projection is the target itself and the whole
    // turn is a roll of atan(0.5), about 26.6 degrees.
    const osg::Vec3d target = unit({0.5, 0, 1});
    KeepUpAttitudeCorrection correction(target, up);
    osg::Quat result;
    correction.correct(result, identity, forward, forward);
    EXPECT_TRUE(vecNear(rotate(result, forward), forward, 1e-15));
    EXPECT_TRUE(vecNear(rotate(result, up), target, 1e-15));
}

TEST(KeepUpAttitudeCorrection, TargetAlongTheDirectionGivesNoRollAndNoRenormalisation)
{
    KeepUpAttitudeCorrection correction(forward, up);
    // The factor makes the squared length 1.0404. The result has to keep that length, which shows
    // that the attitude passes through untouched when the projected target vanishes.
    const osg::Quat drifted = axisAngle(0.3, forward) * 1.02;
    osg::Quat result;
    correction.correct(result, drifted, forward, forward);
    EXPECT_TRUE(quatNear(result, drifted, 1e-15));
    EXPECT_TRUE(vecNear(correction.currentUp, up, 0.0));
}

TEST(KeepUpAttitudeCorrection, CurrentUpOppositeToTheTargetIsAHalfTurnAboutTheDirection)
{
    KeepUpAttitudeCorrection correction(osg::Vec3d(0, 0, -1), up);
    osg::Quat result;
    correction.correct(result, identity, forward, forward);
    // The quaternion (0, 1, 0, 0) has w = cos(90°) = 0 and the y axis as its vector part: a half
    // turn about forward, which keeps the direction and takes up to (0, 0, -1).
    EXPECT_TRUE(quatNear(correction.lastRotation, osg::Quat(0, 1, 0, 0), 0.0));
    EXPECT_TRUE(quatNear(result, osg::Quat(0, 1, 0, 0), 0.0));
    EXPECT_TRUE(vecNear(correction.currentUp, osg::Vec3d(0, 0, -1), 0.0));
}

TEST(KeepUpAttitudeCorrection, TracksTheUpAxisThroughTheArcOfEachTurn)
{
    // Pitching from forward to straight up with the target along the new direction: only
    // the arc applies, and currentUp turns with it, from up to backward.
    KeepUpAttitudeCorrection correction(up, up);
    osg::Quat result;
    correction.correct(result, identity, up, forward);
    // A quarter turn about +x takes (0, 1, 0) to (0, 0, 1) and (0, 0, 1) to (0, -1, 0).
    EXPECT_TRUE(vecNear(correction.currentUp, osg::Vec3d(0, -1, 0), 1e-15));
    EXPECT_TRUE(vecNear(rotate(result, up), correction.currentUp, 1e-15));
}

// The (0.2, 0, 0, 1) attitude: w exactly 1 and a norm outside the window. Passed apart
// from the result it is only renormalised; passed as both, the w test reads the
// renormalised w, and the attitude is rebuilt, here to the identity.
TEST(AttitudeCorrectionAliasing, DriftedAttitudeWithWOneIsOnlyRenormalisedUnlessItIsAlsoTheResult)
{
    const osg::Quat drifted(0.2, 0, 0, 1);
    ShortestAngleAttitudeCorrection shortest;
    KeepUpAttitudeCorrection keepUp(up, up);
    AttitudeCorrection* corrections[] = {&shortest, &keepUp};
    for (AttitudeCorrection* correction : corrections) {
        keepUp.setUpVectors(up, up);
        osg::Quat separate;
        correction->correct(separate, drifted, forward, forward);
        // The squared length is 0.04 + 1 = 1.04. The direction stays and the target equals
        // currentUp, so neither an arc nor a roll hides the renormalisation.
        EXPECT_TRUE(quatNear(separate, drifted / std::sqrt(1.04), 1e-15));

        // Both calls must start from the same up vectors, since the one before may have changed
        // currentUp.
        keepUp.setUpVectors(up, up);
        osg::Quat both = drifted;
        correction->correct(both, both, forward, forward);
        EXPECT_TRUE(quatNear(both, identity, 1e-15));
        EXPECT_TRUE(vecNear(keepUp.currentUp, up, 0.0));
    }
}

TEST(KeepUpAttitudeCorrection, RebuildsADriftedAttitudeFromTheIdentity)
{
    const osg::Vec3d target = unit({0.2, 0.1, 1});
    const osg::Vec3d direction(1, 0, 0);
    KeepUpAttitudeCorrection correction(target, up);
    // This attitude does not take forward to the old direction passed below, so turning it further
    // would miss the expected axes. They come out right only when the correction starts again from
    // the identity.
    const osg::Quat drifted = axisAngle(0.8, unit({1, 1, 1})) * 1.02;
    osg::Quat result;
    correction.correct(result, drifted, direction, forward);
    EXPECT_NEAR(result.length2(), 1.0, 1e-12);
    EXPECT_TRUE(vecNear(rotate(result, forward), direction, 1e-12));
    EXPECT_TRUE(vecNear(rotate(result, up), projectedUp(target, direction), 1e-12));
    EXPECT_TRUE(vecNear(correction.currentUp, projectedUp(target, direction), 1e-15));
}

TEST(KeepUpAttitudeCorrection, FollowsAWanderingBodyOnAChangingSlope)
{
    std::mt19937 generator(11);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    KeepUpAttitudeCorrection correction(up, up);
    osg::Quat attitude = identity;
    osg::Vec3d direction = forward;
    for (int i = 0; i < 20000; ++i) {
        // Only the target is replaced; setUpVectors() would also overwrite the currentUp that the
        // previous step left.
        correction.targetUp = unit(osg::Vec3d(jitter(generator), jitter(generator), 1));
        const osg::Vec3d next =
            unit(direction + osg::Vec3d(jitter(generator), jitter(generator), 0.1 * jitter(generator)));
        // A separate result keeps the input attitude intact during the call; using one quaternion
        // for both can change the outcome, as the aliasing test shows.
        osg::Quat result;
        correction.correct(result, attitude, next, direction);
        attitude = result;
        direction = next;
    }
    EXPECT_TRUE(QuatMath::passesNormWindow(attitude));
    // The tolerance is wider than in the single-step tests because errors add up over 20000 steps
    // and the norm only has to stay within the window.
    EXPECT_TRUE(vecNear(rotate(attitude, forward), direction, 1e-3));
    EXPECT_TRUE(vecNear(rotate(attitude, up), correction.currentUp, 1e-3));
}

TEST(KeepUpAttitudeCorrectionRealign, DoesNothingWhenAlreadyAligned)
{
    KeepUpAttitudeCorrection correction(up, up);
    osg::Quat attitude = axisAngle(0.3, unit({1, 2, 0}));
    const osg::Quat before = attitude;
    // This is not where the attitude takes forward, so deriving either value from the other would
    // show up as a change.
    osg::Vec3d direction = unit({1, 1, 0});
    correction.realign(attitude, direction);
    EXPECT_TRUE(quatNear(attitude, before, 0.0));
    EXPECT_TRUE(vecNear(direction, unit({1, 1, 0}), 0.0));
}

TEST(KeepUpAttitudeCorrectionRealign, TurnsAttitudeAndDirectionOntoTheTarget)
{
    struct Case
    {
        osg::Vec3d target;
        osg::Quat rotation;  // expected lastRotation
    };
    const Case cases[] = {
        {unit({0.3, 0, 1}), QuatMath::shortestArc(up, unit({0.3, 0, 1}))},
        {osg::Vec3d(0, 0, -1), osg::Quat(0, 1, 0, 0)},  // opposite: the shortest arc's half turn
    };
    for (const Case& c : cases) {
        KeepUpAttitudeCorrection correction(up, up);
        // Moves the target away while currentUp stays at up, which leaves realign() a turn to
        // make.
        correction.setUpVectors(c.target, up);
        osg::Quat attitude = identity;
        osg::Vec3d direction = forward;
        correction.realign(attitude, direction);
        EXPECT_TRUE(quatNear(correction.lastRotation, c.rotation, 1e-15));
        EXPECT_TRUE(vecNear(rotate(attitude, up), c.target, 1e-15));
        EXPECT_TRUE(vecNear(direction, rotate(attitude, forward), 1e-15));
        EXPECT_TRUE(vecNear(correction.currentUp, c.target, 0.0));
    }
}
