#include "world/GrassyTerrain.h"

#include <cmath>

#include <OpenThreads/ScopedLock>
#include <osg/Geometry>

#include "scheduler/Simulator.h"
#include "shell/EventQueueViewer.h"
#include "shell/Settings.h"

namespace {
typedef OpenThreads::ScopedLock<OpenThreads::Mutex> ScopedLock;

// A node without grass, and the change from none to a full node: a full node takes the
// flat-ground colour of the terrain. The fourth component ends at 2 for a full node; the
// terrain draws without blending, so it has no visible effect.
const osg::Vec4 grassBaseColour(232.0f / 255.0f, 229.0f / 255.0f, 238.0f / 255.0f, 1.0f);
const osg::Vec4 grassColourDelta(-86.0f / 255.0f, -67.0f / 255.0f, -138.0f / 255.0f, 1.0f);
}  // namespace

GrassyTerrain::GrassyTerrain(double size, double heightScale, int resolutionLog2, double roughness,
                             double exponent)
    : Terrain(size, heightScale, resolutionLog2, roughness, exponent),
      grass(new double[static_cast<std::size_t>(resolution) * resolution]()),
      maxDensity(0.0),
      maxGrassPerCell(0.0),
      inverseMaxGrassPerCell(0.0),
      growthDensity(0.0),
      growthPerCell(0.0),
      growthPeriod(1.0),
      growthPerStep(0.0),
      colorsUpToDate(false)
{
    setGrowthDensity(1.0);
    setMaxDensity(10.0);
    setDensity(5.0);
    if (!batchMode) {
        // The colours change at every growth step: no display list; each recolour sends
        // the colour array again.
        drawFromVertexBuffers();
        updateColors();
    }
    colorsUpToDate = true;
}

GrassyTerrain::~GrassyTerrain() { delete[] grass; }

double GrassyTerrain::perCell(double density) const
{
    return size * (size * density) / (static_cast<double>(resolution) * resolution);
}

void GrassyTerrain::setGrowthDensity(double density)
{
    growthDensity = density;
    growthPerCell = perCell(density);
    growthPerStep = growthPerCell * growthPeriod;
}

void GrassyTerrain::setMaxDensity(double density)
{
    maxDensity = density;
    maxGrassPerCell = perCell(density);
    inverseMaxGrassPerCell = 1.0 / maxGrassPerCell;
}

void GrassyTerrain::setDensity(double density)
{
    const double amount = perCell(density);
    const std::size_t count = static_cast<std::size_t>(resolution) * resolution;
    ScopedLock lock(grassMutex);
    for (std::size_t i = 0; i < count; ++i) grass[i] = amount;
}

int GrassyTerrain::nearestNode(double x, double y) const
{
    // nearbyint rounds in the default mode: to nearest, halves to even.
    const int iu = static_cast<int>(std::nearbyint(toGrid(x))) & indexMask;
    const int iv = static_cast<int>(std::nearbyint(toGrid(y))) & indexMask;
    return iv * resolution + iu;
}

double GrassyTerrain::getGrass(double x, double y) const { return grass[nearestNode(x, y)]; }

double GrassyTerrain::getGrassRatio(double x, double y) const
{
    return getGrass(x, y) * inverseMaxGrassPerCell;
}

double GrassyTerrain::eatGrass(double x, double y, double amount)
{
    // A negative request (a grazing rate mutated below 0) or an undefined one eats
    // nothing: taking it would add grass above the cap and hand back a negative meal.
    if (!(amount > 0.0)) return 0.0;
    double& node = grass[nearestNode(x, y)];
    ScopedLock lock(grassMutex);
    if (node >= amount) {
        node -= amount;
        return amount;
    }
    const double eaten = node;
    node = 0.0;
    return eaten;
}

void GrassyTerrain::startGrowth(double period)
{
    growthPeriod = period;
    growthPerStep = period * growthPerCell;
    simulator->postNow(new Simulator::CyclicDispatcher<GrassyTerrain>(this, &GrassyTerrain::grow, period));
}

void GrassyTerrain::grow()
{
    {
        const std::size_t count = static_cast<std::size_t>(resolution) * resolution;
        const double step = growthPerStep;
        const double cap = maxGrassPerCell;
        ScopedLock lock(grassMutex);
        for (std::size_t i = 0; i < count; ++i) {
            const double grown = grass[i] + step;
            grass[i] = grown >= cap ? cap : grown;
        }
    }
    if (viewer != nullptr && colorsUpToDate) {
        // Cleared before posting, so that the recolour's own setting cannot be lost.
        colorsUpToDate = false;
        viewer->post(new EventQueueViewer::Dispatcher<GrassyTerrain>(this, &GrassyTerrain::updateColors));
    }
}

void GrassyTerrain::updateColors()
{
    const int N = resolution;
    const int W = verticesPerSide;
    osg::Vec4Array& colours = *colors;
    {
        ScopedLock lock(grassMutex);
        for (int r = 0; r <= N; ++r) {
            for (int c = 0; c <= N; ++c) {
                const float grassRatio =
                    static_cast<float>(grass[(r & indexMask) * N + (c & indexMask)] * inverseMaxGrassPerCell);
                colours[r * W + c] = grassBaseColour + grassColourDelta * grassRatio;
            }
        }
    }
    colors->dirty();
    colorsUpToDate = true;
}
