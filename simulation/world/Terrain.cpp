#include "world/Terrain.h"

#include <cassert>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <osg/BufferObject>
#include <osg/Geometry>

#include "world/HeightField.h"
#include "world/LineBatch.h"
#include "world/LineGeometry.h"

namespace {
// The mesh is drawn with 16-bit strip indices: at most 2^7 + 1 = 129 vertices a side
// (16641 in all); level 8 would need 66049 and wrap the indices.
int checkedResolutionLog2(int resolutionLog2)
{
    if (resolutionLog2 < 0 || resolutionLog2 > 7)
        throw std::invalid_argument("Terrain resolution 2^" + std::to_string(resolutionLog2) +
                                    " refused: resolutionLog2 must lie in 0 ... 7 (16-bit strip indices)");
    return resolutionLog2;
}

// v / |v| when |v| > 0, else v.
osg::Vec3d unit(osg::Vec3d v)
{
    const double length = v.length();
    if (length > 0.0) v /= length;
    return v;
}

// Colours of a flat cell, of a cell whose normal lies in the x z plane (|n.x| = 1), and of
// the summit (field value 1).
const osg::Vec4 flatColour(146.0f / 255.0f, 162.0f / 255.0f, 100.0f / 255.0f, 1.0f);
const osg::Vec4 steepColour(192.0f / 255.0f, 128.0f / 255.0f, 90.0f / 255.0f, 1.0f);
const osg::Vec4 summitColour(232.0f / 255.0f, 229.0f / 255.0f, 238.0f / 255.0f, 1.0f);
}  // namespace

