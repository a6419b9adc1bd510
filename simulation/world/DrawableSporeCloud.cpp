/*
 * Draws the spore cloud as one translucent square, facing the viewer, per occupied grid cell. The
 * constructor drops the cells buried in the terrain and fixes where each remaining puff sits. Each
 * commit outside batch mode then mixes the puffs' colours from the spore amounts and rebuilds a
 * linked list of drawn cells and flat vertex arrays. A frame reads one of the two: the arrays when
 * the vertex program spreads the corners, or the list when the CPU does. One mutex keeps commit
 * and drawing apart.
 */
#include "world/DrawableSporeCloud.h"

#include <algorithm>
#include <iostream>

#include <OpenThreads/ScopedLock>
#include <osg/BlendFunc>
#include <osg/GL>
#include <osg/Material>
#include <osg/RenderInfo>
#include <osg/State>
#include <osg/StateSet>
#include <osg/TexEnv>
#include <osg/Texture2D>
#include <osg/VertexProgram>
#include <osgDB/ReadFile>

#include "shell/Settings.h"
#include "world/Terrain.h"

// Static, so one setting selects the drawing path of all clouds.
bool DrawableSporeCloud::useVertexProgram = false;

// All four vertices of a puff arrive at its centre, and the texture coordinate tells the corners
// apart: the offset is (2t - 1) * size, so t = 0 moves by -size and t = 1 by +size. It is added
// after the projection, in clip space, which keeps the square facing the viewer.
const char* const DrawableSporeCloud::cloudVertexProgram =
    "!!ARBvp1.0\n"
    "ATTRIB ipos = vertex.position;\n"
    "ATTRIB icolor = vertex.color;\n"
    "ATTRIB itex = vertex.texcoord[0];\n"
    "PARAM mvp[4] = { state.matrix.mvp };\n"
    "PARAM size = program.local[0];\n"
    "OUTPUT opos = result.position;\n"
    "OUTPUT ocolor = result.color;\n"
    "OUTPUT otex = result.texcoord[0];\n"
    "TEMP tmp;\n"
    "TEMP offset;\n"
    "DP4 tmp.x, ipos, mvp[0];\n"
    "DP4 tmp.y, ipos, mvp[1];\n"
    "DP4 tmp.z, ipos, mvp[2];\n"
    "DP4 tmp.w, ipos, mvp[3];\n"
    "ADD offset, itex, itex;\n"
    "MAD offset, offset, size, -size;\n"
    "ADD opos, tmp, offset;\n"
    "MOV otex, itex;\n"
    "MOV ocolor, icolor;\n"
    "END\n";

namespace {
typedef OpenThreads::ScopedLock<OpenThreads::Mutex> Lock;

// Side of a cell's quad per largest cell side: 1.25 times the diagonal of a cube of that
// side (1.25 sqrt 3), so that the puffs of neighbouring cells overlap.
constexpr double quadSidePerLargestCellSide = 2.1650635;

// Texture coordinates of the four corners of a quad, in drawing order.
const float cornerTexCoords[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};

// Below this total amount (float) a cell is not drawn; above this alpha puffs stay
// translucent.
const float drawnAmount = 0.05f;
const float maximumAlpha = 0.66f;
}  // namespace

//---- construction ---------------------------------------------------------------------

