// Window test program, run under Xvfb by window_gui_test.sh: opens the program window
// with a message in corners 1 and 2, runs the interactive mode with a simulator whose
// heartbeat writes corner 3, prints "READY" once frames are on screen, and after the
// frame loop ends (Escape) checks that the simulation thread has been stopped. Before the
// frames it checks that the window's standard handlers leave the keys of the keyboard
// commands alone.
// Exit status 0 when every check held; each failed check prints a "FAIL" line.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <osg/Geode>
#include <osg/ShapeDrawable>
#include <osgGA/TrackballManipulator>
#include <osgViewer/GraphicsWindow>

#include "scheduler/OpenThreadSimulator.h"
#include "shell/EventQueueViewer.h"
#include "shell/Messages.h"
#include "shell/RunModes.h"
#include "shell/Settings.h"
#include "shell/ViewerWindow.h"

namespace {

int failures = 0;

void check(bool holds, const char* what)
{
    if (holds) return;
    ++failures;
    std::fprintf(stderr, "FAIL: %s\n", what);
}

std::atomic<int> beats{0};

// Simulation thread: also sends messages across to the viewer thread.
void heartbeat()
{
    const int beat = ++beats;
    if (beat % 10 == 1) printMessage("Heartbeat " + std::to_string(beat), 3, false);
}

// Announces readiness once a few frames have been drawn, so that one has been swapped
// onto the screen.
class ReadyAfterFrames : public osg::Camera::DrawCallback
{
public:
    void operator()(osg::RenderInfo&) const override
    {
        if (++frames == 3) {
            std::printf("READY\n");
            std::fflush(stdout);
        }
    }
    mutable int frames = 0;
};

// A key-down of key, as the window's event queue hands it to the handlers.
osg::ref_ptr<osgGA::GUIEventAdapter> keyDown(int key)
{
    osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
    event->setEventType(osgGA::GUIEventAdapter::KEYDOWN);
    event->setKey(key);
    return event;
}

// Whether any of the viewer's event handlers (all of them standard ones here: no keyboard
// handler has been added) acts on a key-down of key.
bool someHandlerTakes(int key)
{
    bool taken = false;
    for (osgGA::EventHandler* handler : viewer->getEventHandlers()) {
        osgGA::GUIEventHandler* standard = dynamic_cast<osgGA::GUIEventHandler*>(handler);
        if (standard && standard->handle(*keyDown(key), *viewer)) taken = true;
    }
    return taken;
}

// The keys of the keyboard commands reach no standard handler, which still answer their
// own keys: help (h) and back-face culling (b), each pressed twice to leave the view as
// it was.
void checkStandardHandlerKeys()
{
    const std::vector<int> commandKeys = {
        ' ', 'C', 'c', 'G', 'g', 'M', 'm', 'N', 'n', 'P',
        'p', 'R', 'r', 'S', 's', 'T', 't', 'V', 'v', osgGA::GUIEventAdapter::KEY_BackSpace};
    for (int key : commandKeys) {
        const std::string what = "no standard handler takes the command key " + std::to_string(key);
        check(!someHandlerTakes(key), what.c_str());
    }
    for (int key : {'h', 'h', 'b', 'b'}) check(someHandlerTakes(key), "the standard handlers answer h and b");
}

}  // namespace

int main(int argc, char** argv)
{
    const char* title = argc > 1 ? argv[1] : "Shell Window Test";

    resetCamera();  // before the window: does nothing
    check(trackball == nullptr, "no trackball before createViewer");

    createViewer(title);
    check(viewer != nullptr, "createViewer sets viewer");
    if (!viewer) return 1;

    osg::Camera* camera = viewer->getCamera();
    check(camera->getName() == "Camera One", "the camera is named Camera One");
    check(viewer->getNumSlaves() == 0, "the viewer has one camera only");
    osgViewer::Viewer::Windows windows;
    viewer->getWindows(windows);
    check(windows.size() == 1, "one window");
    const osg::GraphicsContext::Traits* traits =
        camera->getGraphicsContext() ? camera->getGraphicsContext()->getTraits() : nullptr;
    // The position is the X server's to tell (the script asks it): once the X11 window
    // exists, the traits it keeps no longer hold the requested position.
    check(traits && traits->width == 800 && traits->height == 600, "window size 800 x 600");
    check(traits && traits->screenNum == 0 && traits->windowName == title, "screen 0 and the title");
    const osg::Viewport* viewport = camera->getViewport();
    check(viewport && viewport->x() == 0 && viewport->y() == 0 && viewport->width() == 800 &&
              viewport->height() == 600,
          "the camera covers the window");
    check(viewer->getThreadingModel() == osgViewer::ViewerBase::SingleThreaded,
          "frames drawn on this thread");
    check(viewer->getKeyEventSetsDone() == osgGA::GUIEventAdapter::KEY_Escape, "Escape ends the frames");
    check(viewer->getLightingMode() == osg::View::HEADLIGHT, "a head light");
    check(trackball != nullptr && viewer->getCameraManipulator() == trackball, "the trackball is current");

    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::Geode> ball = new osg::Geode;
    ball->addDrawable(new osg::ShapeDrawable(new osg::Sphere(osg::Vec3(), 1.0f)));
    root->addChild(ball.get());
    viewer->setSceneData(root.get());
    viewer->realize();
    checkStandardHandlerKeys();

    // Home is a fixed view of the scene: after the camera was moved, resetCamera returns
    // to the same view.
    resetCamera();
    const osg::Matrixd home = trackball->getMatrix();
    trackball->setByMatrix(osg::Matrixd::translate(100.0, -40.0, 7.0) * home);
    check(trackball->getMatrix() != home, "the trackball can be moved away");
    resetCamera();
    check(trackball->getMatrix() == home, "resetCamera returns to the home view");

    printMessage("Top right corner", 1, false);
    printMessage("Bottom left corner", 2, false);

    OpenThreadSimulator scheduler;
    simulator = &scheduler;
    scheduler.setTimeRatio(1.0);
    Simulator::GenericDispatcher* beating = new Simulator::StaticCyclicDispatcher(heartbeat, 0.02);
    scheduler.postAt(0.0, beating);

    ReadyAfterFrames* ready = new ReadyAfterFrames;
    camera->setFinalDrawCallback(ready);

    runMainLoop();

    check(ready->frames >= 3, "frames were drawn");
    check(!scheduler.isRunning(), "the simulation loop has ended");
    const int beatsAtEnd = beats;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    check(beats == beatsAtEnd, "no heartbeat after the run");
    check(beatsAtEnd > 0, "the simulation ran beside the frames");
    delete beating;  // the run cleared the ring without deleting it
    std::printf("STOPPED frames=%d beats=%d\n", ready->frames, beatsAtEnd);
    return failures == 0 ? 0 : 1;
}
