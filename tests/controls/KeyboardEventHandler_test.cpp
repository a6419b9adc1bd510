/*
 * Feeds synthetic key events to a keyboard handler and reads the results from standard output, the
 * scene graph and the program-wide values. The fixture puts a world group under a tiling group,
 * and the tests push keys through send or messageAfter into the handler's handle. What a key can
 * act on is decided by program-wide pointers (simulator, TerrainAgent::terrain, sporeCloud,
 * viewer, trackball), so a test sets the ones it needs before pressing. The last tests check where
 * the handler goes in a viewer's list and how its help entries depend on those same pointers.
 */
#include "controls/KeyboardEventHandler.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <osg/ApplicationUsage>
#include <osg/Group>
#include <osgGA/TrackballManipulator>

#include "agents/PopulationGraph.h"
#include "agents/PopulationListeners.h"
#include "agents/TerrainAgent.h"
#include "scheduler/Simulator.h"
#include "shell/EventQueueViewer.h"
#include "shell/Messages.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "shell/TimeDisplay.h"
#include "shell/ViewerWindow.h"
#include "support/PopulationGraphState.h"
#include "support/ProgramWideValues.h"
#include "world/DrawableSporeCloud.h"
#include "world/Terrain.h"
#include "world/TranslateTransform.h"

namespace {

using osgGA::GUIEventAdapter;

// A handler for a world group under a tiling group, driven by synthetic events. There
// is no viewer unless a test makes one, so no corner text either: every message goes to
// standard output, where the tests read it (the window test checks that they reach
// corner 2). Program-wide values are put back.
class KeyboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come before viewer is cleared: the value to be put back afterwards is the one from
        // before the test.
        programWide.take();
        viewer = nullptr;
        actions = new EventQueueViewer;
        world = new osg::Group;
        tiles = new osg::Group;
        // The world is child 0 of the tiling group; the copies come after it, which the index
        // arithmetic of the C test relies on.
        tiles->addChild(world.get());
        handler = new Utility::KeyboardEventHandler(world.get(), tiles.get());
    }
    void TearDown() override
    {
        // Switching the clock off writes an empty line when there is no corner text (see the T
        // test), so that output is captured and dropped.
        testing::internal::CaptureStdout();
        if (timeDisplayDispatcher) toggleTimeDisplay();
        testing::internal::GetCapturedStdout();
        if (performanceTimerDispatcher) simulator->cancel(performanceTimerDispatcher);
        performanceTimerDispatcher = nullptr;
        // The meter's first run sets this to false; it is set to true again so that the next test
        // does not start from what this one left.
        performanceTimerRestart = true;
        // The V test leaves this on a manipulator of its own, which does not outlive that test.
        trackball = nullptr;
        clearPopulationGraph();
        // Comes last, so that saved values changed by the steps above are put back too.
        programWide.restore();
    }

    // Returns what handle returns: whether the handler claimed the event. The key is set whatever
    // the type, so a release or a mouse press can carry a command's key as well.
    bool send(int key, GUIEventAdapter::EventType type = GUIEventAdapter::KEYDOWN)
    {
        osg::ref_ptr<GUIEventAdapter> event = new GUIEventAdapter;
        event->setEventType(type);
        event->setKey(key);
        return handler->handle(*event, *actions);
    }

    // Sends the key and returns the messages it wrote.
    std::string messageAfter(int key)
    {
        // Google Test allows one capture of standard output at a time, so this must not be called
        // while a test holds a capture of its own.
        testing::internal::CaptureStdout();
        // An EXPECT, because ASSERT needs a function returning void and would leave the capture
        // open.
        EXPECT_TRUE(send(key)) << "key " << key;
        return testing::internal::GetCapturedStdout();
    }

    // Gives the translation of the copy at this child index, and checks on the way that the copy
    // holds the shared world group itself, not a clone.
    osg::Vec3d tileOffset(unsigned int child)
    {
        TranslateTransform* tile = dynamic_cast<TranslateTransform*>(tiles->getChild(child));
        // Child 0, the plain world group, ends here too. The value matches no offset a test
        // expects, so a wrong node type shows up as a failed comparison.
        if (!tile) return osg::Vec3d(-1e9, -1e9, -1e9);
        EXPECT_EQ(tile->getNumChildren(), 1u);
        EXPECT_EQ(tile->getChild(0), world.get());
        return tile->getMatrix().getTrans();
    }

    osg::ref_ptr<EventQueueViewer> actions;  // the action adapter handed to handle
    osg::ref_ptr<osg::Group> world;
    osg::ref_ptr<osg::Group> tiles;
    osg::ref_ptr<Utility::KeyboardEventHandler> handler;
    ProgramWideValues programWide;
};

