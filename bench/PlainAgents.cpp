/*
 * Steps plain records through the two halves of an agent's life: decisionStep perceives the
 * surroundings and chooses a force, physicsStep spends energy on that force and moves the body.
 * The record carries everything between them: steeringForce, forceMagnitude, the attitude target
 * and the neighbour list, which the contacts of later physics steps use until the next perception.
 * The steps are const, yet they change the body passed in, and physicsStep also moves its entry in
 * the shared grid. Bodies must come from add, which links them into that grid.
 */
#include "PlainAgents.h"

#include <algorithm>
#include <cmath>

#include "agents/AgentCore.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "world/Terrain.h"

namespace {

const double speedOffset = 0.01;  // keeps a direction for a body at rest
const double bounceSlowdown = 0.3;

// The grid hands back what it was given as the owner: here a record, never a Localized.
Localized* asOwner(PlainBody* body) { return reinterpret_cast<Localized*>(body); }
PlainBody* asBody(Localized* owner) { return reinterpret_cast<PlainBody*>(owner); }

// What collect needs besides the hit, handed through the grid's untyped context pointer.
struct Search
{
    PlainBody* self;
    std::vector<std::pair<double, PlainBody*>>* found;
};

void collect(Localized* owner, double squaredDistance, void* context)
{
    Search* search = static_cast<Search*>(context);
    if (asBody(owner) != search->self) search->found->emplace_back(squaredDistance, asBody(owner));
}

// The side step of the avoidance: the body's x axis scaled by its radius, on a random
// side (one draw).
osg::Vec3d sideStep(const PlainBody& body)
{
    const osg::Quat& q = body.attitude;
    const osg::Vec3d side = osg::Vec3d(q.w(), q.z(), -q.y()) * body.radius;
    return random01() < 0.5 ? side : -side;
}

}  // namespace

PlainAgents::PlainAgents(const Terrain* ground, double height, int cellsAcross, int cellsUp) : terrain(ground)
{
    // The terrain is borrowed and not deleted here, so it must outlive this object.
    grid = SpatialGrid::create(-terrain->halfSize, -terrain->halfSize, 0.0, terrain->size, terrain->size,
                               height, cellsAcross, cellsAcross, cellsUp);
}

PlainAgents::~PlainAgents()
{
    for (PlainBody* body : records) {
        // The entry lies inside the record, so it has to leave the grid before the record is
        // freed. Pointers returned by add end here too.
        SpatialGrid::unlinkEntry(grid, &body->entry);
        delete body;
    }
    SpatialGrid::destroy(grid);
}

PlainBody* PlainAgents::add(const PlainBody& body)
{
    // Each record has its own allocation, so its address stays the same as the list grows; grid
    // entries and neighbour lists point to it.
    PlainBody* record = new PlainBody(body);
    SpatialGrid::initEntry(&record->entry, asOwner(record));
    SpatialGrid::moveEntryCyclic(grid, &record->entry, record->position.x(), record->position.y(),
                                 record->position.z());
    records.push_back(record);
    return record;
}

