// Speed of the ground: height and normal queries at random points, one growth step of
// the experiment's 128 x 128 grass field, and building the terrain of resolution 7.
// Targets: at least 50 million height queries per second, a growth step in at most 20
// microseconds, the terrain built in at most 50 ms.

#include <vector>

#include <benchmark/benchmark.h>

#include "shell/Random.h"
#include "shell/Settings.h"
#include "world/GrassyTerrain.h"
#include "world/Terrain.h"

namespace {
// Points spread over the square and a little beyond it, drawn once so that the draws do
// not count in the queries.
std::vector<osg::Vec2d> randomPoints(std::size_t count)
{
    setRandomSeed(7);
    std::vector<osg::Vec2d> points(count);
    for (osg::Vec2d& p : points) p.set(random01() * 520.0 - 260.0, random01() * 520.0 - 260.0);
    return points;
}

void BM_TerrainGetHeight(benchmark::State& state)
{
    setRandomSeed(1);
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
    setRandomSeed(1);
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

void BM_GrassyTerrainGrow(benchmark::State& state)
{
    // Batch mode: the step is the amounts alone, as the experiment runs it headless.
    batchMode = true;
    setRandomSeed(1);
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
    setRandomSeed(1);
    for (auto _ : state) {
        osg::ref_ptr<Terrain> terrain = new Terrain(500.0, 100.0, 7, 0.35, 3.5);
        benchmark::DoNotOptimize(terrain.get());
    }
}
BENCHMARK(BM_TerrainConstruction)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
