#include "world/SphereDetailLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <osg/Geometry>
#include <osg/ShapeDrawable>

namespace {

const double pi = 3.14159265358979323846;

// The window's camera: 800 x 600 pixels, 30 degrees of vertical field.
struct Camera
{
    osg::ref_ptr<osg::Viewport> viewportHeld = new osg::Viewport(0.0, 0.0, 800.0, 600.0);
    const osg::Viewport& viewport = *viewportHeld;
    osg::Matrix projection = osg::Matrix::perspective(30.0, 800.0 / 600.0, 1.0, 10000.0);
};

osg::ref_ptr<osg::ShapeDrawable> unitSphere()
{
    return new osg::ShapeDrawable(new osg::Sphere(osg::Vec3(0.0f, 0.0f, 0.0f), 1.0f));
}

// Pixel positions of a tessellation's vertices placed at `offset` in eye coordinates.
std::vector<osg::Vec2d> projectVertices(const osg::Geometry& tessellation, const osg::Vec3d& offset,
                                        const Camera& camera)
{
    const osg::Matrix toWindow = camera.projection * camera.viewport.computeWindowMatrix();
    std::vector<osg::Vec2d> pixels;
    for (const osg::Vec3& v : *dynamic_cast<const osg::Vec3Array*>(tessellation.getVertexArray())) {
        const osg::Vec3d window = (osg::Vec3d(v) + offset) * toWindow;
        pixels.emplace_back(window.x(), window.y());
    }
    return pixels;
}

// Largest gap between the outlines of two convex shapes on screen, from their support
// functions over many directions: the outline of a convex mesh is the convex hull of its
// projected vertices.
double outlineGap(const std::vector<osg::Vec2d>& a, const std::vector<osg::Vec2d>& b)
{
    double gap = 0.0;
    const int directions = 3600;
    for (int k = 0; k < directions; ++k) {
        const double angle = 2.0 * pi * k / directions;
        const osg::Vec2d u(std::cos(angle), std::sin(angle));
        double reachA = -std::numeric_limits<double>::infinity(), reachB = reachA;
        for (const osg::Vec2d& p : a) reachA = std::max(reachA, p * u);
        for (const osg::Vec2d& p : b) reachB = std::max(reachB, p * u);
        gap = std::max(gap, std::fabs(reachA - reachB));
    }
    return gap;
}

// Half the widest extent on screen of the true sphere (many points of it) at `offset`,
// from its support function: the largest width over the directions, halved.
double measuredRadius(const osg::Vec3d& offset, const Camera& camera)
{
    const osg::Matrix toWindow = camera.projection * camera.viewport.computeWindowMatrix();
    std::vector<osg::Vec2d> pixels;
    for (int i = 0; i <= 90; ++i)
        for (int j = 0; j < 180; ++j) {
            const double polar = pi * i / 90, azimuth = 2.0 * pi * j / 180;
            const osg::Vec3d p(std::sin(polar) * std::cos(azimuth), std::sin(polar) * std::sin(azimuth),
                               std::cos(polar));
            const osg::Vec3d window = (p + offset) * toWindow;
            pixels.emplace_back(window.x(), window.y());
        }
    double widest = 0.0;
    const int directions = 720;
    for (int k = 0; k < directions / 2; ++k) {
        const double angle = 2.0 * pi * k / directions;
        const osg::Vec2d u(std::cos(angle), std::sin(angle));
        double low = std::numeric_limits<double>::infinity(), high = -low;
        for (const osg::Vec2d& p : pixels) {
            low = std::min(low, p * u);
            high = std::max(high, p * u);
        }
        widest = std::max(widest, high - low);
    }
    return 0.5 * widest;
}

}  // namespace

TEST(SphereDetailLevels, LevelsGrowFinerUpToTheFullTessellationWhichServesEverySize)
{
    osg::ref_ptr<osg::ShapeDrawable> sphere = unitSphere();
    SphereDetailLevels levels(*sphere);
    EXPECT_FALSE(sphere->getUseDisplayList());  // a list would freeze the first level drawn

    const std::vector<SphereDetailLevels::Level>& all = levels.getLevels();
    ASSERT_GE(all.size(), 3u);
    for (std::size_t n = 1; n < all.size(); ++n) {
        EXPECT_GT(all[n].largestPixels, all[n - 1].largestPixels) << "level " << n;
        EXPECT_GT(all[n].drawable->getVertexArray()->getNumElements(),
                  all[n - 1].drawable->getVertexArray()->getNumElements())
            << "level " << n;
    }
    const SphereDetailLevels::Level& full = all.back();
    EXPECT_TRUE(std::isinf(full.largestPixels));
    EXPECT_EQ(full.drawable->getVertexArray()->getNumElements(), sphere->getVertexArray()->getNumElements());
    EXPECT_EQ(full.drawable->getColor(), sphere->getColor());

    // The coarsest level that serves a size is chosen; past every limit, the full one.
    EXPECT_EQ(&levels.levelFor(0.0), &all.front());
    EXPECT_EQ(&levels.levelFor(all[1].largestPixels), &all[1]);
    EXPECT_EQ(&levels.levelFor(all[1].largestPixels * 1.001), &all[2]);
    EXPECT_EQ(&levels.levelFor(1e9), &full);
    EXPECT_EQ(&levels.levelFor(std::numeric_limits<double>::infinity()), &full);
}

