#include "CollisionTerrainAgent.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <osg/Geode>
#include <osg/ShapeDrawable>

#include "agents/AttitudeCorrection.h"
#include "shell/Messages.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "shell/WholeText.h"

RangeHistogram collisionsByRange;
RangeHistogram avoidedByRange;

osg::ref_ptr<osg::Box> CollisionTerrainAgent::sharedBox;

namespace {
constexpr int minimumRangeKey = 1;
constexpr int maximumRangeKey = 6;

// Flee weights grow with closeness; the offset keeps a mate at the agent's own place
// finite.
constexpr double fleeDistanceOffset = 0.001;
constexpr double wanderRate = 0.4;
// Chance per decision step that an agent on the ground hops.
constexpr double hopChance = 0.05;
// Below this many radii above the ground an airborne agent keeps pushing up.
constexpr double hopCeiling = 5.0;
// Speed kept at each physics step in contact.
constexpr double contactSpeedFactor = 0.8;
}  // namespace

CollisionTerrainAgent::CollisionTerrainAgent()
    : neighbourhoodRadius((minimumNeighbourhoodRadius + maximumNeighbourhoodRadius) / 2.0),
      lowerCrowdThreshold(2.0),
      upperCrowdThreshold(5.0),
      avoidingTarget(false),
      collisionCounted(false),
      targetDistance2(0.0),
      target(nullptr)
{}

osg::Node* CollisionTerrainAgent::createNode()
{
    if (!sharedBox) sharedBox = new osg::Box(osg::Vec3(0.0f, 0.0f, 0.0f), 1.0f, 2.0f, 0.5f);

    // Two strong shares and the small rest, dealt to the channels in a random order.
    double shares[3];
    shares[0] = random01() * 0.6 + 0.4;
    shares[1] = random01() * 0.6 + 0.4;
    shares[2] = std::max(0.0, 1.0 - shares[0] - shares[1]);
    const int i = randomInt(0, 2);
    int j;
    do j = randomInt(0, 2);
    while (j == i);
    const int k = 3 - i - j;

    osg::ref_ptr<osg::ShapeDrawable> drawable = new osg::ShapeDrawable(sharedBox.get());
    drawable->setColor(osg::Vec4(shares[i], shares[j], shares[k], 1.0f));
    osg::Geode* geode = new osg::Geode;
    geode->addDrawable(drawable.get());
    return geode;
}

void CollisionTerrainAgent::think(double dt, double now)
{
    TerrainAgent::think(dt, now);

    // The target of the last decision was passed without a counted contact.
    if (avoidingTarget && !collisionCounted) countAvoided(rangeKey());
    collisionCounted = false;

    updateNeighbourhood(neighbourhoodRadius);
    adaptNeighbourhoodRadius(neighbours->size());

    // Nearest first: the first neighbour ahead that avoid reacts to is the target; the
    // collision agents ahead before it are the flock.
    osg::Vec3d avoidance;
    bool targetFound = false;
    osg::Vec3d headingSum(0.0, 0.0, 0.0);
    // Of the mates from this agent, the short way across the seam, so that a flock
    // astride the seam has its centre among its members.
    osg::Vec3d offsetSum(0.0, 0.0, 0.0);
    int mates = 0;
    for (const auto& [distance2, neighbour] : *neighbours) {
        const osg::Vec3d offset = cyclicDifference(neighbour->getPosition(), position);
        if (direction * offset < 0.0) continue;  // behind

        avoidance = avoid(neighbour);
        if (avoidance != osg::Vec3d(0.0, 0.0, 0.0)) {
            target = neighbour;
            targetDistance2 = distance2;
            targetFound = true;
            break;
        }
        if (CollisionTerrainAgent* mate = dynamic_cast<CollisionTerrainAgent*>(neighbour)) {
            steeringForce += flee(mate->getPosition()) / (distance2 + fleeDistanceOffset);
            headingSum += mate->direction;
            offsetSum += offset;
            ++mates;
        }
    }

    if (targetFound) {
        // On the ground, steer around the target along the surface at full force.
        osg::Vec3d force = avoidance;
        if (radius > altitude) {
            const osg::Vec3d alongGround = avoidance - terrainNormal * (avoidance * terrainNormal);
            const double length2 = alongGround.length2();
            // An avoidance straight along the normal has no part along the ground: it is
            // kept as it is, as for a body off the ground.
            if (length2 > 0.0) force = alongGround * std::sqrt(getMaximumForceSquared() / length2);
        }
        steeringForce = force;
        avoidingTarget = true;
        return;
    }

    avoidingTarget = false;
    if (mates == 0)
        steeringForce += wander(wanderRate);
    else {
        // The force of the last step (after its limit) plus the flee terms, averaged.
        steeringForce /= mates;
        steeringForce += seek(position + offsetSum / mates) * 2.0;
        steeringForce += headingSum / mates - direction;
    }

    if (altitude <= radius) {
        if (random01() < hopChance) steeringForce += terrainNormal * getMaximumForce();
    } else if (altitude < hopCeiling * radius)
        steeringForce += terrainNormal * getMaximumForce();
}

