/*
 * Lets the library act on each event first and then re-fits its statistics camera, so that the
 * correction follows whatever that event did to the viewport.
 */
#include "shell/StatisticsHandler.h"

#include <cmath>

#include <osg/GraphicsContext>
#include <osg/Viewport>

#include "shell/Messages.h"

namespace Utility {

bool StatisticsHandler::handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& action)
{
    const bool handled = osgViewer::StatsHandler::handle(event, action);
    placeBetweenBands();
    return handled;
}

void StatisticsHandler::placeBetweenBands()
{
    if (!_camera.valid() || !_camera->getGraphicsContext()) return;
    const osg::GraphicsContext::Traits* traits = _camera->getGraphicsContext()->getTraits();
    if (!traits) return;
    const int width = traits->width;
    // Rounded up to whole pixels: in a window 600 high, a band of 20.3 becomes 21 and leaves 558
    // between the bands.
    const int band = static_cast<int>(std::ceil(cornerBandHeight(static_cast<float>(traits->height))));
    const int height = traits->height - 2 * band;
    if (width <= 0 || height <= 0) return;
    const osg::Viewport* viewport = _camera->getViewport();
    // Already in place: the layout is not fitted again at every mouse move or frame.
    if (viewport && viewport->x() == 0 && viewport->y() == band && viewport->width() == width &&
        viewport->height() == height)
        return;
    // The library's own fit of its layout to a window of that size, then raised above
    // the bottom band.
    setWindowSize(width, height);
    _camera->setViewport(0, band, width, height);
}

}  // namespace Utility
