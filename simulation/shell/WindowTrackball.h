#pragma once
// The trackball that steers the window's camera with the mouse. Its only key, Space
// (back to the home view), never reaches it in this window: the keyboard commands take
// Space first (start and stop) and V does the home view. So its usage, for the help,
// names the mouse alone.

#include <osgGA/TrackballManipulator>

namespace Utility {

class WindowTrackball : public osgGA::TrackballManipulator
{
public:
    void getUsage(osg::ApplicationUsage& usage) const override;

protected:
    ~WindowTrackball() override = default;
};

}  // namespace Utility
