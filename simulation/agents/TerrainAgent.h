#pragma once
// The agent that lives on the ground. Before each decision it measures the terrain under
// it and points the up of its own keep-up attitude correction at the terrain normal;
// inside each physics step, when the integrated position has sunk below the ground, it
// lifts the body onto the surface, keeps only the part of its speed along the ground, and
// stands its attitude and direction on the surface at once. Above the ground it is left
// to fall under the world gravity.
//
// The terrain followed is the class-wide TerrainAgent::terrain, read anew at every step;
// until a program installs one it is the flat TerrainAgent::defaultTerrain.

#include "agents/Agent.h"
#include "world/PlaneTerrain.h"

class KeepUpAttitudeCorrection;

class TerrainAgent : public Agent
{
public:
    // Installs a keep-up correction of its own, target and current up both (0, 0, 1), in
    // place of the shared default, which it never deletes.
    TerrainAgent();
    // Deletes its own correction.
    ~TerrainAgent() override;

    // Measures altitude and normal at the current position and sets the correction's
    // target up; never moves the agent.
    void think(double dt, double now) override;
    // The same at newPosition; below the ground, lifts newPosition onto the surface,
    // drops the part of newSpeed that went into the ground, and realigns newAttitude and
    // newDirection onto the normal.
    void constrain(double dt, double now) override;

    // Position z minus the terrain height under it, at the last think or constrain;
    // negative when the body was found below the ground.
    double altitude;
    osg::Vec3d terrainNormal;  // at the last think or constrain

    // Followed by every terrain agent; must outlive every agent that may still step.
    static TerrainInterface* terrain;
    static PlaneTerrain defaultTerrain;

protected:
    // The correction installed by the constructor (Agent::attitudeCorrection holds it as
    // its base).
    KeepUpAttitudeCorrection* keepUpCorrection() const;
};
