/*
 * Checks the terrain that Terrain builds: its triangle mesh, stored normals and colours, and its
 * height and normal queries at arbitrary points. Tests build terrains from a fixed seed, read the
 * strips back as index triples, and recompute heights, cuts and face normals from the height field
 * to compare with the result. The field has N x N nodes and is periodic, while the mesh has W = N
 * + 1 vertices a side, so helpers fold the last row and column back onto the first. The random
 * generator is shared state, which makes seeding before construction essential for a repeatable
 * field.
 */
#include "world/Terrain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Geometry>

#include "shell/Random.h"

namespace {
// A std::array so that whole lists of triangles compare with ==, index by index; the order of the
// three indices therefore counts, and with it the winding.
typedef std::array<int, 3> Triangle;  // vertex indices

// The seed must be set before the constructor runs, because the constructor draws the height field
// from the shared generator. Equal arguments then give equal terrains in each test.
osg::ref_ptr<Terrain> makeTerrain(int resolutionLog2, double exponent = 3.5, int seed = 2024)
{
    setRandomSeed(seed);
    return new Terrain(500.0, 100.0, resolutionLog2, 0.35, exponent);
}

// The returned pointer is owned by the terrain, so a caller must hold its osg::ref_ptr for as long
// as it uses the mesh.
osg::Geometry* meshOf(Terrain& terrain) { return terrain.getDrawable(0)->asGeometry(); }

// Every triangle of every strip, in drawing order.
std::vector<Triangle> trianglesOf(Terrain& terrain)
{
    std::vector<Triangle> triangles;
    osg::Geometry* mesh = meshOf(terrain);
    for (unsigned i = 0; i < mesh->getNumPrimitiveSets(); ++i) {
        auto* strip = dynamic_cast<osg::DrawElementsUShort*>(mesh->getPrimitiveSet(i));
        // A strip of n indices holds n - 2 triangles. Writing k + 2 < size() rather than k <
        // size() - 2 keeps the unsigned size from wrapping on a very short strip. The winding is
        // left as it comes, so every second triangle is turned the other way.
        for (std::size_t k = 0; strip != nullptr && k + 2 < strip->size(); ++k)
            triangles.push_back({(*strip)[k], (*strip)[k + 1], (*strip)[k + 2]});
    }
    return triangles;
}

// Row of cells that a strip lies in: that of its lowest vertex.
int stripRow(const osg::DrawElementsUShort& strip, int verticesPerSide)
{
    // Indices run row by row, so the smallest one lies in the lower of the two vertex rows. With
    // 129 vertices a side, the strip 129, 258, 130, 259 gives 129 / 129 = row 1.
    return *std::min_element(strip.begin(), strip.end()) / verticesPerSide;
}

// World height of the node that vertex `index` stands on.
double vertexHeight(const Terrain& terrain, int index)
{
    const int W = terrain.verticesPerSide;
    const int N = terrain.resolution;
    // The % N folds a seam vertex onto its node. With N = 128 and W = 129, vertex 128 is row 0,
    // column 128 and reads heights[0], as do the other three corners.
    return terrain.heights[(index / W % N) * N + index % W % N];
}

// Horizontal world position of vertex `index`, in double precision.
osg::Vec2d vertexPosition(const Terrain& terrain, int index)
{
    const int W = terrain.verticesPerSide;
    const double d = terrain.size / terrain.resolution;
    // At N = 128 the spacing is 500 / 128 = 3.90625, which binary floating point holds exactly.
    // Node positions therefore carry no rounding, and tests may compare values at nodes with
    // EXPECT_EQ.
    return osg::Vec2d(-terrain.halfSize + (index % W) * d, -terrain.halfSize + (index / W) * d);
}

// Barycentric weights for points inside triangles, on their edges (the midpoint of the
// cut among them) and at their centroid.
const std::array<std::array<double, 3>, 7> samples = {{
    {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0},
    {0.7, 0.2, 0.1},
    {0.1, 0.7, 0.2},
    {0.2, 0.1, 0.7},
    {0.5, 0.5, 0.0},
    {0.0, 0.25, 0.75},
    {0.6, 0.0, 0.4},
}};
}  // namespace

