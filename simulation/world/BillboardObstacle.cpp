#include "world/BillboardObstacle.h"

#include <cmath>

#include <osg/AlphaFunc>
#include <osg/Billboard>
#include <osg/BlendFunc>
#include <osg/Geometry>
#include <osg/StateSet>
#include <osg/TexEnv>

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

    // Transparent texels are cut by the alpha test and the rest blended, drawn after the
    // opaque scene.
    osg::StateSet* state = geometry->getOrCreateStateSet();
    if (texture) state->setTextureAttributeAndModes(0, texture.get(), osg::StateAttribute::ON);
    state->setTextureAttribute(0, new osg::TexEnv(osg::TexEnv::MODULATE));
    state->setAttributeAndModes(new osg::BlendFunc, osg::StateAttribute::ON);
    state->setAttributeAndModes(new osg::AlphaFunc(osg::AlphaFunc::GEQUAL, 0.05f), osg::StateAttribute::ON);
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);

    osg::Billboard* billboard = new osg::Billboard;
    billboard->addDrawable(geometry.get());
    return billboard;
}
