#include "world/Obstacle.h"

#include <osg/Group>
#include <osg/Shape>
#include <osg/ShapeDrawable>

#include "shell/EventQueueViewer.h"
#include "shell/Settings.h"
#include "world/SceneHelpers.h"
#include "world/SphereDetailLevels.h"

osg::ref_ptr<osg::Geode> Obstacle::sharedSphereGeode;

Obstacle::Obstacle(const osg::Vec3d& position) : radius(1.0) { place(position); }

Obstacle::Obstacle(const double& x, const double& y, const double& z) : radius(1.0)
{
    place(osg::Vec3d(x, y, z));
}

Obstacle::~Obstacle() = default;

void Obstacle::place(const osg::Vec3d& p)
{
    addToSpatialIndex();
    setPosition(p);  // links the new entry into its cell
    transform = new TranslateTransform(p);
}

void Obstacle::addToScene(osg::Group* group, bool deferred)
{
    if (batchMode) return;
    transform->addChild(createNode());
    if (deferred && viewer)
        viewer->post(new EventQueueViewer::StaticDispatcher2<osg::Group*, osg::Node*>(addChildToGroup, group,
                                                                                      transform.get()));
    else
        addChildToGroup(group, transform.get());
}

void Obstacle::perceive(double radius) { updateNeighbourhood(radius); }

osg::Node* Obstacle::createNode()
{
    if (!sharedSphereGeode) {
        osg::ref_ptr<osg::ShapeDrawable> drawable =
            new osg::ShapeDrawable(new osg::Sphere(osg::Vec3(0.0f, 0.0f, 0.0f), 1.0f));
        drawable->setColor(osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
        // Spheres a few pixels wide, as most of them are in a tiled view, are drawn with
        // as few triangles as keep their outline within half a pixel of the full one.
        drawable->setDrawCallback(new SphereDetailLevels(*drawable));
        sharedSphereGeode = new osg::Geode;
        sharedSphereGeode->addDrawable(drawable.get());
        // A closed surface: its back faces are always hidden behind its front ones, and
        // culling them halves the triangles the renderer sets up, which the hundreds of
        // finely tessellated spheres of a tiled view make the largest cost of a frame.
        sharedSphereGeode->getOrCreateStateSet()->setMode(GL_CULL_FACE, osg::StateAttribute::ON);
    }
    return sharedSphereGeode.get();
}
