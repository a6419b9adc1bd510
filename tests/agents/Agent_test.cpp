/*
 * Drives single agents through physics and decision steps at clock times set by hand and compares
 * speed, heading, position and energy with values worked out beforehand. An agent's first step of
 * either kind only notes the time, so most tests take one from started(), which uses up both first
 * steps at time 0, then set its state and call physicsAt or updateAI. Class-wide limits, gravity
 * and the world period are program-wide values, set per test and put back by the fixture. Agents
 * live on the heap because a step may delete its own agent; tests of death therefore read counters
 * and records held outside it.
 */
#include "agents/Agent.h"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "AgentTestWorld.h"
#include "QuatExpectations.h"
#include "agents/QuatMath.h"

namespace {

// An agent whose hooks run a given action, to reach into its own running steps.
class HookedAgent : public Agent
{
public:
    // Either hook may stay empty; the overrides check first, because calling an empty
    // std::function throws.
    std::function<void(HookedAgent*)> onThink, onConstrain;
    // Points to a counter in the test, which must outlive the agent: the destructor writes through
    // it, and the agent itself can't be asked once it is gone.
    int* destroyed = nullptr;

    void think(double, double) override
    {
        if (onThink) onThink(this);
    }
    void constrain(double, double) override
    {
        if (onConstrain) onConstrain(this);
    }
    // Saves the last committed position and speed while the agent still exists, so that a test can
    // see what a fatal step did before the deletion.
    ~HookedAgent() override
    {
        if (destroyed) ++*destroyed;
        if (record) {
            record->position = getPosition();
            record->speed = speed;
        }
    }
    struct Record
    {
        osg::Vec3d position;
        // No test expects -1, so a record that was never filled in fails the speed check.
        double speed = -1.0;
    };
    Record* record = nullptr;
};

class AgentSteps : public AgentTestWorld
{
protected:
    // An agent whose first physics step has run at time 0.
    template <class T = Agent>
    T* started()
    {
        T* agent = new T();
        // Starting at 0 makes the time given to the next physicsAt equal to that step's dt.
        clock.setTime(0.0);
        agent->updatePhysics();
        agent->updateAI();
        return agent;
    }
};

}  // namespace

TEST_F(AgentSteps, FirstCallsOnlyRecordTheirTime)
{
    // This agent doesn't come from started(), as its very first calls are what is tested. The
    // force is set but must move nothing, and forceMagnitude staying 0 shows that the first
    // updateAI did not clamp the force either.
    Agent* agent = new Agent();
    agent->steeringForce.set(0, 1, 0);
    clock.setTime(2.5);
    agent->updatePhysics();
    agent->updateAI();
    EXPECT_EQ(agent->lastPhysicsTime, 2.5);
    EXPECT_EQ(agent->lastAITime, 2.5);
    EXPECT_EQ(agent->speed, 0.0);
    EXPECT_EQ(agent->getPosition(), osg::Vec3d(0, 0, 0));
    EXPECT_EQ(agent->forceMagnitude, 0.0);
}

TEST_F(AgentSteps, SpeedLimitLetsAFasterBodyKeepItsSpeedButGainNoMore)
{
    struct Case
    {
        double speed, pushTo, expected;
    };
    // The effective limit is the larger of the class maximum and the present speed: 9 pushed to 12
    // ends at 10, while 11 pushed to 12 stays at 11.
    const Case cases[] = {
        {9.0, 12.0, 10.0},   // capped at the maximum
        {11.0, 12.0, 11.0},  // already faster (after a fall): keeps its speed
        {11.0, 10.5, 10.5},  // but brakes, still above the limit
        {11.0, 9.0, 9.0},    // or below it
        {5.0, 7.0, 7.0},     // within the limit
        {10.0, 10.0, 10.0},
    };
    AgentCore::setClassMaximumSpeed(10.0);
    for (const Case& c : cases) {
        Agent* agent = started();
        agent->speed = c.speed;
        // On mass 1 with dt = 0.5 this force changes the speed by exactly pushTo - speed: from 9
        // to 12 it is 6, and 6 x 0.5 = 3.
        agent->steeringForce = agent->direction * ((c.pushTo - c.speed) / 0.5);
        physicsAt(clock, agent, 0.5);
        EXPECT_NEAR(agent->speed, c.expected, 1e-12) << "speed " << c.speed << " pushed to " << c.pushTo;
        EXPECT_TRUE(vecNear(agent->direction, osg::Vec3d(0, 1, 0), 1e-15));
        // The distance is covered at the new speed, not the old one: the first case moves 0.5 x 10
        // = 5, not 4.5.
        EXPECT_NEAR(agent->getPosition().y(), 0.5 * agent->speed, 1e-12);
        delete agent;
    }
}

