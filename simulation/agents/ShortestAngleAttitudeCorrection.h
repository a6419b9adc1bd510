#pragma once
// Turns the body by the smallest rotation that carries the old direction onto the new
// one. Stateless: one instance serves any number of agents.

#include "agents/AttitudeCorrection.h"

class ShortestAngleAttitudeCorrection : public AttitudeCorrection
{
public:
    // Normally one shortest arc and one product. When rounding has pushed |q|^2 out of
    // the norm window, the result is renormalised, and if its forward axis then no
    // longer lies on newDirection it is rebuilt from scratch: forward onto newDirection,
    // up onto the previous up made perpendicular to newDirection.
    void correct(osg::Quat& newAttitude, const osg::Quat& attitude, const osg::Vec3d& newDirection,
                 const osg::Vec3d& oldDirection) override;
};