Terrain::Terrain(double size, double heightScale, int resolutionLog2, double roughness, double exponent)
    : size(size),
      halfSize(size * 0.5),
      cellsPerUnit(0.0),
      heightScale(heightScale),
      roughness(roughness),
      exponent(exponent),
      resolution(1 << checkedResolutionLog2(resolutionLog2)),
      verticesPerSide(0),
      resolutionLog2(resolutionLog2),
      indexMask((1 << resolutionLog2) - 1),
      heights(nullptr),
      normals(nullptr),
      colors(nullptr)
{
    const int N = resolution;
    cellsPerUnit = N / size;

    heights = new double[static_cast<std::size_t>(N) * N]();
    generateHeightField(heights, resolutionLog2, roughness, exponent);

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    verticesPerSide = N + 1;
    const int W = verticesPerSide;
    const std::size_t vertexCount = static_cast<std::size_t>(W) * W;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array(vertexCount);
    colors = new osg::Vec4Array(vertexCount);

    // Vertices; from here on `heights` holds world heights.
    const double d = size / N;
    for (int r = 0; r < N; ++r) {
        const double y = -halfSize + r * d;
        for (int c = 0; c < N; ++c) {
            double& h = heights[r * N + c];
            h *= heightScale;
            (*vertices)[r * W + c].set(-halfSize + c * d, y, h);
        }
        const osg::Vec3& first = (*vertices)[r * W];
        (*vertices)[r * W + N].set(halfSize, first.y(), first.z());
    }
    for (int c = 0; c <= N; ++c) {
        const osg::Vec3& first = (*vertices)[c];
        (*vertices)[N * W + c].set(first.x(), halfSize, first.z());
    }
    geometry->setVertexArray(vertices.get());

    normals = new osg::Vec3Array(vertexCount);
    osg::Vec3Array& n = *normals;

    // Cells, strips and face normals, row by row. Cells cut along P10-P01 extend the strip
    // in progress; each cell cut along P00-P11 is a strip of its own.
    // Each row's strips share one element buffer object of their own: handing the
    // geometry strips without one makes it search and grow a single buffer shared by all
    // strips, which costs time quadratic in their number (about 0.1 s at N = 128).
    std::vector<GLushort> strip;
    osg::ref_ptr<osg::ElementBufferObject> rowBuffer;
    auto emitStrip = [&]() {
        if (strip.empty()) return;
        osg::ref_ptr<osg::DrawElementsUShort> primitives =
            new osg::DrawElementsUShort(GL_TRIANGLE_STRIP, strip.begin(), strip.end());
        primitives->setElementBufferObject(rowBuffer.get());
        geometry->addPrimitiveSet(primitives.get());
        strip.clear();
    };
    for (int r = 0; r < N; ++r) {
        rowBuffer = new osg::ElementBufferObject;
        bool previousAlongP10P01 = false;  // also false at the start of the row
        for (int c = 0; c < N; ++c) {
            const double h00 = heightAt(r, c);
            const double h10 = heightAt(r, c + 1);
            const double h01 = heightAt(r + 1, c);
            const double h11 = heightAt(r + 1, c + 1);
            const int p00 = r * W + c;
            const int p10 = p00 + 1;
            const int p01 = p00 + W;
            const int p11 = p01 + 1;

            if (h00 + h11 <= h10 + h01) {
                if (previousAlongP10P01) {
                    strip.push_back(static_cast<GLushort>(p10));
                    strip.push_back(static_cast<GLushort>(p11));
                } else {
                    emitStrip();
                    for (int p : {p00, p01, p10, p11}) strip.push_back(static_cast<GLushort>(p));
                }
                const osg::Vec3 nA(unit(osg::Vec3d(h00 - h10, h00 - h01, d)));
                const osg::Vec3 nB(unit(osg::Vec3d(h01 - h11, h10 - h11, d)));
                n[p00] += nA;
                n[p01] += nA;
                n[p10] += nA;
                n[p01] += nB;
                n[p10] += nB;
                n[p11] += nB;
                previousAlongP10P01 = true;
            } else {
                emitStrip();
                for (int p : {p01, p11, p00, p10}) strip.push_back(static_cast<GLushort>(p));
                const osg::Vec3 nA(unit(osg::Vec3d(h01 - h11, h00 - h01, d)));
                const osg::Vec3 nB(unit(osg::Vec3d(h00 - h10, h10 - h11, d)));
                n[p00] += nA;
                n[p01] += nA;
                n[p11] += nA;
                n[p00] += nB;
                n[p10] += nB;
                n[p11] += nB;
                previousAlongP10P01 = false;
            }
        }
        emitStrip();
    }

    // Seams: column N and row N are the same nodes as column 0 and row 0, so each pair
    // gets the sum of both sides; the four corners end with one sum.
    for (int r = 0; r <= N; ++r) {
        n[r * W] += n[r * W + N];
        n[r * W + N] = n[r * W];
    }
    for (int c = 0; c <= N; ++c) {
        n[c] += n[N * W + c];
        n[N * W + c] = n[c];
    }

    // Unit normals; colour from the slope across x, then towards the summit colour with
    // the field value.
    const double inverseHeightScale = 1.0 / heightScale;
    for (int r = 0; r <= N; ++r) {
        for (int c = 0; c <= N; ++c) {
            osg::Vec3& normal = n[r * W + c];
            const float length = normal.length();
            if (length > 0.0f) normal /= length;
            const float a = std::fabs(normal.x());
            osg::Vec4 colour = flatColour + (steepColour - flatColour) * a;
            colour.a() = 1.0f;
            const float t = static_cast<float>(heightAt(r, c) * inverseHeightScale);
            colour += (summitColour - colour) * t;
            (*colors)[r * W + c] = colour;
        }
    }

    geometry->setColorArray(colors, osg::Array::BIND_PER_VERTEX);
    geometry->setNormalArray(normals, osg::Array::BIND_PER_VERTEX);
    addDrawable(geometry.get());
}

Terrain::~Terrain() { delete[] heights; }

void Terrain::drawFromVertexBuffers()
{
    osg::Geometry* geometry = getDrawable(0)->asGeometry();
    // Drawn one strip at a time from buffers, the mesh's thousands of strips would cost a
    // call each, several times what the whole display list costs.
    osg::ref_ptr<osg::DrawElementsUShort> joined = new osg::DrawElementsUShort(GL_TRIANGLE_STRIP);
    for (unsigned int i = 0; i < geometry->getNumPrimitiveSets(); ++i) {
        const auto* strip = static_cast<const osg::DrawElementsUShort*>(geometry->getPrimitiveSet(i));
        assert(strip->size() % 2 == 0);
        if (!joined->empty()) {
            const GLushort last = joined->back();
            joined->push_back(last);
            joined->push_back(strip->front());
        }
        joined->insert(joined->end(), strip->begin(), strip->end());
    }
    geometry->removePrimitiveSet(0, geometry->getNumPrimitiveSets());
    geometry->addPrimitiveSet(joined.get());
    geometry->setUseDisplayList(false);
    geometry->setUseVertexBufferObjects(true);
}