TEST_F(AgentSteps, BrakingPastTheSpeedStopsTheBodyFacingTheWayItWent)
{
    // A velocity change of -(speed + 0.015): within the 0.01 offset of a stop, so the
    // body stops instead of backing up.
    AgentCore::setClassMaximumSpeed(10.0);
    Agent* agent = started();
    agent->direction.set(1, 0, 0);
    agent->speed = 2.0;
    // |-2.015 + 2.01| - 0.01 = -0.005: the result is below zero, so the speed becomes 0 and the
    // old heading is kept. The new speed of 0 also means that the position doesn't change.
    agent->steeringForce.set(-2.015, 0, 0);
    physicsAt(clock, agent, 1.0);
    EXPECT_EQ(agent->speed, 0.0);
    EXPECT_EQ(agent->direction, osg::Vec3d(1, 0, 0));
    EXPECT_EQ(agent->getPosition(), osg::Vec3d(0, 0, 0));

    // A much stronger one turns it round: |-5 + 2.01| - 0.01, the offset counted against
    // the new heading.
    agent->speed = 2.0;
    agent->steeringForce.set(-5, 0, 0);
    physicsAt(clock, agent, 2.0);
    EXPECT_NEAR(agent->speed, 2.98, 1e-12);
    EXPECT_TRUE(vecNear(agent->direction, osg::Vec3d(-1, 0, 0), 0.0));
}

TEST_F(AgentSteps, ZeroForceAndNoGravityKeepSpeedAndDirection)
{
    AgentCore::setClassMaximumSpeed(10.0);
    Agent* agent = started();
    agent->direction = osg::Vec3d(0.6, 0.8, 0);
    agent->speed = 3.0;
    // The body covers 3 x 0.25 = 0.75 along (0.6, 0.8, 0), which is (0.45, 0.6, 0).
    physicsAt(clock, agent, 0.25);
    EXPECT_NEAR(agent->speed, 3.0, 1e-15);
    EXPECT_TRUE(vecNear(agent->direction, osg::Vec3d(0.6, 0.8, 0), 1e-15));
    EXPECT_TRUE(vecNear(agent->getPosition(), osg::Vec3d(0.45, 0.6, 0), 1e-15));
}

TEST_F(AgentSteps, EnergyAccountingFollowsTheEnergyStore)
{
    // Force 4 along the direction for dt = 0.5 on mass 1: an unpaid velocity change of 2,
    // which costs dt x |force| = 2 per unit.
    struct Case
    {
        const char* name;
        double energy;
        double maintenance;
        double expectedEnergy;
        double expectedSpeed;
        bool dies;
    };
    const double inf = infinity;
    // With energy 1 only 1 / 2 = 0.5 of the change can be paid for. Maintenance is charged after
    // the motion: 4.25 - 4 leaves 0.25, and 0.5 x 0.5 takes it to exactly 0, which is fatal.
    // Without maintenance, an empty or overdrawn store does not kill.
    const Case cases[] = {
        {"unlimited: motion is free", inf, 0.0, inf, 2.0, false},
        {"unlimited: maintenance leaves it unlimited", inf, 3.0, inf, 2.0, false},
        {"enough energy pays in full", 10.0, 0.0, 6.0, 2.0, false},
        {"too little: the change shrinks to what the energy pays", 1.0, 0.0, 0.0, 0.5, false},
        {"empty: the body coasts", 0.0, 0.0, 0.0, 0.0, false},
        {"overdrawn: the body coasts", -1.0, 0.0, -1.0, 0.0, false},
        {"empty with maintenance: coasts, then dies", 0.0, 1.0, -0.5, 0.0, true},
        {"maintenance empties the rest", 4.25, 0.5, 0.0, 2.0, true},
    };
    AgentCore::setClassMaximumSpeed(10.0);
    AgentCore::setClassMaximumForce(4.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentCore::setClassSelfMaintenanceCost(c.maintenance);
        int destroyed = 0;
        HookedAgent::Record record;
        HookedAgent* agent = started<HookedAgent>();
        agent->destroyed = &destroyed;
        agent->record = &record;
        agent->energy = c.energy;
        agent->steeringForce.set(0, 4, 0);
        agent->clampForce();  // forceMagnitude 4 with the maximum force 4
        physicsAt(clock, agent, 0.5);
        EXPECT_EQ(destroyed, c.dies ? 1 : 0);
        // A body that died was deleted inside physicsAt, so its pointer must not be read; the
        // record holds its final speed.
        const double speed = c.dies ? record.speed : agent->speed;
        EXPECT_NEAR(speed, c.expectedSpeed, 1e-12);
        if (!c.dies) {
            // Infinity minus infinity is NaN, so an unlimited store is compared for equality
            // instead of by difference.
            if (std::isinf(c.expectedEnergy))
                EXPECT_EQ(agent->energy, c.expectedEnergy);
            else
                EXPECT_NEAR(agent->energy, c.expectedEnergy, 1e-12);
            // Every survivor with a finite store has no maintenance here, so motion alone may
            // neither push the store below zero nor deepen an existing debt.
            EXPECT_GE(agent->energy, std::min(c.energy, 0.0));
            delete agent;
        }
    }
}

