#pragma once
// A world on a fractal terrain, built as the programs build theirs, at the size a test or
// a benchmark asks for: the terrain (centred on the origin) that every terrain agent
// follows, the cyclic spatial index over it with grid searches (method 1), and
// obstacles at random places on the ground. The agents are the caller's; they must be
// gone before takeDown (or the destructor) releases the index they are entered in.
//
// The terrain draws its random numbers from the program-wide generator: seed it first.
// Every random place draws x, then y.

#include <memory>
#include <vector>

#include <osg/Vec3d>
#include <osg/ref_ptr>

#include "world/Obstacle.h"
#include "world/Terrain.h"

class TerrainWorld
{
public:
    struct Shape
    {
        // The terrain: Terrain(size, heightScale, resolutionLog2, roughness, exponent).
        double size;
        double heightScale;
        int resolutionLog2;
        double roughness;
        double exponent;
        // The index: the terrain's square, from 0 to indexHeight in z, in cellsAcross x
        // cellsAcross x cellsUp cells.
        double indexHeight;
        int cellsAcross;
        int cellsUp;
    };

    explicit TerrainWorld(const Shape& shape);
    TerrainWorld(const TerrainWorld&) = delete;
    TerrainWorld& operator=(const TerrainWorld&) = delete;
    ~TerrainWorld() { takeDown(); }

    // A point of the ground drawn uniformly over the square.
    osg::Vec3d randomPlaceOnTheGround() const;
    // An obstacle at a random place on the ground, owned by the world.
    Obstacle* addObstacle();
    // Deletes the obstacles and the index; the terrain stays while referenced.
    void takeDown();

    osg::ref_ptr<Terrain> terrain;
    std::vector<std::unique_ptr<Obstacle>> obstacles;
};
