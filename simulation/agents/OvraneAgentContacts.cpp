// OvraneAgent::constrain: the contact step that ends every physics step of a species
// agent. A below is the agent whose step runs, B the other party.
//
// The contact is the first entry of A's neighbour map (ascending squared distance at A's
// last perception) whose current position lies within r sqrt 2 of A's new position
// (squared distance <= 2 r^2, r = A's radius). At most one contact is resolved per step.
//
// Outcomes, with pred = B hunts A, prey = A hunts B, "behind" = B lies behind A's
// committed direction, "same way" = the two directions point the same way:
//   not a species agent, or neither hunts       plain bounce of A
//   pred and prey    frontal vision  behind: B kills A; else same way: A kills B; else fight
//                    no vision       fight
//   pred only        frontal vision  behind: B kills A; else strength test, B hunts A
//                    no vision       strength test, B hunts A
//   prey only        frontal vision  not behind and same way: A kills B; else test, A hunts B
//                    no vision       strength test, A hunts B
// A fight or a strength test with a body of unlimited (infinite) energy is a plain bounce;
// the ambush kills apply to such bodies as to any other.
//
// A's changes go to its new state (newSpeed, newDirection, newAttitude), which the
// running physics step commits afterwards; B is idle, so its changes go to its committed
// state. A victim A is deleted at the end of its own step, a victim B at once.

#include <limits>
#include <string>

#include "agents/OvraneAgent.h"
#include "agents/PopulationFiles.h"
#include "shell/Messages.h"
#include "shell/Settings.h"

namespace {

// What is left of a party's speed after a kill, a bounce or a push.
const double slowdown = 0.3;

bool unlimited(const OvraneAgent* agent) { return agent->energy == std::numeric_limits<double>::infinity(); }

// Erases the first entry of agent's neighbour map whose object is other.
void forget(OvraneAgent* agent, const Localized* other)
{
    for (auto it = agent->neighbours->begin(); it != agent->neighbours->end(); ++it) {
        if (it->second == other) {
            agent->neighbours->erase(it);
            return;
        }
    }
}

// "Scores: 1:3, 2:0, ..." over every species of speciesScores, in ascending order.
void showScoresLine()
{
    std::string line = "Scores: ";
    bool first = true;
    for (const auto& [species, kills] : speciesScores) {
        if (!first) line += ", ";
        first = false;
        line += std::to_string(species) + ":" + std::to_string(kills);
    }
    printMessage(line, 0, echoMessages);
}

// One encounter between the running agent a and the object it touched; o runs from a's
// new position to the object.
class Contact
{
public:
    Contact(OvraneAgent* a, const osg::Vec3d& o) : a(a), o(o) {}

    void resolve(Localized* touched)
    {
        OvraneAgent* b = dynamic_cast<OvraneAgent*>(touched);
        if (!b) {
            bounce();
            return;
        }
        const bool pred = a->isPredator(b);
        const bool prey = a->isPrey(b);
        // Both on A's committed direction, not the new one.
        const bool behind = a->direction * o < 0.0;
        const bool sameWay = a->direction * b->direction > 0.0;
        const bool vision = OvraneAgent::frontalVision;

        if (pred && prey) {
            if (vision && behind)
                kill(b, a);
            else if (vision && sameWay)
                kill(a, b);
            else
                fight(b);
        } else if (pred) {
            if (vision && behind)
                kill(b, a);
            else
                strengthTest(b, a);
        } else if (prey) {
            if (vision && !behind && sameWay)
                kill(a, b);
            else
                strengthTest(a, b);
        } else
            bounce();
    }

private:
    // A turns straight back from o (or from its own new direction when o is 0) at 0.3 of
    // its new speed; its steering force and the neighbour maps stay.
    void bounce()
    {
        if (o.normalize() == 0.0) o = a->newDirection;
        const osg::Vec3d away = -o;
        a->attitudeCorrection->correct(a->newAttitude, a->newAttitude, away, a->newDirection);
        a->newDirection = away;
        a->newSpeed *= slowdown;
    }

