#include "agents/Agent.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "scheduler/Simulator.h"
#include "shell/Settings.h"

std::list<Agent*> Agent::allAgents;
ShortestAngleAttitudeCorrection Agent::defaultAttitudeCorrection;

namespace {
const double infinity = std::numeric_limits<double>::infinity();
}

Agent::Agent()
    : speed(0.0),
      direction(0.0, 1.0, 0.0),
      steeringForce(0.0, 0.0, 0.0),
      attitudeCorrection(&defaultAttitudeCorrection),
      newPosition(getPosition()),
      newAttitude(getAttitude()),
      newDirection(direction),
      newSpeed(0.0),
      forceMagnitude(0.0),
      speedOffset(0.01),
      lastPhysicsTime(-1.0),
      lastAITime(-1.0),
      lastPerceptionTime(-1.0),
      lastWanderTime(-1.0),
      wanderForce(0.0, 0.0, 0.0),
      updateState(0)
{
    allAgentsPlace = allAgents.insert(allAgents.end(), this);
}

Agent::~Agent() { allAgents.erase(allAgentsPlace); }

double Agent::currentTime() { return simulator ? simulator->getTime() : 0.0; }

double Agent::effectiveMass() const
{
    return energy == infinity ? mass : getEnergyFootprintRatio() * energy + mass;
}

// ---- physics step ----

void Agent::updatePhysics()
{
    const double now = currentTime();
    if (lastPhysicsTime < 0.0) {
        lastPhysicsTime = now;
        return;
    }
    const double dt = now - lastPhysicsTime;
    lastPhysicsTime = now;

    // Velocity change of the steering force on the effective mass.
    const double k = dt / effectiveMass();
    osg::Vec3d dv = steeringForce * k;

    // Energy limit: the force costs dt x forceMagnitude per unit of |dv|, and the step
    // never spends more than the energy there is.
    const double dv2 = dv.length2();
    if (dv2 > 0.0 && std::isfinite(energy)) {
        if (energy <= 0.0)
            dv.set(0.0, 0.0, 0.0);
        else {
            // The largest |dv| the energy pays for is energy / cost; compared as a
            // product, so that a free force (cost 0) needs no division by zero.
            const double cost = dt * forceMagnitude;
            double change = std::sqrt(dv2);
            if (energy < cost * change) {
                const double limit = energy / cost;
                dv *= limit / change;
                change = limit;
            }
            energy -= cost * change;
            if (energy < 0.0) energy = 0.0;
        }
    }

    // New speed and direction, the offset keeping a direction for a body at rest.
    const osg::Vec3d v = dv + direction * (speed + speedOffset);
    const double length = v.length();
    if (length > 0.0) newDirection = v * (1.0 / length);
    newSpeed = length - speedOffset;

    // Speed limit: a body already faster than the limit gains no more, but it may still
    // brake; a stopped body keeps facing the way it went.
    const double maximum = getMaximumSpeed();
    if (newSpeed > maximum)
        newSpeed = speed <= maximum ? maximum : std::min(newSpeed, speed);
    else if (newSpeed <= 0.0) {
        newSpeed = 0.0;
        newDirection = direction;
    }

    // Gravity after the limit, so that a falling body may exceed the maximum speed: a
    // downward force of size gravity on the effective mass.
    const double g = gravity.load(std::memory_order_relaxed);
    if (g > 0.0) {
        osg::Vec3d fall = newDirection * newSpeed;
        fall.z() -= k * g;
        newSpeed = fall.length();
        newDirection = newSpeed > 0.0 ? fall * (1.0 / newSpeed) : direction;
    }

    attitudeCorrection->correct(newAttitude, attitude, newDirection, direction);
    newPosition = cyclicWrap(position + newDirection * (dt * newSpeed));

    updateState = 1;
    constrain(dt, now);

    direction = newDirection;
    speed = newSpeed;
    setAttitude(newAttitude);
    setPosition(newPosition);

    const double maintenance = getSelfMaintenanceCost();
    if (maintenance > 0.0) {
        energy -= maintenance * dt;
        if (energy <= 0.0) updateState = -1;
    }
    endStep();
}

// ---- decision step ----

void Agent::updateAI()
{
    const double now = currentTime();
    if (lastAITime < 0.0) {
        lastAITime = now;
        return;
    }
    updateState = 1;
    // While think runs, now - lastAITime is the decision period.
    think(now - lastAITime, now);
    lastAITime = now;
    clampForce();
    if (energy > getMaximumEnergy()) energy = getMaximumEnergy();
    endStep();
}

void Agent::endStep()
{
    if (updateState < 0) {
        updateState = 0;
        destroy();  // deletes this agent: nothing may follow
        return;
    }
    updateState = 0;
}

void Agent::clampForce()
{
    const double f2 = steeringForce.length2();
    forceMagnitude = std::sqrt(f2);
    if (f2 > getMaximumForceSquared()) {
        steeringForce *= std::sqrt(getMaximumForceSquared() / f2);
        forceMagnitude = getMaximumForce();
    }
}

void Agent::think(double, double) {}

void Agent::constrain(double, double) {}

// ---- life cycle and perception ----

void Agent::destroy()
{
    if (updateState != 0) {
        updateState = -1;
        return;
    }
    delete this;
}

void Agent::updateNeighbourhood(double radius)
{
    const double now = currentTime();
    if (lastPerceptionTime == now) return;
    lastPerceptionTime = now;
    Localized::updateNeighbourhood(radius);
}
