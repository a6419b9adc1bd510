#include "world/TranslateTransform.h"

TranslateTransform::TranslateTransform(const double& x, const double& y, const double& z)
{
    // Both matrices are set here, so the inverse is exact and never computed.
    _matrix = osg::Matrix::translate(x, y, z);
    _inverse = osg::Matrix::translate(-x, -y, -z);
    _inverseDirty = false;
}

TranslateTransform::TranslateTransform(const osg::Vec3d& offset)
    : TranslateTransform(offset.x(), offset.y(), offset.z())
{}

TranslateTransform::~TranslateTransform() = default;