TEST_F(KeyboardTest, OnlyKeyPressesOfTheCommandsAreHandled)
{
    // The order matters for the last check of the test: C and then c are two steps of the same
    // cycle, and a third would remove the copies again.
    const int commands[] = {' ', 'C', 'c', 'G', 'g', 'M', 'm', 'N', 'n', 'P',
                            'p', 'R', 'r', 'S', 's', 'T', 't', 'V', 'v', GUIEventAdapter::KEY_BackSpace};
    // Without a simulator, spore cloud, terrain mesh, set-up graph or trackball the
    // commands that need one find nothing to do, and still report the key as handled.
    testing::internal::CaptureStdout();
    for (int key : commands) EXPECT_TRUE(send(key)) << "key " << key;
    testing::internal::GetCapturedStdout();
    // G and g above have already moved the gravity, so it gets a known value here; finding it
    // unchanged at the end shows that the refused events did nothing.
    gravity = 0.5;
    const int others[] = {'a',
                          'x',
                          'H',
                          'q',
                          '1',
                          GUIEventAdapter::KEY_Escape,
                          GUIEventAdapter::KEY_Delete,
                          GUIEventAdapter::KEY_Return};
    for (int key : others) EXPECT_FALSE(send(key)) << "key " << key;
    // Not key presses: a release of g, a mouse press.
    EXPECT_FALSE(send('g', GUIEventAdapter::KEYUP));
    // A mouse press that carries the key g: the handler has to look at the event type, not at the
    // key alone.
    EXPECT_FALSE(send('g', GUIEventAdapter::PUSH));
    EXPECT_FALSE(send('C', GUIEventAdapter::KEYUP));
    EXPECT_EQ(gravity, 0.5);
    EXPECT_EQ(tiles->getNumChildren(), 25u);  // the C and c presses above: two levels
}

