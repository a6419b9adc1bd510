// The steering behaviours of Agent. Each returns a vector (or a time) from the agent's
// state, the other object's state and the decision period tau = now - lastAITime, which
// inside `think` is the time since the previous decision step.

#include <cmath>
#include <typeinfo>

#include "agents/Agent.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "world/Obstacle.h"

namespace {
// d shortened to the maximum force when it is longer.
osg::Vec3d limitToForce(osg::Vec3d d, double maximumForceSquared)
{
    const double d2 = d.length2();
    if (d2 > maximumForceSquared) d *= std::sqrt(maximumForceSquared / d2);
    return d;
}

// std::remainder(d, period) for a positive period, skipping the library call (tens of
// cycles) when |d| is at most half a period: the nearest quotient is then 0 (a tie
// rounds to the even 0) and the remainder is d itself, exactly.
inline double shortestOffset(double d, double period)
{
    return std::fabs(d) <= 0.5 * period ? d : std::remainder(d, period);
}

// cyclicDifference(a, b), the shortest vector from b to a on the torus, with the fast
// path above: avoid and nearestApproachTime run once per neighbour of every decision.
inline osg::Vec3d shortestDifference(const osg::Vec3d& a, const osg::Vec3d& b)
{
    osg::Vec3d d = a - b;
    if (worldPeriodX != 0.0) d.x() = shortestOffset(d.x(), worldPeriodX);
    if (worldPeriodY != 0.0) d.y() = shortestOffset(d.y(), worldPeriodY);
    return d;
}

// The kinds of neighbour avoid tells apart. A dynamic_cast costs about as much as the
// rest of avoid together, so the answer is kept per dynamic type: neighbourhoods hold a
// handful of types only. Steps run on the simulation thread; thread_local keeps
// independent simulations in other threads (tests) apart.
enum class NeighbourKind { agent, obstacle, other };

NeighbourKind kindOf(Localized* object)
{
    struct Entry
    {
        const std::type_info* type;
        NeighbourKind kind;
    };
    constexpr int capacity = 8;
    thread_local Entry known[capacity];
    thread_local int count = 0;

    const std::type_info* type = &typeid(*object);
    for (int i = 0; i < count; ++i)
        if (known[i].type == type) return known[i].kind;
    const NeighbourKind kind = dynamic_cast<Agent*>(object)      ? NeighbourKind::agent
                               : dynamic_cast<Obstacle*>(object) ? NeighbourKind::obstacle
                                                                 : NeighbourKind::other;
    if (count < capacity) known[count++] = Entry{type, kind};
    return kind;
}
}  // namespace

osg::Vec3d Agent::seek(osg::Vec3d target)
{
    const double tau = currentTime() - lastAITime;
    const osg::Vec3d d = limitToForce(cyclicDifference(target, position), getMaximumForceSquared());
    return d - direction * (speed * tau);
}

osg::Vec3d Agent::flee(osg::Vec3d target)
{
    const double tau = currentTime() - lastAITime;
    const osg::Vec3d d = limitToForce(cyclicDifference(position, target), getMaximumForceSquared());
    return d - direction * (speed * tau);
}

osg::Vec3d Agent::pursue(Agent* other)
{
    const double tau = currentTime() - lastAITime;
    return seek(other->getPosition() + other->direction * (other->speed * tau));
}

osg::Vec3d Agent::evade(Agent* other)
{
    const double tau = currentTime() - lastAITime;
    return flee(other->getPosition() + other->direction * (other->speed * tau));
}

double Agent::nearestApproachTime(Agent* other)
{
    const osg::Vec3d relativeVelocity = other->direction * other->speed - direction * speed;
    const double relativeSpeed = relativeVelocity.length();
    if (relativeSpeed == 0.0) return 0.0;
    const osg::Vec3d d = shortestDifference(position, other->getPosition());
    const double inverseSpeed = 1.0 / relativeSpeed;
    return (d * (relativeVelocity * inverseSpeed)) * inverseSpeed;
}

osg::Vec3d Agent::sideVector()
{
    // Vector part of attitude (x) (1, 0, 0, 0): the body's x axis, to first order.
    const osg::Vec3d side = osg::Vec3d(attitude.w(), attitude.z(), -attitude.y()) * radius;
    return random01() < 0.5 ? side : -side;
}

osg::Vec3d Agent::avoid(Localized* other)
{
    if (other == this) return osg::Vec3d(0.0, 0.0, 0.0);

    // Where the other will be at the closest approach, and the clearance both need.
    osg::Vec3d p = other->getPosition();
    double clearance = radius;
    const NeighbourKind kind = kindOf(other);
    if (kind == NeighbourKind::agent) {
        Agent* agent = static_cast<Agent*>(other);
        const double t = nearestApproachTime(agent);
        p += agent->direction * (agent->speed * t);
        clearance += agent->radius;
    } else if (kind == NeighbourKind::obstacle)
        clearance += static_cast<Obstacle*>(other)->radius;

    // The short way across the wrap, as the neighbourhood search found the other: an
    // object just across the seam is as close as it looks.
    const osg::Vec3d d = shortestDifference(p, position);
    const double d2 = d.length2();
    if (d2 == 0.0) return sideVector();

    // 2m is the squared distance from p to the point |d| straight ahead.
    const double along = d * direction;
    const double m = d2 - std::sqrt(d2) * along;
    if (2.0 * m > clearance * clearance) return osg::Vec3d(0.0, 0.0, 0.0);

    // The part of -d across the line of motion: from p toward that line.
    osg::Vec3d away = direction * along - d;
    const double length = away.length();
    if (length > 0.0) return away * (1.0 / length);
    return sideVector();
}

osg::Vec3d Agent::wander(double rate)
{
    const double now = currentTime();
    if (lastWanderTime == now) return wanderForce;
    lastWanderTime = now;
    if (rate <= 0.0) {
        wanderForce = steeringForce;
        return wanderForce;
    }
    const double r = rate < 1.0 ? rate : 1.0;
    const osg::Vec3d base = steeringForce == osg::Vec3d(0.0, 0.0, 0.0) ? direction : steeringForce;
    const double f = getMaximumForce();
    // Three draws, x then y then z; each component moves by a uniform amount in
    // [-r f, r f).
    const double ux = random01();
    const double uy = random01();
    const double uz = random01();
    wanderForce = base + osg::Vec3d(2.0 * r * ux - r, 2.0 * r * uy - r, 2.0 * r * uz - r) * f;
    return wanderForce;
}

osg::Vec3d Agent::steerForSpeed(double wantedSpeed)
{
    const double tau = currentTime() - lastAITime;
    return direction * (effectiveMass() / tau) * (wantedSpeed - speed);
}
