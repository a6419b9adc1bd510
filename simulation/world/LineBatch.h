#pragma once
// Draws a group of line geodes (as addLine makes them) in one call per visit, where the
// scene graph would draw each line on its own: the terrain's normal lines are one geode
// per mesh vertex, 16641 of them, and a tiled view visits them once per copy, which
// makes hundreds of thousands of tiny draws a frame.
//
// Installed as the cull callback of the group. Each cull visit tests every line exactly
// as the cull traversal would test its geode (view frustum and small-feature culling,
// then its geometry's box), and hands the cull one geometry holding the lines that pass,
// in child order, with the lines' shared state: what is drawn is what the traversal
// would have drawn, line for line. Runs of consecutive lines are first tested as one
// sphere around them: a run wholly outside the view, or wholly below the small-feature
// size, is passed over without testing its lines one by one. Lines are read from the
// children the first time the group is culled, and again whenever its number of children
// changes; a child that is not a line of the shared state (one geode, one geometry of
// GL_LINES, the first line's state set) is traversed as usual, after the batch.
//
// Each visit of a frame gets a geometry of its own (a tiled view culls the group once
// per copy, under another model-view), kept for the next frames; the vertex and colour
// arrays are shared by all of them. The cull and the draw of one frame must not overlap
// the next frame's cull (the viewer draws on one thread).
//
// Usage: group->setCullCallback(new LineBatch);

#include <vector>

#include <osg/Array>
#include <osg/BoundingBox>
#include <osg/Callback>
#include <osg/CullingSet>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/PrimitiveSet>
#include <osg/ref_ptr>

class LineBatch : public osg::NodeCallback
{
public:
    LineBatch();

    void operator()(osg::Node* node, osg::NodeVisitor* visitor) override;

    // The lines read from the group, in child order (for tests and statistics).
    unsigned int getNumLines() const { return static_cast<unsigned int>(lines.size()); }

private:
    struct Line
    {
        osg::Geode* geode;  // held by the group
        osg::BoundingBox box;
    };
    // A run of consecutive lines, and the sphere around their spheres.
    struct Run
    {
        osg::BoundingSphere sphere;
        float largestRadius;  // of the lines' own spheres
        std::size_t first, count;
    };
    // One visit's share of a frame: its own index list, the shared arrays.
    struct Visit
    {
        osg::ref_ptr<osg::Geode> geode;
        osg::ref_ptr<osg::Geometry> geometry;
        osg::ref_ptr<osg::DrawElementsUInt> indices;
    };

    void readLines(osg::Group& group);
    // True when every line of the run fails the cull's sphere test.
    static bool wholeRunCulled(const Run& run, osg::CullingSet& culling);
    Visit& visitFor(unsigned int frame);

    unsigned int readChildren = 0;  // the group's child count when its lines were read
    bool read = false;
    std::vector<Line> lines;
    std::vector<Run> runs;
    std::vector<osg::Node*> others;  // children that are not lines of the shared state
    osg::ref_ptr<osg::StateSet> lineState;
    osg::ref_ptr<osg::Vec3Array> vertices;
    osg::ref_ptr<osg::Vec4Array> colours;
    std::vector<Visit> visits;
    unsigned int frame = ~0u;
    unsigned int visitsThisFrame = 0;

protected:
    ~LineBatch() override;
};