DrawableSporeCloud::DrawableSporeCloud(const Terrain* terrain, int nx, int ny, int nz,
                                       double diffusionCoefficient, double threshold)
    : SporeCloud(-terrain->size / 2.0, -terrain->size / 2.0, 0.0, terrain->size, terrain->size,
                 terrain->heightScale, nx, ny, nz, diffusionCoefficient, threshold, newColoredCell),
      firstDrawn(nullptr),
      hidden(false)
{
    // The content changes at every diffusion step.
    setUseDisplayList(false);

    cellSizeX = sizeX / nx;
    cellSizeY = sizeY / ny;
    cellSizeZ = sizeZ / nz;
    const float largestSide = std::max(
        {static_cast<float>(cellSizeX), static_cast<float>(cellSizeY), static_cast<float>(cellSizeZ)});
    // Sized by the largest side, so flat cells get square puffs too: sides 2, 2 and 1 give a quad
    // about 4.33 wide and high.
    quadWidth = quadHeight = static_cast<float>(quadSidePerLargestCellSide * largestSide);
    halfQuadWidth = halfQuadHeight = quadWidth / 2.0f;

    // One terrain sample per grid spacing over each footprint finds the lowest and the
    // highest ground under a cell.
    const double stepX = sizeX / terrain->resolution;
    const double stepY = sizeY / terrain->resolution;
    // The cell list is relinked during the walk, in x, then y, then z order. lastLink is the link
    // to fill next, so a dropped cell is simply never linked.
    Cell** lastLink = &firstCell;
    std::size_t keptCells = 0;
    for (int iz = 0; iz < nz; ++iz) {
        for (int iy = 0; iy < ny; ++iy) {
            for (int ix = 0; ix < nx; ++ix) {
                const int index = cellIndex(ix, iy, iz);
                Cell* cell = cells[index];
                if (!cell) continue;

                const double lowX = x0 + ix * cellSizeX, highX = x0 + (ix + 1) * cellSizeX;
                const double lowY = y0 + iy * cellSizeY, highY = y0 + (iy + 1) * cellSizeY;
                const double bottom = z0 + iz * cellSizeZ, top = z0 + (iz + 1) * cellSizeZ;
                // Each extreme starts at the opposite end of the height range, so that the first
                // samples replace it.
                double lowest = terrain->heightScale, highest = 0.0;
                const auto sampleGround = [&](double x, double y) {
                    const double h = terrain->getHeight(x, y);
                    lowest = std::min(lowest, h);
                    highest = std::max(highest, h);
                };
                for (double y = lowY; y <= highY; y += stepY)
                    for (double x = lowX; x <= highX; x += stepX) sampleGround(x, y);
                // Repeated addition of a step can stop short of the far edges, so the other three
                // corners are sampled by themselves; the loops begin at the fourth.
                sampleGround(lowX, highY);
                sampleGround(highX, lowY);
                sampleGround(highX, highY);

                if (lowest >= top) {
                    // Wholly under the ground: no link, slot or list may lead to it.
                    for (Cell* neighbour : cell->neighbours) {
                        // A link from the cell to itself needs no clearing, as it goes with the
                        // cell.
                        if (!neighbour || neighbour == cell) continue;
                        for (Cell*& link : neighbour->neighbours)
                            if (link == cell) link = nullptr;
                    }
                    cells[index] = nullptr;
                    delete cell;
                    continue;
                }

                ColoredCell* coloured = static_cast<ColoredCell*>(cell);
                std::fill(coloured->colour, coloured->colour + 4, 0.0f);
                const double centreZ = (bottom + top) / 2.0;
                // For a cell from 10 to 20, ground from 8 to 14 has its middle at 11, raised to
                // the centre 15; ground from 14 to 24 gives 19; ground from 18 to 30 gives 24,
                // lowered to 20.
                double z = centreZ;
                // Cut by the ground: the puff sits midway between the lowest and highest
                // ground, kept within the upper half of the cell.
                if (highest >= bottom) z = std::max(std::min((highest + lowest) / 2.0, top), centreZ);
                coloured->displayPosition[0] = static_cast<float>((lowX + highX) / 2.0);
                coloured->displayPosition[1] = static_cast<float>((lowY + highY) / 2.0);
                coloured->displayPosition[2] = static_cast<float>(z);

                cell->nextCell = nullptr;
                *lastLink = cell;
                lastLink = &cell->nextCell;
                ++keptCells;
            }
        }
    }
    *lastLink = nullptr;

    // Room for every cell, so that no commit reallocates; batch mode draws nothing.
    if (!batchMode) {
        quadVertices.reserve(4 * keptCells);
        quadColours.reserve(4 * keptCells);
        quadTexCoords.reserve(4 * keptCells);
    }
}

// Handed to the base constructor as a function, because a virtual call made there would not reach
// this class. The casts from Cell to ColoredCell rely on it.
SporeCloud::Cell* DrawableSporeCloud::newColoredCell(int) { return new ColoredCell; }

//---- recolouring ----------------------------------------------------------------------

