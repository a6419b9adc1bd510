#pragma once
// The program's one window: its graphics context, the camera looking through it, the
// EventQueueViewer that draws it and the trackball that steers the camera with the
// mouse. Main thread only.

class EventQueueViewer;
namespace osg {
class StateSet;
}
namespace osgGA {
class TrackballManipulator;
}

// The camera's manipulator; null until createViewer. The viewer holds it.
extern osgGA::TrackballManipulator* trackball;

// Makes the window's graphics context (windowX, windowY, windowWidth x windowHeight on
// screen 0 of the display named by the environment, titled title) and the viewer that
// draws through it, and sets viewer and trackball. The window is not on the screen yet:
// the caller gives the viewer its scene data and realizes it. The programs' start-ups do
// so at once and check isRealized, so that a display that cannot show OpenGL is said
// before the run, not at its first frame (which would realize a viewer left unrealized).
// False, with viewer and trackball left null, when there is no usable display.
//
// Besides the trackball the window has the viewer library's standard handlers
// (addStandardHandlers).
bool createViewer(const char* title);

// Escape ends the frames; the viewer library's standard handlers sit on keys that no
// keyboard command uses (controls/KeyboardEventHandler.h): on-screen statistics between
// the corner-text bands (i; I prints them), help (h: every handler's usage), full screen
// and back to the window's own place and size (f), window size (> <), and the view's
// state: wireframe and points (w), lighting (l), texturing (x), back-face culling (b).
// Sets trackball to the camera's new manipulator. createViewer calls it.
void addStandardHandlers(EventQueueViewer& target);

// Says on standard error that the window could not be opened, and why, followed by the
// advice (may be null). For a createViewer that failed or a viewer that did not realize.
void reportWindowFailure(const char* advice);

// The state handler's keys change this state set from now on: the 3-D view's, so that
// the overlays beside it (corner texts, bands, population graph) keep their own look.
// Before the call they change the camera's, which holds the whole scene.
void setViewStateSet(osg::StateSet* stateSet);

// Puts the trackball back to its home view; nothing before createViewer.
void resetCamera();
