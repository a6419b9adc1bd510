#include "world/LineBatch.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include <osg/FrameStamp>
#include <osg/Group>
#include <osgUtil/RenderStage>
#include <osgUtil/SceneView>

#include "world/LineGeometry.h"
#include "world/TranslateTransform.h"

namespace {

// What one cull sends to the draw: per model-view (one per copy of the lines), the lines'
// ends and colours in drawing order.
struct Drawn
{
    std::vector<osg::Vec3> ends;
    std::vector<osg::Vec4> colours;
    bool operator==(const Drawn& other) const { return ends == other.ends && colours == other.colours; }
};
typedef std::map<osg::Matrix, Drawn> DrawnByCopy;

void collect(const osgUtil::RenderBin& bin, DrawnByCopy& drawn)
{
    for (const osgUtil::StateGraph* graph : bin.getStateGraphList())
        for (const auto& leaf : graph->_leaves) {
            const osg::Geometry* geometry = leaf->getDrawable()->asGeometry();
            const auto& vertices = static_cast<const osg::Vec3Array&>(*geometry->getVertexArray());
            const auto& colours = static_cast<const osg::Vec4Array&>(*geometry->getColorArray());
            Drawn& copy = drawn[*leaf->_modelview];
            const auto& indices = static_cast<const osg::DrawElementsUInt&>(*geometry->getPrimitiveSet(0));
            for (GLuint index : indices) {
                copy.ends.push_back(vertices[index]);
                copy.colours.push_back(colours[index]);
            }
        }
    for (const auto& child : bin.getRenderBinList()) collect(*child.second, drawn);
}

// Culls the scene from the eye, as the window's camera would (800 x 600, 30 degrees).
DrawnByCopy cull(osg::Node* scene, const osg::Vec3d& eye, const osg::Vec3d& centre)
{
    osg::ref_ptr<osgUtil::SceneView> view = new osgUtil::SceneView;
    view->setDefaults();
    view->setViewport(0, 0, 800, 600);
    view->setProjectionMatrixAsPerspective(30.0, 800.0 / 600.0, 1.0, 10000.0);
    view->setViewMatrixAsLookAt(eye, centre, osg::Vec3d(0.0, 0.0, 1.0));
    view->setSceneData(scene);
    static unsigned int frame = 0;  // each cull a frame of its own, as in the window
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    stamp->setFrameNumber(++frame);
    view->setFrameStamp(stamp.get());
    view->cull();
    DrawnByCopy drawn;
    collect(*view->getRenderStage(), drawn);
    return drawn;
}

// A field of short lines over a square, with two copies of it side by side.
osg::ref_ptr<osg::Group> lineField(int perSide, double spacing)
{
    osg::ref_ptr<osg::Group> lines = new osg::Group;
    for (int i = 0; i < perSide; ++i)
        for (int j = 0; j < perSide; ++j) {
            const osg::Vec3d base(i * spacing, j * spacing, 0.1 * ((i * 7 + j * 3) % 5));
            addLine(base, base + osg::Vec3d(0.1, 0.0, 1.0), osg::Vec4(0, 0, 1, 1),
                    osg::Vec4(0.7f, 0.7f, 1.0f, 1.0f) * (0.5f + 0.01f * i), lines.get());
        }
    return lines;
}

osg::ref_ptr<osg::Group> twoCopies(osg::Group* lines, double offset)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(lines);
    osg::ref_ptr<TranslateTransform> copy = new TranslateTransform(offset, 0.0, 0.0);
    copy->addChild(lines);
    root->addChild(copy.get());
    return root;
}

}  // namespace

TEST(LineBatch, DrawsLineForLineWhatTheTraversalOfTheGeodesDraws)
{
    // From low over one corner of the field: lines near the eye, lines off the view's
    // sides, lines too far to cover two pixels, and a second copy further off.
    struct Case
    {
        const char* view;
        osg::Vec3d eye, centre;
    } cases[] = {
        {"low over a corner", {-20.0, -20.0, 6.0}, {100.0, 60.0, 0.0}},
        {"from above", {100.0, 60.0, 150.0}, {100.0, 100.0, 0.0}},
        {"from far off, the farther lines below two pixels", {-300.0, -300.0, 80.0}, {120.0, 120.0, 0.0}},
        {"along the field, its sides out of view", {120.0, -30.0, 5.0}, {120.0, 300.0, 0.0}},
    };
    osg::ref_ptr<osg::Group> lines = lineField(60, 4.0);
    osg::ref_ptr<osg::Group> scene = twoCopies(lines.get(), 240.0);
    for (const Case& c : cases) {
        lines->setCullCallback(nullptr);
        const DrawnByCopy expected = cull(scene.get(), c.eye, c.centre);
        lines->setCullCallback(new LineBatch);
        const DrawnByCopy batched = cull(scene.get(), c.eye, c.centre);
        const DrawnByCopy again = cull(scene.get(), c.eye, c.centre);  // visits kept from the last frame

        EXPECT_FALSE(expected.empty()) << c.view;
        EXPECT_TRUE(batched == expected) << c.view;
        EXPECT_TRUE(again == expected) << c.view;
    }
}

TEST(LineBatch, ReadsTheLinesAnewWhenTheGroupChangesAndTraversesWhatIsNotALine)
{
    osg::ref_ptr<osg::Group> lines = lineField(3, 1.0);
    LineBatch* batch = new LineBatch;
    lines->setCullCallback(batch);
    const osg::Vec3d eye(1.0, -30.0, 10.0), centre(1.0, 1.0, 0.0);
    EXPECT_EQ(cull(lines.get(), eye, centre).begin()->second.ends.size(), 18u);
    EXPECT_EQ(batch->getNumLines(), 9u);

    addLine(osg::Vec3d(0.5, 0.5, 0.0), osg::Vec3d(0.5, 0.5, 2.0), osg::Vec4(1, 0, 0, 1),
            osg::Vec4(1, 0, 0, 1), lines.get());
    // A line with a state of its own is not one of the batch: it is drawn by itself.
    addLine(osg::Vec3d(1.5, 0.5, 0.0), osg::Vec3d(1.5, 0.5, 2.0), osg::Vec4(0, 1, 0, 1),
            osg::Vec4(0, 1, 0, 1), lines.get());
    lines->getChild(lines->getNumChildren() - 1)->setStateSet(new osg::StateSet);
    const DrawnByCopy drawn = cull(lines.get(), eye, centre);
    EXPECT_EQ(batch->getNumLines(), 10u);
    std::size_t ends = 0;
    for (const auto& copy : drawn) ends += copy.second.ends.size();
    EXPECT_EQ(ends, 22u);
}
