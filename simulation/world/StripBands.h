#pragma once
// Draws a mesh of triangle strips band by band, leaving out the bands that lie wholly
// outside the view: a tiled view shows many copies of the terrain, most of them only in
// part, and the scene graph culls a copy only when all of it is out of view.
//
// Installed as the draw callback of the mesh's geometry, which stays in the scene as it
// is (arrays, strips, bound). The strips are joined, in their order, into bands of about
// `indicesPerBand` indices; each join repeats the last index of a strip and the first of
// the next, which makes degenerate triangles that draw nothing, and every strip must
// have an even length, so that each keeps its triangles' winding. A band is a geometry of
// its own that shares the mesh's arrays (in vertex buffer objects) and knows the box of
// its vertices; at each draw, a band whose box lies wholly outside one plane of the view
// volume under the current model-view and projection is not drawn, since none of its
// triangles could reach a pixel. What is drawn is thus the mesh's triangles, in its
// order, less those the clipping would have thrown away.
//
// Usage: mesh->setDrawCallback(new StripBands(*mesh));
// The constructor turns the mesh's display list off (a list would freeze the bands of
// its first draw). A mesh whose primitive sets are not all 16-bit triangle strips of
// even length is drawn as it is.

#include <vector>

#include <osg/BoundingBox>
#include <osg/Drawable>
#include <osg/Geometry>
#include <osg/Matrix>
#include <osg/ref_ptr>

class StripBands : public osg::Drawable::DrawCallback
{
public:
    explicit StripBands(osg::Geometry& mesh, unsigned int indicesPerBand = 2048);

    void drawImplementation(osg::RenderInfo& renderInfo, const osg::Drawable* drawable) const override;

    struct Band
    {
        osg::ref_ptr<osg::Geometry> geometry;
        osg::BoundingBox box;  // of the vertices its strip uses, model coordinates
    };
    const std::vector<Band>& getBands() const { return bands; }

    // True when the box lies wholly on the outer side of one plane of the view volume
    // (left, right, bottom, top, near or far) under modelViewProjection.
    static bool outsideView(const osg::BoundingBox& box, const osg::Matrix& modelViewProjection);

private:
    std::vector<Band> bands;
};
