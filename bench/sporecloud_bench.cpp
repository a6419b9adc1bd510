// Speed of the spore cloud.
//
// BM_PeriodAtRealState: one diffusion period (commit, rebuild, growth, six fluxes) of the
// experiment's cloud over its terrain in the state it reaches late in a run: about 800
// genomes, every cell above the ground holding most of them (2-5 M entries). The cloud
// runs at each thread count of its pool; BM_PeriodAtRealStateReference runs the same
// period on the plain linked-list reference of the tests, in the same program. The
// figure is the ratio of their times per entry (perEntry, the entries at the period's
// start).
//
// BM_DiffusionPeriodByBox: the same scent in boxes of growing size: the phases visit only
// the active cells, so only the rebuild's walk over all cells grows with the box.
// BM_DrawableCommit: the drawn cloud's recolouring, the work added to a period in
// interactive mode.
//
// The context lines at the top name the kernel of the cloud's sums ("cloud kernel").

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "parallel/ParallelFor.h"
#include "scheduler/Simulator.h"
#include "shell/Settings.h"
#include "support/QuietSeed.h"
#include "ReferenceSporeCloud.h"
#include "world/DrawableSporeCloud.h"
#include "world/SporeCloud.h"
#include "world/SporeSums.h"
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

// The late state of an experiment's cloud: `genomes` genomes, each cell above the ground
// holding each of them with probability `share`, at amounts from the threshold up to 0.5;
// a few periods then let the faint fringe form as in a run.
struct RealState
{
    static constexpr int genomes = 800;
    static constexpr double share = 0.6;

    struct Scent : DrawableSporeCloud::ColoredGenome
    {
        Scent() : ColoredGenome(0.5f, 0.5f, 0.5f, halfLifeRate) {}
    };

    RealState()
    {
        seedQuietly(3);
        terrain = new Terrain(500.0, 100.0, 7, 0.3, 3.5);
        cloud = new DrawableSporeCloud(terrain.get(), 32, 32, 10, 40.0, 0.001);
        startWithoutRunning(*cloud);
        for (int i = 0; i < genomes; ++i) scents.push_back(new Scent);
    }
    ~RealState()
    {
        reference.reset();
        cloud = nullptr;
        for (Scent* scent : scents) scent->releaseReference();
    }

    // Fills the cloud, or, with `plain`, a reference of its grid with genomes of its own.
    void fill(bool plain)
    {
        if (plain) {
            reference = std::make_unique<ReferenceSporeCloud>(*cloud);
            for (int i = 0; i < genomes; ++i) plainScents.push_back(new Scent);
        }
        std::mt19937 random(7);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int index = 0; index < cloud->cellCount; ++index) {
            if (!cloud->cells[index]) continue;
            // Last genome first: the reference then inserts each entry at its list's head.
            for (int g = genomes - 1; g >= 0; --g) {
                if (unit(random) >= share) continue;
                const double amount = 0.002 + 0.5 * unit(random) * unit(random);
                if (plain)
                    reference->deposit(index, plainScents[g], amount);
                else
                    depositInto(index, scents[g], amount);
            }
        }
        for (int period = 0; period < 3; ++period) plain ? referencePeriod() : runPeriod(*cloud);
    }

    void depositInto(int index, SporeCloud::Genome* genome, double amount)
    {
        const int ix = index % cloud->nx, iy = index / cloud->nx % cloud->ny,
                  iz = index / (cloud->nx * cloud->ny);
        cloud->deposit(cloud->x0 + (ix + 0.5) * cloud->sizeX / cloud->nx,
                       cloud->y0 + (iy + 0.5) * cloud->sizeY / cloud->ny,
                       cloud->z0 + (iz + 0.5) * cloud->sizeZ / cloud->nz, genome, amount);
    }

    void referencePeriod()
    {
        reference->commit();
        reference->rebuild();
        reference->grow();
        for (int d = 0; d < SporeCloud::directionCount; ++d) reference->flux(d);
    }

    double entries(bool plain)
    {
        double count = 0.0;
        if (plain) {
            for (const ReferenceSporeCloud::Cell& cell : reference->cells)
                for (const ReferenceSporeCloud::Entry* e = cell.entries; e; e = e->next) count += 1.0;
        } else {
            for (const SporeCloud::Cell* cell : cloud->cells)
                if (cell)
                    cloud->forEachEntry(cell,
                                        [&](const SporeCloud::Genome*, double, double) { count += 1.0; });
        }
        return count;
    }

    osg::ref_ptr<Terrain> terrain;
    osg::ref_ptr<DrawableSporeCloud> cloud;
    std::vector<Scent*> scents, plainScents;
    std::unique_ptr<ReferenceSporeCloud> reference;
};

void reportPerEntry(benchmark::State& state, double entries)
{
    state.counters["entries"] = entries;
    state.counters["perEntry"] = benchmark::Counter(
        entries, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PeriodAtRealState(benchmark::State& state)
{
    batchMode = true;  // as in a batch run: no recolouring
    setParallelThreads(static_cast<int>(state.range(0)));
    RealState real;
    real.fill(false);
    const double entries = real.entries(false);
    // Where the period's time goes: the commit, the six fluxes, the rest.
    double commitSeconds = 0.0, fluxSeconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        real.cloud->commit();
        const auto committed = std::chrono::steady_clock::now();
        real.cloud->rebuildActiveList();
        real.cloud->growPhase();
        const auto grown = std::chrono::steady_clock::now();
        real.cloud->fluxFromMinusX();
        real.cloud->fluxFromPlusX();
        real.cloud->fluxFromMinusY();
        real.cloud->fluxFromPlusY();
        real.cloud->fluxFromMinusZ();
        real.cloud->fluxFromPlusZ();
        const auto end = std::chrono::steady_clock::now();
        commitSeconds += std::chrono::duration<double>(committed - start).count();
        fluxSeconds += std::chrono::duration<double>(end - grown).count();
    }
    reportPerEntry(state, entries);
    const double periods = static_cast<double>(state.iterations());
    state.counters["commitMs"] = 1e3 * commitSeconds / periods;
    state.counters["fluxesMs"] = 1e3 * fluxSeconds / periods;
    state.counters["threads"] = parallelThreads();
    setParallelThreads(0);
    batchMode = false;
}
// 0: every processor of the affinity mask.
BENCHMARK(BM_PeriodAtRealState)
    ->ArgNames({"threads"})
    ->ArgsProduct({{1, 2, 4, 8, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_PeriodAtRealStateReference(benchmark::State& state)
{
    RealState real;
    real.fill(true);
    const double entries = real.entries(true);
    for (auto _ : state) real.referencePeriod();
    reportPerEntry(state, entries);
}
BENCHMARK(BM_PeriodAtRealStateReference)->Unit(benchmark::kMillisecond)->Iterations(3);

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
    seedQuietly(3);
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

// BENCHMARK_MAIN, with the kernel of the cloud's sums in the context lines.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("cloud kernel", SporeSums::chosen().name);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
