#include "shell/WindowTrackball.h"

#include <osg/ApplicationUsage>

namespace Utility {

void WindowTrackball::getUsage(osg::ApplicationUsage& usage) const
{
    // Short names: the help gives its keys a narrow column.
    usage.addKeyboardMouseBinding("Left drag", "Turn the view about its centre");
    usage.addKeyboardMouseBinding("Middle drag", "Move the view sideways");
    usage.addKeyboardMouseBinding("Right drag", "Move closer or farther");
    usage.addKeyboardMouseBinding("Wheel", "Move closer or farther");
}

}  // namespace Utility
