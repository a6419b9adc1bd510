#include "world/BillboardObstacle.h"

#include <cmath>
#include <map>

#include <osg/AlphaFunc>
#include <osg/Billboard>
#include <osg/BlendFunc>
#include <osg/Geometry>
#include <osg/StateSet>
#include <osg/TexEnv>

namespace {

// The picture's drawing state, one per texture, shared by the billboards that show it,
// so that the renderer sorts them together and sets the state up once. Billboards are
// built at start-up on the main thread.
osg::StateSet* pictureState(osg::StateAttribute* texture)
{
    static std::map<osg::StateAttribute*, osg::ref_ptr<osg::StateSet>> states;
    osg::ref_ptr<osg::StateSet>& state = states[texture];
    if (state) return state.get();
    // Transparent texels are cut by the alpha test and the rest blended, drawn after the
    // opaque scene.
    state = new osg::StateSet;
    if (texture) state->setTextureAttributeAndModes(0, texture, osg::StateAttribute::ON);
    state->setTextureAttribute(0, new osg::TexEnv(osg::TexEnv::MODULATE));
    state->setAttributeAndModes(new osg::BlendFunc, osg::StateAttribute::ON);
    state->setAttributeAndModes(new osg::AlphaFunc(osg::AlphaFunc::GEQUAL, 0.05f), osg::StateAttribute::ON);
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    return state.get();
}

}  // namespace

BillboardObstacle::BillboardObstacle(const osg::Vec3d& position, osg::StateAttribute* texture, double width,
                                     double height)
    : Obstacle(position), texture(texture), width(width), height(height)
{
    radius = std::sqrt(height * height + width * width / 4.0);
}

BillboardObstacle::BillboardObstacle(const double& x, const double& y, const double& z,
                                     osg::StateAttribute* texture, double width, double height)
    : BillboardObstacle(osg::Vec3d(x, y, z), texture, width, height)
{}

BillboardObstacle::~BillboardObstacle() = default;

osg::Node* BillboardObstacle::createNode()
{
    const float halfWidth = static_cast<float>(width / 2.0);
    const float top = static_cast<float>(height);

    // The picture in the x-z plane, standing on the origin; the billboard turns it about z.
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(-halfWidth, 0.0f, 0.0f));
    vertices->push_back(osg::Vec3(halfWidth, 0.0f, 0.0f));
    vertices->push_back(osg::Vec3(halfWidth, 0.0f, top));
    vertices->push_back(osg::Vec3(-halfWidth, 0.0f, top));

    osg::ref_ptr<osg::Vec2Array> texCoords = new osg::Vec2Array;
    texCoords->push_back(osg::Vec2(0.0f, 0.0f));
    texCoords->push_back(osg::Vec2(1.0f, 0.0f));
    texCoords->push_back(osg::Vec2(1.0f, 1.0f));
    texCoords->push_back(osg::Vec2(0.0f, 1.0f));

    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->setTexCoordArray(0, texCoords.get());
    geometry->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));

    geometry->setStateSet(pictureState(texture.get()));

    osg::Billboard* billboard = new osg::Billboard;
    billboard->addDrawable(geometry.get());
    return billboard;
}
