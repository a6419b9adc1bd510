/*
 * Builds a terrain, hands it to TerrainAgent and lays a cyclic index over the same square.
 * Obstacles are then placed on its surface by random draws, and takeDown clears them before it
 * destroys the index.
 */
#include "support/TerrainWorld.h"

#include "agents/TerrainAgent.h"
#include "shell/Random.h"
#include "world/Localized.h"
#include "world/SpatialGrid.h"

TerrainWorld::TerrainWorld(const Shape& shape)
{
    terrain =
        new Terrain(shape.size, shape.heightScale, shape.resolutionLog2, shape.roughness, shape.exponent);
    TerrainAgent::terrain = terrain.get();
    Localized::setClassNeighbourhoodMethod(1);
    Localized::createSpatialIndex(-shape.size / 2, -shape.size / 2, 0, shape.size, shape.size,
                                  shape.indexHeight, shape.cellsAcross, shape.cellsAcross, shape.cellsUp,
                                  true);
}

osg::Vec3d TerrainWorld::randomPlaceOnTheGround() const
{
    // With a size of 500, a draw of 0.25 gives -125. Separate statements keep x drawn before y,
    // which constructor arguments would not guarantee.
    const double x = random01() * terrain->size - terrain->size / 2;
    const double y = random01() * terrain->size - terrain->size / 2;
    return osg::Vec3d(x, y, terrain->getHeight(x, y));
}

Obstacle* TerrainWorld::addObstacle()
{
    const osg::Vec3d p = randomPlaceOnTheGround();
    obstacles.push_back(std::make_unique<Obstacle>(p.x(), p.y(), p.z()));
    return obstacles.back().get();
}

void TerrainWorld::takeDown()
{
    obstacles.clear();
    // Null after a first takeDown, so the destructor's later call finds nothing to destroy.
    if (Localized::spatialIndex) {
        SpatialGrid::destroy(Localized::spatialIndex);
        Localized::spatialIndex = nullptr;
    }
}
