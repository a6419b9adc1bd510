#pragma once
// Scene changes shared by bodies and obstacles. Both run on the viewer thread when they
// come through the viewer queue (EventQueueViewer::StaticDispatcher2<osg::Group*,
// osg::Node*> and StaticDispatcher1<osg::Node*>), or directly at start-up before the
// frame loop runs.

namespace osg {
class Group;
class Node;
}  // namespace osg

// group adds node as its last child (the group takes a reference).
void addChildToGroup(osg::Group* group, osg::Node* node);

// The node's first parent removes it; when that parent held the last reference, the node
// is deleted here. A node without a parent is left alone: whoever holds it releases it.
void removeFromFirstParent(osg::Node* node);
