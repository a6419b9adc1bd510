#pragma once
// The viewer library's window-size keys (f: full screen and back; > and <: the next
// larger or smaller standard size of the window), except that leaving full screen puts
// the window back at the place and size it had before, not at a standard size in the
// middle of the screen. Main thread only, as every event handler.

#include <map>

#include <osgViewer/ViewerEventHandlers>

namespace Utility {

class RestoringWindowSizeHandler : public osgViewer::WindowSizeHandler
{
public:
    bool handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& action) override;

    // The keys with what they do to this window.
    void getUsage(osg::ApplicationUsage& usage) const override;

protected:
    ~RestoringWindowSizeHandler() override = default;

private:
    struct Rectangle
    {
        int x, y, width, height;
    };
    // Each window's rectangle when it last went to full screen.
    std::map<const osgViewer::GraphicsWindow*, Rectangle> windowed;
};

}  // namespace Utility