TEST(SphereDetailLevels, SilhouetteErrorIsTheDeepestFacetOfTheTessellation)
{
    // An octahedron inscribed in the unit sphere: every face lies 1/sqrt(3) from the
    // centre.
    osg::ref_ptr<osg::Geometry> octahedron = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
    for (const osg::Vec3& c : {osg::Vec3(1, 0, 0), osg::Vec3(-1, 0, 0), osg::Vec3(0, 1, 0),
                               osg::Vec3(0, -1, 0), osg::Vec3(0, 0, 1), osg::Vec3(0, 0, -1)})
        corners->push_back(c * 2.0f + osg::Vec3(5.0f, 0.0f, 0.0f));  // radius 2, centre (5, 0, 0)
    octahedron->setVertexArray(corners.get());
    osg::ref_ptr<osg::DrawElementsUShort> faces = new osg::DrawElementsUShort(GL_TRIANGLES);
    for (unsigned short x : {0, 1})
        for (unsigned short y : {2, 3})
            for (unsigned short z : {4, 5}) {
                faces->push_back(x);
                faces->push_back(y);
                faces->push_back(z);
            }
    faces->push_back(0);  // a degenerate triangle has no plane and counts for nothing
    faces->push_back(0);
    faces->push_back(4);
    octahedron->addPrimitiveSet(faces.get());

    EXPECT_NEAR(SphereDetailLevels::silhouetteError(*octahedron, osg::Vec3(5.0f, 0.0f, 0.0f), 2.0),
                1.0 - 1.0 / std::sqrt(3.0), 1e-6);
}

TEST(SphereDetailLevels, ProjectedRadiusCoversTheSphereOnAndOffTheViewAxis)
{
    const Camera camera;
    struct Case
    {
        const char* where;
        osg::Vec3d centre;
    } cases[] = {
        {"on the axis, far", {0.0, 0.0, -800.0}},
        {"on the axis, near", {0.0, 0.0, -6.0}},
        {"towards a corner", {250.0, 180.0, -900.0}},
        {"at the top edge, near", {0.0, 2.5, -9.0}},
    };
    for (const Case& c : cases) {
        const double estimate = SphereDetailLevels::projectedRadius(c.centre, 1.0, osg::Matrix::identity(),
                                                                    camera.projection, camera.viewport);
        const double measured = measuredRadius(c.centre, camera);
        EXPECT_GE(estimate, measured * 0.999) << c.where;
        EXPECT_LE(estimate, measured * 1.01) << c.where;
    }

    // The model-view's translation and scale count; a sphere around the eye fills the view.
    const osg::Matrix placed = osg::Matrix::scale(3.0, 3.0, 3.0) * osg::Matrix::translate(0.0, 0.0, -800.0);
    EXPECT_NEAR(
        SphereDetailLevels::projectedRadius(osg::Vec3d(), 1.0, placed, camera.projection, camera.viewport),
        measuredRadius(osg::Vec3d(0.0, 0.0, -800.0 / 3.0), camera), 0.01);
    EXPECT_TRUE(std::isinf(SphereDetailLevels::projectedRadius(
        osg::Vec3d(0.0, 0.0, -0.5), 1.0, osg::Matrix::identity(), camera.projection, camera.viewport)));
}

TEST(SphereDetailLevels, EachLevelsOutlineStaysWithinHalfAPixelOfTheFullSphereUpToItsLimit)
{
    const Camera camera;
    osg::ref_ptr<osg::ShapeDrawable> sphere = unitSphere();
    SphereDetailLevels levels(*sphere);
    const std::vector<SphereDetailLevels::Level>& all = levels.getLevels();

    // At each level's limit, on the view axis and towards a corner of the view, where the
    // sphere is stretched: the distance is found by halving until the sphere's radius on
    // screen is the limit.
    const osg::Vec3d directions[] = {osg::Vec3d(0.0, 0.0, -1.0), osg::Vec3d(0.3, 0.2, -1.0)};
    for (std::size_t n = 0; n + 1 < all.size(); ++n)
        for (osg::Vec3d direction : directions) {
            direction.normalize();
            double near = 1.5, far = 1e5;
            for (int step = 0; step < 100; ++step) {
                const double middle = 0.5 * (near + far);
                const double pixels = SphereDetailLevels::projectedRadius(
                    direction * middle, 1.0, osg::Matrix::identity(), camera.projection, camera.viewport);
                (pixels > all[n].largestPixels ? near : far) = middle;
            }
            const osg::Vec3d centre = direction * far;
            ASSERT_EQ(&levels.levelFor(SphereDetailLevels::projectedRadius(
                          centre, 1.0, osg::Matrix::identity(), camera.projection, camera.viewport)),
                      &all[n]);
            const double gap = outlineGap(projectVertices(*all[n].drawable, centre, camera),
                                          projectVertices(*sphere, centre, camera));
            EXPECT_LE(gap, 0.5) << "level " << n << " at " << all[n].largestPixels << " pixels";
        }
}
