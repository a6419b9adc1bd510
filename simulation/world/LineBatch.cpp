#include "world/LineBatch.h"

#include <algorithm>

#include <osg/Group>
#include <osg/CullStack>

namespace {

// Lines per run of the first, coarse test: the terrain's normal lines make runs of about
// 60 world units along a row of its mesh.
const std::size_t linesPerRun = 16;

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
    runs.clear();
    for (std::size_t first = 0; first < lines.size(); first += linesPerRun) {
        Run run{osg::BoundingSphere(), 0.0f, first, std::min(linesPerRun, lines.size() - first)};
        for (std::size_t n = first; n < first + run.count; ++n) {
            const osg::BoundingSphere& sphere = lines[n].geode->getBound();
            run.sphere.expandBy(sphere);
            run.largestRadius = std::max(run.largestRadius, sphere.radius());
        }
        runs.push_back(run);
    }
    readChildren = group.getNumChildren();
    read = true;
}

bool LineBatch::wholeRunCulled(const Run& run, osg::CullingSet& culling)
{
    // A little larger than needed, so that rounding never drops a line the cull keeps.
    const float margin = 1e-5f * (1.0f + run.sphere.radius());
    const unsigned int mask = culling.getCullingMask();
    if ((mask & osg::CullingSet::VIEW_FRUSTUM_CULLING) &&
        !culling.getFrustum().contains(
            osg::BoundingSphere(run.sphere.center(), run.sphere.radius() + margin)))
        return true;
    if (mask & osg::CullingSet::SMALL_FEATURE_CULLING) {
        // The cull drops a line whose sphere's centre c has (c . p) s > r, for the pixel
        // size vector p and the smallest feature s in pixels; c . p is smallest, over the
        // run's sphere, at its centre less its radius times the length of p's first three.
        const osg::Vec4& p = culling.getPixelSizeVector();
        const double nearest =
            run.sphere.center() * p - run.sphere.radius() * osg::Vec3(p.x(), p.y(), p.z()).length();
        if (nearest * culling.getSmallFeatureCullingPixelSize() > run.largestRadius + margin) return true;
    }
    return false;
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
        osg::CullingSet& culling = cull->getCurrentCullingSet();
        for (const Run& run : runs) {
            if (wholeRunCulled(run, culling)) continue;
            for (std::size_t n = run.first; n < run.first + run.count; ++n) {
                const Line& line = lines[n];
                if (cull->isCulled(*line.geode) || cull->isCulled(line.box)) continue;
                indices.push_back(static_cast<GLuint>(2 * n));
                indices.push_back(static_cast<GLuint>(2 * n + 1));
                box.expandBy(line.box);
            }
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