// Compares the generator after construction with one that was seeded alike and advanced by hand.
// One draw too many or too few would shift the sequence, and with it everything drawn after the
// terrain.
TEST(TerrainConstruction, DrawsExactlyOneNumberPerNoiseValue)
{
    setRandomSeed(31);
    osg::ref_ptr<Terrain> terrain = new Terrain(500.0, 100.0, 7, 0.35, 3.5);
    const double next = random01();
    setRandomSeed(31);
    for (int i = 0; i < 5461; ++i) random01();
    EXPECT_EQ(random01(), next);
}

// Levels 31, 40 and -1 are refused too: none of 2^31, 2^40 and 2^-1 is a value that a 32-bit int
// can hold, so the level has to be checked before a resolution is worked out from it.
TEST(TerrainConstruction, RefusesAResolutionItsSixteenBitIndicesCannotHold)
{
    // Level 8 would need 257 x 257 = 66049 vertices; the indices stop at 65535.
    for (int resolutionLog2 : {8, 9, 16, 31, 40, -1}) {
        SCOPED_TRACE(resolutionLog2);
        setRandomSeed(31);
        // The first number after seeding. Seeding again and finding the same number after the
        // refusal shows that the constructor consumed nothing.
        const double next = random01();
        setRandomSeed(31);
        try {
            osg::ref_ptr<Terrain> terrain = new Terrain(500.0, 100.0, resolutionLog2, 0.35, 3.5);
            // Reached only if the constructor returns. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "built a terrain of resolution 2^" << resolutionLog2;
        } catch (const std::invalid_argument& refusal) {
            EXPECT_NE(std::string(refusal.what()).find("resolutionLog2 must lie in 0 ... 7"),
                      std::string::npos)
                << refusal.what();
        }
        EXPECT_EQ(random01(), next);  // refused before the field is drawn
    }
}

TEST(TerrainMesh, HasOneVertexPerNodeAndRepeatsTheFirstRowAndColumnAtTheSeam)
{
    osg::ref_ptr<Terrain> terrain = makeTerrain(7);
    const int N = 128;
    const int W = N + 1;
    ASSERT_EQ(terrain->resolution, N);
    ASSERT_EQ(terrain->verticesPerSide, W);
    EXPECT_EQ(terrain->indexMask, N - 1);
    EXPECT_EQ(terrain->halfSize, 250.0);
    EXPECT_EQ(terrain->cellsPerUnit, N / 500.0);
    EXPECT_EQ(terrain->getNumDrawables(), 1u);
    EXPECT_STREQ(terrain->className(), "Geode");  // a plain geode to the scene graph

    auto* vertices = dynamic_cast<osg::Vec3Array*>(meshOf(*terrain)->getVertexArray());
    ASSERT_NE(vertices, nullptr);
    // 129 x 129 = 16641. The sizes are asserted, not just expected, because the loop below indexes
    // the vertex array up to its last element.
    ASSERT_EQ(vertices->size(), 16641u);
    ASSERT_EQ(terrain->normals->size(), 16641u);
    ASSERT_EQ(terrain->colors->size(), 16641u);
    // These compare pointers: the terrain's public arrays are the very ones the geometry draws
    // with, not copies that could drift apart.
    EXPECT_EQ(meshOf(*terrain)->getNormalArray(), terrain->normals);
    EXPECT_EQ(meshOf(*terrain)->getColorArray(), terrain->colors);
    EXPECT_EQ(terrain->normals->getBinding(), osg::Array::BIND_PER_VERTEX);
    EXPECT_EQ(terrain->colors->getBinding(), osg::Array::BIND_PER_VERTEX);

    const double d = 500.0 / N;
    double highest = 0.0;
    for (int r = 0; r <= N; ++r)
        for (int c = 0; c <= N; ++c) {
            const osg::Vec3& v = (*vertices)[r * W + c];
            const double h = terrain->heights[(r % N) * N + c % N];
            // Vertices are stored as floats, so the expected value is rounded to float before an
            // exact comparison. The last column must land on 250 itself, or the terrain would fall
            // short of its border.
            EXPECT_EQ(v.x(), float(c == N ? 250.0 : -250.0 + c * d));
            EXPECT_EQ(v.y(), float(r == N ? 250.0 : -250.0 + r * d));
            EXPECT_EQ(v.z(), float(h));
            highest = std::max(highest, h);
        }
    // The field is normalised, then scaled by heightScale.
    EXPECT_DOUBLE_EQ(highest, 100.0);
}

