// The behaviours of ExplicitAIAgent: the quiet test and the three steering behaviours
// that its decision picks from (graze, hunt, seekQuiet).

#include "ExplicitAIAgent.h"
#include "agents/TerrainAgent.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "world/GrassyTerrain.h"
#include "world/Obstacle.h"

namespace {
typedef ExplicitAIAgent::Genome::Genes Genes;
}

//---- quiet places -------------------------------------------------------------------

bool ExplicitAIAgent::isQuiet(double, double)
{
    int mates = 0, predators = 0, prey = 0, obstacles = 0, unknowns = 0;
    for (const auto& neighbour : *neighbours) {
        Localized* object = neighbour.second;
        OvraneAgent* other = dynamic_cast<OvraneAgent*>(object);
        if (!other) {
            if (dynamic_cast<Obstacle*>(object))
                ++obstacles;
            else
                ++unknowns;
        } else if (isPredator(other)) {
            // A hunter that is also game counts as prey only when met head-on and seen.
            if (isPrey(other) && OvraneAgent::frontalVision && direction * other->direction < 0.0)
                ++prey;
            else
                ++predators;
        } else if (isPrey(other)) {
            ++prey;
        } else if (other->species == species) {
            ++mates;
        } else {
            ++unknowns;
        }
    }
    const Genes& genes = genome->genes;
    const double sum = mates * genes.quietWeightForMate + predators * genes.quietWeightForPredator +
                       prey * genes.quietWeightForPrey + obstacles * genes.quietWeightForObstacle +
                       unknowns * genes.quietWeightForUnknown;
    return sum < genes.quietThreshold;
}

//---- grazing ------------------------------------------------------------------------

void ExplicitAIAgent::graze(double dt, double)
{
    GrassyTerrain* grassy = dynamic_cast<GrassyTerrain*>(TerrainAgent::terrain);
    if (!grassy) {
        // Nothing to eat on bare ground; think never grazes there.
        steeringForce.set(0.0, 0.0, 0.0);
        return;
    }
    const Genes& genes = genome->genes;
    // Airborne: back to the ground first.
    if (altitude > radius) {
        steeringForce = -terrainNormal;
        return;
    }
    // An agent eats only at or below the speed limit.
    if (speed > grazeSpeedLimit) {
        steeringForce = steerForSpeed(0.5 * grazeSpeedLimit);
        return;
    }

    const osg::Vec3d p = getPosition();
    gainEnergy(grassy->eatGrass(p.x(), p.y(), getMaximumEnergy() * genes.grazeRate * dt));

    // Enough grass where the agent is heading: keep the course.
    const osg::Vec3d ahead = cyclicWrap(p + direction * (dt * speed));
    if (grassy->getGrassRatio(ahead.x(), ahead.y()) > genes.grazeNextAmountThreshold) {
        steeringForce.set(0.0, 0.0, 0.0);
        return;
    }

    // Try five random headings one step ahead and steer to the best grass; the first of
    // equal amounts wins.
    const double step = getMaximumSpeed() * dt;
    const osg::Quat& q = attitude;
    // The vector part of attitude (x) (1, 0, 0, 0), as the avoidance's side step takes it:
    // +x for the identity attitude.
    const osg::Vec3d side(q.w(), q.z(), -q.y());
    double best = -1.0;
    osg::Vec3d choice(0.0, 0.0, 0.0);
    for (int i = 0; i < 5; ++i) {
        const double u = random01();
        const double forward = OvraneAgent::frontalVision ? u : 2.0 * u - 1.0;
        const double across = 2.0 * random01() - 1.0;
        osg::Vec3d heading = direction * forward + side * across;
        const double length = heading.length();
        if (length > 0.0) heading /= length;
        const osg::Vec3d target = cyclicWrap(p + heading * step);
        const double amount = grassy->getGrass(target.x(), target.y());
        if (amount > best) {
            best = amount;
            choice = heading;
        }
    }
    steeringForce = choice * getMaximumForce() * genes.grazeForceCoef;
}

//---- hunting and seeking quiet ------------------------------------------------------

namespace {

// A sum of weighted steering terms and the total of their weights.
struct Blend
{
    void add(const osg::Vec3d& weightedTerm, double w)
    {
        sum += weightedTerm;
        weight += w;
    }
    osg::Vec3d sum{0.0, 0.0, 0.0};
    double weight = 0.0;
};

// The agent's avoidance of object, counted with weight w; an object that the agent is
// not heading into counts nothing.
void addAvoidance(Blend& avoidance, Agent& agent, Localized* object, double w)
{
    const osg::Vec3d away = agent.avoid(object);
    if (away.length2() > 0.0) avoidance.add(away * w, w);
}

}  // namespace

