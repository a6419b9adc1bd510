// Speed of the spore cloud: one diffusion period (commit, rebuild, growth, six fluxes) of
// the experiment's cloud against the size of the scented region, the same scent in boxes
// of growing size, and the drawn cloud's recolouring commit.
//
// What the design promises: the phases visit only the active cells, so a period costs in
// proportion to the scented region, not to the box; only the rebuild walks every cell,
// checking one flag each. The benchmarks report the active cells and the entries at the
// end of a period, and the time per active cell and per entry. The entries counted after
// the fluxes include the faint fringe that every flux phase creates at the edge of each
// genome's scent and the next commit drops again (over 90% of them with 400 walkers).

#include <cmath>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "scheduler/Simulator.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "world/DrawableSporeCloud.h"
#include "world/SporeCloud.h"
#include "world/Terrain.h"

namespace {
const double halfLifeRate = -0.69314718056 / 120.0;  // the experiment's scent

// The nine phases of one period, in the order the scheduler runs them from a commit on.
void runPeriod(SporeCloud& cloud)
{
    cloud.commit();
    cloud.rebuildActiveList();
    cloud.growPhase();
    cloud.fluxFromMinusX();
    cloud.fluxFromPlusX();
    cloud.fluxFromMinusY();
    cloud.fluxFromPlusY();
    cloud.fluxFromMinusZ();
    cloud.fluxFromPlusZ();
}

// Fixes the cloud's step as start does; the benchmarks run the phases themselves, so
// start's nine items go to a simulator that never runs and deletes them at the end.
void startWithoutRunning(SporeCloud& cloud)
{
    struct Idle : Simulator
    {
        ~Idle() override
        {
            while (GenericDispatcher* item = popNextEvent())
                if (item != &nullDispatch) delete item;
        }
    } idle;
    simulator = &idle;
    cloud.start(0.3);
    simulator = nullptr;
}

struct Census
{
    double activeCells = 0.0;
    double entries = 0.0;
};

Census census(const SporeCloud& cloud)
{
    Census c;
    for (const SporeCloud::Cell* cell = cloud.firstActive; cell; cell = cell->nextActive) {
        c.activeCells += 1.0;
        for (const SporeCloud::Entry* entry = cell->entries; entry; entry = entry->next) c.entries += 1.0;
    }
    return c;
}

// Agents of five species walking near the ground and leaving footprints as the
// experiment's agents do: 1.0 of their own genome where the cell holds no scent of their
// species. Each walks a random step of up to 5 units in x and y per period, 1 unit
// above the ground when there is one, else at its own height in the lowest 20 units.
class Walkers
{
public:
    Walkers(int count, double size, const TerrainInterface* ground = nullptr)
        : size(size), ground(ground), random(11)
    {
        std::uniform_real_distribution<double> across(-size / 2.0, size / 2.0), up(0.0, 20.0);
        for (int i = 0; i < count; ++i)
            walkers.push_back({new Scent(i % 5), across(random), across(random), up(random)});
    }
    ~Walkers()
    {
        for (Walker& walker : walkers) walker.genome->releaseReference();
    }
    void walkAndDeposit(SporeCloud& cloud)
    {
        std::uniform_real_distribution<double> step(-5.0, 5.0);
        for (Walker& walker : walkers) {
            walker.x = wrap(walker.x + step(random));
            walker.y = wrap(walker.y + step(random));
            if (ground) walker.z = ground->getHeight(walker.x, walker.y) + 1.0;
            bool scented = false;
            for (const SporeCloud::Entry* entry = cloud.sample(walker.x, walker.y, walker.z); entry;
                 entry = entry->next)
                scented =
                    scented || static_cast<const Scent*>(entry->genome)->species == walker.genome->species;
            if (!scented) cloud.deposit(walker.x, walker.y, walker.z, walker.genome, 1.0);
        }
    }

private:
    struct Scent : DrawableSporeCloud::ColoredGenome
    {
        explicit Scent(int species) : ColoredGenome(0.5f, 0.5f, 0.5f, halfLifeRate), species(species) {}
        int species;
    };
    struct Walker
    {
        Scent* genome;
        double x, y, z;
    };
    double wrap(double v) const { return v - size * std::floor((v + size / 2.0) / size); }