void PlainAgents::perceive(PlainBody& body, double radius) const
{
    body.neighbours.clear();
    Search search{&body, &body.neighbours};
    SpatialGrid::forEachWithinRadiusCyclic(grid, body.position.x(), body.position.y(), body.position.z(),
                                           radius, collect, &search);
    // Stable, so equally distant neighbours keep the grid's order: that order decides which
    // contact is taken first and when avoid draws random numbers.
    std::stable_sort(body.neighbours.begin(), body.neighbours.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

void PlainAgents::physicsStep(PlainBody& b, double dt, bool contacts) const
{
    // Stored energy adds to the inertia, but infinite energy is left out, as it would make the
    // mass infinite and the body immovable.
    const double m =
        std::isinf(b.energy) ? b.mass : AgentCore::getClassEnergyFootprintRatio() * b.energy + b.mass;
    const double k = dt / m;
    osg::Vec3d dv = b.steeringForce * k;

    // Energy limit.
    const double dv2 = dv.length2();
    if (dv2 > 0.0 && std::isfinite(b.energy)) {
        if (b.energy <= 0.0)
            dv.set(0.0, 0.0, 0.0);
        else {
            const double cost = dt * b.forceMagnitude;
            double change = std::sqrt(dv2);
            // A change of speed costs cost * change. With energy 1, cost 4 and change 0.5 the
            // price is 2, so dv is halved, change becomes 0.25 and the energy ends at 0.
            if (b.energy < cost * change) {
                dv *= (b.energy / cost) / change;
                change = b.energy / cost;
            }
            b.energy = std::max(0.0, b.energy - cost * change);
        }
    }

    // Speed and direction, speed limit, gravity.
    const osg::Vec3d v = dv + b.direction * (b.speed + speedOffset);
    osg::Vec3d newDirection = b.direction;
    const double length = v.length();
    if (length > 0.0) newDirection = v / length;
    double newSpeed = length - speedOffset;
    const double maximum = AgentCore::getClassMaximumSpeed();
    if (newSpeed > maximum)
        newSpeed = b.speed <= maximum ? maximum : std::min(newSpeed, b.speed);
    else if (newSpeed <= 0.0) {
        newSpeed = 0.0;
        newDirection = b.direction;
    }
    // Applied after the speed limit, so a fall can exceed the maximum.
    if (gravity > 0.0) {
        osg::Vec3d fall = newDirection * newSpeed;
        fall.z() -= k * gravity;
        newSpeed = fall.length();
        newDirection = newSpeed > 0.0 ? fall / newSpeed : b.direction;
    }

    osg::Quat newAttitude;
    b.correction.correct(newAttitude, b.attitude, newDirection, b.direction);
    osg::Vec3d newPosition = cyclicWrap(b.position + newDirection * (dt * newSpeed));

    // The ground under the new position.
    const double height = terrain->Terrain::getHeight(newPosition.x(), newPosition.y());
    const osg::Vec3d normal = terrain->Terrain::getNormal(newPosition.x(), newPosition.y());
    b.correction.targetUp = normal;
    if (newPosition.z() < height) {
        newPosition.z() = height;
        // Keeps the share of the speed that runs along the ground: meeting it at 30 degrees to the
        // surface leaves cos 30, about 0.87, and meeting it head-on leaves 0.
        newSpeed *= (newDirection - normal * (normal * newDirection)).length();
        b.correction.realign(newAttitude, newDirection);
    }

    // A touch turns the body straight back at a part of its speed.
    if (contacts)
        for (const auto& [d2, other] : b.neighbours) {
            // Measured afresh, since the body has moved since the perception that gave d2.
            osg::Vec3d towards = cyclicDifference(other->position, newPosition);
            if (towards.length2() > 2.0 * b.radius * b.radius) continue;
            // Bodies at the same point have no direction between them; the body then reverses its
            // own.
            if (towards.normalize() == 0.0) towards = newDirection;
            b.correction.correct(newAttitude, newAttitude, -towards, newDirection);
            newDirection = -towards;
            newSpeed *= bounceSlowdown;
            break;
        }

    // Committed last, because the steps above still read the old speed and direction; the grid
    // entry follows so that searches find the new position.
    b.direction = newDirection;
    b.speed = newSpeed;
    b.attitude = newAttitude;
    b.position = newPosition;
    SpatialGrid::moveEntryCyclic(grid, &b.entry, newPosition.x(), newPosition.y(), newPosition.z());
}

// Gives the direction in which b should dodge the other, or a zero vector when the other is not in
// its way.
osg::Vec3d PlainAgents::avoid(const PlainBody& b, const PlainBody& other) const
{
    osg::Vec3d p = other.position;
    double reach = b.radius + other.radius;
    if (other.moves) {
        // Where the other will be at the closest approach.
        const osg::Vec3d relative = other.direction * other.speed - b.direction * b.speed;
        const double relative2 = relative.length2();
        if (relative2 > 0.0) {
            // Head-on at speed 1 each and 10 apart: 20 / 4 = 5, so the two meet after 5 time
            // units, 5 from either start.
            const double t = (cyclicDifference(b.position, other.position) * relative) / relative2;
            p += other.direction * (other.speed * t);
        }
    }
    const osg::Vec3d d = p - b.position;
    const double d2 = d.length2();
    if (d2 == 0.0) return sideStep(b);
    const double ahead = d * b.direction;
    // The left side is the squared distance between the other's place and the point equally far
    // along b's direction. For d = (3, 4, 0) and direction (0, 1, 0) it is 2 * (25 - 5 * 4) = 10:
    // a reach of 3 ignores the other, a reach of 4 avoids it.
    if (2.0 * (d2 - std::sqrt(d2) * ahead) > reach * reach) return osg::Vec3d(0, 0, 0);
    // From the other's place square onto b's line of travel: (-3, 0, 0) in that example. It
    // vanishes when the other is dead ahead, hence the side step.
    osg::Vec3d e = b.direction * ahead - d;
    const double length = e.length();
    return length > 0.0 ? e / length : sideStep(b);
}

void PlainAgents::decisionStep(PlainBody& b, double radius, double decisionPeriod) const
{
    b.altitude = b.position.z() - terrain->Terrain::getHeight(b.position.x(), b.position.y());
    b.correction.targetUp = terrain->Terrain::getNormal(b.position.x(), b.position.y());
    perceive(b, radius);

    osg::Vec3d avoidance(0, 0, 0);
    double weights = 0.0;
    for (const auto& [d2, other] : b.neighbours) {
        const osg::Vec3d away = avoid(b, *other);
        if (away.length2() == 0.0) continue;
        // 1 at no distance, 0.75 at half the radius, 0 at its rim.
        const double w = 1.0 - d2 / (radius * radius);
        avoidance += away * w;
        weights += w;
    }

    const double maximumForce = AgentCore::getClassMaximumForce();
    osg::Vec3d seek = cyclicDifference(b.target, b.position);
    if (seek.length2() > maximumForce * maximumForce) seek *= maximumForce / seek.length();
    // Takes off the way the body covers by itself within one decision period.
    seek -= b.direction * (b.speed * decisionPeriod);

    const double rate = 0.3;
    // Starting from the last force makes the wandering drift instead of jumping.
    const osg::Vec3d base = b.steeringForce == osg::Vec3d(0, 0, 0) ? b.direction : b.steeringForce;
    // Named draws fix their order; as constructor arguments they could be evaluated in any order.
    const double u1 = random01(), u2 = random01(), u3 = random01();
    b.wanderForce =
        base + osg::Vec3d(2 * rate * u1 - rate, 2 * rate * u2 - rate, 2 * rate * u3 - rate) * maximumForce;

    osg::Vec3d force = seek * 0.5 + b.wanderForce * 0.5;
    // A weighted mean times 2, so a single neighbour counts in full at any weight above 0; the
    // weights matter between several.
    if (weights > 0.0) force += avoidance * (2.0 / weights);
    b.forceMagnitude = force.length();
    if (b.forceMagnitude > maximumForce) {
        force *= maximumForce / b.forceMagnitude;
        // Must stay the length of steeringForce, since physicsStep charges energy by it.
        b.forceMagnitude = maximumForce;
    }
    b.steeringForce = force;
    b.energy = std::min(b.energy, AgentCore::getClassMaximumEnergy());
}
