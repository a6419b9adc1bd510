#pragma once
// The flat ground at height 0 that terrain agents follow until a program installs another
// terrain.

#include "world/TerrainInterface.h"

class PlaneTerrain : public TerrainInterface
{
public:
    // 0 everywhere.
    double getHeight(double x, double y) const override;
    // (0, 0, 1) everywhere.
    osg::Vec3d getNormal(double x, double y) const override;
    ~PlaneTerrain() override;
};