// Works in three passes: it checks the strips, sorts their triangles by cell, then derives each
// cell's expected cut from the heights and counts the strips that this cutting should give.
TEST(TerrainMesh, CoversEveryCellWithTwoTrianglesCutByTheHeightRule)
{
    osg::ref_ptr<Terrain> terrain = makeTerrain(7);
    const int N = terrain->resolution;
    const int W = terrain->verticesPerSide;
    osg::Geometry* mesh = meshOf(*terrain);

    // Strips: 16-bit triangle strips, each within one row of cells.
    std::vector<int> stripsPerRow(N, 0);
    for (unsigned i = 0; i < mesh->getNumPrimitiveSets(); ++i) {
        auto* strip = dynamic_cast<osg::DrawElementsUShort*>(mesh->getPrimitiveSet(i));
        ASSERT_NE(strip, nullptr) << "primitive set " << i;
        EXPECT_EQ(strip->getMode(), GLenum(GL_TRIANGLE_STRIP));
        // A cell takes two triangles, and the shortest strip that draws two has four indices.
        ASSERT_GE(strip->size(), 4u);
        const int row = stripRow(*strip, W);
        for (unsigned short index : *strip) {
            ASSERT_LT(index, W * W);
            EXPECT_TRUE(index / W == row || index / W == row + 1) << "strip " << i;
        }
        ++stripsPerRow[row];
    }

    // Triangles: each lies in one cell, and every cell gets exactly two that share the
    // cut diagonal.
    std::map<int, std::vector<Triangle>> cells;  // by r N + c
    for (const Triangle& t : trianglesOf(*terrain)) {
        // The smallest row and the smallest column are taken separately, since no vertex of the
        // triangle need have both. Triangle 1, 129, 130 with W = 129 has rows 0, 1, 1 and columns
        // 1, 0, 1, so it lies in cell 0, 0 although vertex 0 is not in it.
        const int r = std::min({t[0] / W, t[1] / W, t[2] / W});
        const int c = std::min({t[0] % W, t[1] % W, t[2] % W});
        const int low = r * W + c;
        ASSERT_LT(r, N);
        ASSERT_LT(c, N);
        const std::set<int> corners = {low, low + 1, low + W, low + W + 1};
        ASSERT_EQ(std::set<int>(t.begin(), t.end()).size(), 3u) << "degenerate triangle";
        for (int v : t) ASSERT_TRUE(corners.count(v)) << "triangle leaves cell " << r << ", " << c;
        cells[r * N + c].push_back(t);
    }
    // The keys lie in 0 ... N x N - 1, so this many distinct ones means that no cell was left out.
    ASSERT_EQ(cells.size(), std::size_t(N) * N);

    std::vector<int> expectedStrips(N, 0);
    for (int r = 0; r < N; ++r) {
        // Reset for each row, because a strip never runs on into the next row; the first cell of a
        // row thus always starts one.
        bool previousAlongP10P01 = false;
        for (int c = 0; c < N; ++c) {
            const std::vector<Triangle>& pair = cells[r * N + c];
            ASSERT_EQ(pair.size(), 2u) << "cell " << r << ", " << c;
            std::set<int> first(pair[0].begin(), pair[0].end());
            std::set<int> shared;
            for (int v : pair[1])
                if (first.count(v)) shared.insert(v);
            // Two triangles that split a cell have exactly the ends of the cut in common, so the
            // shared pair tells which diagonal was used.
            ASSERT_EQ(shared.size(), 2u);

            const int p00 = r * W + c;
            const double h00 = vertexHeight(*terrain, p00);
            const double h10 = vertexHeight(*terrain, p00 + 1);
            const double h01 = vertexHeight(*terrain, p00 + W);
            const double h11 = vertexHeight(*terrain, p00 + W + 1);
            // The cut follows the diagonal whose ends have the greater height sum, and a tie goes
            // to P10-P01. Heights 10, 30, 20, 40 for P00, P10, P01, P11 give 50 <= 50, hence
            // P10-P01.
            const bool alongP10P01 = h00 + h11 <= h10 + h01;
            const std::set<int> cut =
                alongP10P01 ? std::set<int>{p00 + 1, p00 + W} : std::set<int>{p00, p00 + W + 1};
            EXPECT_EQ(shared, cut) << "cell " << r << ", " << c;

            // A run of cells cut along P10-P01 is one strip; each other cell is its own.
            if (!alongP10P01 || !previousAlongP10P01) ++expectedStrips[r];
            // Example: with A for a cut along P10-P01 and B for the other, the cells A A B A count
            // 1, 1, 2, 3 strips, because B ends the run and the last A has to start a new one.
            previousAlongP10P01 = alongP10P01;
        }
    }
    EXPECT_EQ(stripsPerRow, expectedStrips);
}

