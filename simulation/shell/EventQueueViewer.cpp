#include "shell/EventQueueViewer.h"

#include <OpenThreads/ScopedLock>
#include <osg/ApplicationUsage>
#include <osg/Viewport>

EventQueueViewer::EventQueueViewer() {}

EventQueueViewer::EventQueueViewer(osg::ArgumentParser& arguments) : osgViewer::Viewer(arguments) {}

EventQueueViewer::EventQueueViewer(const std::string& configurationFile)
{
    readConfiguration(configurationFile);
}

EventQueueViewer::EventQueueViewer(osg::GraphicsContext::Traits* traits)
{
    // Without a display the context cannot be made: the camera then has none, and
    // realize falls back on the library's own window set-up (which reports the failure).
    osg::ref_ptr<osg::GraphicsContext> context = osg::GraphicsContext::createGraphicsContext(traits);
    osg::Camera* camera = getCamera();
    camera->setGraphicsContext(context.get());
    camera->setViewport(new osg::Viewport(0, 0, traits->width, traits->height));
    const double aspect = static_cast<double>(traits->width) / static_cast<double>(traits->height);
    camera->setProjectionMatrixAsPerspective(30.0, aspect, 1.0, 10000.0);
    const GLenum buffer = traits->doubleBuffer ? GL_BACK : GL_FRONT;
    camera->setDrawBuffer(buffer);
    camera->setReadBuffer(buffer);
}

EventQueueViewer::~EventQueueViewer()
{
    // Pending items are neither run nor deleted: their targets may be gone by now.
}

void EventQueueViewer::getUsage(osg::ApplicationUsage& usage) const
{
    osgViewer::Viewer::getUsage(usage);
    if (getKeyEventSetsDone() == osgGA::GUIEventAdapter::KEY_Escape)
        usage.addKeyboardMouseBinding("Escape", "End the run and close the window");
}

void EventQueueViewer::updateTraversal()
{
    runPending();
    osgViewer::Viewer::updateTraversal();
}

void EventQueueViewer::post(GenericDispatcher* item)
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(queueMutex);
    pending.push_back(item);
}

std::size_t EventQueueViewer::pendingCount()
{
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(queueMutex);
    return pending.size();
}

void EventQueueViewer::runPending()
{
    std::vector<GenericDispatcher*> taken;
    {
        OpenThreads::ScopedLock<OpenThreads::Mutex> lock(queueMutex);
        taken.swap(pending);
    }
    for (GenericDispatcher* item : taken) {
        item->dispatch();
        delete item;
    }
}
