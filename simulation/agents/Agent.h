#pragma once
// A moving, deciding, mortal body. Two periodic steps drive every agent, each run by its
// own Simulator::CyclicDispatcher<Agent> that the programs post:
//   updatePhysics  integrates the steering force into speed, direction, attitude and
//                  position, charging energy for the force and for staying alive;
//   updateAI       lets the agent choose a new steering force (the hook `think`).
// Derived classes fill `think` and `constrain` (which corrects the integrated motion
// before it is committed). The first call of each step only records its time.
//
// Destruction is safe inside the agent's own steps: `destroy` during a step only marks
// the agent, and the step deletes it when it ends, after its commit. Nothing here cancels
// the agent's dispatchers: a class that posts them cancels them in its destructor.
//
// Inside a physics step the running agent's own changes go to its new state
// (newPosition, newAttitude, newDirection, newSpeed), which the step commits after
// `constrain`; changes made to another agent go to that agent's committed state.
//
// Everything here runs on the simulation thread. "now" is the simulated time of the
// global simulator.

#include <list>

#include "agents/AgentCore.h"
#include "agents/ShortestAngleAttitudeCorrection.h"

class AttitudeCorrection;

class Agent : public AgentCore
{
public:
    Agent();

    // At most one search per simulated instant: a second call in the same instant keeps
    // the neighbours found by the first, whatever radius it asks for.
    void updateNeighbourhood(double radius) override;
    // Deletes the agent at once, or, while one of its own steps runs, when that step ends.
    void destroy() override;

    // Steering behaviours, for `think` inside a decision step: several use the decision
    // period tau = now - lastAITime. The results are not limited here; the decision step
    // limits the final force with clampForce.

    // Toward the target (the short way across the wrap), the difference shortened to the
    // maximum force, minus the way the agent would go in one decision period.
    virtual osg::Vec3d seek(osg::Vec3d target);
    virtual osg::Vec3d flee(osg::Vec3d target);
    // Unit vector away from a predicted collision with other, a side vector when other
    // lies exactly on the line of motion, or (0, 0, 0) when no collision is expected.
    virtual osg::Vec3d avoid(Localized* other);
    // flee and seek of the other's position one decision period ahead.
    virtual osg::Vec3d evade(Agent* other);
    virtual osg::Vec3d pursue(Agent* other);
    // A random change of the current force by up to rate (at most 1) times the maximum
    // force per component; drawn once per simulated instant, cached for the rest of it.
    virtual osg::Vec3d wander(double rate);
    // Force along the direction that brings the speed to the wanted one in one decision
    // period.
    virtual osg::Vec3d steerForSpeed(double wantedSpeed);

    virtual void updatePhysics();
    virtual void updateAI();
    // Decision hook, called by updateAI with the decision period and now; empty here.
    virtual void think(double dt, double now);
    // Hook between integration and commit; it may change the new state, the steering
    // force and the energy, and destroy this or other agents. Empty here.
    virtual void constrain(double dt, double now);

    // Time from now to the closest approach of the two agents (negative when it lies in
    // the past); 0 when they move alike.
    virtual double nearestApproachTime(Agent* other);
    // Limits the steering force to the maximum force, keeping its direction, and records
    // its length in forceMagnitude.
    virtual void clampForce();

    ~Agent() override;

    double speed;              // never negative
    osg::Vec3d direction;      // unit direction of motion
    osg::Vec3d steeringForce;  // chosen by the decision step, applied until the next one
    // Turns the attitude with the direction; the shared default is not owned.
    AttitudeCorrection* attitudeCorrection;

    // Working state of the physics step, read and changed by `constrain`.
    osg::Vec3d newPosition;
    osg::Quat newAttitude;
    osg::Vec3d newDirection;
    double newSpeed;

    double forceMagnitude;  // length of the steering force after clampForce
    // Added to the speed while the velocity change is applied and taken off afterwards,
    // so that a body at rest still has a direction to turn.
    double speedOffset;
    double lastPhysicsTime;     // -1: never
    double lastAITime;          // -1: never
    double lastPerceptionTime;  // -1: never
    double lastWanderTime;      // -1: never
    osg::Vec3d wanderForce;     // the last wander result
    // 0: no step of this agent runs; 1: a step runs; -1: destruction was requested during
    // the running step.
    int updateState;

    // Every agent in existence, in construction order.
    static std::list<Agent*> allAgents;
    // Serves every agent without a correction of its own.
    static ShortestAngleAttitudeCorrection defaultAttitudeCorrection;

protected:
    // The simulated time of the global simulator; 0 while there is none.
    static double currentTime();
    // Effective mass: the mass plus the stored energy's footprint, while the energy is
    // finite.
    double effectiveMass() const;
    // A side step of `radius` along the body's x axis, on a random side (one draw).
    osg::Vec3d sideVector();

private:
    // The end of both steps: deletes the agent when destruction was requested.
    void endStep();

    // This agent's node in allAgents (the only one: the constructor appends it once), so
    // that a death does not search the whole list.
    std::list<Agent*>::iterator allAgentsPlace;
};
