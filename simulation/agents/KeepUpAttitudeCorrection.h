#pragma once
// Turns the body with its direction, then rolls it about that direction so that its up
// axis leans toward a target up (the terrain agent keeps the terrain normal there). It
// tracks the body's up through every rotation it applies, so it belongs to one body.

#include "agents/AttitudeCorrection.h"

class KeepUpAttitudeCorrection : public AttitudeCorrection
{
public:
    KeepUpAttitudeCorrection(const osg::Vec3d& targetUp, const osg::Vec3d& currentUp);

    // One shortest arc, then a roll of the up axis onto targetUp projected perpendicular
    // to newDirection (no roll, and no renormalisation, when targetUp is parallel to
    // newDirection). Renormalises, and rebuilds from the identity, as the shortest-angle
    // correction does.
    void correct(osg::Quat& newAttitude, const osg::Quat& attitude, const osg::Vec3d& newDirection,
                 const osg::Vec3d& oldDirection) override;

    virtual void setUpVectors(const osg::Vec3d& targetUp, const osg::Vec3d& currentUp);
    // Turns attitude and direction at once from currentUp onto targetUp; no
    // renormalisation.
    virtual void realign(osg::Quat& attitude, osg::Vec3d& direction);

    // Where the body's up axis should point; its owner may overwrite it at any time.
    osg::Vec3d targetUp;
    // Working storage of the last correct or realign; written before being read.
    osg::Quat lastRotation{0.0, 0.0, 0.0, 1.0};
    osg::Vec3d lastProjectedUp{0.0, 0.0, 0.0};
    // The body's up axis as tracked through every rotation applied here.
    osg::Vec3d currentUp;
};
