#include "agents/AgentCore.h"

#include <exception>
#include <limits>

#include <OpenThreads/ScopedLock>
#include <osg/Shape>
#include <osg/ShapeDrawable>

#include "scheduler/Simulator.h"
#include "shell/EventQueueViewer.h"
#include "shell/RunOutcome.h"
#include "shell/Settings.h"
#include "world/SceneHelpers.h"

typedef OpenThreads::ScopedLock<OpenThreads::Mutex> PlacementLock;

// Copied into mass by the constructor, so a new value reaches only bodies built after the change.
double AgentCore::initialMass = 1.0;
double AgentCore::energyFootprintRatio = 0.0;
double AgentCore::maximumEnergy = std::numeric_limits<double>::infinity();
double AgentCore::selfMaintenanceCost = 0.0;
double AgentCore::maximumForce = 1.0;
double AgentCore::maximumForceSquared = 1.0;
double AgentCore::maximumSpeed = 1.0;
double AgentCore::maximumSpeedSquared = 1.0;
osg::ref_ptr<osg::Geode> AgentCore::sharedBodyGeode;

namespace {
// A transform that never joined the scene has no parent holding it: taking and dropping
// a reference deletes it.
void releaseUnattachedNode(osg::Node* node) { osg::ref_ptr<osg::Node> last(node); }
}  // namespace

// ---- construction and destruction ----

AgentCore::AgentCore()
    : mass(initialMass),
      energy(maximumEnergy),
      attitude(0.0, 0.0, 0.0, 1.0),
      scale(1.0, 1.0, 1.0),
      pivotPoint(0.0, 0.0, 0.0),
      transform(batchMode ? nullptr : new NoDirtyBoundTransform()),
      radius(0.866025403785)
{
    // Localized has placed the body at (0, 0, 0). The first mirror posts the one refresh;
    // the other three find it waiting. Each does nothing in batch mode.
    mirror([this](NoDirtyBoundTransform* t) { t->_position = position; });
    mirror([this](NoDirtyBoundTransform* t) { t->_attitude = attitude; });
    mirror([this](NoDirtyBoundTransform* t) { t->_scale = scale; });
    mirror([this](NoDirtyBoundTransform* t) { t->_pivotPoint = pivotPoint; });
}

AgentCore::~AgentCore()
{
    if (!transform) return;
    typedef EventQueueViewer::StaticDispatcher1<osg::Node*> NodeItem;
    void (*release)(osg::Node*) = addedToScene ? removeFromFirstParent : releaseUnattachedNode;
    // Posted after any refresh of this transform, which therefore still finds it alive.
    // Without memory to post it, the node stays where it is (the viewer thread may be
    // drawing it) and the run ends as failed: a destructor lets nothing out.
    if (viewer) {
        try {
            viewer->post(new NodeItem(release, transform));
        } catch (...) {
            failRunOn("an agent's death", std::current_exception(), simulator ? simulator->getTime() : 0.0);
        }
    } else {
        release(transform);  // no viewer thread draws it
    }
    transform = nullptr;
}

// ---- placement, mirrored into the scene ----

template <class Write>
void AgentCore::mirror(Write write)
{
    if (!transform) return;
    PlacementLock lock(transform->placementMutex);
    write(transform);
    // Without a viewer nothing can run a refresh; the next write after one exists posts.
    if (!transform->updatePosted && viewer) {
        viewer->post(new EventQueueViewer::Dispatcher<NoDirtyBoundTransform>(
            transform, &NoDirtyBoundTransform::refresh));
        // Set while the lock is still held: refresh needs the same lock to clear the mark. If the
        // lock ended before this line, a quick refresh could clear the mark first, and it would
        // then stay true with nothing queued, stopping every later refresh.
        transform->updatePosted = true;
    }
}

const osg::Vec3d& AgentCore::getPosition() const { return position; }

