/*
 * Checks addLine by walking the scene graph it leaves behind: a new geode under the given group,
 * holding one geometry with two vertices, one GL_LINES index pair and a colour per vertex. The
 * first test looks at one call in full; the second makes two calls and checks that their nodes and
 * arrays are distinct.
 */
#include "world/LineGeometry.h"

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Geometry>

namespace {
// Gives null when the child is not a geode with exactly one drawable, so callers assert on the
// result before using it. The child index itself must exist, which is why both tests check
// getNumChildren first.
osg::Geometry* lineOf(osg::Group& group, unsigned child)
{
    osg::Geode* geode = group.getChild(child)->asGeode();
    if (geode == nullptr || geode->getNumDrawables() != 1) return nullptr;
    return geode->getDrawable(0)->asGeometry();
}
}  // namespace

TEST(LineGeometryAddLine, AddsAnUnlitGeodeWithOneSegmentBlendedBetweenItsEnds)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    const osg::Vec4 blue(0.0f, 0.0f, 1.0f, 1.0f);
    const osg::Vec4 pale(0.7f, 0.7f, 1.0f, 1.0f);
    addLine(osg::Vec3d(1.0, -2.0, 3.5), osg::Vec3d(1.25, -2.0, 4.5), blue, pale, group.get());

    ASSERT_EQ(group->getNumChildren(), 1u);
    osg::Geode* geode = group->getChild(0)->asGeode();
    ASSERT_NE(geode, nullptr);
    ASSERT_NE(geode->getStateSet(), nullptr);
    EXPECT_EQ(geode->getStateSet()->getMode(GL_LIGHTING), osg::StateAttribute::OFF);

    osg::Geometry* line = lineOf(*group, 0);
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->getUseDisplayList());
    auto* vertices = dynamic_cast<osg::Vec3Array*>(line->getVertexArray());
    ASSERT_NE(vertices, nullptr);
    ASSERT_EQ(vertices->size(), 2u);
    // The end points are given in double and stored in float. Values such as 1.25 and 3.5 are
    // exact in both, so plain equality holds without a tolerance.
    EXPECT_EQ((*vertices)[0], osg::Vec3(1.0f, -2.0f, 3.5f));
    EXPECT_EQ((*vertices)[1], osg::Vec3(1.25f, -2.0f, 4.5f));

    ASSERT_EQ(line->getNumPrimitiveSets(), 1u);
    auto* indices = dynamic_cast<osg::DrawElementsUInt*>(line->getPrimitiveSet(0));
    ASSERT_NE(indices, nullptr);
    EXPECT_EQ(indices->getMode(), GLenum(GL_LINES));
    EXPECT_EQ(std::vector<GLuint>(indices->begin(), indices->end()), (std::vector<GLuint>{0, 1}));

    auto* colours = dynamic_cast<osg::Vec4Array*>(line->getColorArray());
    ASSERT_NE(colours, nullptr);
    EXPECT_EQ(colours->getBinding(), osg::Array::BIND_PER_VERTEX);
    ASSERT_EQ(colours->size(), 2u);
    EXPECT_EQ((*colours)[0], blue);
    EXPECT_EQ((*colours)[1], pale);
}

TEST(LineGeometryAddLine, AddsANewChildPerCallSharingNothing)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    const osg::Vec4 red(1.0f, 0.0f, 0.0f, 1.0f);
    const osg::Vec3d point(4.0, 5.0, 6.0);
    addLine(osg::Vec3d(), osg::Vec3d(1.0, 0.0, 0.0), red, red, group.get());
    addLine(point, point, red, red, group.get());  // zero length: drawn as one point

    ASSERT_EQ(group->getNumChildren(), 2u);
    EXPECT_NE(group->getChild(0), group->getChild(1));
    osg::Geometry* first = lineOf(*group, 0);
    osg::Geometry* second = lineOf(*group, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_NE(first->getVertexArray(), second->getVertexArray());
    EXPECT_NE(first->getColorArray(), second->getColorArray());
    auto* ends = dynamic_cast<osg::Vec3Array*>(second->getVertexArray());
    // A zero-length line still has two vertices, here both (4, 5, 6); the ends are not merged.
    EXPECT_EQ((*ends)[0], (*ends)[1]);
}
