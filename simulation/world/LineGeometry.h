#pragma once
// Straight segments coloured from one end to the other, for display.

#include <vector>

#include <osg/Group>
#include <osg/Vec3d>
#include <osg/Vec4>

// Adds one new unlit geode holding the segment a-b, blended from colourA at a to colourB
// at b, as a new child of group (which must not be null). Nothing is shared between
// calls.
void addLine(osg::Vec3d a, osg::Vec3d b, osg::Vec4 colourA, osg::Vec4 colourB, osg::Group* group);

// The same for many segments at once, drawn as one: one new unlit geode whose one
// geometry holds every segment ends[2 i] - ends[2 i + 1], blended from colours[2 i] to
// colours[2 i + 1], in that order. colours has one entry per end. Thousands of lines cost
// one drawable in every frame's traversals, where a geode per line costs thousands.
void addLines(const std::vector<osg::Vec3d>& ends, const std::vector<osg::Vec4>& colours, osg::Group* group);