void AgentCore::setPosition(const osg::Vec3d& p)
{
    Localized::setPosition(p);
    // Copies the stored member rather than the argument, so the scene shows whatever position
    // Localized kept.
    mirror([this](NoDirtyBoundTransform* t) { t->_position = position; });
}

void AgentCore::setPosition(const double& x, const double& y, const double& z)
{
    Localized::setPosition(x, y, z);
    mirror([this](NoDirtyBoundTransform* t) { t->_position = position; });
}

const osg::Quat& AgentCore::getAttitude() const { return attitude; }

const osg::Vec3d& AgentCore::getScale() const { return scale; }

const osg::Vec3d& AgentCore::getPivotPoint() const { return pivotPoint; }

void AgentCore::setAttitude(const osg::Quat& q)
{
    attitude = q;
    mirror([this](NoDirtyBoundTransform* t) { t->_attitude = attitude; });
}

void AgentCore::setAttitude(double x, double y, double z, double w) { setAttitude(osg::Quat(x, y, z, w)); }

void AgentCore::setScale(const osg::Vec3d& s)
{
    scale = s;
    mirror([this](NoDirtyBoundTransform* t) { t->_scale = scale; });
}

void AgentCore::setScale(double x, double y, double z) { setScale(osg::Vec3d(x, y, z)); }

void AgentCore::setPivotPoint(const osg::Vec3d& p)
{
    pivotPoint = p;
    mirror([this](NoDirtyBoundTransform* t) { t->_pivotPoint = pivotPoint; });
}

void AgentCore::setPivotPoint(double x, double y, double z) { setPivotPoint(osg::Vec3d(x, y, z)); }

// ---- scene ----

void AgentCore::addToScene(osg::Group* group, bool deferred)
{
    if (!transform) return;
    osg::Node* node = createNode();
    {
        // A refresh posted by the constructor may be reading the children on the viewer
        // thread right now.
        PlacementLock lock(transform->placementMutex);
        transform->addChild(node);
    }
    // Set before a deferred attachment has run. A body that dies in between still gets the removal
    // from a parent, which is queued behind the attachment and so finds that parent.
    addedToScene = true;
    // Without a viewer there is no frame loop to wait for.
    if (deferred && viewer)
        viewer->post(new EventQueueViewer::StaticDispatcher2<osg::Group*, osg::Node*>(addChildToGroup, group,
                                                                                      transform));
    else
        addChildToGroup(group, transform);
}

