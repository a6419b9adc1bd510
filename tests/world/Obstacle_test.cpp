/*
 * Checks obstacles from construction to their place in the scene graph: radius, grid search,
 * translation, node building and the ways of joining a group. Nothing is rendered; the tests
 * inspect the OSG graph directly. An obstacle's node hangs under its transform, and the transform
 * under the group, either within the call or once the viewer's queue has run. The tests set viewer
 * and batchMode where they need them, and the fixture resets viewer afterwards.
 */
#include "world/Obstacle.h"

#include <gtest/gtest.h>

#include <cmath>

#include <osg/AlphaFunc>
#include <osg/Billboard>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/StateSet>
#include <osg/Texture2D>

#include "LocalizedTestWorld.h"
#include "shell/EventQueueViewer.h"
#include "shell/Settings.h"
#include "world/BillboardObstacle.h"
#include "world/TranslateTransform.h"

namespace {

class ObstacleTest : public LocalizedTestWorld
{
protected:
    void TearDown() override
    {
        // The deferred test points viewer at a queue held by a local ref_ptr, and that reference
        // ends with the test body, before TearDown runs. Resetting viewer first keeps the queue
        // out of the base teardown and the next test.
        viewer = nullptr;
        LocalizedTestWorld::TearDown();
    }
};

// Runs the queue without a window or a frame.
class QueueOnlyViewer : public EventQueueViewer
{
public:
    using EventQueueViewer::runPending;
};

TEST_F(ObstacleTest, RadiusIsOneForSpheresAndReachesTheTopCornersOfBillboards)
{
    // The radius is the distance from the middle of the bottom edge to a top corner, sqrt((width /
    // 2)^2 + height^2). So 4 x 3 gives sqrt(4 + 9) = sqrt(13), and a zero width or height leaves
    // just the other term.
    struct Case
    {
        double width, height, radius;
    } cases[] = {{4.0, 3.0, std::sqrt(13.0)}, {2.0, 0.0, 1.0}, {0.0, 5.0, 5.0}};
    Obstacle sphere(1.0, 2.0, 3.0);
    EXPECT_EQ(sphere.radius, 1.0);
    for (const Case& c : cases) {
        BillboardObstacle billboard(osg::Vec3d(1.0, 2.0, 3.0), nullptr, c.width, c.height);
        EXPECT_DOUBLE_EQ(billboard.radius, c.radius) << c.width << " x " << c.height;
    }
}

TEST_F(ObstacleTest, IsFoundByGridSearchesRightAfterConstruction)
{
    // The index is created before the obstacles, and no later call registers them: construction
    // alone has to enter them in the grid.
    createExperimentIndex();
    Localized::setClassNeighbourhoodMethod(1);
    Obstacle* sphere = new Obstacle(osg::Vec3d(10.0, 10.0, 5.0));
    BillboardObstacle* tree = new BillboardObstacle(12.0, 10.0, 5.0, nullptr, 4.0, 6.0);
    Obstacle* far = new Obstacle(100.0, 10.0, 5.0);
    ASSERT_NE(sphere->gridEntry, nullptr);
    EXPECT_EQ(sphere->getPosition(), osg::Vec3d(10.0, 10.0, 5.0));

    // Neighbours are keyed by squared distance: the tree is 2 away in x, so its key is 4. The
    // searching sphere is not in its own list, and the third obstacle, 90 and 88 away from the
    // others, is out of reach.
    sphere->perceive(30.0);
    ASSERT_EQ(sphere->neighbours->size(), 1u);
    EXPECT_EQ(sphere->neighbours->begin()->second, tree);
    EXPECT_DOUBLE_EQ(sphere->neighbours->begin()->first, 4.0);
    far->perceive(30.0);
    EXPECT_TRUE(far->neighbours->empty());
}

TEST_F(ObstacleTest, TransformIsAnExactTranslationToThePosition)
{
    Obstacle sphere(osg::Vec3d(3.0, -4.0, 2.5));
    ASSERT_TRUE(sphere.transform.valid());
    EXPECT_EQ(sphere.transform->getMatrix(), osg::Matrix::translate(3.0, -4.0, 2.5));
    EXPECT_EQ(sphere.transform->getInverseMatrix(), osg::Matrix::translate(-3.0, 4.0, -2.5));

    // These values have no exact binary form, so a constructor that rounded them to float on the
    // way could give a different matrix. The comparison is exact for that reason.
    osg::ref_ptr<TranslateTransform> fromValues = new TranslateTransform(0.1, 0.2, 0.3);
    osg::ref_ptr<TranslateTransform> fromVector = new TranslateTransform(osg::Vec3d(0.1, 0.2, 0.3));
    EXPECT_EQ(fromValues->getMatrix(), fromVector->getMatrix());
    EXPECT_EQ(fromValues->getInverseMatrix(), fromVector->getInverseMatrix());
}

TEST_F(ObstacleTest, SpheresShareOneGeodeAndBillboardsBuildTheirOwnNodes)
{
    Obstacle first(0.0, 0.0, 0.0);
    Obstacle second(5.0, 0.0, 0.0);
    osg::ref_ptr<osg::Node> a = first.createNode();
    osg::ref_ptr<osg::Node> b = second.createNode();
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.get(), Obstacle::sharedSphereGeode.get());

    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D;
    BillboardObstacle tree(0.0, 0.0, 0.0, texture.get(), 4.0, 6.0);
    // Both nodes are held while they are compared. If the first were freed before the second was
    // built, the second could land on the same address and the check would fail by chance.
    osg::ref_ptr<osg::Node> c = tree.createNode();
    osg::ref_ptr<osg::Node> d = tree.createNode();
    EXPECT_NE(c.get(), d.get());
    EXPECT_NE(dynamic_cast<osg::Billboard*>(c.get()), nullptr);
}