    double size;
    const TerrainInterface* ground;
    std::mt19937 random;
    std::vector<Walker> walkers;
};

void reportPerPeriod(benchmark::State& state, const Census& c)
{
    state.counters["activeCells"] = c.activeCells;
    state.counters["entries"] = c.entries;
    state.counters["perActiveCell"] = benchmark::Counter(
        c.activeCells, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["perEntry"] = benchmark::Counter(
        c.entries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The experiment's cloud (32 x 32 x 10 over 500 x 500 x 100) with walkers leaving
// footprints; warmed up for one half-life so that the scented region has settled.
void BM_DiffusionPeriod(benchmark::State& state)
{
    SporeCloud cloud(-250.0, -250.0, 0.0, 500.0, 500.0, 100.0, 32, 32, 10, 40.0, 0.001);
    startWithoutRunning(cloud);
    Walkers walkers(static_cast<int>(state.range(0)), 500.0);
    for (int period = 0; period < 400; ++period) {
        walkers.walkAndDeposit(cloud);
        runPeriod(cloud);
    }
    Census c;
    for (auto _ : state) {
        state.PauseTiming();
        walkers.walkAndDeposit(cloud);
        state.ResumeTiming();
        runPeriod(cloud);
        state.PauseTiming();
        c = census(cloud);
        state.ResumeTiming();
    }
    reportPerPeriod(state, c);
}
BENCHMARK(BM_DiffusionPeriod)->Arg(1)->Arg(16)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

// One footprint kept fresh at the box centre, in boxes of 32 x 32 x 10 cells and larger
// with the same cell size: only the rebuild's walk over all cells grows with the box.
void BM_DiffusionPeriodByBox(benchmark::State& state)
{
    const int scale = static_cast<int>(state.range(0));
    const double size = 500.0 * scale;
    SporeCloud cloud(-size / 2.0, -size / 2.0, 0.0, size, size, 100.0 * scale, 32 * scale, 32 * scale,
                     10 * scale, 40.0, 0.001);
    startWithoutRunning(cloud);
    DrawableSporeCloud::ColoredGenome* genome =
        new DrawableSporeCloud::ColoredGenome(1.0f, 0.0f, 0.0f, halfLifeRate);
    for (int period = 0; period < 400; ++period) {
        cloud.deposit(0.0, 0.0, 5.0, genome, 1.0);
        runPeriod(cloud);
    }
    Census c;
    for (auto _ : state) {
        cloud.deposit(0.0, 0.0, 5.0, genome, 1.0);
        runPeriod(cloud);
        state.PauseTiming();
        c = census(cloud);
        state.ResumeTiming();
    }
    reportPerPeriod(state, c);
    state.counters["cells"] = cloud.cellCount;
    genome->releaseReference();
}
BENCHMARK(BM_DiffusionPeriodByBox)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

// The drawn cloud's recolouring commit over the experiment's terrain with 400
// walkers: the work added to every period in interactive mode.
void BM_DrawableCommit(benchmark::State& state)
{
    setRandomSeed(3);
    osg::ref_ptr<Terrain> terrain = new Terrain(500.0, 100.0, 7, 0.3, 3.5);
    osg::ref_ptr<DrawableSporeCloud> cloud = new DrawableSporeCloud(terrain.get(), 32, 32, 10, 40.0, 0.001);
    startWithoutRunning(*cloud);
    Walkers walkers(400, 500.0, terrain.get());
    for (int period = 0; period < 400; ++period) {
        walkers.walkAndDeposit(*cloud);
        runPeriod(*cloud);
    }
    // Repeated commits find the same next amounts: the state stays as it was after the
    // first, which dropped the fringe. Argument 0 runs the diffusion's commit alone, 1
    // adds the recolouring; the difference is the recolouring's cost.
    if (state.range(0) == 0) {
        for (auto _ : state) cloud->SporeCloud::commit();
    } else {
        for (auto _ : state) cloud->commit();
    }
    int drawn = 0;
    for (const DrawableSporeCloud::ColoredCell* cell = cloud->firstDrawn; cell; cell = cell->nextDrawn)
        ++drawn;
    reportPerPeriod(state, census(*cloud));
    state.counters["drawn"] = drawn;
}
BENCHMARK(BM_DrawableCommit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
