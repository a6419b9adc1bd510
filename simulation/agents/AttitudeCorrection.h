#pragma once
// Strategy that turns a body's attitude when its direction of motion changes, so that the
// body follows its motion. Used on the simulation thread only.

#include <osg/Quat>
#include <osg/Vec3d>

class AttitudeCorrection
{
public:
    virtual ~AttitudeCorrection();

    // Writes newAttitude from attitude and the change from oldDirection to newDirection
    // (both unit vectors). newAttitude and attitude may be one and the same quaternion:
    // every implementation reads attitude whole before its first write to newAttitude,
    // except for the test of attitude's w after the renormalisation, which with one
    // quaternion as both therefore sees the renormalised w.
    virtual void correct(osg::Quat& newAttitude, const osg::Quat& attitude, const osg::Vec3d& newDirection,
                         const osg::Vec3d& oldDirection) = 0;
};
