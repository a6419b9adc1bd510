/*
 * Edits the parent-child links of scene nodes.
 */
#include "world/SceneHelpers.h"

#include <osg/Group>
#include <osg/Node>

void addChildToGroup(osg::Group* group, osg::Node* node) { group->addChild(node); }

void removeFromFirstParent(osg::Node* node)
{
    // getParent(0) below needs an existing parent.
    if (node->getNumParents() == 0) return;
    node->getParent(0)->removeChild(node);
}
