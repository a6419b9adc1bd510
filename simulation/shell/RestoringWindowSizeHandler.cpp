#include "shell/RestoringWindowSizeHandler.h"

#include <vector>

#include <X11/Xlib.h>
#include <osg/ApplicationUsage>
#include <osgViewer/GraphicsWindow>
#include <osgViewer/View>
#include <osgViewer/api/X11/GraphicsWindowX11>

namespace Utility {

namespace {

// As the library tells full screen: the window covers its whole screen.
bool coversItsScreen(osgViewer::GraphicsWindow& window)
{
    osg::GraphicsContext::WindowingSystemInterface* system =
        osg::GraphicsContext::getWindowingSystemInterface();
    if (!system || !window.getTraits()) return false;
    unsigned int screenWidth = 0;
    unsigned int screenHeight = 0;
    system->getScreenResolution(*window.getTraits(), screenWidth, screenHeight);
    int x, y, width, height;
    window.getWindowRectangle(x, y, width, height);
    return x == 0 && y == 0 && width == static_cast<int>(screenWidth) &&
           height == static_cast<int>(screenHeight);
}

// Where the window is, and its size. An X window's traits keep its size, but once the
// window is mapped not its place, which is asked of the X server.
void currentRectangle(osgViewer::GraphicsWindow& window, int& x, int& y, int& width, int& height)
{
    window.getWindowRectangle(x, y, width, height);
    osgViewer::GraphicsWindowX11* x11 = dynamic_cast<osgViewer::GraphicsWindowX11*>(&window);
    Display* display = x11 ? x11->getDisplayToUse() : nullptr;
    if (!display || !x11->getWindow()) return;
    ::Window child;
    XTranslateCoordinates(display, x11->getWindow(), DefaultRootWindow(display), 0, 0, &x, &y, &child);
}

}  // namespace

bool RestoringWindowSizeHandler::handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& action)
{
    osgViewer::View* view = dynamic_cast<osgViewer::View*>(&action);
    const bool key = (event.getEventType() == osgGA::GUIEventAdapter::KEYDOWN ||
                      event.getEventType() == osgGA::GUIEventAdapter::KEYUP) &&
                     event.getKey() == getKeyEventToggleFullscreen();
    if (!key || !view || !view->getViewerBase()) return osgViewer::WindowSizeHandler::handle(event, action);

    // Whichever of the key's events the library acts on, a window that covered its screen
    // before and no longer does has just left full screen.
    std::vector<osgViewer::GraphicsWindow*> windows;
    view->getViewerBase()->getWindows(windows);
    std::vector<osgViewer::GraphicsWindow*> fullScreen;
    for (osgViewer::GraphicsWindow* window : windows) {
        if (coversItsScreen(*window)) {
            fullScreen.push_back(window);
        } else {
            Rectangle& rectangle = windowed[window];
            currentRectangle(*window, rectangle.x, rectangle.y, rectangle.width, rectangle.height);
        }
    }
    const bool handled = osgViewer::WindowSizeHandler::handle(event, action);
    for (osgViewer::GraphicsWindow* window : fullScreen) {
        auto it = windowed.find(window);
        // Full screen from the start: the library's own window size.
        if (coversItsScreen(*window) || it == windowed.end()) continue;
        const Rectangle& rectangle = it->second;
        window->setWindowRectangle(rectangle.x, rectangle.y, rectangle.width, rectangle.height);
    }
    return handled;
}

void RestoringWindowSizeHandler::getUsage(osg::ApplicationUsage& usage) const
{
    if (getToggleFullscreen())
        usage.addKeyboardMouseBinding(getKeyEventToggleFullscreen(),
                                      "Full screen, and back to the window's own place and size");
    if (getChangeWindowedResolution()) {
        usage.addKeyboardMouseBinding(getKeyEventWindowedResolutionUp(),
                                      "Next larger window size (not in full screen)");
        usage.addKeyboardMouseBinding(getKeyEventWindowedResolutionDown(),
                                      "Next smaller window size (not in full screen)");
    }
}

}  // namespace Utility
