/*
 * Runs the base class's decision, refreshes the neighbours, then combines avoidance, wandering and
 * optional seeking into steeringForce.
 */
#include "support/WanderingAgent.h"

void WanderingAgent::think(double dt, double now)
{
    TerrainAgent::think(dt, now);
    updateNeighbourhood(perceptionRadius);
    osg::Vec3d avoidance(0, 0, 0);
    double weights = 0.0;
    for (const auto& [d2, other] : *neighbours) {
        const osg::Vec3d away = avoid(other);
        // A neighbour giving no avoidance adds no weight either, so it cannot dilute the average
        // taken below.
        if (away.length2() == 0.0) continue;
        const double w = 1.0 - d2 / (perceptionRadius * perceptionRadius);
        avoidance += away * w;
        weights += w;
    }
    osg::Vec3d force = wander(wanderRate) * wanderWeight;
    if (seekWeight != 0.0) force = seek(target) * seekWeight + force;
    if (weights > 0.0) force += avoidance * (avoidanceForce / weights);
    steeringForce = force;
}
