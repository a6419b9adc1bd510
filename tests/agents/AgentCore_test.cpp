/*
 * Checks a body's class-wide parameters and how its placement reaches the scene. Without a scene,
 * the tests look at stored values and at what must not be posted; with a window-less viewer, they
 * write to a body, count what is pending, then run the queue by hand, so that the state before and
 * after a frame can both be seen. Class-wide parameters outlive a body and a test, so the
 * fixture's saving and restoring of them keeps the tests independent.
 */
#include "agents/AgentCore.h"

#include <thread>

#include <gtest/gtest.h>
#include <osg/ShapeDrawable>
#include <osg/observer_ptr>

#include "AgentTestWorld.h"
#include "QuatExpectations.h"

namespace {

// Interactive mode with a window-less viewer whose queue the test runs by hand.
class AgentCoreScene : public AgentTestWorld
{
protected:
    void SetUp() override
    {
        AgentTestWorld::SetUp();
        // Must follow the base set-up, which turns batch mode on and clears the viewer, and must
        // precede the first body, whose constructor already posts.
        batchMode = false;
        queue = new EventQueueViewer();
        viewer = queue.get();
        group = new osg::Group();
    }
    void TearDown() override
    {
        // The base deletes left-over agents while the viewer is still set, so whatever their
        // destructors post lands in this queue before it is run a last time.
        AgentTestWorld::TearDown();
        queue->updateTraversal();  // releases the removed transforms
        viewer = nullptr;
    }

    // Keeps the queue alive after the base tear-down has cleared the viewer.
    osg::ref_ptr<EventQueueViewer> queue;
    osg::ref_ptr<osg::Group> group;
};

}  // namespace

TEST_F(AgentTestWorld, ANewBodyStartsWithTheClassValuesOfItsConstruction)
{
    AgentCore first;
    EXPECT_EQ(first.mass, 1.0);
    EXPECT_EQ(first.energy, infinity);
    EXPECT_TRUE(quatNear(first.getAttitude(), osg::Quat(0, 0, 0, 1), 0.0));
    EXPECT_EQ(first.getScale(), osg::Vec3d(1, 1, 1));
    EXPECT_EQ(first.getPivotPoint(), osg::Vec3d(0, 0, 0));
    EXPECT_EQ(first.getPosition(), osg::Vec3d(0, 0, 0));
    EXPECT_EQ(first.radius, 0.866025403785);

    // Mass and energy are taken at construction: the older body keeps 1.0 and infinity, the next
    // one starts with 2.5 and 300.
    AgentCore::setClassInitialMass(2.5);
    AgentCore::setClassMaximumEnergy(300.0);
    AgentCore second;
    EXPECT_EQ(second.mass, 2.5);
    EXPECT_EQ(second.energy, 300.0);
    EXPECT_EQ(first.mass, 1.0);
    EXPECT_EQ(first.energy, infinity);
}

TEST_F(AgentTestWorld, VirtualParameterSettersChangeTheValueForEveryBody)
{
    AgentCore a, b;
    a.setMaximumSpeed(7.0);
    a.setMaximumForce(3.0);
    a.setEnergyFootprintRatio(0.25);
    a.setSelfMaintenanceCost(0.5);
    a.setMaximumEnergy(40.0);
    // Reads go through the other body, which was never written to, so a value stored per body
    // would show up here.
    const AgentCore& other = b;
    EXPECT_EQ(other.getMaximumSpeed(), 7.0);
    EXPECT_EQ(AgentCore::getClassMaximumSpeed(), 7.0);
    EXPECT_EQ(other.getMaximumSpeedSquared(), 49.0);
    EXPECT_EQ(other.getMaximumForce(), 3.0);
    EXPECT_EQ(AgentCore::getClassMaximumForce(), 3.0);
    EXPECT_EQ(other.getMaximumForceSquared(), 9.0);
    EXPECT_EQ(other.getEnergyFootprintRatio(), 0.25);
    EXPECT_EQ(AgentCore::getClassEnergyFootprintRatio(), 0.25);
    EXPECT_EQ(other.getSelfMaintenanceCost(), 0.5);
    EXPECT_EQ(AgentCore::getClassSelfMaintenanceCost(), 0.5);
    EXPECT_EQ(other.getMaximumEnergy(), 40.0);
    EXPECT_EQ(AgentCore::getClassMaximumEnergy(), 40.0);

    // The static setter has to renew the stored square too: 0.5 must give 0.25, not the 49 left by
    // the earlier setting of 7.
    AgentCore::setClassMaximumSpeed(0.5);
    EXPECT_EQ(a.getMaximumSpeedSquared(), 0.25);
}

