/*
 * Drives printMessage() and getCornerText() without a window and checks where a message ends up:
 * on a corner text in the scene or on standard output. On the screen path a message queues work in
 * the viewer, pendingCount() tells how much is waiting, and updateTraversal() plays the part of
 * the frame that applies it. The CornerTexts cases share one viewer and the bands built so far, so
 * they count the root's children from a value taken at their start. The BatchMessages cases switch
 * on batchMode, where messages are printed and nothing is queued.
 */
#include "shell/Messages.h"

#include <string>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/Projection>

#include "scheduler/Simulator.h"
#include "shell/EventFusionnedText.h"
#include "shell/EventQueueViewer.h"
#include "shell/Settings.h"
#include "support/ProgramWideValues.h"

namespace {

std::string shown(Utility::EventFusionnedText* text) { return text->getText().createUTF8EncodedString(); }

// The geode of the band that a projection of the scene root holds.
osg::Geode* bandOf(osg::Node* child)
{
    // Each cast gives null for a node of another type, so a wrongly built branch comes back as
    // null and fails the caller's assertion instead of crashing.
    osg::Projection* projection = dynamic_cast<osg::Projection*>(child);
    if (!projection || projection->getNumChildren() != 1) return nullptr;
    osg::MatrixTransform* placement = dynamic_cast<osg::MatrixTransform*>(projection->getChild(0));
    // An absolute reference frame ignores the transforms above it, which keeps the band fixed on
    // the window whatever the camera does.
    if (!placement || placement->getReferenceFrame() != osg::Transform::ABSOLUTE_RF) return nullptr;
    return dynamic_cast<osg::Geode*>(placement->getChild(0));
}

// Corner texts are built once per process, so every test here shares one windowless
// viewer whose scene root is a group; each test owns the corners it uses.
class CornerTexts : public ::testing::Test
{
protected:
    static EventQueueViewer* sharedViewer()
    {
        // Built on the first call and held until the process ends, so bands added by one test are
        // still under the same root in the next.
        static osg::ref_ptr<EventQueueViewer> shared = [] {
            osg::ref_ptr<EventQueueViewer> made = new EventQueueViewer;
            made->setSceneData(new osg::Group);
            return made;
        }();
        return shared.get();
    }
    osg::Group* root() { return sharedViewer()->getSceneData()->asGroup(); }
    void frame() { sharedViewer()->updateTraversal(); }

