#pragma once
// A scene node that places its subtree at a fixed offset: every obstacle hangs its node
// under one at its position, and the tiling of the wrapping world places its copies with
// them. The offset never changes after construction.

#include <osg/MatrixTransform>
#include <osg/Vec3d>

class TranslateTransform : public osg::MatrixTransform
{
public:
    TranslateTransform(const double& x, const double& y, const double& z);
    explicit TranslateTransform(const osg::Vec3d& offset);

protected:
    // Held by counted references (osg::ref_ptr and the parents in the scene).
    ~TranslateTransform() override;
};