void CollisionTerrainAgent::constrain(double dt, double now)
{
    TerrainAgent::constrain(dt, now);

    // The contact: the first neighbour, in the order of the last perception, within
    // sqrt(2) radius of the new position.
    const double contactLimit = 2.0 * radius * radius;
    Localized* other = nullptr;
    for (const auto& [distance2, neighbour] : *neighbours) {
        if (neighbour == this) continue;
        if (cyclicDistance2(neighbour->getPosition(), newPosition) <= contactLimit) {
            other = neighbour;
            break;
        }
    }
    if (!other) return;

    // Deflect away from the other, turned by both headings when it moves, and slow down.
    osg::Vec3d away = cyclicDifference(newPosition, other->getPosition());
    if (Agent* moving = dynamic_cast<Agent*>(other)) away += moving->direction + direction;
    adaptNeighbourhoodRadius(neighbours->size());
    const double length = away.length();
    if (length > 0.0)
        away /= length;
    else
        away = -newDirection;
    attitudeCorrection->correct(newAttitude, newAttitude, away, newDirection);
    newDirection = away;
    newSpeed *= contactSpeedFactor;

    // One count per contact and decision period, whichever of the pair handles it first.
    if (collisionCounted) return;
    CollisionTerrainAgent* partner = dynamic_cast<CollisionTerrainAgent*>(other);
    int key;
    if (other == target)
        key = rangeKey();
    else if (partner && partner->target == this) {
        // The partner hit its own target: it counts the contact at its range key.
        collisionCounted = true;
        return;
    } else
        key = wrongTargetKey;
    countCollision(key);
    collisionCounted = true;
    if (partner) partner->collisionCounted = true;
}

int CollisionTerrainAgent::rangeKey() const
{
    const double quotient = std::trunc(targetDistance2 / radius);
    if (!(quotient > minimumRangeKey)) return minimumRangeKey;
    if (quotient >= maximumRangeKey) return maximumRangeKey;
    return static_cast<int>(quotient);
}

void CollisionTerrainAgent::adaptNeighbourhoodRadius(std::size_t neighbourCount)
{
    const double n = static_cast<double>(neighbourCount);
    if (n >= upperCrowdThreshold && neighbourhoodRadius > minimumNeighbourhoodRadius)
        neighbourhoodRadius -= radiusStep;
    if (n <= lowerCrowdThreshold && neighbourhoodRadius < maximumNeighbourhoodRadius)
        neighbourhoodRadius += radiusStep;
}

void CollisionTerrainAgent::countCollision(int key)
{
    ++collisionsByRange[key];
    printMessage(collisionText(collisionsByRange), 2, echoMessages);
}

void CollisionTerrainAgent::countAvoided(int key)
{
    ++avoidedByRange[key];
    printMessage(avoidedText(avoidedByRange), 0, echoMessages);
}

std::string CollisionTerrainAgent::collisionText(const RangeHistogram& histogram)
{
    std::ostringstream text;
    text << "Collisions ";
    const char* separator = "";
    for (const auto& [key, count] : histogram) {
        text << separator;
        if (key == wrongTargetKey)
            text << "wrong target";
        else
            text << key;
        text << ":" << count;
        separator = ", ";
    }
    return wholeText(text);
}

std::string CollisionTerrainAgent::avoidedText(const RangeHistogram& histogram)
{
    // The outer keys are clamped ranges: 1 holds every quotient up to 1, 6 every one from
    // 6 on, hence ">=" before 6 wherever it stands. The first entry reads "<=": nothing
    // closer has been counted.
    std::ostringstream text;
    text << "Target range:Avoided  ";
    bool first = true;
    for (const auto& [key, count] : histogram) {
        if (key == maximumRangeKey)
            text << (first ? ">=" : ", >=");
        else
            text << (first ? "<=" : ", ");
        text << key << ":" << count;
        first = false;
    }
    return wholeText(text);
}
