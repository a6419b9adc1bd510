#pragma once
// Quaternion arithmetic of the attitudes, written out so that no composition depends on
// the order of osg::Quat's operator*.
//
// Quaternions are osg::Quat written (x, y, z, w); a unit quaternion is a rotation. The
// attitudes compose by the Hamilton product: hamiltonProduct(r, a) applies a first, then
// r. osg::Quat's own a * b is the opposite order (it applies a first, so a * b equals
// hamiltonProduct(b, a)); nothing in the agents uses it.
//
// In a body's own frame the forward axis is (0, 1, 0) and the up axis (0, 0, 1).

#include <cmath>

#include <osg/Quat>
#include <osg/Vec3d>

namespace QuatMath {

// Divisions below are multiplications by a reciprocal: a division costs several
// multiplications, and these run a few times in every physics step of every agent.

// Norm window: outside [0.9999, 1.0001] of |q|^2 an attitude is renormalised.
constexpr double normWindowLow = 0.9999;
constexpr double normWindowHigh = 1.0001;
// Below this, 1 + cos(angle) counts as a reversal and the arcs take a half turn.
constexpr double oppositeThreshold = 1e-7;

inline osg::Vec3d vectorPart(const osg::Quat& q) { return osg::Vec3d(q.x(), q.y(), q.z()); }

inline osg::Quat fromParts(const osg::Vec3d& v, double w) { return osg::Quat(v.x(), v.y(), v.z(), w); }

// p (x) q: vector part p.w q.v + q.w p.v + p.v x q.v, scalar part p.w q.w - p.v . q.v.
inline osg::Quat hamiltonProduct(const osg::Quat& p, const osg::Quat& q)
{
    const osg::Vec3d pv = vectorPart(p);
    const osg::Vec3d qv = vectorPart(q);
    return fromParts(qv * p.w() + pv * q.w() + (pv ^ qv), p.w() * q.w() - pv * qv);
}

// v + 2 q.w (q.v x v) + 2 q.v x (q.v x v): exact for unit q, no normalisation.
inline osg::Vec3d rotate(const osg::Quat& q, const osg::Vec3d& v)
{
    const osg::Vec3d qv = vectorPart(q);
    const osg::Vec3d c = qv ^ v;
    return v + c * (2.0 * q.w()) + (qv ^ c) * 2.0;
}

inline bool passesNormWindow(const osg::Quat& q)
{
    const double n2 = q.length2();
    return n2 >= normWindowLow && n2 <= normWindowHigh;
}

// Smallest rotation carrying unit vector f onto unit vector t. When they are nearly
// opposite, a half turn about a unit axis at right angles to f, built from the first
// component of f that is small enough to leave a well-conditioned axis.
inline osg::Quat shortestArc(const osg::Vec3d& f, const osg::Vec3d& t)
{
    const double d = f * t + 1.0;
    if (d >= oppositeThreshold) {
        const double s = std::sqrt(d * 0.5);
        return fromParts((f ^ t) * (0.5 / s), s);
    }
    if (std::fabs(f.x()) < 0.6)
        return fromParts(osg::Vec3d(0.0, f.z(), -f.y()) * (1.0 / std::sqrt(1.0 - f.x() * f.x())), 0.0);
    if (std::fabs(f.y()) < 0.6)
        return fromParts(osg::Vec3d(-f.z(), 0.0, f.x()) * (1.0 / std::sqrt(1.0 - f.y() * f.y())), 0.0);
    return fromParts(osg::Vec3d(f.y(), -f.x(), 0.0) * (1.0 / std::sqrt(1.0 - f.z() * f.z())), 0.0);
}

// Roll from up vector c onto up vector u, both at right angles to the unit direction n;
// when they are nearly opposite, the half turn about n itself.
inline osg::Quat rollArc(const osg::Vec3d& c, const osg::Vec3d& u, const osg::Vec3d& n)
{
    const double d = u * c + 1.0;
    if (d >= oppositeThreshold) {
        const double s = std::sqrt(d * 0.5);
        return fromParts((c ^ u) * (0.5 / s), s);
    }
    return fromParts(n, 0.0);
}

// Vector part of q (x) (0, 1, 0, 0), dotted with n: close to 1 when q carries the forward
// axis onto n.
inline double headingValue(const osg::Quat& q, const osg::Vec3d& n)
{
    return osg::Vec3d(-q.z(), q.w(), q.x()) * n;
}

}  // namespace QuatMath
