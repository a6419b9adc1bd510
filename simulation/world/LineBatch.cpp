#include "world/LineBatch.h"

#include <osg/Group>
#include <osg/CullStack>

namespace {

// A batch's bound is that of the lines it holds this frame, not of all its vertices: the
// cull computes the view's near and far planes from the boxes of what it draws.
class GivenBound : public osg::Drawable::ComputeBoundingBoxCallback
{
public:
    osg::BoundingBox computeBound(const osg::Drawable&) const override { return osg::BoundingBox(); }
};

// The two ends and colours of a line as addLine makes it, or false.
bool lineOf(osg::Node& child, osg::Geode*& geode, osg::Geometry*& geometry)
{
    geode = child.asGeode();
    if (!geode || geode->getNumDrawables() != 1 || geode->getCullCallback()) return false;
    geometry = geode->getDrawable(0)->asGeometry();
    if (!geometry || geometry->getStateSet() || geometry->getCullCallback() || geometry->getDrawCallback() ||
        geometry->getNumPrimitiveSets() != 1)
        return false;
    const auto* ends = dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray());
    const auto* colours = dynamic_cast<const osg::Vec4Array*>(geometry->getColorArray());
    const auto* indices = dynamic_cast<const osg::DrawElementsUInt*>(geometry->getPrimitiveSet(0));
    return ends && ends->size() == 2 && colours && colours->size() == 2 &&
           colours->getBinding() == osg::Array::BIND_PER_VERTEX && !geometry->getNormalArray() && indices &&
           indices->getMode() == GL_LINES && indices->size() == 2 && (*indices)[0] == 0 && (*indices)[1] == 1;
}

}  // namespace

LineBatch::LineBatch() = default;
LineBatch::~LineBatch() = default;

void LineBatch::readLines(osg::Group& group)
{
    lines.clear();
    others.clear();
    visits.clear();
    frame = ~0u;
    visitsThisFrame = 0;
    lineState = nullptr;
    vertices = new osg::Vec3Array;
    colours = new osg::Vec4Array;
    colours->setBinding(osg::Array::BIND_PER_VERTEX);
    for (unsigned int n = 0; n < group.getNumChildren(); ++n) {
        osg::Node* child = group.getChild(n);
        osg::Geode* geode = nullptr;
        osg::Geometry* geometry = nullptr;
        const bool line = lineOf(*child, geode, geometry);
        if (line && !lineState) lineState = geode->getStateSet();
        if (!line || geode->getStateSet() != lineState.get() || child->getNodeMask() != ~0u) {
            others.push_back(child);
            continue;
        }
        const auto& ends = static_cast<const osg::Vec3Array&>(*geometry->getVertexArray());
        const auto& endColours = static_cast<const osg::Vec4Array&>(*geometry->getColorArray());
        vertices->push_back(ends[0]);
        vertices->push_back(ends[1]);
        colours->push_back(endColours[0]);
        colours->push_back(endColours[1]);
        lines.push_back(Line{geode, geometry->getBoundingBox()});
    }
    readChildren = group.getNumChildren();
    read = true;
}

LineBatch::Visit& LineBatch::visitFor(unsigned int traversal)
{
    if (traversal != frame) {
        frame = traversal;
        visitsThisFrame = 0;
    }
    if (visitsThisFrame == visits.size()) {
        Visit visit;
        visit.indices = new osg::DrawElementsUInt(GL_LINES);
        visit.geometry = new osg::Geometry;
        visit.geometry->setVertexArray(vertices.get());
        visit.geometry->setColorArray(colours.get(), osg::Array::BIND_PER_VERTEX);
        visit.geometry->addPrimitiveSet(visit.indices.get());
        visit.geometry->setUseDisplayList(false);
        visit.geometry->setUseVertexBufferObjects(true);
        visit.geometry->setComputeBoundingBoxCallback(new GivenBound);
        visit.geode = new osg::Geode;
        visit.geode->setStateSet(lineState.get());
        visit.geode->addDrawable(visit.geometry.get());
        visits.push_back(visit);
    }
    return visits[visitsThisFrame++];
}

void LineBatch::operator()(osg::Node* node, osg::NodeVisitor* visitor)
{
    osg::CullStack* cull = visitor->asCullStack();
    osg::Group* group = node->asGroup();
    if (!cull || !group) {
        traverse(node, visitor);
        return;
    }
    if (!read || group->getNumChildren() != readChildren) readLines(*group);

    if (!lines.empty()) {
        Visit& visit = visitFor(visitor->getTraversalNumber());
        // The tests of the cull traversal: the geode's sphere, then its geometry's box.
        osg::DrawElementsUInt& indices = *visit.indices;
        indices.clear();
        osg::BoundingBox box;
        for (std::size_t n = 0; n < lines.size(); ++n) {
            const Line& line = lines[n];
            if (cull->isCulled(*line.geode) || cull->isCulled(line.box)) continue;
            indices.push_back(static_cast<GLuint>(2 * n));
            indices.push_back(static_cast<GLuint>(2 * n + 1));
            box.expandBy(line.box);
        }
        if (!indices.empty()) {
            indices.dirty();
            visit.geometry->setInitialBound(box);
            visit.geometry->dirtyBound();
            visit.geode->accept(*visitor);
        }
    }
    for (osg::Node* other : others) other->accept(*visitor);
}