// The triangles that the mesh's strips draw, in order, each with its winding: a strip's
// odd triangles are wound the other way, so their first two indices are swapped here.
// Degenerate ones (an index twice) draw nothing and are left out.
std::vector<Triangle> drawnTriangles(Terrain& terrain)
{
    std::vector<Triangle> triangles;
    osg::Geometry* mesh = meshOf(terrain);
    for (unsigned i = 0; i < mesh->getNumPrimitiveSets(); ++i) {
        auto* strip = dynamic_cast<osg::DrawElementsUShort*>(mesh->getPrimitiveSet(i));
        for (std::size_t k = 0; strip != nullptr && k + 2 < strip->size(); ++k) {
            Triangle t = {(*strip)[k], (*strip)[k + 1], (*strip)[k + 2]};
            // Skipping does not disturb the winding: the swap below goes by the position k in the
            // strip, which counts degenerate triangles too, just as drawing does.
            if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
            if (k % 2 == 1) std::swap(t[0], t[1]);
            triangles.push_back(t);
        }
    }
    return triangles;
}

// The triangles must be read before drawFromVertexBuffers() is called, as that call changes the
// primitive sets of the same geometry.
TEST(TerrainMesh, DrawnFromVertexBuffersIsOneStripOfTheSameTrianglesWoundAlike)
{
    osg::ref_ptr<Terrain> terrain = makeTerrain(7);
    const std::vector<Triangle> stripByStrip = drawnTriangles(*terrain);
    ASSERT_EQ(stripByStrip.size(), 2u * 128 * 128);

    terrain->drawFromVertexBuffers();
    osg::Geometry* mesh = meshOf(*terrain);
    ASSERT_EQ(mesh->getNumPrimitiveSets(), 1u);
    auto* strip = dynamic_cast<osg::DrawElementsUShort*>(mesh->getPrimitiveSet(0));
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->getMode(), GLenum(GL_TRIANGLE_STRIP));
    // Compares order and winding as well as content. A joined piece that began at an odd position
    // would come out with its first two indices swapped, so the indices linking the pieces must
    // keep each start even.
    EXPECT_EQ(drawnTriangles(*terrain), stripByStrip);
    EXPECT_FALSE(mesh->getUseDisplayList());
    EXPECT_TRUE(mesh->getUseVertexBufferObjects());
}

TEST(TerrainNormals, AreUnitAndIdenticalAcrossTheSeams)
{
    osg::ref_ptr<Terrain> terrain = makeTerrain(7);
    const int N = terrain->resolution;
    const int W = terrain->verticesPerSide;
    const osg::Vec3Array& n = *terrain->normals;
    for (const osg::Vec3& normal : n) {
        EXPECT_NEAR(normal.length(), 1.0, 1e-6);
        // The ground is a height field without overhangs, so each face normal, taken upwards, has
        // a positive z, and so has their sum.
        EXPECT_GT(normal.z(), 0.0f);
    }
    for (int i = 0; i <= N; ++i) {
        // Exact equality is meant here: even a last-digit difference would make the two sides of a
        // seam shade differently where copies of the terrain meet.
        EXPECT_EQ(n[i * W], n[i * W + N]) << "row " << i;
        EXPECT_EQ(n[i], n[N * W + i]) << "column " << i;
    }
    EXPECT_EQ(n[0], n[N * W + N]);
}

