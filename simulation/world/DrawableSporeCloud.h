#pragma once
// The spore cloud fitted to a terrain and drawn as smoke: one translucent, camera-facing,
// textured quad per visible cell, coloured by the amount-weighted mean colour of the
// genomes present and as opaque as their total amount, up to 0.66.
//
// The cloud covers the terrain square from height 0 to the terrain's height scale. Cells
// that lie wholly under the ground are removed when it is built, so no spore enters the
// ground; a cell that the ground cuts draws its puff between the middle of the cell and
// its top, above the ground where it can.
//
// Every genome deposited into this cloud must be a ColoredGenome (or derived from one):
// the commit reads its colour without checking.
//
// Threads: after every commit of the diffusion, on the simulation thread, the colours and
// the draw list are recomputed under `mutex`; the drawing thread walks the list under the
// same mutex. Display positions are fixed at construction and read without it. `hidden`
// is toggled by the keyboard on the viewer thread and read by the drawing, without lock.
//
// Drawing: with the vertex program that setUpStateSet installs, each drawn cell has four
// identical vertices at its display position, and the program moves them apart in clip
// space (by the texture coordinates) into a screen-aligned quad that shrinks with
// distance. The commit writes those vertices and their colours into the cloud's own
// arrays, in place, and every frame draws them in one call; without the program
// (setUpStateSet never called) the quads are built in eye space on the processor, in
// OpenGL immediate mode.

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include <OpenThreads/Mutex>
#include <osg/Drawable>
#include <osg/Matrix>
#include <osg/Vec2>
#include <osg/Vec3>
#include <osg/Vec4>

#include "world/SporeCloud.h"

class Terrain;

class DrawableSporeCloud : public osg::Drawable, public SporeCloud
{
public:
    class ColoredGenome;
    struct ColoredCell;

    // nx x ny x nz cells over the terrain's square [-size/2, size/2]^2 and heights
    // [0, heightScale]; the cells wholly under the ground are removed.
    DrawableSporeCloud(const Terrain* terrain, int nx, int ny, int nz, double diffusionCoefficient,
                       double threshold);

    // The diffusion's commit, then (except in batch mode) the recolouring: every cell of
    // the active list whose total amount exceeds 0.05 gets the weighted mean colour of its
    // genomes, alpha min(total, 0.66), and joins the draw list, which is rebuilt from
    // scratch, and the quad arrays; the others get alpha 0 and are not drawn.
    void commit() override;

    // Builds the drawing state: lighting, a material without specular or emission, the
    // texture read from textureFile (none when it is empty) modulating the colour on
    // textureUnit, alpha blending (additive or over) and the quad-expanding vertex
    // program. Announces the vertex program on standard output.
    void setUpStateSet(const std::string& textureFile, bool additive, bool lighting, int textureUnit);

    // A cloud is never copied: cloning hands out the cloud itself.
    osg::Object* cloneType() const override { return const_cast<DrawableSporeCloud*>(this); }
    osg::Object* clone(const osg::CopyOp&) const override { return const_cast<DrawableSporeCloud*>(this); }
    bool isSameKindAs(const osg::Object* object) const override
    {
        return dynamic_cast<const DrawableSporeCloud*>(object) != nullptr;
    }
    const char* libraryName() const override { return "ovrane"; }
    const char* className() const override { return "DrawableSporeCloud"; }

    // Draws the draw list, unless hidden.
    void drawImplementation(osg::RenderInfo& renderInfo) const override;
    // Processor path: the quad around the eye-space point e.
    void drawQuad(const osg::Vec3& e) const;
    // Processor path: every drawn cell's quad, its display position taken to eye space by
    // modelView (row vector times matrix, divided by w).
    void drawQuadsEyeSpace(const osg::Matrix& modelView) const;
    // Corners of the eye-space quad around e, counter-clockwise from the lower left, in
    // the order of the texture coordinates (0, 0), (1, 0), (1, 1), (0, 1).
    void quadCorners(const osg::Vec3& e, osg::Vec3 corners[4]) const;

    // The cell factory handed to SporeCloud: a ColoredCell at display position 0.
    static Cell* newColoredCell(int argument);

    // Quad size, world units: 1.25 times the diagonal of a cube of the largest cell side,
    // so that neighbouring puffs overlap whatever the view direction.
    float quadWidth, quadHeight;
    float halfQuadWidth, halfQuadHeight;
    double cellSizeX, cellSizeY, cellSizeZ;
    ColoredCell* firstDrawn;  // the draw list, linked by nextDrawn; null when nothing is drawn
    // The draw list as the vertex program draws it: four vertices per cell, in draw-list
    // order, each at the cell's display position, in its colour and with the texture
    // coordinates (0, 0), (1, 0), (1, 1), (0, 1) in turn. Rewritten in place at every
    // commit: the arrays keep their room, made for every cell at construction.
    std::vector<osg::Vec3> quadVertices;
    std::vector<osg::Vec4> quadColours;
    std::vector<osg::Vec2> quadTexCoords;  // the corner pattern, as long as the longest list
    // Guards the draw list, the quad arrays and the cells' colours; taken by the const
    // drawing.
    mutable OpenThreads::Mutex mutex;
    std::atomic<bool> hidden;  // while set nothing is drawn; the diffusion goes on

    // Set by setUpStateSet, once at start-up, before the first frame.
    static bool useVertexProgram;
    // ARB vertex program: the point to clip space, plus (2 s - 1, 2 t - 1) times
    // program.local[0] = (quadWidth, quadHeight, 0, 0) on clip x and y.
    static const char* const cloudVertexProgram;

protected:
    ~DrawableSporeCloud() override = default;
};

// A genome with the colour in which the cloud draws its spores.
class DrawableSporeCloud::ColoredGenome : public SporeCloud::Genome
{
public:
    ColoredGenome() : colour{0.0f, 0.0f, 0.0f} {}
    ColoredGenome(float r, float g, float b, double decayRate) : Genome(decayRate), colour{r, g, b} {}

    float colour[3];  // r, g, b

protected:
    ~ColoredGenome() override = default;
};

// A cell with its drawing data, as computed at the last commit.
struct DrawableSporeCloud::ColoredCell : public SporeCloud::Cell
{
    float colour[4] = {};           // r, g, b, a
    float displayPosition[3] = {};  // where the quad is drawn, world units
    ColoredCell* nextDrawn = nullptr;
};
