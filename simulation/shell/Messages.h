#pragma once
// Messages of the whole system. A message is a line for one of the four corner texts
// (0 top left, 1 top right, 2 bottom left, 3 bottom right), for standard output, or for
// both: it goes to standard output when its corner has no text (batch mode, no window
// yet) or when the caller asks for an echo. Any thread may send one.

#include <string>

namespace Utility {
class EventFusionnedText;
}
namespace osg {
class Projection;
}

// When set, every message starts with "t=<simulated time>: ".
extern bool timeStampMessages;
// Echo switch passed by the keyboard, the clock, the meter and the species texts; false.
extern bool echoMessages;

// The corner's text, built with its band on first use; null in batch mode, without a
// viewer, or while the viewer's scene data is not a group.
Utility::EventFusionnedText* getCornerText(int corner);

void printMessage(const std::string& text, int corner, bool echo);

// Height of each corner-text band (the top one holds corners 0 and 1, the bottom one 2
// and 3) for a window height, in the same unit: h/25 + h/100, 30 of 600 pixels.
// Overlays that must leave the corner texts readable stay out of both bands.
float cornerBandHeight(float windowHeight);

// Viewer thread: adds node to the viewer's top-most scene data when that is a group;
// otherwise does nothing. getCornerText posts it for each band it builds.
void addToSceneRoot(osg::Projection* node);