TEST_F(KeyboardTest, BigGLowersAndSmallGRaisesTheGravityNeverBelowZero)
{
    struct Case
    {
        double before;
        int key;
        double after;
        const char* message;
    };
    // Both ends of the range: 0.05 - 0.1 would be -0.05 and is held at 0. The last case is written
    // as 0.2 + 0.1 because that sum is not exactly the double 0.3, though the message rounds it to
    // 0.3.
    const Case cases[] = {
        {0.05, 'G', 0.0, "gravity is now 0\n"},        {0.0, 'G', 0.0, "gravity is now 0\n"},
        {1.0, 'G', 0.9, "gravity is now 0.9\n"},       {0.0, 'g', 0.1, "gravity is now 0.1\n"},
        {0.2, 'g', 0.2 + 0.1, "gravity is now 0.3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " " << static_cast<char>(c.key));
        gravity = c.before;
        EXPECT_EQ(messageAfter(c.key), c.message);
        // An exact comparison, so the expected values must come from the same arithmetic as the
        // handler's.
        EXPECT_EQ(gravity, c.after);
    }
}

TEST_F(KeyboardTest, CAddsTheFirstRingThenTheSecondThenRemovesAllCopies)
{
    // Two different periods, so that swapped axes would show: cell (1, 0) lies at (100, 0, 0) and
    // cell (0, 1) at (0, 40, 0).
    worldPeriodX = 100.0;
    worldPeriodY = 40.0;
    EXPECT_EQ(messageAfter('C'), "Cyclic terrain visualization: level 1\n");
    ASSERT_EQ(tiles->getNumChildren(), 9u);
    // Cell steps in the order in which the copies are added; the test fixes that order as well as
    // the set of cells.
    const int first[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
    for (unsigned int i = 0; i < 8; ++i)
        EXPECT_EQ(tileOffset(i + 1), osg::Vec3d(first[i][0] * 100.0, first[i][1] * 40.0, 0.0)) << i;

    // The small letter carries on the cycle the capital began. The second ring adds 16 to the 9
    // children already there, which makes 25.
    EXPECT_EQ(messageAfter('c'), "Cyclic terrain visualization: level 2\n");
    ASSERT_EQ(tiles->getNumChildren(), 25u);
    // The cells with a step of 2 on at least one axis: five at x = -2, five at x = 2 and three
    // each at y = -2 and y = 2.
    const int second[16][2] = {{-2, -2}, {-2, -1}, {-2, 0},  {-2, 1}, {-2, 2}, {2, -2}, {2, -1}, {2, 0},
                               {2, 1},   {2, 2},   {-1, -2}, {0, -2}, {1, -2}, {-1, 2}, {0, 2},  {1, 2}};
    // Children 0 to 8 are the world and the first ring, so the second ring starts at 9. For
    // example i = 5 is cell (2, -2), child 14, at (200, -80, 0).
    for (unsigned int i = 0; i < 16; ++i)
        EXPECT_EQ(tileOffset(i + 9), osg::Vec3d(second[i][0] * 100.0, second[i][1] * 40.0, 0.0)) << i;

    EXPECT_EQ(messageAfter('C'), "Cyclic terrain visualization off\n");
    ASSERT_EQ(tiles->getNumChildren(), 1u);
    EXPECT_EQ(tiles->getChild(0), world.get());
    EXPECT_EQ(world->getNumParents(), 1u);  // the copies let go of the world

    // And round again.
    EXPECT_EQ(messageAfter('C'), "Cyclic terrain visualization: level 1\n");
    EXPECT_EQ(tiles->getNumChildren(), 9u);
}

TEST_F(KeyboardTest, CWithoutATileGroupDoesNothing)
{
    // Takes the place of the fixture's handler. The key still counts as handled, which
    // messageAfter checks; there is just no message.
    handler = new Utility::KeyboardEventHandler(world.get(), nullptr);
    EXPECT_EQ(messageAfter('C'), "");
}

TEST_F(KeyboardTest, NShowsAndHidesTheNormalLinesOfATerrainMesh)
{
    // The flat default terrain: nothing.
    EXPECT_EQ(messageAfter('N'), "");
    // A null normalsGroup means that no lines are shown; the tests read it as the on/off state.
    EXPECT_EQ(handler->normalsGroup, nullptr);
    EXPECT_EQ(world->getNumChildren(), 0u);

    osg::ref_ptr<Terrain> terrain = new Terrain(40.0, 10.0, 2, 0.5, 1.0);
    // The same handler now finds a mesh: the terrain is looked up when the key is pressed, not
    // when the handler is made.
    TerrainAgent::terrain = terrain.get();
    EXPECT_EQ(messageAfter('n'), "Floor normals on\n");
    ASSERT_NE(handler->normalsGroup, nullptr);
    ASSERT_EQ(world->getNumChildren(), 1u);
    EXPECT_EQ(world->getChild(0), handler->normalsGroup);
    EXPECT_EQ(handler->normalsGroup->getNumChildren(), 25u);  // one line per vertex of 5 x 5

    EXPECT_EQ(messageAfter('N'), "Floor normals off\n");
    EXPECT_EQ(handler->normalsGroup, nullptr);
    EXPECT_EQ(world->getNumChildren(), 0u);

    EXPECT_EQ(messageAfter('N'), "Floor normals on\n");  // built anew
    EXPECT_EQ(world->getNumChildren(), 1u);
}

TEST_F(KeyboardTest, MStartsThePerformanceMeterAndASecondMStopsIt)
{
    EXPECT_EQ(messageAfter('M'), "");  // no simulator
    EXPECT_EQ(performanceTimerDispatcher, nullptr);

    std::unique_ptr<Simulator> scheduler(new Simulator);
    simulator = scheduler.get();
    // Set to false first, so that finding it true after the press shows that the command asked for
    // a fresh start.
    performanceTimerRestart = false;
    EXPECT_EQ(messageAfter('M'), "Initializing performance timer\n");
    EXPECT_TRUE(performanceTimerRestart);
    ASSERT_NE(performanceTimerDispatcher, nullptr);
    // One posted item: the meter's dispatcher, waiting for its first run.
    EXPECT_EQ(scheduler->pendingCount(), 1u);
    scheduler->runUntil(0.0);  // the first run, at once, records the start
    EXPECT_FALSE(performanceTimerRestart);
    testing::internal::CaptureStdout();
    scheduler->runUntil(5.0);
    // A search from position 0 compares the beginning alone; the rest of the report holds measured
    // real time, which differs from run to run.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Time advance: real:", 0), 0u);

    EXPECT_EQ(messageAfter('m'), "Performance timer stopped\n");
    EXPECT_EQ(performanceTimerDispatcher, nullptr);
    testing::internal::CaptureStdout();
    // Runs far past the 5 time units within which the meter reported before, so a dispatcher still
    // in the queue would have written something.
    scheduler->runUntil(30.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no report after the stop
}

TEST_F(KeyboardTest, TSwitchesTheTimeDisplay)
{
    std::unique_ptr<Simulator> scheduler(new Simulator);
    simulator = scheduler.get();
    EXPECT_EQ(messageAfter('T'), "");
    ASSERT_NE(timeDisplayDispatcher, nullptr);
    testing::internal::CaptureStdout();
    scheduler->runUntil(1.0);
    // The whole output is compared, so a line at time 0 would fail the test as well.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Time: 1\n");
    EXPECT_EQ(messageAfter('t'), "\n");  // the clock's text emptied
    EXPECT_EQ(timeDisplayDispatcher, nullptr);
}

TEST_F(KeyboardTest, SpaceStartsTheSimulationThreadAndStopsIt)
{
    // Made through the registry, unlike the plain Simulator of the other tests: the run has to go
    // on in its own thread while the test watches it.
    std::unique_ptr<Simulator> scheduler(Simulator::create());
    ASSERT_NE(scheduler, nullptr);
    simulator = scheduler.get();
    // The thread starts and stops some time after the key press, so the state is polled each
    // millisecond for at most 10 seconds. The result is read afresh at the end, so a timeout
    // returns false unless the state has just been reached.
    const auto waitFor = [&](bool running) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (scheduler->isRunning() != running && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return scheduler->isRunning() == running;
    };
    EXPECT_EQ(messageAfter(' '), "");
    EXPECT_TRUE(waitFor(true));
    EXPECT_TRUE(send(' '));
    EXPECT_TRUE(waitFor(false));
    EXPECT_TRUE(send(' '));  // and again
    EXPECT_TRUE(waitFor(true));
    // The last press left the simulation running; it has to stop before the unique_ptr deletes the
    // scheduler it runs on.
    scheduler->stop(true);
}

TEST_F(KeyboardTest, RShowsTheRandomSeedAndBackSpaceClearsTheLine)
{
    // Assigned directly, without seeding the generator: the command just prints this value. The
    // second seed checks that a negative one keeps its sign.
    randomSeed = 1718030459;
    EXPECT_EQ(messageAfter('r'), "Random seed: 1718030459\n");
    randomSeed = -7;
    EXPECT_EQ(messageAfter('R'), "Random seed: -7\n");
    EXPECT_EQ(messageAfter(GUIEventAdapter::KEY_BackSpace), "\n");  // the empty line
}

TEST_F(KeyboardTest, SHidesAndShowsTheSporeCloud)
{
    osg::ref_ptr<Terrain> terrain = new Terrain(40.0, 10.0, 2, 0.5, 1.0);
    osg::ref_ptr<DrawableSporeCloud> cloud = new DrawableSporeCloud(terrain.get(), 4, 4, 2, 1.0, 0.001);
    sporeCloud = cloud.get();
    EXPECT_EQ(messageAfter('S'), "");
    EXPECT_TRUE(cloud->hidden);
    EXPECT_TRUE(send('s'));
    EXPECT_FALSE(cloud->hidden);
}

TEST_F(KeyboardTest, VPutsTheCameraBackToItsHomeView)
{
    osg::ref_ptr<osgGA::TrackballManipulator> manipulator = new osgGA::TrackballManipulator;
    // With automatic computing off, home goes to the position set next instead of one worked out
    // from a scene's bounds.
    manipulator->setAutoComputeHomePosition(false);
    manipulator->setHomePosition(osg::Vec3d(0.0, -50.0, 20.0), osg::Vec3d(), osg::Vec3d(0.0, 0.0, 1.0));
    manipulator->home(0.0);
    const osg::Matrixd home = manipulator->getMatrix();
    // Moves the camera away, along its own axes because the translation stands on the left;
    // without this the check below would hold even if V did nothing.
    manipulator->setByMatrix(osg::Matrixd::translate(30.0, 0.0, 5.0) * home);
    trackball = manipulator.get();
    EXPECT_TRUE(send('v'));
    EXPECT_EQ(manipulator->getMatrix(), home);
}

TEST_F(KeyboardTest, PShowsAndHidesThePopulationGraph)
{
    std::unique_ptr<Simulator> scheduler(new Simulator);
    simulator = scheduler.get();
    // The command needs a graph that has been set up; without one the key is claimed but nothing
    // is shown.
    setUpPopulationGraph(8, 2);
    osg::ref_ptr<EventQueueViewer> window = new EventQueueViewer;
    osg::ref_ptr<osg::Group> root = new osg::Group;
    window->setSceneData(root.get());
    viewer = window.get();

    EXPECT_TRUE(send('P'));
    // The scene is looked at after an update traversal, both for showing and for hiding, as the
    // key press alone need not have changed it yet.
    window->updateTraversal();
    ASSERT_NE(populationGraphProjection, nullptr);
    EXPECT_TRUE(root->containsNode(populationGraphProjection));
    EXPECT_TRUE(send('p'));
    window->updateTraversal();
    EXPECT_EQ(populationGraphProjection, nullptr);
    EXPECT_EQ(root->getNumChildren(), 0u);
}

TEST_F(KeyboardTest, AddKeyboardHandlerGoesAheadOfTheViewersHandlers)
{
    osg::ref_ptr<EventQueueViewer> window = new EventQueueViewer;
    window->addEventHandler(new osgGA::GUIEventHandler);
    viewer = nullptr;
    addKeyboardHandler(world.get(), tiles.get());
    // Now there is a viewer, so batch mode alone has to keep the handler out. The single check
    // after both calls covers the case without a viewer too.
    viewer = window.get();
    batchMode = true;
    addKeyboardHandler(world.get(), tiles.get());
    batchMode = false;
    EXPECT_EQ(window->getEventHandlers().size(), 1u);

    addKeyboardHandler(world.get(), tiles.get());
    ASSERT_EQ(window->getEventHandlers().size(), 2u);
    // At the front of the list the handler sees a key before the others, so it can claim Space
    // ahead of them.
    auto* added = dynamic_cast<Utility::KeyboardEventHandler*>(window->getEventHandlers().front().get());
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->contentGroup, world.get());
    EXPECT_EQ(added->tileGroup, tiles.get());
    EXPECT_EQ(added->normalsGroup, nullptr);
}

// The help: the window's own handlers and the commands, as the viewer gathers them for
// the help screen (key -> what it does).
std::map<std::string, std::string> windowHelp(osg::Group* world, osg::Group* tiles)
{
    osg::ref_ptr<EventQueueViewer> window = new EventQueueViewer;
    addStandardHandlers(*window);
    // addKeyboardHandler adds to the program-wide viewer, so this must be set before the call.
    viewer = window.get();
    addKeyboardHandler(world, tiles);
    osg::ref_ptr<osg::ApplicationUsage> usage = new osg::ApplicationUsage;
    window->getUsage(*usage);
    // The window is released on return, so the program-wide pointers are cleared first. The usage
    // map is returned by value and stays valid.
    viewer = nullptr;
    trackball = nullptr;
    return usage->getKeyboardMouseBindings();
}

TEST_F(KeyboardTest, TheHelpListsEachKeyWithWhatItDoesInTheWindow)
{
    // From here to the graph's set-up, each object brings in commands that are left out of the
    // help without it: the scheduler Space, M and T, the terrain N, the cloud S and the graph P.
    std::unique_ptr<Simulator> scheduler(new Simulator);
    simulator = scheduler.get();
    osg::ref_ptr<Terrain> terrain = new Terrain(40.0, 10.0, 2, 0.5, 1.0);
    TerrainAgent::terrain = terrain.get();
    osg::ref_ptr<DrawableSporeCloud> cloud = new DrawableSporeCloud(terrain.get(), 4, 4, 2, 1.0, 0.001);
    sporeCloud = cloud.get();
    setUpPopulationGraph(8, 2);

    const std::map<std::string, std::string> help = windowHelp(world.get(), tiles.get());
    const std::map<std::string, std::string> expected = {
        {"Space", "Start or stop the simulation"},
        {"C, c", "Show copies of the world around it: none, 8, 24"},
        {"G", "Lower the gravity by 0.1, not below 0"},
        {"g", "Raise the gravity by 0.1"},
        {"M, m", "Switch the performance meter on or off"},
        {"N, n", "Show or hide the terrain's normals"},
        {"P, p", "Show or hide the population graph"},
        {"R, r", "Show the random seed"},
        {"S, s", "Show or hide the spore cloud"},
        {"T, t", "Switch the simulated-time display on or off"},
        {"V, v", "Put the camera back to its home view"},
        {"BackSpace", "Clear the message line"},
        {"Escape", "End the run and close the window"},
        {"h", "Onscreen help."},
        {"i", "On screen stats."},
        {"f", "Full screen, and back to the window's own place and size"},
        {">", "Next larger window size (not in full screen)"},
        {"x", "Toggle texturing"},
        {"Left drag", "Turn the view about its centre"},
    };
    for (const auto& [key, explanation] : expected) {
        const auto it = help.find(key);
        // An ASSERT, since the iterator is dereferenced on the next line.
        ASSERT_NE(it, help.end()) << key;
        EXPECT_EQ(it->second, explanation) << key;
    }
    // Space never reaches the trackball here (the commands take it first): only V
    // returns to the home view.
    for (const auto& [key, explanation] : help) {
        // Goes through the whole help, not just the expected entries, so a binding from another
        // handler that mentions the home view is caught too.
        if (explanation.find("home") != std::string::npos) {
            EXPECT_EQ(key, "V, v") << explanation;
        }
    }
}

TEST_F(KeyboardTest, TheHelpLeavesOutTheCommandsThatFindNothingToActOn)
{
    // No simulator, flat terrain, no spore cloud, no population graph, no tile group.
    const std::map<std::string, std::string> help = windowHelp(world.get(), nullptr);
    // These strings are the help's own labels, both letters in one entry, and must match them
    // exactly: a misspelt one would count 0 and pass unnoticed.
    for (const char* key : {"Space", "M, m", "T, t", "C, c", "N, n", "P, p", "S, s"})
        EXPECT_EQ(help.count(key), 0u) << key;
    // These need none of the objects named above, so they stay listed.
    for (const char* key : {"G", "g", "R, r", "V, v", "BackSpace"}) EXPECT_EQ(help.count(key), 1u) << key;
}

}  // namespace
