#include "shell/Settings.h"

#include <cmath>

bool batchMode = false;
Simulator* simulator = nullptr;
EventQueueViewer* viewer = nullptr;
osg::Group* worldGroup = nullptr;
DrawableSporeCloud* sporeCloud = nullptr;

std::atomic<double> gravity{0.0};

double worldPeriodX = 0.0;
double worldPeriodY = 0.0;
double worldOriginX = 0.0;
double worldOriginY = 0.0;

int windowX = 240;
int windowY = 212;
int windowWidth = 800;
int windowHeight = 600;

double integrationTimeStep = 0.04;
double aiTimeStep = 0.15;
double sporeCloudTimeStep = 0.3;

namespace {
// std::remainder(d, period), to the bit and the sign of a zero, without the library call
// for the differences of two places of the world (|d| below one and a half periods): the
// quotient then rounds to 0 or 1, and |d| - period is exact there (Sterbenz). One and a
// half periods is a tie that rounds to 2; it and everything beyond, NaN and infinity
// included, go to the library.
double remainderByPeriod(double d, double period)
{
    const double magnitude = std::fabs(d);
    const double half = 0.5 * period;
    if (magnitude <= half) return d;
    const double beyond = magnitude - period;
    if (beyond < half) return d > 0.0 ? beyond : -beyond;
    return std::remainder(d, period);
}
}  // namespace

osg::Vec3d cyclicDifference(const osg::Vec3d& a, const osg::Vec3d& b)
{
    osg::Vec3d d = a - b;
    // std::remainder rounds the quotient to the nearest integer, ties to even: the result
    // is the shortest difference across the seam, unlike the truncating fmod.
    if (worldPeriodX != 0.0) d.x() = remainderByPeriod(d.x(), worldPeriodX);
    if (worldPeriodY != 0.0) d.y() = remainderByPeriod(d.y(), worldPeriodY);
    return d;
}

double cyclicDistance2(const osg::Vec3d& a, const osg::Vec3d& b) { return cyclicDifference(a, b).length2(); }

namespace {
double wrapAxis(double value, double origin, double period)
{
    if (period == 0.0) return value;
    double t = std::fmod(value - origin, period);  // sign of its first operand
    if (t < 0.0) t += period;                      // -0.0 is not below zero: it stays
    return origin + t;
}
}  // namespace

osg::Vec3d cyclicWrap(const osg::Vec3d& p)
{
    return osg::Vec3d(wrapAxis(p.x(), worldOriginX, worldPeriodX),
                      wrapAxis(p.y(), worldOriginY, worldPeriodY), p.z());
}
