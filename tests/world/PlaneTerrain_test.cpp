/*
 * Checks that the plane has height zero and an upward unit normal at points near and far, and that
 * a dynamic_cast from TerrainInterface tells the plane from the mesh terrains. A subclass that
 * sets a flag in its destructor shows that deleting through the interface reaches the most derived
 * class.
 */
#include "world/PlaneTerrain.h"

#include <gtest/gtest.h>

#include "shell/Random.h"
#include "world/GrassyTerrain.h"
#include "world/Terrain.h"

TEST(PlaneTerrain, IsFlatAtHeightZeroFacingUpEverywhere)
{
    PlaneTerrain plane;
    const TerrainInterface& ground = plane;
    const double points[][2] = {{0.0, 0.0}, {1e6, -1e6}, {-250.0, 250.0}, {3.7, -0.01}};
    for (const auto& p : points) {
        EXPECT_EQ(ground.getHeight(p[0], p[1]), 0.0);
        EXPECT_EQ(ground.getNormal(p[0], p[1]), osg::Vec3d(0.0, 0.0, 1.0));
    }
}

TEST(TerrainDownCast, IsNullForTheFlatDefaultAndTheObjectForAMesh)
{
    setRandomSeed(8);
    PlaneTerrain plane;
    osg::ref_ptr<Terrain> terrain = new Terrain(100.0, 10.0, 3, 0.35, 3.5);
    osg::ref_ptr<GrassyTerrain> grassy = new GrassyTerrain(100.0, 10.0, 3, 0.35, 3.5);

    TerrainInterface* ground = &plane;
    EXPECT_EQ(dynamic_cast<Terrain*>(ground), nullptr);
    EXPECT_EQ(dynamic_cast<GrassyTerrain*>(ground), nullptr);

    ground = terrain.get();
    // Casting to void* compares the raw addresses. Comparing the typed pointers would convert one
    // to the other's base first and find them equal.
    EXPECT_NE(static_cast<void*>(ground), static_cast<void*>(terrain.get()));  // the second base
    EXPECT_EQ(dynamic_cast<Terrain*>(ground), terrain.get());
    EXPECT_EQ(dynamic_cast<GrassyTerrain*>(ground), nullptr);

    ground = grassy.get();
    EXPECT_EQ(dynamic_cast<Terrain*>(ground), grassy.get());
    EXPECT_EQ(dynamic_cast<GrassyTerrain*>(ground), grassy.get());
}

namespace {
class WatchedGrassyTerrain : public GrassyTerrain
{
public:
    WatchedGrassyTerrain(bool* destroyed) : GrassyTerrain(100.0, 10.0, 2, 0.35, 3.5), destroyed(destroyed) {}
    ~WatchedGrassyTerrain() override { *destroyed = true; }
    // Points outside the object, so that the flag can still be read after the deletion.
    bool* destroyed;
};
}  // namespace

TEST(TerrainDownCast, DeletingThroughTheInterfaceDestroysTheWholeTerrain)
{
    bool destroyed = false;
    TerrainInterface* ground = new WatchedGrassyTerrain(&destroyed);
    delete ground;
    EXPECT_TRUE(destroyed);
}
