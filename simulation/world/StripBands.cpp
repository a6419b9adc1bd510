/*
 * Cuts a strip mesh into bands once, at construction, and at each draw tests their boxes against
 * the current view. The constructor checks every primitive set before it builds anything, so a
 * refused mesh leaves bands empty, which drawImplementation takes as the sign to draw the mesh
 * itself. The boxes are computed only here, so vertices moved later would be culled by outdated
 * bounds.
 */
#include "world/StripBands.h"

#include <osg/PrimitiveSet>
#include <osg/State>

StripBands::StripBands(osg::Geometry& mesh, unsigned int indicesPerBand)
{
    mesh.setUseDisplayList(false);
    const auto* vertices = dynamic_cast<const osg::Vec3Array*>(mesh.getVertexArray());
    if (!vertices) return;
    for (unsigned int i = 0; i < mesh.getNumPrimitiveSets(); ++i) {
        const auto* strip = dynamic_cast<const osg::DrawElementsUShort*>(mesh.getPrimitiveSet(i));
        if (!strip || strip->getMode() != GL_TRIANGLE_STRIP || strip->empty() || strip->size() % 2 != 0)
            return;
    }

    osg::ref_ptr<osg::DrawElementsUShort> joined;
    auto close = [&] {
        if (!joined || joined->empty()) return;
        Band band;
        band.geometry = new osg::Geometry;
        band.geometry->setVertexArray(mesh.getVertexArray());
        band.geometry->setNormalArray(mesh.getNormalArray());
        band.geometry->setColorArray(mesh.getColorArray());
        band.geometry->addPrimitiveSet(joined.get());
        band.geometry->setUseDisplayList(false);
        band.geometry->setUseVertexBufferObjects(true);
        for (GLushort index : *joined) band.box.expandBy((*vertices)[index]);
        bands.push_back(band);
        joined = nullptr;
    };
    for (unsigned int i = 0; i < mesh.getNumPrimitiveSets(); ++i) {
        const auto* strip = static_cast<const osg::DrawElementsUShort*>(mesh.getPrimitiveSet(i));
        if (!joined) joined = new osg::DrawElementsUShort(GL_TRIANGLE_STRIP);
        if (!joined->empty()) {
            // Strips 0 1 2 3 and 4 5 6 7 become 0 1 2 3 3 4 4 5 6 7: the second starts at the even
            // place 6, so its winding holds.
            const GLushort last = joined->back();
            joined->push_back(last);
            joined->push_back(strip->front());
        }
        joined->insert(joined->end(), strip->begin(), strip->end());
        // Tested only after a whole strip is in, so no strip is split and a band may exceed the
        // limit.
        if (joined->size() >= indicesPerBand) close();
    }
    // The strips left over form a shorter last band; if none are left, joined is null and nothing
    // is added.
    close();
}

void StripBands::drawImplementation(osg::RenderInfo& renderInfo, const osg::Drawable* drawable) const
{
    if (bands.empty()) {
        drawable->drawImplementation(renderInfo);
        return;
    }
    const osg::State& state = *renderInfo.getState();
    // Vectors are rows multiplied from the left, so the model-view matrix comes first.
    const osg::Matrix modelViewProjection = state.getModelViewMatrix() * state.getProjectionMatrix();
    for (const Band& band : bands)
        if (!outsideView(band.box, modelViewProjection)) band.geometry->draw(renderInfo);
}

bool StripBands::outsideView(const osg::BoundingBox& box, const osg::Matrix& modelViewProjection)
{
    // In clip coordinates a point is inside when -w <= x, y, z <= w: the box is out when
    // all its corners fail one of those six inequalities, and so does all it holds.
    unsigned int allOutside = 0x3F;
    for (unsigned int corner = 0; corner < 8; ++corner) {
        const osg::Vec4d p = osg::Vec4d(box.corner(corner), 1.0) * modelViewProjection;
        unsigned int outside = 0;
        if (p.x() < -p.w()) outside |= 0x01;
        if (p.x() > p.w()) outside |= 0x02;
        if (p.y() < -p.w()) outside |= 0x04;
        if (p.y() > p.w()) outside |= 0x08;
        if (p.z() < -p.w()) outside |= 0x10;
        if (p.z() > p.w()) outside |= 0x20;
        allOutside &= outside;
        // A cleared bit cannot return, so the remaining corners need no test. A box outside only
        // by different planes for different corners also ends here and is drawn.
        if (!allOutside) return false;
    }
    return true;
}