TEST(TerrainNormals, NormaliseTheUnweightedFaceNormalsAroundEachNode)
{
    // Recomputed from the drawn triangles, the seam vertices counting as their node.
    osg::ref_ptr<Terrain> terrain = makeTerrain(7);
    const int N = terrain->resolution;
    const int W = terrain->verticesPerSide;
    auto* vertices = dynamic_cast<osg::Vec3Array*>(meshOf(*terrain)->getVertexArray());
    std::vector<osg::Vec3d> sums(std::size_t(N) * N);
    for (const Triangle& t : trianglesOf(*terrain)) {
        osg::Vec3d corner[3];
        for (int k = 0; k < 3; ++k) {
            const osg::Vec2d p = vertexPosition(*terrain, t[k]);
            corner[k].set(p.x(), p.y(), vertexHeight(*terrain, t[k]));
        }
        osg::Vec3d face = (corner[1] - corner[0]) ^ (corner[2] - corner[0]);
        // The ^ above is OSG's cross product. Triangles come from trianglesOf() with alternating
        // winding, so about half of these vectors point down and are turned up before they are
        // added.
        if (face.z() < 0.0) face = -face;
        // Normalising before the sum gives each face the same weight; without it, larger and
        // steeper faces would count for more.
        face.normalize();
        // Faces on opposite borders add to the same node, which closes the ring of triangles
        // around nodes on the seam.
        for (int v : t) sums[(v / W % N) * N + v % W % N] += face;
    }
    ASSERT_EQ(vertices->size(), terrain->normals->size());
    for (int r = 0; r <= N; ++r)
        for (int c = 0; c <= N; ++c) {
            osg::Vec3d expected = sums[(r % N) * N + c % N];
            expected.normalize();
            const osg::Vec3d stored((*terrain->normals)[r * W + c]);
            EXPECT_LT((stored - expected).length(), 1e-5) << "vertex " << r << ", " << c;
        }
}

TEST(TerrainHeight, EqualsTheWorldHeightAtEveryNodeIncludingTheSeam)
{
    osg::ref_ptr<Terrain> terrain = makeTerrain(7);
    const int N = terrain->resolution;
    const int W = terrain->verticesPerSide;
    for (int index = 0; index < W * W; ++index) {
        const osg::Vec2d p = vertexPosition(*terrain, index);
        EXPECT_EQ(terrain->getHeight(p.x(), p.y()), vertexHeight(*terrain, index)) << "vertex " << index;
    }
    for (int i = 0; i <= 4 * N; ++i) {
        // The factor 0.999 moves the points off the nodes, except the first, so interpolation
        // along the border is compared too. The last point is 249.5, still inside the square.
        const double along = -250.0 + i * 500.0 / (4 * N) * 0.999;
        EXPECT_EQ(terrain->getHeight(-250.0, along), terrain->getHeight(250.0, along));
        EXPECT_EQ(terrain->getHeight(along, -250.0), terrain->getHeight(along, 250.0));
    }
}

// Checks 32768 triangles at 7 points each. On a shared edge both triangles must agree, so the
// samples with a zero weight also show that the surface has no step there.
TEST(TerrainHeight, IsLinearOverEveryDrawnTriangle)
{
    osg::ref_ptr<Terrain> terrain = makeTerrain(7);
    for (const Triangle& t : trianglesOf(*terrain))
        for (const auto& w : samples) {
            osg::Vec2d p;
            double expected = 0.0;
            for (int k = 0; k < 3; ++k) {
                p += vertexPosition(*terrain, t[k]) * w[k];
                expected += vertexHeight(*terrain, t[k]) * w[k];
            }
            ASSERT_NEAR(terrain->getHeight(p.x(), p.y()), expected, 1e-9)
                << "triangle " << t[0] << " " << t[1] << " " << t[2] << " weights " << w[0] << " " << w[1];
        }
}

