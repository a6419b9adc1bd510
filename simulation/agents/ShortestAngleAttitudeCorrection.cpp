#include "agents/ShortestAngleAttitudeCorrection.h"

#include "agents/QuatMath.h"

using namespace QuatMath;

void ShortestAngleAttitudeCorrection::correct(osg::Quat& newAttitude, const osg::Quat& attitude,
                                              const osg::Vec3d& newDirection, const osg::Vec3d& oldDirection)
{
    const osg::Quat q = hamiltonProduct(shortestArc(oldDirection, newDirection), attitude);
    if (passesNormWindow(q)) {
        newAttitude = q;
        return;
    }
    newAttitude = q / q.length();

    // attitude.w() is read only now: with one quaternion as both arguments it is the
    // renormalised w.
    if (headingValue(newAttitude, newDirection) >= 0.9999999 || attitude.w() == 1.0) return;

    // Rebuild: keep only the body's up, made perpendicular to the new direction.
    osg::Vec3d up = rotate(newAttitude, osg::Vec3d(0.0, 0.0, 1.0));
    correct(newAttitude, osg::Quat(0.0, 0.0, 0.0, 1.0), newDirection, osg::Vec3d(0.0, 1.0, 0.0));
    up -= newDirection * (newDirection * up);
    const double length = up.length();
    // An up exactly along the new direction leaves nothing to roll toward: rolling onto a
    // zero vector would scale the attitude instead of turning it, so the arc stands.
    if (length == 0.0) return;
    up *= 1.0 / length;
    const osg::Vec3d currentUp = rotate(newAttitude, osg::Vec3d(0.0, 0.0, 1.0));
    newAttitude = hamiltonProduct(rollArc(currentUp, up, newDirection), newAttitude);
}