// In hunt and seekQuiet each neighbour counts with w = 1 - d^2 / R^2, R the perception
// radius: nearer counts more, one exactly at the radius not at all. Neighbours are
// visited nearest first, so the target is the nearest prey that qualifies.

void ExplicitAIAgent::hunt(double, double)
{
    const Genes& genes = genome->genes;
    const double radius2 = perceptionRadius * perceptionRadius;
    Blend avoidance, predators, mates;
    bool hasTarget = false;
    osg::Vec3d target;

    for (const auto& [distance2, object] : *neighbours) {
        const double w = 1.0 - distance2 / radius2;
        OvraneAgent* other = dynamic_cast<OvraneAgent*>(object);
        if (!other) {
            addAvoidance(avoidance, *this, object, w);
            continue;
        }
        const bool hunter = isPredator(other);
        const bool game = isPrey(other);
        // A hunter that is also game and comes head-on is attacked, seen or not.
        if (game && (!hunter || direction * other->direction < 0.0)) {
            if (!hasTarget) {
                target = pursue(other);
                hasTarget = true;
            }
        } else if (hunter) {
            predators.add(evade(other) * w, w);
        } else {
            addAvoidance(avoidance, *this, other, w);
            if (other->species == species) {
                mates.add(other->direction * (genes.huntMateForwardCoef * w) +
                              evade(other) * (genes.huntMateEvasionCoef * w),
                          2.0 * w);
            }
        }
    }

    if (avoidance.weight + predators.weight + mates.weight == 0.0 && !hasTarget) {
        steeringForce = wander(genes.huntWanderRate) * genes.huntWanderCoef;
        return;
    }
    osg::Vec3d force(0.0, 0.0, 0.0);
    if (avoidance.weight > 0.0) force += avoidance.sum * (genes.huntAvoidCoef / avoidance.weight);
    if (hasTarget) force += target * genes.huntPreyCoef;
    if (predators.weight > 0.0) force += predators.sum * (genes.huntPredatorCoef / predators.weight);
    if (mates.weight > 0.0) force += mates.sum * (genes.huntMateCoef / mates.weight);
    steeringForce = force;
}

void ExplicitAIAgent::seekQuiet(double, double)
{
    const Genes& genes = genome->genes;
    const double radius2 = perceptionRadius * perceptionRadius;
    const double cutoff = genes.seekQuietPreyCutoff * radius2;
    Blend avoidance, predators, others;
    bool hasTarget = false;
    osg::Vec3d target;

    for (const auto& [distance2, object] : *neighbours) {
        const double w = 1.0 - distance2 / radius2;
        OvraneAgent* other = dynamic_cast<OvraneAgent*>(object);
        if (!other) {
            addAvoidance(avoidance, *this, object, w);
            continue;
        }
        const bool hunter = isPredator(other);
        const bool game = isPrey(other);
        const bool headOn = direction * other->direction < 0.0;
        if (hunter && game && headOn) {
            // Attacked only when close; otherwise neither feared nor avoided.
            if (!hasTarget && distance2 < cutoff) {
                target = pursue(other);
                hasTarget = true;
            }
        } else if (hunter) {
            predators.add(evade(other) * w, w);
        } else if (game) {
            if (!hasTarget && distance2 < cutoff && (!OvraneAgent::frontalVision || headOn)) {
                target = pursue(other);
                hasTarget = true;
            }
        } else {
            addAvoidance(avoidance, *this, other, w);
            others.add(evade(other) * (w * genes.seekQuietOtherEvasionCoef), w);
        }
    }

    if (avoidance.weight + predators.weight + others.weight == 0.0 && !hasTarget) {
        steeringForce = wander(genes.seekQuietWanderRate) * genes.seekQuietWanderCoef;
        return;
    }
    osg::Vec3d force(0.0, 0.0, 0.0);
    if (avoidance.weight > 0.0) force += avoidance.sum * (genes.seekQuietAvoidCoef / avoidance.weight);
    if (hasTarget) force += target * genes.seekQuietPreyCoef;
    if (predators.weight > 0.0) force += predators.sum * (genes.seekQuietPredatorCoef / predators.weight);
    if (others.weight > 0.0) force += others.sum * (genes.seekQuietOtherCoef / others.weight);
    steeringForce = force;
}
