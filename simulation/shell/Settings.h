#pragma once
// Program-wide settings shared by the library and both programs, and the distances of
// the wrapping world.
//
// The world is a torus of period worldPeriodX by worldPeriodY in x and y whose low
// corner is (worldOriginX, worldOriginY); z never wraps. A period of 0 means that axis
// does not wrap. The periods and origins are set once, by Localized::createSpatialIndex,
// before anything is placed.
//
// Everything here is written on the main thread during start-up and only read
// afterwards, except `gravity`, which the keyboard changes on the viewer thread while the
// simulation thread reads it in every physics step: it is atomic for that reason.

#include <atomic>

#include <osg/Vec3d>

class Simulator;
class EventQueueViewer;
class DrawableSporeCloud;
namespace osg {
class Group;
}

extern bool batchMode;                  // set at start-up when the run has no window
extern Simulator* simulator;            // the one scheduler, null until start-up makes it
extern EventQueueViewer* viewer;        // the window's viewer; null in batch mode
extern osg::Group* worldGroup;          // scene group holding terrain, obstacles and bodies
extern DrawableSporeCloud* sporeCloud;  // the experiment's spore cloud, or null

extern std::atomic<double> gravity;  // downward acceleration, world units per time unit squared

extern double worldPeriodX;  // 0: x does not wrap
extern double worldPeriodY;  // 0: y does not wrap
extern double worldOriginX;
extern double worldOriginY;

// Window rectangle in screen pixels; also sizes the overlay projections.
extern int windowX;
extern int windowY;
extern int windowWidth;
extern int windowHeight;

extern double integrationTimeStep;  // period of every agent's physics step
extern double aiTimeStep;           // period of every agent's decision step and of grass growth
extern double sporeCloudTimeStep;   // step of the spore diffusion

// Shortest vector from b to a on the torus: per wrapping axis the IEEE remainder of the
// plain difference by the period (ties to even, so exactly half a period may come out
// as +P/2 or -P/2); z is the plain difference.
osg::Vec3d cyclicDifference(const osg::Vec3d& a, const osg::Vec3d& b);

// Squared length of cyclicDifference(a, b).
double cyclicDistance2(const osg::Vec3d& a, const osg::Vec3d& b);

// p with x and y brought into [origin, origin + period) on each wrapping axis; z unchanged.
osg::Vec3d cyclicWrap(const osg::Vec3d& p);