TEST_F(AgentSteps, AStepNeverSpendsMoreThanTheEnergy)
{
    // Far above any speed reached here, so only the energy can cut the change short.
    AgentCore::setClassMaximumSpeed(1e9);
    for (double energy : {1e-6, 0.3, 7.0, 99.0})
        for (double force : {5.0, 50.0, 5000.0}) {
            Agent* agent = started();
            AgentCore::setClassMaximumForce(force);
            agent->energy = energy;
            agent->steeringForce.set(0, force, 0);  // along the direction
            // Sets forceMagnitude, on which the price of motion depends, so it has to follow both
            // the class maximum and the steering force. In full, the step costs (0.1 x force)
            // squared: at force 50 that is 25, so an energy of 7 buys only 7 / 5 = 1.4 units of
            // speed.
            agent->clampForce();
            physicsAt(clock, agent, 0.1);
            EXPECT_GE(agent->energy, 0.0);
            EXPECT_LE(agent->energy, energy);
            // Whatever was spent bought exactly dt x |force| per unit of speed.
            const double bought = (energy - agent->energy) / (0.1 * force);
            EXPECT_NEAR(agent->speed, bought, 1e-9 * (1 + bought)) << energy << " " << force;
            delete agent;
        }
}

TEST_F(AgentSteps, EffectiveMassCarriesTheEnergyFootprint)
{
    AgentCore::setClassMaximumSpeed(100.0);
    AgentCore::setClassMaximumForce(10.0);
    AgentCore::setClassEnergyFootprintRatio(0.01);
    Agent* agent = started();
    agent->mass = 2.0;
    agent->energy = 300.0;  // effective mass 2 + 3 = 5
    agent->steeringForce.set(0, 10, 0);
    agent->clampForce();
    physicsAt(clock, agent, 1.0);
    // The change is 10 x 1 / 5 = 2, where the bare mass of 2 would give 5. Each unit costs dt x
    // |force| = 10, so 20 is spent.
    EXPECT_NEAR(agent->speed, 2.0, 1e-12);
    EXPECT_NEAR(agent->energy, 300.0 - 10.0 * 2.0, 1e-12);
}

TEST_F(AgentSteps, GravityPullsABodyAtRestDownBeyondTheSpeedLimit)
{
    AgentCore::setClassMaximumSpeed(0.1);
    gravity = 16.0;
    Agent* agent = started();
    agent->mass = 2.0;
    agent->setPosition(0, 0, 5);
    physicsAt(clock, agent, 0.04);
    // Gravity acts as a force and is divided by the mass: 0.32 here, more than three times the
    // speed limit, which does not hold back a fall.
    const double gain = 16.0 * 0.04 / 2.0;
    EXPECT_NEAR(agent->speed, gain, 1e-15);
    EXPECT_TRUE(vecNear(agent->direction, osg::Vec3d(0, 0, -1), 1e-15));
    EXPECT_TRUE(vecNear(agent->getPosition(), osg::Vec3d(0, 0, 5 - 0.04 * gain), 1e-15));
}