TEST_F(ObstacleTest, BillboardStandsOnItsPositionAndCutsTransparentTexels)
{
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D;
    BillboardObstacle bush(0.0, 0.0, 0.0, texture.get(), 4.0, 3.0);
    osg::ref_ptr<osg::Node> node = bush.createNode();
    osg::Billboard* billboard = dynamic_cast<osg::Billboard*>(node.get());
    ASSERT_NE(billboard, nullptr);
    ASSERT_EQ(billboard->getNumDrawables(), 1u);
    osg::Geometry* geometry = billboard->getDrawable(0)->asGeometry();
    ASSERT_NE(geometry, nullptr);

    const osg::Vec3Array* vertices = dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray());
    ASSERT_NE(vertices, nullptr);
    ASSERT_EQ(vertices->size(), 4u);
    // Vertices 0 and 2 are opposite corners: x runs from -width / 2 to width / 2 and z from 0 to
    // height, so the position is the middle of the bottom edge and not the centre.
    EXPECT_EQ((*vertices)[0], osg::Vec3(-2.0f, 0.0f, 0.0f));
    EXPECT_EQ((*vertices)[2], osg::Vec3(2.0f, 0.0f, 3.0f));

    const osg::StateSet* state = geometry->getStateSet();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->getTextureAttribute(0, osg::StateAttribute::TEXTURE), texture.get());
    // With GEQUAL and 0.05 a fragment is kept when its alpha is at least 0.05. Discarded fragments
    // write no depth, so the empty parts of the picture cannot hide what is drawn behind them
    // later.
    const osg::AlphaFunc* alpha =
        dynamic_cast<const osg::AlphaFunc*>(state->getAttribute(osg::StateAttribute::ALPHAFUNC));
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->getFunction(), osg::AlphaFunc::GEQUAL);
    EXPECT_FLOAT_EQ(alpha->getReferenceValue(), 0.05f);
    EXPECT_EQ(state->getMode(GL_LIGHTING), osg::StateAttribute::OFF);
    // Blending mixes with what is already in the frame, so the billboard also needs the
    // transparent bin, which OSG draws after the opaque one and sorts from back to front.
    EXPECT_EQ(state->getMode(GL_BLEND), osg::StateAttribute::ON);
    EXPECT_EQ(state->getRenderingHint(), osg::StateSet::TRANSPARENT_BIN);
}

