/*
 * Answers every terrain query with a constant, so coordinates never matter.
 */
#include "world/PlaneTerrain.h"

double PlaneTerrain::getHeight(double, double) const { return 0.0; }

osg::Vec3d PlaneTerrain::getNormal(double, double) const { return osg::Vec3d(0.0, 0.0, 1.0); }

PlaneTerrain::~PlaneTerrain() = default;
