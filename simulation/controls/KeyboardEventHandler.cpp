/*
 * Turns key presses in the viewer window into direct calls on the simulator, the scene graph and
 * the program's global settings. A key-down reaches handle, whose switch picks one command;
 * commands that need no scene group are free functions, while those that change the scene work on
 * the content and tile groups given at construction. Hardly any on/off state is kept apart: a
 * command reads it back from the simulator, a pointer or a child count, so the next press sees
 * what is really there. addKeyboardHandler needs the viewer to exist already.
 */
#include "controls/KeyboardEventHandler.h"

#include <sstream>
#include <string>

#include <osg/ApplicationUsage>
#include <osg/Group>

#include "agents/PopulationGraph.h"
#include "agents/TerrainAgent.h"
#include "scheduler/Simulator.h"
#include "shell/EventQueueViewer.h"
#include "shell/Messages.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "shell/TimeDisplay.h"
#include "shell/ViewerWindow.h"
#include "world/DrawableSporeCloud.h"
#include "world/Terrain.h"
#include "world/TranslateTransform.h"
#include "shell/WholeText.h"

namespace {

const int messageCorner = 2;
const double gravityStep = 0.1;
const double performanceTimerPeriod = 5.0;  // simulated time units between reports

void showMessage(const std::string& text) { printMessage(text, messageCorner, echoMessages); }

void startOrStopSimulation()
{
    // The stop does not wait: it posts a halt request and returns, so the window stays responsive
    // while the item being dispatched finishes. Waiting would block this thread on the run lock
    // until the loop ended.
    if (!simulator) return;
    if (simulator->isRunning())
        simulator->stop(false);
    else
        simulator->start(true);
}

// The only writer of the gravity, which every physics step reads: one whole store.
void changeGravity(double change)
{
    double changed = gravity + change;
    // Clamped in the local, so a physics step never reads a negative gravity. The clamp loses the
    // remainder: from 0.05, one step down gives 0 and one step up then gives 0.1.
    if (changed < 0.0) changed = 0.0;
    gravity = changed;
    std::ostringstream text;
    text << "gravity is now " << gravity;
    showMessage(wholeText(text));
}

void togglePerformanceTimer()
{
    if (!simulator) return;
    if (performanceTimerDispatcher) {
        simulator->cancel(performanceTimerDispatcher);
        showMessage("Performance timer stopped");
        // The pointer doubles as the on/off state. Cancel deletes an item waiting in the ring at
        // once, and the loop deletes one in dispatch when its call returns, so the old handle must
        // not be used again.
        performanceTimerDispatcher = nullptr;
        return;
    }
    showMessage("Initializing performance timer");
    // Set before the post: the item reads it after the simulator has taken it from the ring.
    performanceTimerRestart = true;
    // The first report is due at the current simulated time, so on a stopped simulation it waits
    // in the ring until the loop runs. The returned item is kept as the handle for the later
    // cancel.
    performanceTimerDispatcher =
        simulator->postNow(new Simulator::StaticCyclicDispatcher(showTimeAdvance, performanceTimerPeriod));
}

void showRandomSeed()
{
    std::ostringstream text;
    text << "Random seed: " << randomSeed;
    showMessage(wholeText(text));
}

void toggleSporeCloud()
{
    if (sporeCloud) sporeCloud->hidden = !sporeCloud->hidden;
}

// Ring offsets of the copies, in the order they are added.
const int firstRing[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
// The cells with |dx| or |dy| equal to 2, and none of the first ring's: 1 + 8 + 16 = 25 children
// fill the 5 x 5 block.
const int secondRing[16][2] = {{-2, -2}, {-2, -1}, {-2, 0},  {-2, 1}, {-2, 2}, {2, -2}, {2, -1}, {2, 0},
                               {2, 1},   {2, 2},   {-1, -2}, {0, -2}, {1, -2}, {-1, 2}, {0, 2},  {1, 2}};

}  // namespace

namespace Utility {

KeyboardEventHandler::KeyboardEventHandler(osg::Group* content, osg::Group* tiles)
    : contentGroup(content), tileGroup(tiles)
{}

bool KeyboardEventHandler::handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter&)
{
    if (event.getEventType() != osgGA::GUIEventAdapter::KEYDOWN) return false;
    switch (event.getKey()) {
        case osgGA::GUIEventAdapter::KEY_Space:
            startOrStopSimulation();
            return true;
        case 'C':
        case 'c':
            cycleTiling();
            return true;
        case 'G':
            // G and g are the one pair whose case matters, so Caps Lock reverses their direction.
            changeGravity(-gravityStep);
            return true;
        case 'g':
            changeGravity(gravityStep);
            return true;
        case 'M':
        case 'm':
            togglePerformanceTimer();
            return true;
        case 'N':
        case 'n':
            toggleNormals();
            return true;
        case 'P':
        case 'p':
            togglePopulationGraph();
            return true;
        case 'R':
        case 'r':
            showRandomSeed();
            return true;
        case 'S':
        case 's':
            toggleSporeCloud();
            return true;
        case 'T':
        case 't':
            toggleTimeDisplay();
            return true;
        case 'V':
        case 'v':
            resetCamera();
            return true;
        case osgGA::GUIEventAdapter::KEY_BackSpace:
            showMessage("");
            return true;
        default:
            return false;
    }
}

void KeyboardEventHandler::getUsage(osg::ApplicationUsage& usage) const
{
    // These conditions mirror the guards inside the commands and are tested when the help is asked
    // for, so they describe the objects present at that moment.
    if (simulator) {
        usage.addKeyboardMouseBinding("Space", "Start or stop the simulation");
        usage.addKeyboardMouseBinding("M, m", "Switch the performance meter on or off");
        usage.addKeyboardMouseBinding("T, t", "Switch the simulated-time display on or off");
    }
    if (tileGroup) usage.addKeyboardMouseBinding("C, c", "Show copies of the world around it: none, 8, 24");
    usage.addKeyboardMouseBinding("G", "Lower the gravity by 0.1, not below 0");
    usage.addKeyboardMouseBinding("g", "Raise the gravity by 0.1");
    if (contentGroup && dynamic_cast<Terrain*>(TerrainAgent::terrain))
        usage.addKeyboardMouseBinding("N, n", "Show or hide the terrain's normals");
    if (populationGraphPoints > 0) usage.addKeyboardMouseBinding("P, p", "Show or hide the population graph");
    usage.addKeyboardMouseBinding("R, r", "Show the random seed");
    if (sporeCloud) usage.addKeyboardMouseBinding("S, s", "Show or hide the spore cloud");
    if (trackball) usage.addKeyboardMouseBinding("V, v", "Put the camera back to its home view");
    usage.addKeyboardMouseBinding("BackSpace", "Clear the message line");
}

void KeyboardEventHandler::addTile(int dx, int dy)
{
    // With a period of 100 in x, dx = -2 shifts the copy by -200.
    TranslateTransform* tile = new TranslateTransform(dx * worldPeriodX, dy * worldPeriodY, 0.0);
    tile->addChild(contentGroup);
    tileGroup->addChild(tile);
}

// The tiling's state is the tile group's child count: 1 (off), 9 (level 1), 25 (level 2).
void KeyboardEventHandler::cycleTiling()
{
    if (!tileGroup) return;
    const unsigned int children = tileGroup->getNumChildren();
    if (children > 9) {
        // Child 0, the world itself, stays; with 25 children this removes the 24 from index 1 on.
        tileGroup->removeChildren(1, children - 1);
        showMessage("Cyclic terrain visualization off");
    } else if (children <= 1) {
        for (const auto& offset : firstRing) addTile(offset[0], offset[1]);
        showMessage("Cyclic terrain visualization: level 1");
    } else {
        // Added to the first ring, which is still in place: 9 + 16 = 25.
        for (const auto& offset : secondRing) addTile(offset[0], offset[1]);
        showMessage("Cyclic terrain visualization: level 2");
    }
}

void KeyboardEventHandler::toggleNormals()
{
    // The flat default terrain has no mesh to show normals of.
    Terrain* terrain = dynamic_cast<Terrain*>(TerrainAgent::terrain);
    if (!terrain || !contentGroup) return;
    if (!normalsGroup) {
        normalsGroup = terrain->buildNormalLines(nullptr);
        // Every tile holds this same content group, so the lines appear in all copies too.
        contentGroup->addChild(normalsGroup);
        showMessage("Floor normals on");
    } else {
        contentGroup->removeChild(normalsGroup);  // releases the lines
        // Null marks the lines as off and drops a pointer that no longer keeps anything alive; the
        // next press builds new lines from the terrain installed by then.
        normalsGroup = nullptr;
        showMessage("Floor normals off");
    }
}

}  // namespace Utility

void addKeyboardHandler(osg::Group* content, osg::Group* tiles)
{
    if (batchMode || !viewer) return;
    // The viewer's list holds a counted reference, which owns the handler from here on. Being
    // first, it sees a key before the handlers behind it.
    viewer->getEventHandlers().push_front(new Utility::KeyboardEventHandler(content, tiles));
    // The world and its copies are the 3-D view; the overlays lie beside the tiling group.
    osg::Group* view = tiles ? tiles : content;
    if (view) setViewStateSet(view->getOrCreateStateSet());
}