TEST_F(ObstacleTest, BillboardsOfOneTextureShareTheirDrawingState)
{
    osg::ref_ptr<osg::Texture2D> treeTexture = new osg::Texture2D;
    osg::ref_ptr<osg::Texture2D> bushTexture = new osg::Texture2D;
    // The two trees differ in size and the bush in texture, which shows that the texture alone
    // decides the sharing. Size belongs to the vertices and must stay out of the shared state.
    BillboardObstacle tree(0.0, 0.0, 0.0, treeTexture.get(), 3.0, 5.0);
    BillboardObstacle otherTree(5.0, 0.0, 0.0, treeTexture.get(), 2.0, 4.0);
    BillboardObstacle bush(9.0, 0.0, 0.0, bushTexture.get(), 2.0, 2.0);
    auto stateOf = [](BillboardObstacle& obstacle) {
        osg::ref_ptr<osg::Node> node = obstacle.createNode();
        return static_cast<osg::Billboard*>(node.get())->getDrawable(0)->getStateSet();
    };
    const osg::StateSet* treeState = stateOf(tree);
    EXPECT_EQ(stateOf(otherTree), treeState);
    EXPECT_EQ(stateOf(tree), treeState);
    const osg::StateSet* bushState = stateOf(bush);
    EXPECT_NE(bushState, treeState);
    EXPECT_EQ(bushState->getTextureAttribute(0, osg::StateAttribute::TEXTURE), bushTexture.get());
}

TEST_F(ObstacleTest, AddToSceneAtOnceHangsTheNodeUnderTheTransformUnderTheGroup)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    Obstacle sphere(1.0, 1.0, 1.0);
    sphere.addToScene(group.get(), false);
    ASSERT_EQ(group->getNumChildren(), 1u);
    EXPECT_EQ(group->getChild(0), sphere.transform.get());
    ASSERT_EQ(sphere.transform->getNumChildren(), 1u);
    EXPECT_EQ(sphere.transform->getChild(0), Obstacle::sharedSphereGeode.get());
}

TEST_F(ObstacleTest, DeferredAddToSceneWaitsForTheViewerQueue)
{
    osg::ref_ptr<QueueOnlyViewer> queue = new QueueOnlyViewer;
    // Deferred work goes into the viewer's queue, so viewer has to be set before addToScene is
    // called.
    viewer = queue.get();
    osg::ref_ptr<osg::Group> group = new osg::Group;
    Obstacle sphere(1.0, 1.0, 1.0);
    sphere.addToScene(group.get(), true);
    EXPECT_EQ(sphere.transform->getNumChildren(), 1u);  // the node joins its transform now
    EXPECT_EQ(group->getNumChildren(), 0u);
    EXPECT_EQ(queue->pendingCount(), 1u);

    queue->runPending();
    ASSERT_EQ(group->getNumChildren(), 1u);
    EXPECT_EQ(group->getChild(0), sphere.transform.get());
}

TEST_F(ObstacleTest, InBatchModeAnObstacleHasItsTransformButNoSceneNode)
{
    // The mode is set before construction, so the constructor and addToScene both run under it.
    // Neither the group nor the transform gets a child, and the null texture is enough here.
    batchMode = true;
    osg::ref_ptr<osg::Group> group = new osg::Group;
    BillboardObstacle tree(0.0, 0.0, 0.0, nullptr, 2.0, 4.0);
    EXPECT_TRUE(tree.transform.valid());
    tree.addToScene(group.get(), false);
    EXPECT_EQ(group->getNumChildren(), 0u);
    EXPECT_EQ(tree.transform->getNumChildren(), 0u);
}

}  // namespace
