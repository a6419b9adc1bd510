// Keyboard window test program, run under Xvfb by keyboard_gui_test.sh, which presses
// the keys and looks at the screen.
//
// The world is one green square of 8 x 8 units in a world of period 10, seen from
// straight above, so the copies of the tiling stand apart. A simulated census of two
// species runs on the simulation thread and feeds the population graph. After each
// change of what the window shows, once two more frames have been drawn, the program
// prints a line
//   STATE tiles=<children of the tiling group> graph=<0|1> running=<0|1> clock=<0|1>
//         help=<0|1> corner2=<text of corner 2>
// so that the script knows when to take its screenshot, and when the help comes on
// screen the lines it shows, each as "HELP <text>". READY comes first, once frames are on
// screen. Exit status 0 when the run ended cleanly.

#include <cstdio>
#include <string>
#include <vector>

#include <OpenThreads/ScopedLock>
#include <osg/Geode>
#include <osg/Geometry>
#include <osgGA/TrackballManipulator>
#include <osgText/Text>
#include <osgViewer/ViewerEventHandlers>

#include "agents/PopulationFiles.h"
#include "agents/PopulationGraph.h"
#include "agents/PopulationListeners.h"
#include "scheduler/OpenThreadSimulator.h"
#include "shell/EventFusionnedText.h"
#include "shell/EventQueueViewer.h"
#include "controls/KeyboardEventHandler.h"
#include "shell/Messages.h"
#include "shell/RunModes.h"
#include "shell/Settings.h"
#include "shell/TimeDisplay.h"
#include "shell/ViewerWindow.h"

namespace {

const double period = 10.0;

osg::Geode* greenSquare(double half)
{
    osg::Geometry* quad = new osg::Geometry;
    osg::Vec3Array* corners = new osg::Vec3Array;
    corners->push_back(osg::Vec3(-half, -half, 0.0f));
    corners->push_back(osg::Vec3(half, -half, 0.0f));
    corners->push_back(osg::Vec3(half, half, 0.0f));
    corners->push_back(osg::Vec3(-half, half, 0.0f));
    quad->setVertexArray(corners);
    osg::Vec4Array* colour = new osg::Vec4Array;
    colour->push_back(osg::Vec4(0.0f, 1.0f, 0.0f, 1.0f));
    quad->setColorArray(colour, osg::Array::BIND_OVERALL);
    quad->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    osg::Geode* geode = new osg::Geode;
    geode->addDrawable(quad);
    geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    return geode;
}

// Simulation thread: a birth or death every 0.05 time units, told to the listeners as the
// species agent does. Species 1 (blue) grows, species 2 (red) swings up and down.
void censusStep()
{
    static int step = 0;
    ++step;
    const int species = 1 + step % 2;
    const int delta = species == 1 || (step / 40) % 2 == 0 ? +1 : -1;
    speciesPopulation[species] += delta;
    notifyPopulationListeners(delta, species);
}

std::string cornerText(int corner)
{
    Utility::EventFusionnedText* text = getCornerText(corner);
    return text ? text->getText().createUTF8EncodedString() : std::string();
}

// The texts the help draws now, in drawing order; none while it is hidden.
class ShownTexts : public osg::NodeVisitor
{
public:
    ShownTexts() : osg::NodeVisitor(TRAVERSE_ACTIVE_CHILDREN) {}
    void apply(osg::Drawable& drawable) override
    {
        if (osgText::Text* text = dynamic_cast<osgText::Text*>(&drawable))
            lines.push_back(text->getText().createUTF8EncodedString());
    }
    std::vector<std::string> lines;
};

std::vector<std::string> helpLines()
{
    ShownTexts shown;
    for (osgGA::EventHandler* handler : viewer->getEventHandlers()) {
        osgViewer::HelpHandler* help = dynamic_cast<osgViewer::HelpHandler*>(handler);
        if (help && help->getCamera()) help->getCamera()->accept(shown);
    }
    return shown.lines;
}

class StateReporter : public osg::Camera::DrawCallback
{
public:
    StateReporter(osg::Group* tiles) : tiles(tiles) {}

    void operator()(osg::RenderInfo&) const override
    {
        ++frames;
        if (frames == 3) {
            std::printf("READY\n");
            std::fflush(stdout);
        }
        bool graphShown;
        {
            OpenThreads::ScopedLock<OpenThreads::Mutex> lock(populationGraphMutex);
            graphShown = populationGraphProjection != nullptr;
        }
        const std::string state =
            "STATE tiles=" + std::to_string(tiles->getNumChildren()) +
            " graph=" + std::to_string(graphShown) + " running=" + std::to_string(simulator->isRunning()) +
            " clock=" + std::to_string(cornerText(3).rfind("Time: ", 0) == 0) +
            " help=" + std::to_string(!helpLines().empty()) + " corner2=" + cornerText(2);
        if (state != current) {
            current = state;
            changedAt = frames;
        }
        // Printed once it has been on screen for two frames.
        if (frames >= 3 && frames == changedAt + 2) {
            for (const std::string& line : helpLines()) std::printf("HELP %s\n", line.c_str());
            std::printf("%s\n", current.c_str());
            std::fflush(stdout);
        }
    }

    osg::Group* tiles;
    mutable int frames = 0;
    mutable int changedAt = 0;
    mutable std::string current;
};

}  // namespace

int main(int argc, char** argv)
{
    const char* title = argc > 1 ? argv[1] : "Keyboard Test";
    worldPeriodX = period;
    worldPeriodY = period;

    createViewer(title);
    if (!viewer) return 1;

    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::Group* tiling = new osg::Group;
    osg::Group* world = new osg::Group;
    world->addChild(greenSquare(0.4 * period));
    tiling->addChild(world);
    root->addChild(tiling);
    addKeyboardHandler(world, tiling);
    viewer->setSceneData(root.get());

    // Straight down from 120 units: 9.33 pixels per unit with the 30 degree field of view.
    trackball->setAutoComputeHomePosition(false);
    trackball->setHomePosition(osg::Vec3d(0.0, 0.0, 120.0), osg::Vec3d(0.0, 0.0, 0.0),
                               osg::Vec3d(0.0, 1.0, 0.0));
    resetCamera();

    OpenThreadSimulator scheduler;
    simulator = &scheduler;
    scheduler.setTimeRatio(5.0);
    speciesPopulation[1] = 10;
    speciesPopulation[2] = 40;
    setUpPopulationGraph(720, 2);
    Simulator::GenericDispatcher* census = new Simulator::StaticCyclicDispatcher(censusStep, 0.05);
    scheduler.postAt(0.05, census);

    viewer->getCamera()->setFinalDrawCallback(new StateReporter(tiling));

    runMainLoop();

    // The run cleared the ring without deleting what it held.
    delete census;
    delete timeDisplayDispatcher;
    delete performanceTimerDispatcher;
    std::printf("STOPPED\n");
    return scheduler.isRunning() ? 1 : 0;
}
