#pragma once
// The ground as everything that stands on it sees it: a height and an upward unit normal
// under any horizontal position. Agents depend on this interface only, not on how the
// ground is made.
//
// Implemented by PlaneTerrain (flat, the default), Terrain (the fractal mesh) and
// GrassyTerrain (the mesh with grass). Code that needs the mesh or the grass recovers the
// derived object with dynamic_cast<Terrain*> or dynamic_cast<GrassyTerrain*> from a
// TerrainInterface*; the cast gives null for the flat default.

#include <osg/Vec3d>

class TerrainInterface
{
public:
    // Height of the ground under (x, y), world units. The z of the asking object plays no
    // part.
    virtual double getHeight(double x, double y) const = 0;
    // Unit normal of the ground under (x, y), pointing up.
    virtual osg::Vec3d getNormal(double x, double y) const = 0;
    // Deleting a terrain through a TerrainInterface* destroys the whole object.
    virtual ~TerrainInterface() = default;
};
