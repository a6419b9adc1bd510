#pragma once
// The species agent of the library: a terrain agent that belongs to a numbered species
// and keeps the world's population bookkeeping. Its constructor and destructor are the
// only places where births and deaths are recorded, in this order:
//   the count of the species (speciesPopulation),
//   the "Population: " line of corner 0 and the per-species line of corner 1,
//   a row of the populations file (while populationsLogger is set),
//   at a death, the life record of the statistics (while statisticsLogger is set),
//   the population listeners, in registration order.
// The destructor first cancels the agent's two periodic dispatchers, so a dead agent is
// never stepped again, and tells the observers of the death.
//
// Every physics step ends with the contact step (constrain): when the position the agent
// is about to take comes within r sqrt 2 of something it perceives, the encounter is
// resolved at once by a bounce, a kill, a fight or a strength test. Inside that step the
// running agent's changes go to its new state and the other party's to its committed
// state, since the other is idle.
//
// Threads: the initial agents are made on the main thread before the run; children, the
// steps and every death happen on the simulation thread. Nothing here is locked.

#include <list>

#include <osg/Shape>
#include <osg/ref_ptr>

#include "agents/TerrainAgent.h"
#include "scheduler/Simulator.h"

class OvraneAgent : public TerrainAgent
{
public:
    // A birth (see above), then the radius of the body box and a random heading: two
    // draws, x then y, drawn again while both are exactly 0.
    explicit OvraneAgent(int species);
    // A death (see above).
    ~OvraneAgent() override;

    // Agent's search, then, under frontalVision, drops every neighbour lying behind the
    // agent (negative dot product with the direction); one exactly abeam stays.
    void updateNeighbourhood(double searchRadius) override;
    // A geode of its own holding a box of sharedAgentBox in the species colour.
    osg::Node* createNode() override;
    // Agent's decision step, then onObservedTick on every observer, which the first call
    // (it only records the time) does not reach.
    void updateAI() override;
    // The terrain step, then the contact step.
    void constrain(double dt, double now) override;

    // Observers are told of each decision step and of the death; not owned. An observer
    // that dies must remove itself first. Duplicates are allowed and removed together.
    virtual void addObserver(Agent* observer);
    virtual void removeObserver(Agent* observer);
    // Adds amount (which may be negative) to the energy without a cap and raises
    // maxEnergyReached to the new energy when it is higher.
    virtual void gainEnergy(double amount);
    // Gains the prey's mass divided by the energy footprint ratio.
    virtual void eat(OvraneAgent* prey);
    // Hooks, empty here. onKilled gets the killer, or null when both fighters died.
    virtual void onKilled(OvraneAgent* killer);
    virtual void onObservedDeath(OvraneAgent* dying);
    virtual void onObservedTick(double dt, double now, OvraneAgent* observed);
    // Whether this agent hunts other, and whether other hunts this agent: here both mean
    // "of another species".
    virtual bool isPrey(OvraneAgent* other);
    virtual bool isPredator(OvraneAgent* other);
    // The energy.
    virtual double fightStrength();
    // Makes child the next generation, counts it (while statisticsLogger is set), and
    // puts it at 2 r in a random direction (one draw) on the ground, with this agent's
    // attitude and direction stood on the ground normal there.
    virtual void placeOffspring(OvraneAgent* child);

    int species;                  // from 1
    int generation;               // 0, or the parent's + 1
    int offspringCount;           // children placed while statisticsLogger was set
    double birthTime;             // simulated time of the construction; 0 without a simulator
    std::list<Agent*> observers;  // not owned
    double maxEnergyReached;      // highest energy reached through gainEnergy; 0 at first
    double perceptionRadius;      // defaultPerceptionRadius
    // The agent's periodic dispatchers, posted by the program, which stores them here;
    // the destructor cancels them. Owned by the scheduler.
    Simulator::GenericDispatcher* aiDispatchHandle;
    Simulator::GenericDispatcher* physicsDispatchHandle;

    static double defaultPerceptionRadius;  // 30
    // Perception drops what lies behind, and the ambush rules of the contact step apply.
    static bool frontalVision;           // true
    static bool showPopulation;          // births and deaths rewrite corner 0; true
    static bool showSpeciesPopulations;  // births and deaths rewrite corner 1; true
    static bool showScores;              // kills rewrite the "Scores: " line of corner 0; false

private:
    // Set by updateAI while Agent's step runs, so that it learns when that step deleted
    // the agent; the destructor sets the flag it points at.
    bool* deathWitness;
};

// The shape of every species agent's body: centre (0, 0, 0), half lengths
// (0.5, 1.0, 0.25), x across, y forward, z up.
extern osg::ref_ptr<osg::Box> sharedAgentBox;

// Folds the agent's lifetime (now - birthTime), highest energy and offspring count, with
// their squares, into the sums of its species and generation.
void recordLifeStatistics(OvraneAgent* agent);
