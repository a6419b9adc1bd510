#include "world/LineGeometry.h"

#include <osg/Geode>
#include <osg/Geometry>

namespace {

// The unlit state of every line. Shared, so that the thousands of lines of a terrain sort
// into one state in every frame's cull and draw rather than into one state each.
osg::StateSet* unlitLineState()
{
    static const osg::ref_ptr<osg::StateSet> state = [] {
        osg::ref_ptr<osg::StateSet> unlit = new osg::StateSet;
        unlit->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        return unlit;
    }();
    return state.get();
}

}  // namespace

void addLine(osg::Vec3d a, osg::Vec3d b, osg::Vec4 colourA, osg::Vec4 colourB, osg::Group* group)
{
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(a));
    vertices->push_back(osg::Vec3(b));

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    osg::ref_ptr<osg::DrawElementsUInt> indices = new osg::DrawElementsUInt(GL_LINES);
    indices->push_back(0);
    indices->push_back(1);
    geometry->addPrimitiveSet(indices.get());

    // The installed library has no separate colour index array: a per-vertex colour array
    // in vertex order gives the same blend.
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(colourA);
    colours->push_back(colourB);
    geometry->setColorArray(colours.get(), osg::Array::BIND_PER_VERTEX);
    geometry->setUseDisplayList(false);

    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setStateSet(unlitLineState());
    geode->addDrawable(geometry.get());
    group->addChild(geode.get());
}