TEST_F(AgentTestWorld, InBatchModeABodyHasNoSceneAndPostsNothing)
{
    osg::ref_ptr<EventQueueViewer> queue = new EventQueueViewer();
    viewer = queue.get();  // present, yet batch mode must not use it
    {
        // The inner block ends the body before the queue is counted, so its destructor is also
        // held to posting nothing.
        AgentCore body;
        EXPECT_EQ(body.transform, nullptr);
        body.setPosition(1, 2, 3);
        body.setAttitude(0, 0, 1, 0);
        body.setScale(2, 2, 2);
        body.setPivotPoint(0, 1, 0);
        EXPECT_EQ(body.getPosition(), osg::Vec3d(1, 2, 3));
        EXPECT_TRUE(quatNear(body.getAttitude(), osg::Quat(0, 0, 1, 0), 0.0));
        EXPECT_EQ(body.getScale(), osg::Vec3d(2, 2, 2));
        EXPECT_EQ(body.getPivotPoint(), osg::Vec3d(0, 1, 0));
        osg::ref_ptr<osg::Group> group = new osg::Group();
        body.addToScene(group.get(), false);
        EXPECT_EQ(group->getNumChildren(), 0u);
    }
    EXPECT_EQ(queue->pendingCount(), 0u);
    // Cleared before the local reference ends and lets the viewer go.
    viewer = nullptr;
}

TEST_F(AgentCoreScene, ManyPlacementWritesBetweenTwoFramesPostOneRefresh)
{
    AgentCore body;
    ASSERT_NE(body.transform, nullptr);
    EXPECT_EQ(queue->pendingCount(), 1u);  // the constructor's four mirrors
    body.setPosition(osg::Vec3d(1, 0, 0));
    body.setPosition(2, 0, 0);
    body.setAttitude(osg::Quat(0, 0, 1, 0));
    body.setScale(osg::Vec3d(2, 2, 2));
    body.setPivotPoint(0, 0, 1);
    EXPECT_EQ(queue->pendingCount(), 1u);
    // The flag is set while a refresh is queued, which is how five more writes leave the count at
    // 1.
    EXPECT_TRUE(body.transform->updatePosted);

    queue->updateTraversal();
    EXPECT_FALSE(body.transform->updatePosted);
    EXPECT_EQ(queue->pendingCount(), 0u);
    // Once the frame has cleared the flag a write must post again, or the drawn body would stay
    // where the first frame put it.
    body.setAttitude(0, 0, 0, 1);
    EXPECT_EQ(queue->pendingCount(), 1u);
}

TEST_F(AgentCoreScene, TheTransformMirrorsThePlacementWithoutDirtyingItsParents)
{
    AgentCore body;
    body.addToScene(group.get(), false);
    ASSERT_EQ(group->getNumChildren(), 1u);
    queue->updateTraversal();
    // Asking for the bound makes the group compute and cache it at the old place; the last
    // expectations compare against this copy.
    const osg::BoundingSphere before = group->getBound();

    const osg::Quat halfTurn(0, 0, 1, 0);
    body.setPosition(10, 20, 30);
    body.setAttitude(halfTurn);
    osg::Matrix matrix;
    // Read before the queue runs, so the matrix already follows the writes. The half turn about z
    // takes (0, 1, 0) to (0, -1, 0), and the offset (10, 20, 30) makes that (10, 19, 30).
    body.transform->computeLocalToWorldMatrix(matrix, nullptr);
    EXPECT_TRUE(vecNear(osg::Vec3d(0, 1, 0) * matrix, osg::Vec3d(10, 19, 30), 1e-12));

    queue->updateTraversal();
    EXPECT_TRUE(vecNear(body.transform->getBound().center(), osg::Vec3d(10, 20, 30), 1e-5));
    // The group's bound was never marked dirty: it still encloses the old place.
    EXPECT_EQ(group->getBound().center(), before.center());
    EXPECT_EQ(group->getBound().radius(), before.radius());
}

TEST_F(AgentCoreScene, ViewerSideReadsTakeThePlacementLockWithoutBlockingOnThemselves)
{
    AgentCore body;
    body.addToScene(group.get(), false);
    body.setPosition(5, 0, 0);
    // The lock is recursive: refresh holds it while the bound reads the matrices.
    OpenThreads::ScopedLock<OpenThreads::Mutex> held(body.transform->placementMutex);
    body.transform->refresh();
    osg::Matrix matrix;
    // The inverse is read under the same held lock; it takes the body's world position (5, 0, 0)
    // back to the local origin.
    EXPECT_TRUE(body.transform->computeWorldToLocalMatrix(matrix, nullptr));
    EXPECT_TRUE(vecNear(osg::Vec3d(5, 0, 0) * matrix, osg::Vec3d(0, 0, 0), 1e-12));
}