    void SetUp() override
    {
        viewer = sharedViewer();
        // The exact pendingCount() checks hold only if the queue is empty when a test begins.
        frame();  // nothing left over from another test
    }
    // Clears only the program-wide pointer; the static reference in sharedViewer() keeps the
    // viewer alive.
    void TearDown() override { viewer = nullptr; }
};

// Needs a process in which the top band is not built yet: it expects no text for corner 0 at
// first, and one more child of the root after the frame.
TEST_F(CornerTexts, TwoMessagesBeforeAFramePostOneUpdateAndTheFrameShowsTheSecond)
{
    // While the scene root is not a group the top band cannot be placed: nothing is built.
    osg::ref_ptr<EventQueueViewer> withoutGroup = new EventQueueViewer;
    // asGroup() gives null for a plain node. The message is then printed although echo is false,
    // so it is not lost.
    withoutGroup->setSceneData(new osg::Node);
    viewer = withoutGroup.get();
    testing::internal::CaptureStdout();
    printMessage("no band yet", 0, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no band yet\n");
    EXPECT_EQ(getCornerText(0), nullptr);
    EXPECT_EQ(withoutGroup->pendingCount(), 0u);
    // The failed attempt must leave nothing behind: the same corner has to be built normally once
    // the root is a group.
    viewer = sharedViewer();

    const unsigned int childrenBefore = root()->getNumChildren();
    testing::internal::CaptureStdout();
    printMessage("first", 0, false);
    printMessage("second", 0, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The band's addition and one text update: the second message found it waiting.
    EXPECT_EQ(sharedViewer()->pendingCount(), 2u);

    Utility::EventFusionnedText* text = getCornerText(0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(getCornerText(0), text);
    EXPECT_EQ(shown(text), "");
    EXPECT_EQ(root()->getNumChildren(), childrenBefore);  // the scene changes only in a frame

    frame();
    EXPECT_EQ(shown(text), "second");
    // The cleared flag lets the next message post an update again. If it stayed set, "third" below
    // would be taken as already waiting and would not be shown.
    EXPECT_FALSE(text->updatePosted);
    ASSERT_EQ(root()->getNumChildren(), childrenBefore + 1);
    osg::Geode* band = bandOf(root()->getChild(childrenBefore));
    ASSERT_NE(band, nullptr);
    EXPECT_TRUE(band->containsDrawable(text));

    printMessage("third", 0, false);
    // One this time, not two: the band is already in the scene, so only the text update waits.
    EXPECT_EQ(sharedViewer()->pendingCount(), 1u);
    frame();
    EXPECT_EQ(shown(text), "third");
}

TEST_F(CornerTexts, TopBandAndTextsSitWhereTheWindowExpectsThem)
{
    printMessage("left", 0, false);
    printMessage("right", 1, false);
    frame();
    Utility::EventFusionnedText* left = getCornerText(0);
    Utility::EventFusionnedText* right = getCornerText(1);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(shown(right), "right");

    // The texts are inset from the window's edges: 0.8 from the left, 800 - 799.2 = 0.8 from the
    // right, and 600 - 594 = 6 from the top.
    EXPECT_EQ(left->getPosition(), osg::Vec3(0.8f, 594.0f, 0.0f));
    EXPECT_EQ(left->getAlignment(), osgText::TextBase::LEFT_TOP);
    EXPECT_EQ(right->getPosition(), osg::Vec3(799.2f, 594.0f, 0.0f));
    EXPECT_EQ(right->getAlignment(), osgText::TextBase::RIGHT_TOP);
    EXPECT_FLOAT_EQ(left->getCharacterHeight(), 24.0f);
    EXPECT_FLOAT_EQ(left->getCharacterAspectRatio(), 1.0f);
    ASSERT_NE(left->getFont(), nullptr);
    EXPECT_NE(left->getFont()->getFileName().find("FreeSans.ttf"), std::string::npos);

    // Both texts share the one top band: a quad 30 pixels high at the top of 800 x 600.
    ASSERT_EQ(left->getNumParents(), 1u);
    osg::Geode* band = left->getParent(0)->asGeode();
    ASSERT_NE(band, nullptr);
    EXPECT_TRUE(band->containsDrawable(right));
    // The background quad has to be the band's first drawable, ahead of the texts.
    osg::Geometry* quad = band->getDrawable(0)->asGeometry();
    ASSERT_NE(quad, nullptr);
    const osg::Vec3Array* corners = dynamic_cast<const osg::Vec3Array*>(quad->getVertexArray());
    ASSERT_NE(corners, nullptr);
    ASSERT_EQ(corners->size(), 4u);
    // The corners run top left, bottom left, bottom right, top right. Their depth of -0.1 puts the
    // quad behind the texts, which lie at 0.
    EXPECT_EQ((*corners)[0], osg::Vec3(0.0f, 600.0f, -0.1f));
    EXPECT_EQ((*corners)[1], osg::Vec3(0.0f, 570.0f, -0.1f));
    EXPECT_EQ((*corners)[2], osg::Vec3(800.0f, 570.0f, -0.1f));
    EXPECT_EQ((*corners)[3], osg::Vec3(800.0f, 600.0f, -0.1f));
    EXPECT_EQ(band->getStateSet()->getMode(GL_LIGHTING), osg::StateAttribute::OFF);
    EXPECT_EQ(band->getStateSet()->getMode(GL_DEPTH_TEST), osg::StateAttribute::OFF);
    // With the depth test off, drawing order decides what covers what. Bin 11 is drawn after OSG's
    // transparent bin, 10, so the band lands on top of the scene.
    EXPECT_EQ(band->getStateSet()->getBinNumber(), 11);
    EXPECT_EQ(quad->getStateSet()->getMode(GL_BLEND), osg::StateAttribute::ON);
}

TEST_F(CornerTexts, TheSecondCornerOfABandJoinsTheExistingBand)
{
    // The count may already include the top band; only the bottom band must still be unbuilt here.
    const unsigned int childrenBefore = root()->getNumChildren();
    printMessage("seed", 2, false);
    frame();
    ASSERT_EQ(root()->getNumChildren(), childrenBefore + 1);
    osg::Geode* bottom = bandOf(root()->getChild(childrenBefore));
    ASSERT_NE(bottom, nullptr);
    osg::Geometry* quad = bottom->getDrawable(0)->asGeometry();
    const osg::Vec3Array* corners = dynamic_cast<const osg::Vec3Array*>(quad->getVertexArray());
    // Two opposite corners are enough to fix the rectangle: x from 0 to 800, y from 0 to 30.
    EXPECT_EQ((*corners)[0], osg::Vec3(0.0f, 30.0f, -0.1f));
    EXPECT_EQ((*corners)[2], osg::Vec3(800.0f, 0.0f, -0.1f));

    printMessage("clock", 3, false);
    Utility::EventFusionnedText* clock = getCornerText(3);
    ASSERT_NE(clock, nullptr);
    // Adding a text to a band already on screen is itself a scene change: it waits for
    // the frame like the text update.
    EXPECT_EQ(sharedViewer()->pendingCount(), 2u);
    EXPECT_FALSE(bottom->containsDrawable(clock));
    frame();
    // An unchanged count shows that corner 3 reused the band of corner 2 rather than adding a
    // second one.
    EXPECT_EQ(root()->getNumChildren(), childrenBefore + 1);
    EXPECT_TRUE(bottom->containsDrawable(clock));
    EXPECT_EQ(shown(clock), "clock");
    EXPECT_EQ(clock->getPosition(), osg::Vec3(799.2f, 3.0f, 0.0f));
    EXPECT_EQ(clock->getAlignment(), osgText::TextBase::RIGHT_BOTTOM);
    EXPECT_EQ(getCornerText(2)->getAlignment(), osgText::TextBase::LEFT_BOTTOM);
}

TEST_F(CornerTexts, EchoAlsoWritesTheShownLineToStandardOutput)
{
    testing::internal::CaptureStdout();
    // The echo is written at once, not in the frame. "echoed" therefore reaches standard output
    // even though "quiet" replaces it before the corner ever shows it.
    printMessage("echoed", 1, true);
    printMessage("quiet", 1, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "echoed\n");
    frame();
    EXPECT_EQ(shown(getCornerText(1)), "quiet");
}

TEST_F(CornerTexts, ACornerOutsideZeroToThreeHasNoTextAndPrints)
{
    // The shared viewer has a usable root here, so the corner number alone sends these lines to
    // standard output, one from each side of the range.
    testing::internal::CaptureStdout();
    printMessage("nowhere", 4, false);
    printMessage("nowhere either", -1, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "nowhere\nnowhere either\n");
    EXPECT_EQ(getCornerText(4), nullptr);
}

// A simulator whose clock stands at a given time; it never runs.
class StoppedClock : public Simulator
{
public:
    explicit StoppedClock(double time) { now = time; }
};

class BatchMessages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the change to batchMode, so that restore() can bring back the earlier
        // value.
        programWide.take();
        batchMode = true;
    }
    void TearDown() override { programWide.restore(); }

    ProgramWideValues programWide;
};

TEST_F(BatchMessages, EveryMessageGoesToStandardOutput)
{
    osg::ref_ptr<EventQueueViewer> unused = new EventQueueViewer;
    // A group as root would allow a band to be placed, which leaves batchMode as the only reason
    // that none is.
    unused->setSceneData(new osg::Group);
    viewer = unused.get();  // even with a viewer about, batch mode builds nothing
    testing::internal::CaptureStdout();
    // Corners 0 and 2 ask for an echo, 1 and 3 do not. Each line still appears exactly once, so
    // echo neither doubles nor suppresses output in batch mode.
    for (int corner = 0; corner < 4; ++corner) {
        EXPECT_EQ(getCornerText(corner), nullptr);
        printMessage("corner " + std::to_string(corner), corner, corner % 2 == 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "corner 0\ncorner 1\ncorner 2\ncorner 3\n");
    EXPECT_EQ(unused->pendingCount(), 0u);
}

TEST_F(BatchMessages, TimeStampsStartWithTheSimulatedTime)
{
    struct Case
    {
        double time;
        const char* expected;
    };
    // Times carry six significant digits, as a stream prints by default: 1234567 becomes
    // 1.23457e+06 and a third becomes 0.333333.
    const Case cases[] = {
        {12.5, "t=12.5: births\n"},
        {0.0, "t=0: births\n"},
        {1234567.0, "t=1.23457e+06: births\n"},
        {1.0 / 3.0, "t=0.333333: births\n"},
    };
    timeStampMessages = true;
    for (const Case& c : cases) {
        StoppedClock clock(c.time);
        simulator = &clock;
        testing::internal::CaptureStdout();
        printMessage("births", 2, false);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
    // The last clock was destroyed with its loop iteration, so the pointer must be cleared before
    // another message reads the time. With no simulator the stamp falls back to 0.
    simulator = nullptr;
    testing::internal::CaptureStdout();
    printMessage("before the simulator", 0, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "t=0: before the simulator\n");
}

}  // namespace
