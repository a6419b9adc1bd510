#pragma once
// The keyboard commands of the window. One key each, on key-down:
//
//   space      start the simulation (threaded) or stop it (without waiting)
//   C c        cycle the copies of the world around it: off -> 8 neighbours -> the ring
//              of 16 at distance 2 (a 5 x 5 block) -> off
//   G / g      lower (not below 0) / raise the gravity by 0.1
//   M m        switch the performance meter on or off
//   N n        show or hide the terrain's normal lines (not on the flat default terrain)
//   P p        show or hide the population graph
//   R r        show the random seed
//   S s        show or hide the spore cloud
//   T t        switch the simulated-time display on or off
//   V v        put the camera back to its home view
//   BackSpace  clear the message line (corner 2)
//
// Every message goes to corner 2. Each key of the list is reported as handled, also when
// its command finds nothing to do (the help leaves such a key out); every other event is
// left to the handlers behind. The window's standard handlers (statistics, help, view
// state) use none of these keys (ViewerWindow.h).
//
// The world wraps in x and y, so the copies of the world show how it continues; every
// copy is a TranslateTransform by whole periods that holds the one world group, so the
// copies show the live world.
//
// Threads: handle runs on the viewer thread during the viewer's event traversal, so the
// scene changes of C and N are made directly. The gravity and the spore cloud's hidden
// flag are written without a lock; both are atomic.

#include <osgGA/GUIEventHandler>

namespace osg {
class Group;
}

namespace Utility {

class KeyboardEventHandler : public osgGA::GUIEventHandler
{
public:
    KeyboardEventHandler(osg::Group* content, osg::Group* tiles);

    using osgGA::GUIEventHandler::handle;
    // True when the event is a key-down of one of the commands.
    bool handle(const osgGA::GUIEventAdapter& event, osgGA::GUIActionAdapter& action) override;

    // The commands that do something in this window, for the help: a command whose
    // object is missing (no simulator, spore cloud, terrain mesh, population graph or
    // tile group) is not listed.
    void getUsage(osg::ApplicationUsage& usage) const override;

    // One copy of the content group, offset by (dx worldPeriodX, dy worldPeriodY, 0), added
    // to the tile group.
    void addTile(int dx, int dy);

    osg::Group* contentGroup;  // the world group; receives the normal lines; not owned
    // First child: the world group itself; every further child a translated copy. Not owned.
    osg::Group* tileGroup;
    osg::Group* normalsGroup = nullptr;  // the normal lines while shown; the content group holds them

protected:
    // Held by the viewer's counted reference; releases none of the groups.
    ~KeyboardEventHandler() override = default;

private:
    void cycleTiling();
    void toggleNormals();
};

}  // namespace Utility

// Puts a new handler for the content and tiling groups at the front of the viewer's
// event handlers, ahead of those it already has, and makes the tiling group (the content
// group without one) the 3-D view whose state the window's state handler changes
// (setViewStateSet). Nothing in batch mode or without viewer.
void addKeyboardHandler(osg::Group* content, osg::Group* tiles);
