#pragma once
// An obstacle drawn as a textured picture that always faces the viewer (trees and bushes):
// it stands on the obstacle's position and rises by its height. Its radius reaches from
// the foot of the picture's centre line to its top corners.

#include <osg/StateAttribute>
#include <osg/ref_ptr>

#include "world/Obstacle.h"

class BillboardObstacle : public Obstacle
{
public:
    // width and height in world units. The texture is usually shared by the obstacles of
    // one kind; it may be null (an untextured picture).
    BillboardObstacle(const osg::Vec3d& position, osg::StateAttribute* texture, double width, double height);
    BillboardObstacle(const double& x, const double& y, const double& z, osg::StateAttribute* texture,
                      double width, double height);
    ~BillboardObstacle() override;

    // A new billboard on every call; the caller's first reference takes it over. The
    // billboards of one texture share their drawing state. Main thread, at start-up.
    osg::Node* createNode() override;

    // Kept alive by this reference: the state sets of the built nodes hold it too, and a
    // texture that only they held would go with the last of them.
    osg::ref_ptr<osg::StateAttribute> texture;
    double width;
    double height;
};
