/*
 * Checks how a mesh drawn as triangle strips is cut into bands, and how a box is tested against
 * the view. One helper flattens strips into plain triangles; run over the whole mesh and then over
 * its bands, it gives two lists that must be equal. The other tests cover meshes that yield no
 * bands, and boxes placed around a view volume.
 */
#include "world/StripBands.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include <osg/Geometry>

#include "shell/Random.h"
#include "world/Terrain.h"

namespace {
typedef std::array<int, 3> Triangle;  // vertex indices

// The triangles that a geometry's strips draw, in order, each with its winding (a strip's
// odd triangles are wound the other way); degenerate ones draw nothing and are left out.
void appendDrawnTriangles(const osg::Geometry& geometry, std::vector<Triangle>& triangles)
{
    // The position k restarts with each primitive set and also counts the degenerate triangles
    // skipped, because winding depends on place in the strip. Indices 0 1 2 3 give (0,1,2), then
    // (1,2,3) turned into (2,1,3).
    for (unsigned i = 0; i < geometry.getNumPrimitiveSets(); ++i) {
        auto* strip = dynamic_cast<const osg::DrawElementsUShort*>(geometry.getPrimitiveSet(i));
        for (std::size_t k = 0; strip != nullptr && k + 2 < strip->size(); ++k) {
            Triangle t = {(*strip)[k], (*strip)[k + 1], (*strip)[k + 2]};
            if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
            if (k % 2 == 1) std::swap(t[0], t[1]);
            triangles.push_back(t);
        }
    }
}

}  // namespace

TEST(StripBands, BandsDrawTheMeshsTrianglesInItsOrderFromItsOwnArrays)
{
    setRandomSeed(2024);
    osg::ref_ptr<Terrain> terrain = new Terrain(500.0, 100.0, 7, 0.35, 3.5);
    osg::Geometry* mesh = terrain->getDrawable(0)->asGeometry();
    std::vector<Triangle> expected;
    // Taken before StripBands receives the mesh, so the reference cannot reflect anything its
    // constructor does.
    appendDrawnTriangles(*mesh, expected);

    StripBands bands(*mesh, 2048);
    EXPECT_FALSE(mesh->getUseDisplayList());  // a list would freeze the first draw's bands
    // With a single band the comparison below would pass without any cutting.
    ASSERT_GT(bands.getBands().size(), 10u);
    std::vector<Triangle> banded;
    const auto& vertices = static_cast<const osg::Vec3Array&>(*mesh->getVertexArray());
    for (const StripBands::Band& band : bands.getBands()) {
        // These compare pointers: with shared arrays, equal indices mean equal vertices.
        EXPECT_EQ(band.geometry->getVertexArray(), mesh->getVertexArray());
        EXPECT_EQ(band.geometry->getNormalArray(), mesh->getNormalArray());
        EXPECT_EQ(band.geometry->getColorArray(), mesh->getColorArray());
        EXPECT_TRUE(band.geometry->getUseVertexBufferObjects());
        // Marks where this band's triangles start, so its box is checked against them alone.
        const std::size_t before = banded.size();
        appendDrawnTriangles(*band.geometry, banded);
        for (std::size_t t = before; t < banded.size(); ++t)
            for (int corner : banded[t]) ASSERT_TRUE(band.box.contains(vertices[corner]));
    }
    EXPECT_EQ(banded, expected);
}

TEST(StripBands, AMeshOfOtherPrimitivesIsLeftToDrawItself)
{
    osg::ref_ptr<osg::Geometry> mesh = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array(3);
    mesh->setVertexArray(vertices.get());
    // The index class is the same as a strip's; only the mode differs.
    osg::ref_ptr<osg::DrawElementsUShort> triangle = new osg::DrawElementsUShort(GL_TRIANGLES);
    for (GLushort i : {0, 1, 2}) triangle->push_back(i);
    mesh->addPrimitiveSet(triangle.get());
    StripBands bands(*mesh);
    EXPECT_TRUE(bands.getBands().empty());

    // An odd strip would turn the winding of the strips joined after it.
    osg::ref_ptr<osg::Geometry> odd = new osg::Geometry;
    odd->setVertexArray(vertices.get());
    osg::ref_ptr<osg::DrawElementsUShort> strip = new osg::DrawElementsUShort(GL_TRIANGLE_STRIP);
    for (GLushort i : {0, 1, 2}) strip->push_back(i);
    odd->addPrimitiveSet(strip.get());
    EXPECT_TRUE(StripBands(*odd).getBands().empty());
}

TEST(StripBands, ABoxIsOutOfViewOnlyWhenWhollyBeyondOnePlane)
{
    // Eye at the origin looking down -z, 45 degrees of field, square, near 1, far 100.
    const osg::Matrix view = osg::Matrix::perspective(45.0, 1.0, 1.0, 100.0);
    struct Case
    {
        const char* where;
        // Minimum x, y, z, then maximum. The view's half-width is 0.414 times the depth: 8.3 at z
        // = -20 and 4.1 at z = -10. So a box reaching x = -5 is partly in view at its far end,
        // while one ending at x = -30 is wholly out.
        osg::BoundingBox box;
        bool outside;
    } cases[] = {
        {"ahead", {-1, -1, -20, 1, 1, -10}, false},
        {"across the near plane, around the eye", {-1, -1, -5, 1, 1, 5}, false},
        {"behind the eye", {-1, -1, 2, 1, 1, 5}, true},
        {"between the eye and the near plane", {-0.1f, -0.1f, -0.9f, 0.1f, 0.1f, -0.5f}, true},
        {"beyond the far plane", {-1, -1, -300, 1, 1, -150}, true},
        {"off to the left", {-60, -1, -20, -30, 1, -10}, true},
        {"across the left side", {-60, -1, -20, -5, 1, -10}, false},
        {"above", {-1, 30, -20, 1, 40, -10}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(StripBands::outsideView(c.box, view), c.outside) << c.where;
}