TEST_F(AgentCoreScene, AddToSceneAddsAtOnceOrInTheNextFrame)
{
    AgentCore now, later;
    now.addToScene(group.get(), false);
    EXPECT_EQ(group->getNumChildren(), 1u);
    // With true the addition is queued, so the group's child list changes in the viewer's update
    // and not under a running traversal.
    later.addToScene(group.get(), true);
    EXPECT_EQ(group->getNumChildren(), 1u);
    queue->updateTraversal();
    ASSERT_EQ(group->getNumChildren(), 2u);
    EXPECT_EQ(group->getChild(1), later.transform);
    EXPECT_EQ(later.transform->getChild(0), AgentCore::sharedBodyGeode.get());
}

TEST_F(AgentCoreScene, BodiesShareOneBoxGeode)
{
    AgentCore a, b;
    osg::Node* node = a.createNode();
    EXPECT_EQ(node, b.createNode());
    osg::Geode* geode = node->asGeode();
    ASSERT_NE(geode, nullptr);
    ASSERT_EQ(geode->getNumDrawables(), 1u);
    const osg::ShapeDrawable* drawable = dynamic_cast<const osg::ShapeDrawable*>(geode->getDrawable(0));
    ASSERT_NE(drawable, nullptr);
    EXPECT_EQ(drawable->getColor(), osg::Vec4(1, 1, 1, 1));
    const osg::Box* box = dynamic_cast<const osg::Box*>(drawable->getShape());
    ASSERT_NE(box, nullptr);
    // Half lengths: the box measures 1 x 2 x 0.5, longest along y, the way an unturned body faces.
    EXPECT_EQ(box->getHalfLengths(), osg::Vec3(0.5f, 1.0f, 0.25f));
    EXPECT_EQ(box->getCenter(), osg::Vec3(0, 0, 0));
}

TEST_F(AgentCoreScene, ABodyDestroyedRightAfterItsLastMoveIsRefreshedThenRemoved)
{
    // An observer does not keep the node alive, so valid() tells whether the last counted
    // reference has gone.
    osg::observer_ptr<osg::Node> watched;
    {
        AgentCore body;
        body.addToScene(group.get(), false);
        // Empties the queue of the constructor's refresh and gives the group its child, so that
        // the later count of 2 comes from the last move and the destruction alone.
        queue->updateTraversal();
        body.setPosition(3, 0, 0);  // posts a refresh
        watched = body.transform;
    }
    EXPECT_EQ(queue->pendingCount(), 2u);  // the refresh, then the removal
    EXPECT_TRUE(watched.valid());
    // The entries run in posting order: the refresh still finds a live transform, then the removal
    // drops it.
    queue->updateTraversal();
    EXPECT_EQ(group->getNumChildren(), 0u);
    EXPECT_FALSE(watched.valid());
}

TEST_F(AgentCoreScene, ABodyThatNeverJoinedTheSceneReleasesItsTransform)
{
    // No group holds this transform, so after the body's end the queued refresh is what keeps it.
    osg::observer_ptr<osg::Node> watched;
    {
        AgentCore body;
        watched = body.transform;
    }
    EXPECT_TRUE(watched.valid());  // its refresh is still queued
    queue->updateTraversal();
    EXPECT_FALSE(watched.valid());
}

TEST_F(AgentCoreScene, PlacementWritesRaceFreeWithAViewerThreadDrawing)
{
    AgentCore body;
    body.addToScene(group.get(), false);
    std::atomic<bool> done{false};
    // Plays the viewer: it runs the queue and reads matrix and bound while the main thread keeps
    // writing.
    std::thread frames([&] {
        osg::Matrix matrix;
        while (!done.load()) {
            queue->updateTraversal();
            body.transform->computeLocalToWorldMatrix(matrix, nullptr);
            body.transform->getBound();
        }
    });
    for (int i = 0; i < 20000; ++i) {
        body.setPosition(i * 0.001, 0, 0);
        body.setAttitude(axisAngle(i * 0.001, osg::Vec3d(0, 0, 1)));
    }
    done = true;
    frames.join();
    // The thread has been joined, so this runs the queue alone and handles a refresh posted after
    // its last pass.
    queue->updateTraversal();
    osg::Matrix matrix;
    body.transform->computeLocalToWorldMatrix(matrix, nullptr);
    // The last write had i = 19999, hence x = 19.999; the local origin is unaffected by the
    // rotation.
    EXPECT_TRUE(vecNear(osg::Vec3d(0, 0, 0) * matrix, osg::Vec3d(19.999, 0, 0), 1e-9));
}
