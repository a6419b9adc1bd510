#include "world/SphereDetailLevels.h"

#include <cmath>
#include <limits>

#include <osg/Geometry>
#include <osg/State>
#include <osg/TriangleIndexFunctor>

namespace {

// Shares of the full detail ratio tried for the coarser levels, coarsest first. The
// tessellation rounds each to whole rows and segments; a share that serves no larger
// spheres than the one before it is dropped.
const double detailShares[] = {0.1, 0.15, 0.2, 0.25, 0.3, 0.5, 0.75};

// The smallest distance from a point to the planes of a mesh's triangles; degenerate
// triangles (the poles of a sphere's rows) have no plane and are passed over.
struct NearestPlane
{
    const osg::Vec3Array* vertices = nullptr;
    osg::Vec3d centre;
    double nearest = std::numeric_limits<double>::infinity();

    void operator()(unsigned int a, unsigned int b, unsigned int c)
    {
        const osg::Vec3d p(vertices->at(a)), q(vertices->at(b)), r(vertices->at(c));
        osg::Vec3d normal = (q - p) ^ (r - p);
        const double length = normal.length();
        if (length <= 1e-12) return;
        normal /= length;
        nearest = std::min(nearest, std::fabs((p - centre) * normal));
    }
};

osg::ref_ptr<osg::ShapeDrawable> tessellate(const osg::Sphere& sphere, const osg::ShapeDrawable& full,
                                            double detailRatio)
{
    osg::ref_ptr<osg::TessellationHints> hints =
        full.getTessellationHints() ? new osg::TessellationHints(*full.getTessellationHints())
                                    : new osg::TessellationHints;
    hints->setDetailRatio(static_cast<float>(detailRatio));
    osg::ref_ptr<osg::ShapeDrawable> level =
        new osg::ShapeDrawable(new osg::Sphere(sphere.getCenter(), sphere.getRadius()), hints.get());
    level->setColor(full.getColor());
    return level;
}

}  // namespace

SphereDetailLevels::SphereDetailLevels(osg::ShapeDrawable& sphere)
{
    sphere.setUseDisplayList(false);
    const osg::Sphere* shape = dynamic_cast<const osg::Sphere*>(sphere.getShape());
    if (!shape) return;  // nothing to choose from: the drawable draws itself

    const double fullRatio =
        sphere.getTessellationHints() ? sphere.getTessellationHints()->getDetailRatio() : 1.0;
    for (double share : detailShares) {
        osg::ref_ptr<osg::ShapeDrawable> level = tessellate(*shape, sphere, share * fullRatio);
        const double error = silhouetteError(*level, shape->getCenter(), shape->getRadius());
        if (!(error > 0.0)) continue;
        const double largestPixels = 0.5 / error;
        if (!levels.empty() && largestPixels <= levels.back().largestPixels) continue;
        levels.push_back(Level{level, share * fullRatio, largestPixels});
    }
    levels.push_back(
        Level{tessellate(*shape, sphere, fullRatio), fullRatio, std::numeric_limits<double>::infinity()});
}

const SphereDetailLevels::Level& SphereDetailLevels::levelFor(double pixels) const
{
    for (const Level& level : levels)
        if (pixels <= level.largestPixels) return level;
    return levels.back();
}

void SphereDetailLevels::drawImplementation(osg::RenderInfo& renderInfo, const osg::Drawable* drawable) const
{
    const osg::State& state = *renderInfo.getState();
    const osg::Viewport* viewport = state.getCurrentViewport();
    const osg::ShapeDrawable* sphere = dynamic_cast<const osg::ShapeDrawable*>(drawable);
    const osg::Sphere* shape = sphere ? dynamic_cast<const osg::Sphere*>(sphere->getShape()) : nullptr;
    if (levels.empty() || !viewport || !shape) {
        drawable->drawImplementation(renderInfo);
        return;
    }
    const double pixels = projectedRadius(osg::Vec3d(shape->getCenter()), shape->getRadius(),
                                          state.getModelViewMatrix(), state.getProjectionMatrix(), *viewport);
    levelFor(pixels).drawable->draw(renderInfo);
}

double SphereDetailLevels::silhouetteError(const osg::Geometry& tessellation, const osg::Vec3& centre,
                                           double radius)
{
    osg::TriangleIndexFunctor<NearestPlane> planes;
    planes.vertices = dynamic_cast<const osg::Vec3Array*>(tessellation.getVertexArray());
    if (!planes.vertices || radius <= 0.0) return std::numeric_limits<double>::infinity();
    planes.centre = osg::Vec3d(centre);
    tessellation.accept(planes);
    return 1.0 - planes.nearest / radius;
}

double SphereDetailLevels::projectedRadius(const osg::Vec3d& centre, double radius,
                                           const osg::Matrix& modelView, const osg::Matrix& projection,
                                           const osg::Viewport& viewport)
{
    const osg::Vec3d eyeCentre = centre * modelView;
    // The model-view's largest scale along an axis turns the radius into eye units.
    double scale = 0.0;
    for (int axis = 0; axis < 3; ++axis)
        scale =
            std::max(scale, osg::Vec3d(modelView(axis, 0), modelView(axis, 1), modelView(axis, 2)).length());
    const double r = radius * scale;
    // Pixels per eye unit on the plane at unit depth (perspective) or everywhere
    // (orthographic); the larger of the two axes.
    const double pixelsPerUnit = std::max(std::fabs(projection(0, 0)) * 0.5 * viewport.width(),
                                          std::fabs(projection(1, 1)) * 0.5 * viewport.height());
    const bool orthographic = projection(3, 3) == 1.0 && projection(2, 3) == 0.0;
    if (orthographic) return r * pixelsPerUnit;

    // Seen at an angle t off the view axis, from distance D, a sphere spans
    // (tan(t + a) - tan(t - a)) / 2 = r sqrt(D^2 - r^2) / (z^2 - r^2) along that direction
    // on the plane at unit depth, with sin a = r / D and z = D cos t its depth.
    const double depth = -eyeCentre.z();
    if (depth <= r) return std::numeric_limits<double>::infinity();
    const double distance2 = eyeCentre.length2();
    return pixelsPerUnit * r * std::sqrt(distance2 - r * r) / (depth * depth - r * r);
}