double Terrain::toGrid(double coordinate) const
{
    const double g = (coordinate + halfSize) * cellsPerUnit;
    const double N = resolution;
    // Upper bound first, then lower; written so that NaN lands on 0 instead of reaching
    // the integer conversion.
    const double upper = g > N ? N : g;
    return upper >= 0.0 ? upper : 0.0;
}

double Terrain::getHeight(double x, double y) const
{
    const double u = toGrid(x);
    const double v = toGrid(y);
    const int iu = static_cast<int>(u);
    const int iv = static_cast<int>(v);
    const double fu = u - iu;
    const double fv = v - iv;

    const double h00 = heightAt(iv, iu);
    if (fv == 0.0) {
        if (fu == 0.0) return h00;
        return h00 + (heightAt(iv, iu + 1) - h00) * fu;
    }
    const double h01 = heightAt(iv + 1, iu);
    if (fu == 0.0) return h00 + (h01 - h00) * fv;

    const double h10 = heightAt(iv, iu + 1);
    const double h11 = heightAt(iv + 1, iu + 1);
    if (h00 + h11 <= h10 + h01) {
        if (fu + fv < 1.0) return h00 + (h10 - h00) * fu + (h01 - h00) * fv;
        return h01 + (h11 - h01) * fu + (h10 - h11) * (1.0 - fv);
    }
    if (fu <= fv) return h00 + (h01 - h00) * fv + (h11 - h01) * fu;
    return h00 + (h10 - h00) * fu + (h11 - h10) * fv;
}

osg::Vec3d Terrain::getNormal(double x, double y) const
{
    const double u = toGrid(x);
    const double v = toGrid(y);
    const int iu = static_cast<int>(u);
    const int iv = static_cast<int>(v);
    const double fu = u - iu;
    const double fv = v - iv;

    // The normal grid has the seam row and column, so it is read without wrapping; a
    // neighbour is read only when its fraction is not 0, which keeps column and row N + 1
    // (beyond the array) out of reach on the far border.
    const int W = verticesPerSide;
    const osg::Vec3Array& n = *normals;
    const int p00 = iv * W + iu;
    const osg::Vec3& n00 = n[p00];
    if (fu == 0.0 && fv == 0.0) return osg::Vec3d(n00);

    const float su = static_cast<float>(fu);
    const float sv = static_cast<float>(fv);
    osg::Vec3 interpolated;
    if (fv == 0.0)
        interpolated = n00 + (n[p00 + 1] - n00) * su;
    else if (fu == 0.0)
        interpolated = n00 + (n[p00 + W] - n00) * sv;
    else {
        const osg::Vec3& n10 = n[p00 + 1];
        const osg::Vec3& n01 = n[p00 + W];
        const osg::Vec3& n11 = n[p00 + W + 1];
        const double h00 = heightAt(iv, iu);
        const double h10 = heightAt(iv, iu + 1);
        const double h01 = heightAt(iv + 1, iu);
        const double h11 = heightAt(iv + 1, iu + 1);
        if (h00 + h11 <= h10 + h01) {
            if (fu + fv < 1.0)
                interpolated = n00 + (n10 - n00) * su + (n01 - n00) * sv;
            else
                interpolated = n01 + (n11 - n01) * su + (n10 - n11) * (1.0f - sv);
        } else if (fu <= fv)
            interpolated = n00 + (n01 - n00) * sv + (n11 - n01) * su;
        else
            interpolated = n00 + (n10 - n00) * su + (n11 - n10) * sv;
    }

    osg::Vec3d result(interpolated);
    const double length = result.length();
    if (length > 0.0) result /= length;
    return result;
}

osg::Group* Terrain::buildNormalLines(osg::Group* group)
{
    // A group made here holds nothing but the lines, which its cull then draws in one
    // batch per visit rather than line by line.
    if (group == nullptr) {
        group = new osg::Group;
        group->setCullCallback(new LineBatch);
    }
    const int N = resolution;
    const double d = size / N;
    const osg::Vec4 baseColour(0.0f, 0.0f, 1.0f, 1.0f);
    const osg::Vec4 tipColour(0.7f, 0.7f, 1.0f, 1.0f);
    for (int r = 0; r <= N; ++r) {
        const double y = -halfSize + r * d;
        for (int c = 0; c <= N; ++c) {
            const osg::Vec3d base(-halfSize + c * d, y, heightAt(r, c));
            const osg::Vec3d tip = base + osg::Vec3d((*normals)[r * verticesPerSide + c]);
            addLine(base, tip, baseColour, tipColour, group);
        }
    }
    return group;
}
