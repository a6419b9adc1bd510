#pragma once
// The viewer library's on-screen statistics (frame rate, then the stage timings and the
// scene's counts), drawn in the part of the window between the two corner-text bands so
// that the statistics and the corner texts never cover each other, at any window size.
// Main thread only, as every event handler.

#include <osgViewer/ViewerEventHandlers>

namespace Utility {

class StatisticsHandler : public osgViewer::StatsHandler
{
public:
    // After the library's own handling (which sets up its camera on the first press and
    // lays it over the whole window at every resize), the camera's viewport is put back
    // between the bands.
    bool handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& action) override;

protected:
    ~StatisticsHandler() override = default;

private:
    void placeBetweenBands();
};

}  // namespace Utility
