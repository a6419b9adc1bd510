#pragma once
// The agent of the demonstration: a terrain agent that measures how well steering avoids
// collisions.
//
// Every decision step it perceives its neighbours within a radius that adapts to the
// crowd (shrinking in a crowd, growing when alone, always within [20, 40]) and scans them
// nearest first, skipping those behind it. The first one that `avoid` reacts to becomes
// the target, and the agent steers around it at full force along the ground. Without a
// target it flocks with the collision agents ahead of it (flee each one, weighted by its
// inverse squared distance; seek their centre; match their mean heading), or wanders
// when there are none; near the ground it sometimes hops.
//
// After every physics step it looks for one contact: the first neighbour of its map
// within sqrt(2) radius of its new position. It deflects away from it and slows to 0.8
// of its speed, and counts the contact once per pair and decision period in
// collisionsByRange: at the range key of its target when it hit its own target, at 100
// when it hit anything else; a contact with a collision agent that targets this agent
// is left for that agent to count. A target that was not hit before the next decision
// step counts as avoided in avoidedByRange.
//
// Range key of a target chosen at squared distance d2: trunc(d2 / radius) clamped to
// [1, 6], with the body's collision radius as divisor.
//
// Both histograms are shown whenever they change: collisions in corner 2, avoided
// targets in corner 0.
//
// Threads: everything here, histograms included, runs on the simulation thread (or on
// the main thread during start-up, before the simulation runs); createNode runs on the
// thread that adds the agent to the scene.

#include <cstddef>
#include <map>
#include <string>

#include <osg/Shape>
#include <osg/ref_ptr>

#include "agents/TerrainAgent.h"

namespace osg {
class Node;
}

// Count per key, ascending by key; a key appears with its first count.
typedef std::map<int, int> RangeHistogram;

// The demonstration's two histograms; empty at start, they live as long as the program.
extern RangeHistogram collisionsByRange;  // keys 1..6 and 100 (wrong target)
extern RangeHistogram avoidedByRange;     // keys 1..6

class CollisionTerrainAgent : public TerrainAgent
{
public:
    CollisionTerrainAgent();
    ~CollisionTerrainAgent() override = default;

    // A box of the shared body shape in a random colour: two channels in [0.4, 1.0) and
    // one in [0, 0.2], in a random order (random01 twice, then randomInt(0, 2) until two
    // distinct channels are drawn).
    osg::Node* createNode() override;
    // Counts the last target as avoided when no contact was counted since, then perceives
    // and chooses a new steering force (see above).
    void think(double dt, double now) override;
    // Terrain step, then at most one contact: deflection, slowing and its count.
    void constrain(double dt, double now) override;

    // Range key of the current target: trunc(targetDistance2 / radius) in [1, 6].
    int rangeKey() const;

    // "Collisions 2:1, 6:14, wrong target:3"
    static std::string collisionText(const RangeHistogram& histogram);
    // "Target range:Avoided  <=1:4, 3:2, >=6:40"
    static std::string avoidedText(const RangeHistogram& histogram);

    double neighbourhoodRadius;  // perception radius, world units; within [20, 40]
    double lowerCrowdThreshold;  // with this many neighbours or fewer the radius grows
    double upperCrowdThreshold;  // with this many neighbours or more the radius shrinks
    bool avoidingTarget;         // the last decision step chose a target
    // Since the last decision step a contact of this agent has been counted, by this
    // agent or by its partner.
    bool collisionCounted;
    double targetDistance2;  // squared distance of the target when it was chosen
    // The last target chosen; replaced by the next choice, never cleared. Not owned, only
    // compared by identity.
    Localized* target;

    static constexpr double minimumNeighbourhoodRadius = 20.0;
    static constexpr double maximumNeighbourhoodRadius = 40.0;
    static constexpr double radiusStep = 1.0;
    static constexpr int wrongTargetKey = 100;

    // Half lengths (0.5, 1.0, 0.25), x across, y forward, z up; built by the first
    // createNode and kept for the rest of the program.
    static osg::ref_ptr<osg::Box> sharedBox;

protected:
    // Shrinks the radius by one step in a crowd of neighbourCount, or grows it when the
    // agent is nearly alone, within the limits; used from the next perception on.
    void adaptNeighbourhoodRadius(std::size_t neighbourCount);
    // Adds one count and shows the histogram's text.
    void countCollision(int key);
    void countAvoided(int key);
};
