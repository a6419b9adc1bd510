// Speed of the ground: height and normal queries at random points, one growth step of
// the experiment's 128 x 128 grass field, and building the terrain of resolution 7.
// Targets: at least 50 million height queries per second, a growth step in at most 20
// microseconds, the terrain built in at most 50 ms.
//
// The queries run beside their references, BM_PlainHeight and BM_PlainNormal: the
// lookup on the triangle under the point written out plainly over the terrain's arrays,
// at the same points (each checks first that it finds what the terrain finds). The
// growth step is itself one plain loop over the amounts, and the construction has no
// plainer twin: those two figures stand alone beside their targets.

#include <algorithm>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "shell/Random.h"
#include "shell/Settings.h"
#include "support/QuietSeed.h"
#include "world/GrassyTerrain.h"
#include "world/Terrain.h"

namespace {
// Points spread over the square and a little beyond it, drawn once so that the draws do
// not count in the queries.
std::vector<osg::Vec2d> randomPoints(std::size_t count)
{
    seedQuietly(7);
    std::vector<osg::Vec2d> points(count);
    for (osg::Vec2d& p : points) p.set(random01() * 520.0 - 260.0, random01() * 520.0 - 260.0);
    return points;
}

// Where (x, y) falls on the grid: the node (iu, iv) below it, clamped to the square, and
// the fractions fu, fv within the cell.
struct GridPlace
{
    int iu, iv;
    double fu, fv;
};

GridPlace placeOnGrid(const Terrain& t, double x, double y)
{
    const double n = t.resolution;
    const double u = std::max(0.0, std::min(n, (x + t.halfSize) * t.cellsPerUnit));
    const double v = std::max(0.0, std::min(n, (y + t.halfSize) * t.cellsPerUnit));
    const int iu = static_cast<int>(u);
    const int iv = static_cast<int>(v);
    return {iu, iv, u - iu, v - iv};
}

// Height of node (row, column), wrapped.
double node(const Terrain& t, int row, int column)
{
    return t.heights[(row & t.indexMask) * t.resolution + (column & t.indexMask)];
}

// The height of the triangle under (x, y), from the node heights.
double plainHeight(const Terrain& t, double x, double y)
{
    const GridPlace g = placeOnGrid(t, x, y);
    const double h00 = node(t, g.iv, g.iu), h10 = node(t, g.iv, g.iu + 1);
    const double h01 = node(t, g.iv + 1, g.iu), h11 = node(t, g.iv + 1, g.iu + 1);
    if (g.fv == 0.0) return g.fu == 0.0 ? h00 : h00 + (h10 - h00) * g.fu;
    if (g.fu == 0.0) return h00 + (h01 - h00) * g.fv;
    if (h00 + h11 <= h10 + h01)  // cut along P10-P01
        return g.fu + g.fv < 1.0 ? h00 + (h10 - h00) * g.fu + (h01 - h00) * g.fv
                                 : h01 + (h11 - h01) * g.fu + (h10 - h11) * (1.0 - g.fv);
    return g.fu <= g.fv ? h00 + (h01 - h00) * g.fv + (h11 - h01) * g.fu
                        : h00 + (h10 - h00) * g.fu + (h11 - h10) * g.fv;
}

// The vertex normals interpolated in single precision over the same triangle, made unit.
osg::Vec3d plainNormal(const Terrain& t, double x, double y)
{
    const GridPlace g = placeOnGrid(t, x, y);
    const osg::Vec3Array& normals = *t.normals;
    const int w = t.verticesPerSide;
    const osg::Vec3& n00 = normals[g.iv * w + g.iu];
    if (g.fu == 0.0 && g.fv == 0.0) return osg::Vec3d(n00);
    const osg::Vec3& n10 = normals[g.iv * w + g.iu + 1];
    const osg::Vec3& n01 = normals[(g.iv + 1) * w + g.iu];
    const osg::Vec3& n11 = normals[(g.iv + 1) * w + g.iu + 1];
    const float fu = static_cast<float>(g.fu), fv = static_cast<float>(g.fv);
    osg::Vec3 n;
    if (g.fv == 0.0)
        n = n00 + (n10 - n00) * fu;
    else if (g.fu == 0.0)
        n = n00 + (n01 - n00) * fv;
    else if (node(t, g.iv, g.iu) + node(t, g.iv + 1, g.iu + 1) <=
             node(t, g.iv, g.iu + 1) + node(t, g.iv + 1, g.iu))
        n = g.fu + g.fv < 1.0 ? n00 + (n10 - n00) * fu + (n01 - n00) * fv
                              : n01 + (n11 - n01) * fu + (n10 - n11) * (1.0f - fv);
    else
        n = g.fu <= g.fv ? n00 + (n01 - n00) * fv + (n11 - n01) * fu
                         : n00 + (n10 - n00) * fu + (n11 - n10) * fv;
    const float length = n.length();
    if (length > 0.0f) n /= length;
    return osg::Vec3d(n);
}

// False, with the state told why, when the plain lookups and the terrain's disagree
// anywhere on the points.
bool plainLookupsAgree(benchmark::State& state, const Terrain& t, const std::vector<osg::Vec2d>& points)
{
    for (const osg::Vec2d& p : points) {
        if (std::abs(plainHeight(t, p.x(), p.y()) - t.getHeight(p.x(), p.y())) > 1e-9 ||
            (plainNormal(t, p.x(), p.y()) - t.getNormal(p.x(), p.y())).length() > 1e-6) {
            state.SkipWithError("the plain lookup finds another surface than the terrain");
            return false;
        }
    }
    return true;
}

void BM_TerrainGetHeight(benchmark::State& state)
{
    seedQuietly(1);
    osg::ref_ptr<Terrain> terrain = new Terrain(500.0, 100.0, 7, 0.35, 3.5);
    const TerrainInterface* ground = terrain.get();
    const std::vector<osg::Vec2d> points = randomPoints(4096);
    std::size_t i = 0;
    for (auto _ : state) {
        const osg::Vec2d& p = points[i++ & 4095];
        benchmark::DoNotOptimize(ground->getHeight(p.x(), p.y()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TerrainGetHeight);

void BM_TerrainGetNormal(benchmark::State& state)
{
    seedQuietly(1);
    osg::ref_ptr<Terrain> terrain = new Terrain(500.0, 100.0, 7, 0.35, 3.5);
    const TerrainInterface* ground = terrain.get();
    const std::vector<osg::Vec2d> points = randomPoints(4096);
    std::size_t i = 0;
    for (auto _ : state) {
        const osg::Vec2d& p = points[i++ & 4095];
        benchmark::DoNotOptimize(ground->getNormal(p.x(), p.y()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TerrainGetNormal);

// The plain lookups over the terrain's arrays, at the points the terrain's own cases use,
// once they are seen to find the terrain's surface.
template <class Lookup>
void plainLookups(benchmark::State& state, Lookup lookup)
{
    seedQuietly(1);
    osg::ref_ptr<Terrain> terrain = new Terrain(500.0, 100.0, 7, 0.35, 3.5);
    const std::vector<osg::Vec2d> points = randomPoints(4096);
    if (!plainLookupsAgree(state, *terrain, points)) return;
    std::size_t i = 0;
    for (auto _ : state) {
        const osg::Vec2d& p = points[i++ & 4095];
        benchmark::DoNotOptimize(lookup(*terrain, p.x(), p.y()));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainHeight(benchmark::State& state) { plainLookups(state, plainHeight); }
BENCHMARK(BM_PlainHeight);

void BM_PlainNormal(benchmark::State& state) { plainLookups(state, plainNormal); }
BENCHMARK(BM_PlainNormal);

void BM_GrassyTerrainGrow(benchmark::State& state)
{
    // Batch mode: the step is the amounts alone, as the experiment runs it headless.
    batchMode = true;
    seedQuietly(1);
    osg::ref_ptr<GrassyTerrain> terrain = new GrassyTerrain(500.0, 100.0, 7, 0.35, 3.5);
    terrain->setMaxDensity(50.0);
    terrain->setGrowthDensity(0.5);
    terrain->setDensity(0.0);
    for (auto _ : state) {
        terrain->grow();
        benchmark::ClobberMemory();
        // Keep the field below the cap now and then, so both branches are exercised.
        if (terrain->grass[0] >= terrain->maxGrassPerCell) {
            state.PauseTiming();
            terrain->setDensity(0.0);
            state.ResumeTiming();
        }
    }
    batchMode = false;
}
BENCHMARK(BM_GrassyTerrainGrow)->Unit(benchmark::kMicrosecond);

void BM_TerrainConstruction(benchmark::State& state)
{
    seedQuietly(1);
    for (auto _ : state) {
        osg::ref_ptr<Terrain> terrain = new Terrain(500.0, 100.0, 7, 0.35, 3.5);
        benchmark::DoNotOptimize(terrain.get());
    }
}
BENCHMARK(BM_TerrainConstruction)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