void DrawableSporeCloud::commit()
{
    // The base step comes first: the walk below reads the active list and the amounts as it leaves
    // them.
    SporeCloud::commit();
    if (batchMode) return;

    // Held for the whole rebuild, so that a frame sees the previous puffs or the new ones, never a
    // half-built list or arrays of unequal length.
    Lock lock(mutex);
    ColoredCell** lastLink = &firstDrawn;
    quadVertices.clear();
    quadColours.clear();
    for (Cell* cell = firstActive; cell; cell = cell->nextActive) {
        ColoredCell* coloured = static_cast<ColoredCell*>(cell);
        float sum = 0.0f;
        float weighted[3] = {0.0f, 0.0f, 0.0f};
        forEachEntry(cell, [&](const Genome* genome, double entryAmount, double) {
            const float amount = static_cast<float>(entryAmount);
            const float* colour = static_cast<const ColoredGenome*>(genome)->colour;
            sum += amount;
            for (int k = 0; k < 3; ++k) weighted[k] += amount * colour[k];
        });
        // The colour is the mean weighted by amount: 0.3 of a genome with red 1 and 0.1 of one
        // with red 0 give red 0.75 and alpha 0.4. A total of 2 would be held at alpha 0.66. The
        // threshold also keeps the division away from zero.
        if (sum > drawnAmount) {
            for (int k = 0; k < 3; ++k) coloured->colour[k] = weighted[k] / sum;
            coloured->colour[3] = std::min(sum, maximumAlpha);
            *lastLink = coloured;
            lastLink = &coloured->nextDrawn;
            const osg::Vec3 position(coloured->displayPosition[0], coloured->displayPosition[1],
                                     coloured->displayPosition[2]);
            const osg::Vec4 colour(coloured->colour[0], coloured->colour[1], coloured->colour[2],
                                   coloured->colour[3]);
            // The same centre four times; only the texture coordinates differ between the corners.
            for (int corner = 0; corner < 4; ++corner) {
                quadVertices.push_back(position);
                quadColours.push_back(colour);
            }
        } else {
            coloured->colour[3] = 0.0f;
        }
    }
    *lastLink = nullptr;
    // Never cleared, because the corner pattern depends on the index alone. The array grows to the
    // largest count so far: after 5 puffs it holds 20 entries, and a later commit with 2 puffs
    // uses the first 8.
    while (quadTexCoords.size() < quadVertices.size()) {
        const float* corner = cornerTexCoords[quadTexCoords.size() % 4];
        quadTexCoords.push_back(osg::Vec2(corner[0], corner[1]));
    }
}

//---- drawing --------------------------------------------------------------------------

void DrawableSporeCloud::drawImplementation(osg::RenderInfo& renderInfo) const
{
    if (hidden) return;

    osg::State& state = *renderInfo.getState();
    if (useVertexProgram) {
        // Depth writes are off so that puffs do not cut holes in one another, while the depth test
        // is left as it was. The push and pop restore the mask without the state object having to
        // know.
        glPushAttrib(GL_DEPTH_BUFFER_BIT);
        glDepthMask(GL_FALSE);
        {
            // Client-side arrays, handed over through the state so that it knows which
            // arrays are enabled for the drawables that follow.
            Lock lock(mutex);
            if (!quadVertices.empty()) {
                state.disableAllVertexArrays();
                // With a buffer object still bound, the addresses below would be taken as offsets
                // into it.
                state.unbindVertexBufferObject();
                state.setVertexPointer(3, GL_FLOAT, 0, quadVertices.data());
                state.setColorPointer(4, GL_FLOAT, 0, quadColours.data());
                state.setTexCoordPointer(0, 2, GL_FLOAT, 0, quadTexCoords.data());
                // The client arrays are read before this call returns, so the lock can be released
                // right after it.
                glDrawArrays(GL_QUADS, 0, static_cast<GLsizei>(quadVertices.size()));
            }
        }
        // No glFlush here: a software renderer would rasterise the frame in two parts.
        glPopAttrib();
        return;
    }

    // Copied before the identity replaces it: the centres are transformed on the CPU, and the
    // corners are then laid out along the eye's own axes.
    const osg::Matrix modelView = state.getModelViewMatrix();
    state.applyModelViewMatrix(osg::Matrix::identity());
    glLoadIdentity();
    glPushAttrib(GL_DEPTH_BUFFER_BIT);
    glDepthMask(GL_FALSE);
    drawQuadsEyeSpace(modelView);
    glPopAttrib();
}

