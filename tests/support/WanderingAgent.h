#pragma once
// A terrain agent that decides as the experiment's hunters do, in outline: at each
// decision it perceives within perceptionRadius, steers away from every neighbour the
// more the nearer (the avoidances weighted by 1 - d²/r² and scaled so that together they
// make avoidanceForce), wanders, and seeks its target when seekWeight is not 0. The small
// worlds of the tests and the agent benchmarks run it.

#include <osg/Vec3d>

#include "agents/TerrainAgent.h"

class WanderingAgent : public TerrainAgent
{
public:
    void think(double dt, double now) override;

    double perceptionRadius = 30.0;
    double wanderRate = 0.4;  // rate of the wander draw
    double wanderWeight = 1.0;
    double seekWeight = 0.0;  // 0: the target plays no part
    osg::Vec3d target;
    double avoidanceForce = 1.0;  // length of the avoidances' sum once weighted
};
