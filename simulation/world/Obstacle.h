#pragma once
// A static object of the world: a sphere of radius 1 drawn at its position, perceived by
// agents as a neighbour and avoided within `radius`. It enters the spatial index in its
// constructor and never moves.
//
// In batch mode an obstacle still gets its transform, but nothing is added to the scene.

#include <osg/Geode>
#include <osg/ref_ptr>

#include "world/Localized.h"
#include "world/TranslateTransform.h"

namespace osg {
class Group;
class Node;
}  // namespace osg

class Obstacle : public Localized
{
public:
    // Found by grid searches at once: the constructor enters the index and places the
    // entry.
    explicit Obstacle(const osg::Vec3d& position);
    Obstacle(const double& x, const double& y, const double& z);
    ~Obstacle() override;

    // Hangs createNode() under the transform, then the transform under group: at once
    // when deferred is false; through the viewer queue, at the start of the next frame,
    // when deferred is true. Without a viewer there is no frame loop to wait for, and the
    // transform joins the group at once. Does nothing in batch mode.
    virtual void addToScene(osg::Group* group, bool deferred);
    // updateNeighbourhood(radius): lets an obstacle know what is around it.
    virtual void perceive(double radius);
    // The node drawn at the obstacle's position, which the caller's first reference takes
    // over: here the one sphere geode shared by all plain obstacles.
    virtual osg::Node* createNode();

    // At the obstacle's position; holds the obstacle's node once addToScene has run.
    osg::ref_ptr<TranslateTransform> transform;
    double radius;  // world units; the avoidance steering keeps agents this far off

    // Built by the first Obstacle::createNode call.
    static osg::ref_ptr<osg::Geode> sharedSphereGeode;

private:
    void place(const osg::Vec3d& p);
};
