#pragma once
// Draws a sphere drawable with as few triangles as its size on screen allows, so that a
// view of hundreds of spheres (the copies of a tiled world) does not send the renderer
// thousands of triangles for each sphere a few pixels wide.
//
// Installed as the draw callback of the sphere's own drawable, which stays in the scene
// as it is (bound, colour, state): at each draw the callback measures the sphere's
// radius in pixels under the current model-view, projection and viewport and draws the
// coarsest of its levels, tessellations of the same sphere, whose outline on screen
// stays within half a pixel of the full sphere's. A level of silhouette error e (the
// largest gap between its facets and the sphere, as a share of the radius) lies, like
// the full tessellation, between the spheres of radii (1 - e) r and r, so the two outlines
// are at most e R pixels apart at R pixels of radius: a level serves up to R = 0.5 / e.
// The full tessellation serves beyond the finest level's limit.
//
// Usage:
//   osg::ShapeDrawable* sphere = new osg::ShapeDrawable(new osg::Sphere(centre, radius));
//   sphere->setDrawCallback(new SphereDetailLevels(*sphere));
// The drawable's display list must be off (the constructor turns it off): a list would
// freeze the level of its first draw. Each level keeps a display list of its own.

#include <vector>

#include <osg/Drawable>
#include <osg/Matrix>
#include <osg/ShapeDrawable>
#include <osg/Viewport>
#include <osg/ref_ptr>

class SphereDetailLevels : public osg::Drawable::DrawCallback
{
public:
    // One tessellation and the largest radius on screen, in pixels, that it serves.
    struct Level
    {
        osg::ref_ptr<osg::ShapeDrawable> drawable;
        double detailRatio;    // of the scene-graph library's sphere tessellation
        double largestPixels;  // 0.5 / silhouette error; infinite for the full one
    };

    // The levels of the given sphere drawable (its osg::Sphere shape, colour and
    // tessellation hints, whose detail ratio is the full one), coarsest first; turns the
    // drawable's display list off.
    explicit SphereDetailLevels(osg::ShapeDrawable& sphere);

    void drawImplementation(osg::RenderInfo& renderInfo, const osg::Drawable* drawable) const override;

    const std::vector<Level>& getLevels() const { return levels; }
    // The level drawn for a sphere of the given radius on screen: the coarsest that
    // serves it, the full one beyond them all.
    const Level& levelFor(double pixels) const;

    // Largest gap between the facets of a tessellated sphere and the sphere itself, as a
    // share of its radius: 1 - the smallest distance from the centre to the plane of a
    // triangle, over the unit radius.
    static double silhouetteError(const osg::Geometry& tessellation, const osg::Vec3& centre, double radius);

    // Radius in pixels of the outline of a sphere (centre and radius in model
    // coordinates): the half major axis of the ellipse it projects to, which an off-axis
    // sphere stretches. Infinite when the sphere reaches the eye's plane. For the
    // symmetric perspective and orthographic projections of the window's camera.
    static double projectedRadius(const osg::Vec3d& centre, double radius, const osg::Matrix& modelView,
                                  const osg::Matrix& projection, const osg::Viewport& viewport);

private:
    std::vector<Level> levels;
};
