#pragma once
// The ground of the world: a square of side `size` centred on the origin whose relief is a
// periodic fractal height field scaled by `heightScale`. It is both a scene node (one
// coloured triangle mesh) and a TerrainInterface whose height and normal queries follow
// the drawn triangles exactly, so that agents walk on what is shown.
//
// Grid convention: N x N nodes row-major, node (row r, column c) at r N + c, row r at
// y = -halfSize + r size / N, column c at x = -halfSize + c size / N. The mesh arrays
// (vertices, normals, colours) hold (N + 1)^2 entries, vertex (r, c) at r (N + 1) + c,
// whose last row and column repeat the first at y = +halfSize and x = +halfSize: the
// terrain tiles the cyclic world of period `size` without a seam.
//
// Each cell is cut into two triangles along P10-P01 when h00 + h11 <= h10 + h01 (ties go
// this way), else along P00-P11; the queries decide the cut on the same double heights.
// The mesh is drawn as triangle strips with 16-bit indices, which bounds resolutionLog2
// by 7 (129 x 129 = 16641 vertices).
//
// Built once on the main thread before the simulation starts; afterwards relief, normals
// and mesh never change (GrassyTerrain rewrites `colors` only), so the queries need no
// lock.

#include <osg/Array>
#include <osg/Geode>
#include <osg/Group>

#include "world/TerrainInterface.h"

class Terrain : public osg::Geode, public TerrainInterface
{
public:
    // Builds the field and the mesh; draws exactly (4^resolutionLog2 - 1) / 3 random
    // numbers, all in generateHeightField. resolutionLog2 must lie in 0 ... 7: any other
    // value is refused with std::invalid_argument, before anything is drawn.
    Terrain(double size, double heightScale, int resolutionLog2, double roughness, double exponent);

    // Height of the drawn surface under (x, y). Outside the square the position is
    // clamped to its border, not wrapped.
    double getHeight(double x, double y) const override;
    // Vertex normals interpolated (single precision) over the triangle under (x, y), then
    // made unit; the stored vertex normal itself at a node.
    osg::Vec3d getNormal(double x, double y) const override;

    // One line of one world unit per mesh vertex along its normal, blue at the ground and
    // pale blue at the tip, added to group (a new group when it is null). Viewer thread.
    // A new group draws its lines in one batch per cull visit (LineBatch), line for line
    // what the traversal of its geodes would draw.
    osg::Group* buildNormalLines(osg::Group* group);

    // For a mesh whose colours change while it is shown (GrassyTerrain), which cannot be
    // kept in a display list: the arrays go to vertex buffer objects, and the strips are
    // joined into one 16-bit triangle strip, drawn in one call. Each join repeats the
    // last index of a strip and the first of the next, which makes degenerate triangles
    // that draw nothing; every strip has an even length, so each keeps its triangles'
    // winding. The triangles drawn are those of the strips, in the same order. Once only,
    // at construction.
    void drawFromVertexBuffers();

    double size;          // side of the square, world units
    double halfSize;      // size / 2: the terrain covers [-halfSize, +halfSize] in x and y
    double cellsPerUnit;  // resolution / size: grid cells per world unit
    double heightScale;   // world height of a field value of 1; heights lie in [0, heightScale]
    double roughness;
    double exponent;
    int resolution;       // N = 2^resolutionLog2: cells per side
    int verticesPerSide;  // N + 1
    int resolutionLog2;
    int indexMask;    // N - 1: wraps a grid index into 0 ... N - 1
    double* heights;  // N x N world heights of the nodes, owned

    // (N + 1)^2 per-vertex arrays, kept alive by the mesh geometry that holds them.
    osg::Vec3Array* normals;
    osg::Vec4Array* colors;

protected:
    ~Terrain() override;

    // Height of node (row i, column j), both wrapped into the grid.
    double heightAt(int i, int j) const { return heights[(i & indexMask) * resolution + (j & indexMask)]; }
    // Horizontal position to grid coordinates, clamped to [0, N]: (x + halfSize) cellsPerUnit.
    double toGrid(double coordinate) const;
};
