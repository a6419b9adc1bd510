#pragma once
// The physical body of every agent: a Localized with mass, energy, attitude, scale, pivot
// point and collision radius, and the class-wide physical parameters that all bodies
// share.
//
// In interactive mode each body owns a scene transform (NoDirtyBoundTransform) and
// mirrors its placement into it from the simulation thread while the viewer thread draws
// it: the setters write the transform's fields under its mutex and post at most one
// bound refresh to the viewer queue. In batch mode a body has no scene node at all.
//
// The class-wide parameters are written by start-up code before the simulation runs and
// read without a lock on the simulation thread. The virtual accessors reach the same
// class-wide data as the static ones: setting a value through any body sets it for all.

#include <OpenThreads/Mutex>
#include <osg/Geode>
#include <osg/Group>
#include <osg/PositionAttitudeTransform>
#include <osg/Quat>
#include <osg/ref_ptr>

#include "world/Localized.h"

class AgentCore : public Localized
{
public:
    class NoDirtyBoundTransform;

    AgentCore();

    const osg::Vec3d& getPosition() const override;
    // Localized's setPosition (which moves the spatial-index entry), then mirrored.
    void setPosition(const osg::Vec3d& p) override;
    void setPosition(const double& x, const double& y, const double& z) override;

    virtual void setEnergyFootprintRatio(double ratio);
    virtual double getEnergyFootprintRatio() const;
    virtual void setSelfMaintenanceCost(double cost);
    virtual double getSelfMaintenanceCost() const;
    virtual void setMaximumEnergy(double energy);
    virtual double getMaximumEnergy() const;
    virtual void setMaximumForce(double force);
    virtual double getMaximumForce() const;
    virtual double getMaximumForceSquared() const;
    virtual void setMaximumSpeed(double speed);
    virtual double getMaximumSpeed() const;
    virtual double getMaximumSpeedSquared() const;

    virtual const osg::Quat& getAttitude() const;
    virtual const osg::Vec3d& getScale() const;
    virtual const osg::Vec3d& getPivotPoint() const;
    // Each setter stores the value, then mirrors it into the transform.
    virtual void setAttitude(const osg::Quat& attitude);
    virtual void setAttitude(double x, double y, double z, double w);
    virtual void setScale(const osg::Vec3d& scale);
    virtual void setScale(double x, double y, double z);
    virtual void setPivotPoint(const osg::Vec3d& pivotPoint);
    virtual void setPivotPoint(double x, double y, double z);

    // Hangs the body's node (createNode) under its transform, and the transform under
    // group: at once (start-up, before the frame loop runs) or, when deferred, through the
    // viewer queue (bodies born during the run). Nothing in batch mode.
    virtual void addToScene(osg::Group* group, bool deferred);
    // The node drawn for the body; here the box shared by every body that keeps it.
    virtual osg::Node* createNode();

    // Posts the transform's removal from the scene to the viewer queue; the removal
    // deletes it on the viewer thread, after any refresh posted before.
    ~AgentCore() override;

    static void setClassInitialMass(double mass);
    static double getClassInitialMass();
    static void setClassEnergyFootprintRatio(double ratio);
    static double getClassEnergyFootprintRatio();
    static void setClassMaximumEnergy(double energy);
    static double getClassMaximumEnergy();
    static void setClassSelfMaintenanceCost(double cost);
    static double getClassSelfMaintenanceCost();
    // The force and speed setters also store the square.
    static void setClassMaximumForce(double force);
    static double getClassMaximumForce();
    static void setClassMaximumSpeed(double speed);
    static double getClassMaximumSpeed();

    double mass;    // inertial mass; the class-wide initial mass at construction
    double energy;  // stored energy; +infinity: unlimited, no energy accounting at all
    osg::Quat attitude;
    osg::Vec3d scale;
    osg::Vec3d pivotPoint;
    // The scene node of the body, or null in batch mode. Not owned: the scene holds the
    // only reference once the body is added, and the removal posted by the destructor
    // releases it.
    NoDirtyBoundTransform* transform;
    double radius;  // collision and avoidance radius, world units

    static double initialMass;           // 1.0
    static double energyFootprintRatio;  // mass per unit of stored energy; 0.0
    static double maximumEnergy;         // energy of a new body and cap after each decision; +inf
    static double selfMaintenanceCost;   // energy per unit of simulated time; 0.0
    static double maximumForce;          // 1.0
    static double maximumForceSquared;   // 1.0
    static double maximumSpeed;          // 1.0
    static double maximumSpeedSquared;   // 1.0

    // A box of half lengths (0.5, 1.0, 0.25), x across, y forward, z up, white; built by
    // the first createNode and kept for the whole run.
    static osg::ref_ptr<osg::Geode> sharedBodyGeode;

private:
    // The mirror step: copies one placement field into the transform under its mutex and
    // posts the one refresh if none is waiting.
    template <class Write>
    void mirror(Write write);

    // Set once addToScene has handed the transform to a group; a transform that never
    // joined the scene has no parent to release it, so the destructor releases it itself.
    bool addedToScene = false;
};

// The body's scene transform. Its placement (position, attitude, scale, pivot point) is
// written by the simulation thread straight into the fields, without the inherited
// setters that would mark the bounds of all parents dirty, and read by the viewer thread
// through the matrix computations; both sides hold placementMutex. The bound is
// refreshed by refresh, which the body posts to the viewer queue, at most one waiting at a
// time (updatePosted).
//
// placementMutex is recursive: refresh holds it while it recomputes the bound, and the
// bound computation reads the placement through the same locking matrix computations.
class AgentCore::NoDirtyBoundTransform : public osg::PositionAttitudeTransform
{
public:
    NoDirtyBoundTransform();

    bool computeLocalToWorldMatrix(osg::Matrix& matrix, osg::NodeVisitor* visitor) const override;
    bool computeWorldToLocalMatrix(osg::Matrix& matrix, osg::NodeVisitor* visitor) const override;

    // Viewer thread: clears updatePosted and recomputes this node's own bounding sphere
    // from its children and its current placement, leaving the parents' bounds alone.
    virtual void refresh();

    mutable OpenThreads::Mutex placementMutex;
    bool updatePosted;  // a refresh is queued and has not run; guarded by placementMutex

protected:
    ~NoDirtyBoundTransform() override;

    friend class AgentCore;
};