// The expected point is the query with x and y each limited to -250 ... 250 on its own. The
// extreme values, such as -1e300, need limiting before any conversion to a cell number, since no
// integer type could hold the result.
TEST(TerrainHeight, IsClampedNotWrappedBeyondTheSquare)
{
    osg::ref_ptr<Terrain> terrain = makeTerrain(7);
    const struct
    {
        double x, y, borderX, borderY;
    } cases[] = {
        {260.0, 17.3, 250.0, 17.3},     {1e9, -101.7, 250.0, -101.7},     {-260.0, 17.3, -250.0, 17.3},
        {33.3, 250.5, 33.3, 250.0},     {33.3, -1e6, 33.3, -250.0},       {300.0, 300.0, 250.0, 250.0},
        {-300.0, 300.0, -250.0, 250.0}, {-1e300, -1e300, -250.0, -250.0},
    };
    for (const auto& point : cases) {
        EXPECT_EQ(terrain->getHeight(point.x, point.y), terrain->getHeight(point.borderX, point.borderY))
            << point.x << ", " << point.y;
        EXPECT_EQ(terrain->getNormal(point.x, point.y), terrain->getNormal(point.borderX, point.borderY))
            << point.x << ", " << point.y;
    }
    // Wrapping would have read the inside of the square instead.
    int differs = 0;
    // With a period of 500, x = 260 would wrap to -240. Single points might agree by chance, so
    // one difference among the 50 is enough.
    for (int i = 0; i < 50; ++i)
        differs +=
            terrain->getHeight(260.0, -240.0 + 9.7 * i) != terrain->getHeight(-240.0, -240.0 + 9.7 * i);
    EXPECT_GT(differs, 0);
}

TEST(TerrainNormal, IsTheStoredNormalAtNodesAndFollowsEveryDrawnTriangle)
{
    osg::ref_ptr<Terrain> terrain = makeTerrain(7);
    const osg::Vec3Array& n = *terrain->normals;
    const int W = terrain->verticesPerSide;
    for (int index = 0; index < W * W; ++index) {
        const osg::Vec2d p = vertexPosition(*terrain, index);
        // At a node the stored normal has to come back unchanged, digit for digit.
        EXPECT_EQ(terrain->getNormal(p.x(), p.y()), osg::Vec3d(n[index])) << "vertex " << index;
    }
    for (const Triangle& t : trianglesOf(*terrain))
        for (const auto& w : samples) {
            osg::Vec2d p;
            osg::Vec3d expected;
            for (int k = 0; k < 3; ++k) {
                p += vertexPosition(*terrain, t[k]) * w[k];
                expected += osg::Vec3d(n[t[k]]) * w[k];
            }
            expected.normalize();
            const osg::Vec3d normal = terrain->getNormal(p.x(), p.y());
            ASSERT_LT((normal - expected).length(), 1e-6)
                << "triangle " << t[0] << " " << t[1] << " " << t[2] << " weights " << w[0] << " " << w[1];
            // The stored normals are floats, of unit length only to about 1e-6, so this much
            // tighter bound holds only if the blended normal is normalised in double precision.
            ASSERT_NEAR(normal.length(), 1.0, 1e-12);
        }
}

TEST(TerrainNormal, StaysOnTheGridAtTheFarBorder)
{
    // Column and row N are the last of the normal grid: the far border and the far corner
    // must read them, not whatever lies beyond the array.
    osg::ref_ptr<Terrain> terrain = makeTerrain(7);
    const int N = terrain->resolution;
    const int W = terrain->verticesPerSide;
    const osg::Vec3Array& n = *terrain->normals;
    EXPECT_EQ(terrain->getNormal(250.0, 250.0), osg::Vec3d(n[N * W + N]));
    // A far point is clamped to the corner N, N, whose normal equals that of node 0, 0 because the
    // field is periodic.
    EXPECT_EQ(terrain->getNormal(1e6, 1e6), osg::Vec3d(n[0]));
    const double d = 500.0 / N;
    for (int r = 0; r < N; ++r) {
        // At 0.3 of a cell the query has to blend two rows, or two columns when y is passed as x
        // below; it cannot simply return one stored normal.
        const double y = -250.0 + (r + 0.3) * d;
        EXPECT_EQ(terrain->getNormal(250.0, y), terrain->getNormal(-250.0, y));
        EXPECT_EQ(terrain->getNormal(y, 250.0), terrain->getNormal(y, -250.0));
    }
}

