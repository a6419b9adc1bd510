/*
 * Applies a turn as two rotations, a shortest arc between directions and then a roll about the new
 * one. currentUp carries over from call to call, so each correction must start from the attitude
 * the previous one left.
 */
#include "agents/KeepUpAttitudeCorrection.h"

#include "agents/QuatMath.h"

using namespace QuatMath;

KeepUpAttitudeCorrection::KeepUpAttitudeCorrection(const osg::Vec3d& targetUp, const osg::Vec3d& currentUp)
    : targetUp(targetUp), currentUp(currentUp)
{}

void KeepUpAttitudeCorrection::correct(osg::Quat& newAttitude, const osg::Quat& attitude,
                                       const osg::Vec3d& newDirection, const osg::Vec3d& oldDirection)
{
    lastRotation = shortestArc(oldDirection, newDirection);
    newAttitude = hamiltonProduct(lastRotation, attitude);
    currentUp = rotate(lastRotation, currentUp);

    // Removes the part of targetUp along newDirection. With up (0, 0, 1) and direction (0, 0.6,
    // 0.8) this leaves (0, -0.48, 0.36), normalised to (0, -0.8, 0.6).
    lastProjectedUp = targetUp - newDirection * (targetUp * newDirection);
    const double length = lastProjectedUp.length();
    if (length > 0.0) lastProjectedUp *= 1.0 / length;
    if (length < 1e-7) return;

    lastRotation = rollArc(currentUp, lastProjectedUp, newDirection);
    // Storing the roll's goal, not a rotated currentUp, keeps rounding from building up.
    currentUp = lastProjectedUp;
    const osg::Quat q = hamiltonProduct(lastRotation, newAttitude);
    if (passesNormWindow(q)) {
        newAttitude = q;
        return;
    }
    newAttitude = q / q.length();
    // attitude.w() is read only now: with one quaternion as both arguments it is the
    // renormalised w. The identity passed below ends the recursion.
    if (headingValue(newAttitude, newDirection) < 0.9999999 && attitude.w() != 1.0) {
        // The rebuild starts from the identity, so the tracked up must return to z, matching the y
        // heading passed next.
        currentUp = osg::Vec3d(0.0, 0.0, 1.0);
        correct(newAttitude, osg::Quat(0.0, 0.0, 0.0, 1.0), newDirection, osg::Vec3d(0.0, 1.0, 0.0));
    }
}

void KeepUpAttitudeCorrection::setUpVectors(const osg::Vec3d& targetUp, const osg::Vec3d& currentUp)
{
    // Copies first: either argument may be one of this correction's own vectors.
    const osg::Vec3d target = targetUp;
    const osg::Vec3d current = currentUp;
    this->targetUp = target;
    this->currentUp = current;
}

void KeepUpAttitudeCorrection::realign(osg::Quat& attitude, osg::Vec3d& direction)
{
    // For unit vectors this means a dot product above 0.9999999, about 0.026 degrees apart.
    if (currentUp * targetUp + 1.0 > 1.9999999) return;
    lastRotation = shortestArc(currentUp, targetUp);
    direction = rotate(lastRotation, direction);
    attitude = hamiltonProduct(lastRotation, attitude);
    currentUp = targetUp;
}
