#include "shell/ViewerWindow.h"

#include <cstdlib>
#include <iostream>

#include <osg/Light>
#include <osg/LightSource>
#include <osg/observer_ptr>
#include <osgGA/GUIEventAdapter>
#include <osgGA/StateSetManipulator>
#include <osgGA/TrackballManipulator>
#include <osgViewer/ViewerEventHandlers>

#include "shell/DisplayLoss.h"
#include "shell/EventQueueViewer.h"
#include "shell/RestoringWindowSizeHandler.h"
#include "shell/Settings.h"
#include "shell/StatisticsHandler.h"
#include "shell/WindowTrackball.h"

osgGA::TrackballManipulator* trackball = nullptr;

namespace {

// Acts on the 3-D view's state set once setViewStateSet has named it, on the camera's
// before. Watched, not held: the viewer holds it.
osg::observer_ptr<osgGA::StateSetManipulator> viewStateManipulator;

// Keys of the standard handlers that the keyboard commands leave free: the statistics
// on i (I prints them), texturing on x; wireframe (w), lighting (l), back faces (b), help
// (h) and full screen (f) keep their own keys.
const int statisticsKey = 'i';
const int printStatisticsKey = 'I';
const int texturingKey = 'x';

// A light fixed in the world, shining straight down, beside the view's head light.
// The master camera's children are replaced whenever the scene data changes, so the
// light is not one of them: the camera's cull callback visits it before the scene, under
// the view matrix, which places it in world coordinates.
class SkyLightCallback : public osg::NodeCallback
{
public:
    SkyLightCallback()
    {
        osg::Light* light = new osg::Light(1);
        light->setPosition(osg::Vec4(0.0f, 0.0f, 1.0f, 0.0f));  // directional, from +z
        light->setAmbient(osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
        light->setDiffuse(osg::Vec4(0.3f, 0.3f, 0.3f, 1.0f));
        light->setSpecular(osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
        skyLight = new osg::LightSource;
        skyLight->setLight(light);
        skyLight->setReferenceFrame(osg::LightSource::RELATIVE_RF);
    }

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override
    {
        skyLight->accept(*visitor);
        traverse(node, visitor);
    }

private:
    osg::ref_ptr<osg::LightSource> skyLight;
};

}  // namespace

bool createViewer(const char* title)
{
    // As for any X client, no DISPLAY means no display; the library would try ":0".
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    catchDisplayLoss();  // before the first connection: its loss at any time ends the program plainly

    osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
    traits->readDISPLAY();
    traits->screenNum = 0;
    traits->windowName = title;
    traits->x = windowX;
    traits->y = windowY;
    traits->width = windowWidth;
    traits->height = windowHeight;
    traits->windowDecoration = true;
    traits->supportsResize = true;
    traits->doubleBuffer = true;

    osg::ref_ptr<EventQueueViewer> made = new EventQueueViewer(traits.get());
    // Without a usable display the window's graphics context cannot be made.
    if (!made->getCamera()->getGraphicsContext()) return false;
    EventQueueViewer* created = made.get();
    created->ref();  // the viewer lives to the end of the program
    viewer = created;

    // Drawing on the main thread makes it the viewer thread of the queue.
    created->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);

    osg::Camera* camera = created->getCamera();
    camera->setName("Camera One");

    created->setLightingMode(osg::View::HEADLIGHT);
    camera->setCullCallback(new SkyLightCallback);
    camera->getOrCreateStateSet()->setMode(GL_LIGHT1, osg::StateAttribute::ON);

    addStandardHandlers(*created);
    return true;
}

void addStandardHandlers(EventQueueViewer& target)
{
    target.setKeyEventSetsDone(osgGA::GUIEventAdapter::KEY_Escape);
    Utility::StatisticsHandler* statistics = new Utility::StatisticsHandler;
    statistics->setKeyEventTogglesOnScreenStats(statisticsKey);
    statistics->setKeyEventPrintsOutStats(printStatisticsKey);
    target.addEventHandler(statistics);
    target.addEventHandler(new Utility::RestoringWindowSizeHandler);
    target.addEventHandler(new osgViewer::HelpHandler);
    osgGA::StateSetManipulator* stateManipulator =
        new osgGA::StateSetManipulator(target.getCamera()->getOrCreateStateSet());
    stateManipulator->setKeyEventToggleTexturing(texturingKey);
    target.addEventHandler(stateManipulator);
    viewStateManipulator = stateManipulator;

    trackball = new Utility::WindowTrackball;
    target.setCameraManipulator(trackball);
}

void reportWindowFailure(const char* advice)
{
    const char* display = std::getenv("DISPLAY");
    std::cerr << "Can't open the window: ";
    if (!display)
        std::cerr << "no display is set (DISPLAY is not set).";
    else if (!*display)
        std::cerr << "no display is set (DISPLAY is empty).";
    else
        std::cerr << "the display \"" << display << "\" can't be opened or can't show OpenGL.";
    if (advice) std::cerr << ' ' << advice;
    std::cerr << std::endl;
}

void setViewStateSet(osg::StateSet* stateSet)
{
    osg::ref_ptr<osgGA::StateSetManipulator> manipulator;
    if (!viewStateManipulator.lock(manipulator) || !stateSet) return;
    // Lighting is on in the whole view; said here too, the first press of its key turns
    // it off, as it does on the camera's state set.
    stateSet->setMode(GL_LIGHTING, osg::StateAttribute::ON);
    manipulator->setStateSet(stateSet);
}

void resetCamera()
{
    if (!trackball) return;
    if (viewer) {
        osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
        trackball->home(*event, *viewer);
    } else
        trackball->home(0.0);
}