TEST_F(AgentSteps, TwoStepsAtOneInstantChangeNothing)
{
    AgentCore::setClassMaximumSpeed(10.0);
    gravity = 16.0;
    Agent* agent = started();
    agent->speed = 3.0;
    agent->energy = 50.0;
    agent->steeringForce.set(1, 2, 3);
    agent->clampForce();
    physicsAt(clock, agent, 0.04);
    const osg::Vec3d position = agent->getPosition();
    const double speed = agent->speed;
    const double energy = agent->energy;
    // With dt = 0 there is no push, no fall, no distance and no cost. The speed is still
    // recomputed, hence its small tolerance, while position and energy must match exactly.
    physicsAt(clock, agent, 0.04);
    EXPECT_NEAR(agent->speed, speed, 1e-14);
    EXPECT_TRUE(vecNear(agent->getPosition(), position, 0.0));
    EXPECT_EQ(agent->energy, energy);
}

TEST_F(AgentSteps, TheStepWrapsThePositionIntoTheCyclicWorld)
{
    worldPeriodX = 100.0;
    worldOriginX = -50.0;
    AgentCore::setClassMaximumSpeed(10.0);
    Agent* agent = started();
    agent->setPosition(49, 0, 0);
    agent->direction.set(1, 0, 0);
    agent->speed = 4.0;
    physicsAt(clock, agent, 1.0);
    // The world spans -50 to 50 in x, so 49 + 4 = 53 comes back in at 53 - 100 = -47.
    EXPECT_TRUE(vecNear(agent->getPosition(), osg::Vec3d(-47, 0, 0), 1e-12));
}

TEST_F(AgentSteps, TheCommitTurnsTheAttitudeWithTheDirection)
{
    AgentCore::setClassMaximumSpeed(10.0);
    Agent* agent = started();
    agent->speed = 1.0;
    // 5 x 0.2 adds a speed of 1 along x to the 1 along y, so the heading turns about midway
    // between the axes. The attitude must carry the body's own forward axis, +y, onto it.
    agent->steeringForce.set(5, 0, 0);
    physicsAt(clock, agent, 0.2);
    const osg::Vec3d forward = QuatMath::rotate(agent->getAttitude(), osg::Vec3d(0, 1, 0));
    EXPECT_TRUE(vecNear(forward, agent->direction, 1e-12));
    EXPECT_EQ(agent->attitudeCorrection, &Agent::defaultAttitudeCorrection);
}

TEST_F(AgentSteps, DestructionRequestedInsideAStepHappensAfterTheCommit)
{
    AgentCore::setClassMaximumSpeed(10.0);
    int destroyed = 0;
    HookedAgent::Record record;
    HookedAgent* agent = started<HookedAgent>();
    agent->destroyed = &destroyed;
    agent->record = &record;
    agent->speed = 2.0;
    agent->onConstrain = [&](HookedAgent* self) {
        // Inside its own step the agent is only marked, with updateState -1, because the step
        // still has to use it. The speed set after the request is committed all the same.
        self->destroy();
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(self->updateState, -1);
        self->newSpeed = 1.5;
    };
    physicsAt(clock, agent, 1.0);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(record.speed, 1.5);
    // The new position was worked out at speed 2 before constrain ran, so lowering newSpeed there
    // doesn't shorten the move of 2 x 1.
    EXPECT_TRUE(vecNear(record.position, osg::Vec3d(0, 2, 0), 1e-12));
    EXPECT_TRUE(Agent::allAgents.empty());
}