TEST(TerrainCut, TiesGoToP10P01InTheQueries)
{
    // Heights of a tie are planar whichever the cut, so only the normals tell: make cell
    // (5, 9) a tie and read a point that the two cuts put in different triangles.
    osg::ref_ptr<Terrain> terrain = makeTerrain(4);
    const int N = terrain->resolution;
    const int W = terrain->verticesPerSide;
    const int r = 5;
    const int c = 9;
    // Changing the heights after construction leaves the stored normals as they were. The query
    // picks the cut from the new heights, 10 + 40 = 30 + 20, and blends the old normals, which
    // differ enough to tell the cuts apart.
    terrain->heights[r * N + c] = 10.0;
    terrain->heights[r * N + c + 1] = 30.0;
    terrain->heights[(r + 1) * N + c] = 20.0;
    terrain->heights[(r + 1) * N + c + 1] = 40.0;

    const double d = 500.0 / N;
    // As fu + fv = 0.9 is below 1, the cut P10-P01 puts the point with P00. The other cut would
    // put it in P00 P10 P11, since fu > fv.
    const double fu = 0.7;
    const double fv = 0.2;
    const osg::Vec3Array& n = *terrain->normals;
    const osg::Vec3 n00 = n[r * W + c];
    const osg::Vec3 n10 = n[r * W + c + 1];
    const osg::Vec3 n01 = n[(r + 1) * W + c];
    osg::Vec3d expected(n00 + (n10 - n00) * fu + (n01 - n00) * fv);  // triangle P00 P10 P01
    expected.normalize();
    const osg::Vec3d normal = terrain->getNormal(-250.0 + (c + fu) * d, -250.0 + (r + fv) * d);
    EXPECT_LT((normal - expected).length(), 1e-6);
    // Gives 10 + 14 + 2 = 26, and either cut would yield the same.
    EXPECT_NEAR(terrain->getHeight(-250.0 + (c + fu) * d, -250.0 + (r + fv) * d),
                10.0 + 20.0 * fu + 10.0 * fv, 1e-12);
}

TEST(FlatTerrain, IsOneStripPerRowFacingUpInTheFlatColour)
{
    // A single-value field normalises to 0: the whole ground is flat at height 0, and
    // every cell is a tie cut along P10-P01.
    osg::ref_ptr<Terrain> terrain = makeTerrain(0);
    osg::Geometry* mesh = meshOf(*terrain);
    ASSERT_EQ(mesh->getNumPrimitiveSets(), 1u);
    auto* strip = dynamic_cast<osg::DrawElementsUShort*>(mesh->getPrimitiveSet(0));
    ASSERT_NE(strip, nullptr);
    // With two vertices a side, 0, 2, 1, 3 are P00, P01, P10, P11. The triangles 0 2 1 and 2 1 3
    // share the edge 2-1, which is the cut P10-P01.
    EXPECT_EQ(std::vector<unsigned short>(strip->begin(), strip->end()),
              (std::vector<unsigned short>{0, 2, 1, 3}));
    EXPECT_EQ(terrain->getHeight(17.0, -80.0), 0.0);
    EXPECT_EQ(terrain->getNormal(17.0, -80.0), osg::Vec3d(0.0, 0.0, 1.0));
    for (const osg::Vec3& normal : *terrain->normals) EXPECT_EQ(normal, osg::Vec3(0.0f, 0.0f, 1.0f));
    for (const osg::Vec4& colour : *terrain->colors)
        EXPECT_EQ(colour, osg::Vec4(146.0f / 255.0f, 162.0f / 255.0f, 100.0f / 255.0f, 1.0f));
}

