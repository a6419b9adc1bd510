#pragma once
// A straight segment coloured from one end to the other, for display.

#include <osg/Group>
#include <osg/Vec3d>
#include <osg/Vec4>

// Adds one new unlit geode holding the segment a-b, blended from colourA at a to colourB
// at b, as a new child of group (which must not be null). Nothing is shared between
// calls but the unlit state set, which nothing changes. One thread at a time (the
// viewer's).
void addLine(osg::Vec3d a, osg::Vec3d b, osg::Vec4 colourA, osg::Vec4 colourB, osg::Group* group);
