#pragma once
// Component-wise comparisons of vectors and quaternions with a tolerance, reporting the
// whole value on failure.

#include <gtest/gtest.h>

#include <osg/Quat>
#include <osg/Vec3d>

inline ::testing::AssertionResult vecNear(const osg::Vec3d& actual, const osg::Vec3d& expected,
                                          double tolerance)
{
    if ((actual - expected).length() <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << actual.x() << ", " << actual.y() << ", " << actual.z() << ") is not within " << tolerance
           << " of (" << expected.x() << ", " << expected.y() << ", " << expected.z() << ")";
}

inline ::testing::AssertionResult quatNear(const osg::Quat& actual, const osg::Quat& expected,
                                           double tolerance)
{
    if ((actual - expected).length() <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << actual.x() << ", " << actual.y() << ", " << actual.z() << ", " << actual.w()
           << ") is not within " << tolerance << " of (" << expected.x() << ", " << expected.y() << ", "
           << expected.z() << ", " << expected.w() << ")";
}

// Rotation by angle (radians) about a unit axis, written (x, y, z, w).
inline osg::Quat axisAngle(double angle, const osg::Vec3d& axis)
{
    const osg::Vec3d v = axis * std::sin(angle * 0.5);
    return osg::Quat(v.x(), v.y(), v.z(), std::cos(angle * 0.5));
}