void DrawableSporeCloud::drawQuadsEyeSpace(const osg::Matrix& modelView) const
{
    glBegin(GL_QUADS);
    {
        Lock lock(mutex);
        for (const ColoredCell* cell = firstDrawn; cell; cell = cell->nextDrawn) {
            glColor4fv(cell->colour);
            const osg::Vec3 p(cell->displayPosition[0], cell->displayPosition[1], cell->displayPosition[2]);
            // The library multiplies row vectors from the left, so this takes the centre from the
            // cloud's coordinates to eye space.
            drawQuad(p * modelView);
        }
    }
    glEnd();
}

void DrawableSporeCloud::quadCorners(const osg::Vec3& e, osg::Vec3 corners[4]) const
{
    // Same order as cornerTexCoords. With a width and height of 2, a centre at (5, 3, -10) gives
    // (4, 2), (6, 2), (6, 4) and (4, 4), all at z = -10.
    corners[0].set(e.x() - halfQuadWidth, e.y() - halfQuadHeight, e.z());
    corners[1].set(corners[0].x() + quadWidth, corners[0].y(), e.z());
    corners[2].set(corners[1].x(), corners[1].y() + quadHeight, e.z());
    corners[3].set(corners[2].x() - quadWidth, corners[2].y(), e.z());
}

void DrawableSporeCloud::drawQuad(const osg::Vec3& e) const
{
    osg::Vec3 corners[4];
    quadCorners(e, corners);
    for (int k = 0; k < 4; ++k) {
        // Must precede the vertex, which takes the texture coordinate and colour current at that
        // moment.
        glTexCoord2fv(cornerTexCoords[k]);
        glVertex3fv(corners[k].ptr());
    }
}

//---- drawing state --------------------------------------------------------------------

void DrawableSporeCloud::setUpStateSet(const std::string& textureFile, bool additive, bool lighting,
                                       int textureUnit)
{
    osg::ref_ptr<osg::StateSet> stateSet = new osg::StateSet;
    stateSet->setMode(GL_LIGHTING, lighting ? osg::StateAttribute::ON : osg::StateAttribute::OFF);
    // Drawn after the opaque scene, whose depths then hide the puffs behind it.
    stateSet->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);

    osg::ref_ptr<osg::Material> material = new osg::Material;
    material->setSpecular(osg::Material::FRONT_AND_BACK, osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
    material->setEmission(osg::Material::FRONT_AND_BACK, osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
    // With lighting on, the material follows each puff's colour; otherwise lit puffs would all
    // look alike.
    material->setColorMode(lighting ? osg::Material::AMBIENT_AND_DIFFUSE : osg::Material::OFF);
    stateSet->setAttributeAndModes(material.get(), osg::StateAttribute::ON);

    if (!textureFile.empty()) {
        // A missing image leaves the texture without one: the puffs are drawn untextured.
        osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D;
        texture->setImage(osgDB::readRefImageFile(textureFile).get());
        // Plain linear filtering needs no mipmaps.
        texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
        texture->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
        stateSet->setTextureAttributeAndModes(textureUnit, texture.get(), osg::StateAttribute::ON);
        // The image is multiplied by the puff's colour and alpha, so it gives the shape and the
        // genomes give the tint.
        stateSet->setTextureAttribute(textureUnit, new osg::TexEnv(osg::TexEnv::MODULATE));
    }

    // Additive puffs only brighten what is behind them, in any order; otherwise each covers it in
    // proportion to its alpha.
    stateSet->setAttributeAndModes(
        new osg::BlendFunc(GL_SRC_ALPHA, additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA),
        osg::StateAttribute::ON);

    osg::ref_ptr<osg::VertexProgram> program = new osg::VertexProgram;
    program->setVertexProgram(cloudVertexProgram);
    // The zeros leave depth and w unchanged when the program adds the offset. The quad size is
    // read here once, after the constructor has set it.
    program->setProgramLocalParameter(0, osg::Vec4(quadWidth, quadHeight, 0.0f, 0.0f));
    stateSet->setAttributeAndModes(program.get(), osg::StateAttribute::ON | osg::StateAttribute::OVERRIDE);

    std::cout << "Using vertex program for cloud display." << std::endl;
    // The array path needs the program in this state set: without it the four equal vertices of a
    // puff would fall on one point and nothing would show.
    useVertexProgram = true;
    setStateSet(stateSet.get());
}
