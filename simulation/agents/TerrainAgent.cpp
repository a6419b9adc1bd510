#include "agents/TerrainAgent.h"

#include "agents/KeepUpAttitudeCorrection.h"

PlaneTerrain TerrainAgent::defaultTerrain;
TerrainInterface* TerrainAgent::terrain = &TerrainAgent::defaultTerrain;

TerrainAgent::TerrainAgent() : altitude(0.0), terrainNormal(0.0, 0.0, 0.0)
{
    const osg::Vec3d up(0.0, 0.0, 1.0);
    attitudeCorrection = new KeepUpAttitudeCorrection(up, up);
}

TerrainAgent::~TerrainAgent()
{
    // Only this agent's own correction: the constructor replaced the shared default.
    delete attitudeCorrection;
    attitudeCorrection = nullptr;
}

KeepUpAttitudeCorrection* TerrainAgent::keepUpCorrection() const
{
    return static_cast<KeepUpAttitudeCorrection*>(attitudeCorrection);
}

void TerrainAgent::think(double, double)
{
    const osg::Vec3d& p = getPosition();
    const double height = terrain->getHeight(p.x(), p.y());
    terrainNormal = terrain->getNormal(p.x(), p.y());
    altitude = p.z() - height;
    // currentUp stays: the next correct rolls the body toward the new target.
    keepUpCorrection()->targetUp = terrainNormal;
}

void TerrainAgent::constrain(double, double)
{
    const double height = terrain->getHeight(newPosition.x(), newPosition.y());
    terrainNormal = terrain->getNormal(newPosition.x(), newPosition.y());
    altitude = newPosition.z() - height;
    KeepUpAttitudeCorrection* correction = keepUpCorrection();
    correction->targetUp = terrainNormal;
    if (altitude < 0.0) {
        newPosition.z() = height;
        // The ground stops the part of the motion that goes into it. Turning that part
        // along the surface instead would let gravity add speed at every step, without
        // bound, to a body that merely walks on level ground.
        const osg::Vec3d alongGround = newDirection - terrainNormal * (terrainNormal * newDirection);
        newSpeed *= alongGround.length();
        correction->realign(newAttitude, newDirection);
    }
}