    // Both lose the other's strength, taken before either changes. Both still alive:
    // A turns away and B slows. One down: the other kills it. Both down: both die
    // without a killer, no score, nobody eats.
    void fight(OvraneAgent* b)
    {
        if (unlimited(a) || unlimited(b)) {
            bounce();
            return;
        }
        const double strengthA = a->fightStrength();
        const double strengthB = b->fightStrength();
        a->energy -= strengthB;
        b->energy -= strengthA;
        const bool aStands = a->energy > 0.0;
        const bool bStands = b->energy > 0.0;
        if (aStands && bStands)
            push(a, b);
        else if (aStands) {
            b->energy = 0.0;
            kill(a, b);
        } else if (bStands) {
            a->energy = 0.0;
            kill(b, a);
        } else {
            a->energy = 0.0;
            b->energy = 0.0;
            die(a, nullptr);
            die(b, nullptr);
        }
    }

    // The hunter kills when its strength exceeds the hunted's energy (strictly), paying
    // that energy; otherwise both pay the strength, the hunted turns away and the hunter
    // slows.
    void strengthTest(OvraneAgent* hunter, OvraneAgent* hunted)
    {
        if (unlimited(hunted) || unlimited(hunter)) {
            bounce();
            return;
        }
        const double strength = hunter->fightStrength();
        if (strength > hunted->energy) {
            hunter->energy -= hunted->energy;
            hunted->energy = 0.0;
            kill(hunter, hunted);
        } else {
            hunter->energy -= strength;
            hunted->energy -= strength;
            push(hunted, hunter);
        }
    }

    void kill(OvraneAgent* killer, OvraneAgent* victim)
    {
        ++speciesScores[killer->species];
        if (OvraneAgent::showScores) showScoresLine();
        if (scoresLogger) logScoresRow();
        killer->eat(victim);
        slow(killer);
        die(victim, killer);
    }

    // The victim's hook, its speed 0, its destruction (deferred to the end of the step
    // when the victim is A).
    static void die(OvraneAgent* victim, OvraneAgent* killer)
    {
        victim->onKilled(killer);
        victim->speed = 0.0;
        victim->destroy();
    }

    // The turned party heads straight away from the other with the full steering force,
    // which its physics steps pay for until its next decision; the other slows; neither
    // perceives the other until its next perception.
    void push(OvraneAgent* turned, OvraneAgent* slowed)
    {
        turned->forceMagnitude = turned->getMaximumForce();
        const bool zero = o.normalize() == 0.0;
        if (turned == a) {
            if (zero) o = a->newDirection;
            const osg::Vec3d away = -o;
            a->attitudeCorrection->correct(a->newAttitude, a->newAttitude, away, a->newDirection);
            a->newDirection = away;
            a->steeringForce = a->newDirection * a->getMaximumForce();
        } else {
            OvraneAgent* b = turned;
            if (zero) o = -b->direction;
            osg::Quat q = b->getAttitude();
            b->attitudeCorrection->correct(q, q, o, b->direction);
            b->direction = o;
            b->setAttitude(q);
            b->steeringForce = b->direction * b->getMaximumForce();
        }
        forget(turned, slowed);
        slow(slowed);
        forget(slowed, turned);
    }

    // A's new speed (the running step commits it), or B's committed speed.
    void slow(OvraneAgent* agent)
    {
        if (agent == a)
            a->newSpeed *= slowdown;
        else
            agent->speed *= slowdown;
    }

    OvraneAgent* const a;
    osg::Vec3d o;
};

}  // namespace

void OvraneAgent::constrain(double dt, double now)
{
    TerrainAgent::constrain(dt, now);

    const double threshold = 2.0 * radius * radius;
    for (const auto& [key, object] : *neighbours) {
        if (object == this) continue;
        const osg::Vec3d& there = object->getPosition();
        if (cyclicDistance2(there, newPosition) > threshold) continue;
        // Resolving may delete the other party, which leaves this map: stop walking first.
        Contact(this, cyclicDifference(there, newPosition)).resolve(object);
        return;
    }
}
