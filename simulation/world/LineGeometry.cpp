#include "world/LineGeometry.h"

#include <osg/Geode>
#include <osg/Geometry>

namespace {

// One unlit geode drawing the segments ends[2 i] - ends[2 i + 1] as indexed lines,
// coloured per end.
osg::Geode* lineGeode(osg::Vec3Array* ends, osg::Vec4Array* colours)
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(ends);
    osg::ref_ptr<osg::DrawElementsUInt> indices = new osg::DrawElementsUInt(GL_LINES);
    for (GLuint i = 0; i < ends->size(); ++i) indices->push_back(i);
    geometry->addPrimitiveSet(indices.get());

    // The installed library has no separate colour index array: a per-vertex colour array
    // in vertex order gives the same blend.
    geometry->setColorArray(colours, osg::Array::BIND_PER_VERTEX);
    geometry->setUseDisplayList(false);

    osg::Geode* geode = new osg::Geode;
    geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    geode->addDrawable(geometry.get());
    return geode;
}

}  // namespace

void addLine(osg::Vec3d a, osg::Vec3d b, osg::Vec4 colourA, osg::Vec4 colourB, osg::Group* group)
{
    osg::ref_ptr<osg::Vec3Array> ends = new osg::Vec3Array;
    ends->push_back(osg::Vec3(a));
    ends->push_back(osg::Vec3(b));
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(colourA);
    colours->push_back(colourB);
    group->addChild(lineGeode(ends.get(), colours.get()));
}

void addLines(const std::vector<osg::Vec3d>& ends, const std::vector<osg::Vec4>& colours, osg::Group* group)
{
    osg::ref_ptr<osg::Vec3Array> points = new osg::Vec3Array;
    points->reserve(ends.size());
    for (const osg::Vec3d& end : ends) points->push_back(osg::Vec3(end));
    osg::ref_ptr<osg::Vec4Array> pointColours = new osg::Vec4Array(colours.begin(), colours.end());
    osg::Geode* geode = lineGeode(points.get(), pointColours.get());
    // Static lines, drawn at every frame: kept in a buffer object on the graphics side.
    geode->getDrawable(0)->asGeometry()->setUseVertexBufferObjects(true);
    group->addChild(geode);
}