osg::Node* AgentCore::createNode()
{
    if (!sharedBodyGeode) {
        // The box takes full edge lengths: 1, 2 and 0.5 give half lengths of 0.5, 1 and 0.25.
        osg::ref_ptr<osg::ShapeDrawable> drawable =
            new osg::ShapeDrawable(new osg::Box(osg::Vec3(0.0f, 0.0f, 0.0f), 1.0f, 2.0f, 0.5f));
        drawable->setColor(osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
        sharedBodyGeode = new osg::Geode();
        sharedBodyGeode->addDrawable(drawable.get());
    }
    // The static reference keeps the geode alive when the last transform holding it goes.
    return sharedBodyGeode.get();
}

// ---- class-wide parameters ----

void AgentCore::setClassInitialMass(double value) { initialMass = value; }

double AgentCore::getClassInitialMass() { return initialMass; }

// Takes effect at the next use of effectiveMass: with mass 1, energy 10 and ratio 0.1 a body
// accelerates as if its mass were 2.
void AgentCore::setClassEnergyFootprintRatio(double value) { energyFootprintRatio = value; }

double AgentCore::getClassEnergyFootprintRatio() { return energyFootprintRatio; }

// Lowering it trims living agents at the end of their next updateAI, so a store of 8 under a new
// cap of 5 becomes 5. Raising it refills nobody.
void AgentCore::setClassMaximumEnergy(double value) { maximumEnergy = value; }

double AgentCore::getClassMaximumEnergy() { return maximumEnergy; }

// Charged per physics step: cost 2 over a step of 0.5 takes 1 unit. An agent whose energy reaches
// zero this way is deleted when the step ends.
void AgentCore::setClassSelfMaintenanceCost(double value) { selfMaintenanceCost = value; }

double AgentCore::getClassSelfMaintenanceCost() { return selfMaintenanceCost; }

// clampForce compares squares: a limit of 3 stores 9, and a force of length 6 is scaled by sqrt(9
// / 36) = 0.5.
void AgentCore::setClassMaximumForce(double value)
{
    maximumForce = value;
    maximumForceSquared = value * value;
}

double AgentCore::getClassMaximumForce() { return maximumForce; }

// Lowering the limit to 2 does not cut a body moving at 5: before gravity, updatePhysics keeps the
// smaller of 5 and the newly integrated speed.
void AgentCore::setClassMaximumSpeed(double value)
{
    maximumSpeed = value;
    maximumSpeedSquared = value * value;
}

double AgentCore::getClassMaximumSpeed() { return maximumSpeed; }

void AgentCore::setEnergyFootprintRatio(double value) { setClassEnergyFootprintRatio(value); }

double AgentCore::getEnergyFootprintRatio() const { return energyFootprintRatio; }

void AgentCore::setSelfMaintenanceCost(double value) { setClassSelfMaintenanceCost(value); }

double AgentCore::getSelfMaintenanceCost() const { return selfMaintenanceCost; }

void AgentCore::setMaximumEnergy(double value) { setClassMaximumEnergy(value); }

double AgentCore::getMaximumEnergy() const { return maximumEnergy; }

void AgentCore::setMaximumForce(double value) { setClassMaximumForce(value); }

double AgentCore::getMaximumForce() const { return maximumForce; }

// clampForce tests against this value but records getMaximumForce as the length, so an override of
// either must match the other.
double AgentCore::getMaximumForceSquared() const { return maximumForceSquared; }

void AgentCore::setMaximumSpeed(double value) { setClassMaximumSpeed(value); }

double AgentCore::getMaximumSpeed() const { return maximumSpeed; }

double AgentCore::getMaximumSpeedSquared() const { return maximumSpeedSquared; }

// ---- the body's transform ----

AgentCore::NoDirtyBoundTransform::NoDirtyBoundTransform()
    : placementMutex(OpenThreads::Mutex::MUTEX_RECURSIVE), updatePosted(false)
{}

AgentCore::NoDirtyBoundTransform::~NoDirtyBoundTransform() = default;

bool AgentCore::NoDirtyBoundTransform::computeLocalToWorldMatrix(osg::Matrix& matrix,
                                                                 osg::NodeVisitor* visitor) const
{
    PlacementLock lock(placementMutex);
    return osg::PositionAttitudeTransform::computeLocalToWorldMatrix(matrix, visitor);
}

bool AgentCore::NoDirtyBoundTransform::computeWorldToLocalMatrix(osg::Matrix& matrix,
                                                                 osg::NodeVisitor* visitor) const
{
    PlacementLock lock(placementMutex);
    return osg::PositionAttitudeTransform::computeWorldToLocalMatrix(matrix, visitor);
}

void AgentCore::NoDirtyBoundTransform::refresh()
{
    PlacementLock lock(placementMutex);
    // Cleared under the lock before the placement is read: a write that waits for this lock then
    // queues a refresh of its own.
    updatePosted = false;
    // What getBound does for a dirty bound, without dirtyBound's walk up the parents.
    _boundingSphere = _initialBound;
    if (_computeBoundCallback.valid())
        _boundingSphere.expandBy(_computeBoundCallback->computeBound(*this));
    else
        _boundingSphere.expandBy(computeBound());
    // Marks the sphere as current, so getBound returns it instead of computing it again.
    _boundingSphereComputed = true;
}