// Raising to the power 1e12 keeps a value of 1 at 1 but sends even 0.999999 to about e^-1000000,
// which is 0 in double precision.
TEST(FlatTerrain, FlatRowsOfALargeMeshAreOneStripEach)
{
    // An enormous exponent leaves a single peak node above 0: only the two rows of cells
    // around it are broken into several strips, and the ground away from it is flat.
    osg::ref_ptr<Terrain> terrain = makeTerrain(7, 1e12);
    const int N = terrain->resolution;
    const int W = terrain->verticesPerSide;
    int peak = -1;
    for (int i = 0; i < N * N; ++i)
        if (terrain->heights[i] != 0.0) {
            ASSERT_EQ(peak, -1) << "more than one node above 0";
            peak = i;
        }
    ASSERT_NE(peak, -1);
    const int peakRow = peak / N;
    const int peakColumn = peak % N;

    std::vector<int> stripsPerRow(N, 0);
    osg::Geometry* mesh = meshOf(*terrain);
    for (unsigned i = 0; i < mesh->getNumPrimitiveSets(); ++i) {
        auto* strip = dynamic_cast<osg::DrawElementsUShort*>(mesh->getPrimitiveSet(i));
        ++stripsPerRow[stripRow(*strip, W)];
    }
    for (int r = 0; r < N; ++r) {
        // A node in row r touches the cell rows r and r - 1. The sum with N - 1 wraps, so a peak
        // in row 0 also excuses row 127.
        if (r != peakRow && r != (peakRow + N - 1) % N) {
            EXPECT_EQ(stripsPerRow[r], 1) << "row " << r;
        }
    }

    const osg::Vec4 flat(146.0f / 255.0f, 162.0f / 255.0f, 100.0f / 255.0f, 1.0f);
    const osg::Vec4 summit(232.0f / 255.0f, 229.0f / 255.0f, 238.0f / 255.0f, 1.0f);
    for (int r = 0; r <= N; ++r)
        for (int c = 0; c <= N; ++c) {
            const int dr = std::abs(r % N - peakRow);
            const int dc = std::abs(c % N - peakColumn);
            // Distances are measured around the seam: rows 0 and 127 differ by 127, but min(127,
            // 1) = 1 makes them neighbours. One ring is left out because the sloping faces around
            // the peak also tilt the normals of the nodes next to it.
            const bool nearPeak = std::min(dr, N - dr) <= 1 && std::min(dc, N - dc) <= 1;
            if (nearPeak) continue;
            EXPECT_EQ((*terrain->normals)[r * W + c], osg::Vec3(0.0f, 0.0f, 1.0f));
            EXPECT_EQ((*terrain->colors)[r * W + c], flat);
        }
    // The peak is at field value 1 and takes the summit colour.
    const osg::Vec4 peakColour = (*terrain->colors)[peakRow * W + peakColumn];
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(peakColour[k], summit[k], 1e-3);
}

// At level 3 there are 9 x 9 = 81 vertices, seam included. Child i belongs to vertex i, so the
// order of the children matters as well as their number.
TEST(TerrainNormalLines, AddOneUnitLinePerVertexAlongItsNormal)
{
    osg::ref_ptr<Terrain> terrain = makeTerrain(3);
    const int W = terrain->verticesPerSide;
    osg::ref_ptr<osg::Group> lines = terrain->buildNormalLines(nullptr);
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->getNumChildren(), unsigned(W * W));
    auto* vertices = dynamic_cast<osg::Vec3Array*>(meshOf(*terrain)->getVertexArray());
    for (int index = 0; index < W * W; ++index) {
        osg::Geode* geode = lines->getChild(index)->asGeode();
        ASSERT_NE(geode, nullptr);
        auto* ends = dynamic_cast<osg::Vec3Array*>(geode->getDrawable(0)->asGeometry()->getVertexArray());
        ASSERT_EQ(ends->size(), 2u);
        EXPECT_EQ((*ends)[0], (*vertices)[index]);
        // The start is compared exactly, but the end is a float sum of position and normal, so its
        // difference from the start carries rounding.
        EXPECT_LT(((*ends)[1] - (*ends)[0] - (*terrain->normals)[index]).length(), 1e-5);
        auto* colours = dynamic_cast<osg::Vec4Array*>(geode->getDrawable(0)->asGeometry()->getColorArray());
        EXPECT_EQ((*colours)[0], osg::Vec4(0.0f, 0.0f, 1.0f, 1.0f));
        EXPECT_EQ((*colours)[1], osg::Vec4(0.7f, 0.7f, 1.0f, 1.0f));
    }

    osg::ref_ptr<osg::Group> existing = new osg::Group;
    // A child that is already there shows that lines are appended to the given group, not put in
    // its place: 81 + 1 = 82 children.
    existing->addChild(new osg::Group);
    EXPECT_EQ(terrain->buildNormalLines(existing.get()), existing.get());
    EXPECT_EQ(existing->getNumChildren(), unsigned(W * W + 1));
}