TEST_F(AgentSteps, DestructionRequestedInsideADecisionHappensAtItsEnd)
{
    int destroyed = 0;
    HookedAgent* agent = started<HookedAgent>();
    agent->destroyed = &destroyed;
    agent->onThink = [&](HookedAgent* self) {
        self->destroy();
        EXPECT_EQ(destroyed, 0);
    };
    clock.setTime(0.1);
    // The agent is deleted before this call returns; only the counter may be read from here on.
    agent->updateAI();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(AgentSteps, DestructionFromOutsideAStepIsImmediate)
{
    int destroyed = 0;
    HookedAgent* victim = started<HookedAgent>();
    victim->destroyed = &destroyed;
    victim->destroy();
    EXPECT_EQ(destroyed, 1);

    // From another agent's step: the victim is idle, so it goes at once.
    HookedAgent* other = started<HookedAgent>();
    other->destroyed = &destroyed;
    HookedAgent* killer = started<HookedAgent>();
    // Whether a deletion waits depends on the state of the agent being destroyed, not on some
    // other agent being in a step. The counter is shared with the first victim, so it goes from 1
    // to 2.
    killer->onConstrain = [&](HookedAgent*) {
        other->destroy();
        EXPECT_EQ(destroyed, 2);
    };
    physicsAt(clock, killer, 0.04);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(Agent::allAgents.size(), 1u);
}

TEST_F(AgentSteps, TheDecisionStepClampsTheForceAndCapsTheEnergyAfterThink)
{
    AgentCore::setClassMaximumForce(2.0);
    AgentCore::setClassMaximumEnergy(100.0);
    HookedAgent* agent = started<HookedAgent>();
    double periodSeen = -1.0;
    agent->onThink = [&](HookedAgent* self) {
        // lastAITime must still hold the previous decision's time while think runs; it moves to
        // 0.1 only afterwards.
        periodSeen = simulator->getTime() - self->lastAITime;
        self->steeringForce.set(0, 3, 4);
        self->energy = 150.0;
    };
    clock.setTime(0.1);
    agent->updateAI();
    EXPECT_DOUBLE_EQ(periodSeen, 0.1);
    EXPECT_EQ(agent->lastAITime, 0.1);
    // The force (0, 3, 4) has length 5 and is scaled by 2 / 5.
    EXPECT_TRUE(vecNear(agent->steeringForce, osg::Vec3d(0, 1.2, 1.6), 1e-15));
    EXPECT_EQ(agent->forceMagnitude, 2.0);
    EXPECT_EQ(agent->energy, 100.0);

    // A gain inside a physics step waits for the next decision.
    agent->onConstrain = [](HookedAgent* self) { self->energy = 180.0; };
    physicsAt(clock, agent, 0.14);
    EXPECT_EQ(agent->energy, 180.0);
}

TEST(ClampForce, LimitsTheLengthAndKeepsTheDirection)
{
    struct Case
    {
        osg::Vec3d force, expected;
        double magnitude;
    };
    ProgramWideValues programWide;
    programWide.take();
    AgentCore::setClassMaximumForce(5.0);
    // A zero force must come through without a division by its length, and a force exactly at the
    // limit is left alone. (0, 6, 8) has length 10 and is halved.
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}, 0.0},
        {{3, 0, 4}, {3, 0, 4}, 5.0},
        {{0, 6, 8}, {0, 3, 4}, 5.0},
        {{1, 2, 2}, {1, 2, 2}, 3.0},
    };
    batchMode = true;
    for (const Case& c : cases) {
        Agent agent;
        agent.steeringForce = c.force;
        agent.clampForce();
        EXPECT_TRUE(vecNear(agent.steeringForce, c.expected, 1e-15));
        EXPECT_EQ(agent.forceMagnitude, c.magnitude);
    }
}

TEST_F(AgentSteps, OnePerceptionPerInstantWhateverTheRadius)
{
    Localized::setClassNeighbourhoodMethod(0);
    Agent* agent = started();
    Agent* neighbour = started();
    // The distance of 20 lies between the two radii, so the second call would find the neighbour
    // if it searched again. It doesn't, because a perception has already been made at time 1.0.
    neighbour->setPosition(20, 0, 0);
    clock.setTime(1.0);
    agent->updateNeighbourhood(10.0);
    agent->updateNeighbourhood(30.0);
    EXPECT_TRUE(agent->neighbours->empty());
    EXPECT_EQ(agent->lastPerceptionTime, 1.0);
    clock.setTime(1.1);
    agent->updateNeighbourhood(30.0);
    ASSERT_EQ(agent->neighbours->size(), 1u);
    EXPECT_EQ(agent->neighbours->begin()->second, neighbour);
}

TEST_F(AgentSteps, AllAgentsListsTheLivingInConstructionOrder)
{
    Agent* a = new Agent();
    Agent* b = new Agent();
    Agent* c = new Agent();
    EXPECT_EQ(Agent::allAgents, (std::list<Agent*>{a, b, c}));
    // The destructor takes the agent off the list and leaves the others in order. The fixture's
    // clean-up relies on this, as it deletes the front agent until the list is empty.
    delete b;
    EXPECT_EQ(Agent::allAgents, (std::list<Agent*>{a, c}));
}
