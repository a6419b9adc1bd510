#pragma once
// The reference of the agent benchmarks: the same bodies stepped by plain loops over
// plain records, as the steps are described, without the class chain of the agents (no
// virtual steps, no neighbour maps, no mirroring, no bookkeeping of the maps that hold
// an object). The records have a spatial grid of their own, shaped as the world's; the
// terrain, the attitude correction and the grid are the library's, which the agents'
// steps use as well.
//
//   physicsStep    Agent::updatePhysics with TerrainAgent::constrain: integration, energy
//                  limit, speed limit, gravity, attitude correction, wrap, terrain
//                  following, commit into the grid; with contacts, the first record of
//                  the last perception within r sqrt 2 turns the body back (the bounce of
//                  two bodies of one species).
//   decisionStep   TerrainAgent::think and the wandering agent's decision: terrain under
//                  the body, a grid search of the radius, avoid of every neighbour
//                  weighted by nearness, seek, wander, force clamp.

#include <vector>

#include <osg/Quat>
#include <osg/Vec3d>

#include "agents/KeepUpAttitudeCorrection.h"
#include "world/SpatialGrid.h"

class Terrain;

struct PlainBody
{
    osg::Vec3d position;
    osg::Vec3d direction{0, 1, 0};
    double speed = 0.0;
    double energy = 0.0;
    double mass = 1.0;
    double radius = 0.0;  // an obstacle's own radius, or a body's
    bool moves = true;    // false: an obstacle
    osg::Vec3d steeringForce;
    double forceMagnitude = 0.0;
    osg::Quat attitude;
    KeepUpAttitudeCorrection correction{osg::Vec3d(0, 0, 1), osg::Vec3d(0, 0, 1)};
    double altitude = 0.0;  // above the ground at the last decision
    osg::Vec3d target;
    osg::Vec3d wanderForce;
    // The last perception: squared distance and record, ascending.
    std::vector<std::pair<double, PlainBody*>> neighbours;
    GridEntry entry;
};

class PlainAgents
{
public:
    // A grid over the square of side size, from 0 to height in z, as the world's.
    PlainAgents(const Terrain* terrain, double height, int cellsAcross, int cellsUp);
    ~PlainAgents();
    PlainAgents(const PlainAgents&) = delete;
    PlainAgents& operator=(const PlainAgents&) = delete;

    // Adds a record (copied) and enters it into the grid at its position.
    PlainBody* add(const PlainBody& body);

    void physicsStep(PlainBody& body, double dt, bool contacts) const;
    void decisionStep(PlainBody& body, double radius, double decisionPeriod) const;
    // Fills the body's neighbours within radius, ascending, itself left out.
    void perceive(PlainBody& body, double radius) const;

private:
    osg::Vec3d avoid(const PlainBody& body, const PlainBody& other) const;

    const Terrain* terrain;
    SpatialGrid* grid;
    std::vector<PlainBody*> records;
};
