// The spore cloud's grid, its locating of points, deposits and samples, the stability
// check and the schedule of its nine phases, and the arithmetic of growth, flux and
// commit on small grids: discrete eigenmodes, conservation, closed layers and the wrap.
#include "world/SporeCloud.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "scheduler/Simulator.h"
#include "shell/Settings.h"

namespace {

typedef SporeCloud::Genome Genome;
typedef SporeCloud::Entry Entry;
typedef SporeCloud::Cell Cell;
typedef Simulator::CyclicDispatcher<SporeCloud> Phase;

// A scheduler without threads, installed as the program's simulator while it lives. A
// cloud's phases never finish, so it deletes whatever is still pending when it goes.
class PhaseSimulator : public Simulator
{
public:
    PhaseSimulator() { simulator = this; }
    ~PhaseSimulator() override
    {
        simulator = nullptr;
        while (GenericDispatcher* item = popNextEvent())
            if (item != &nullDispatch) delete item;
    }

    // Pending entries from the head (the tests never fill the ring far enough to wrap).
    std::vector<EventEntry> pending() { return std::vector<EventEntry>(events + head, events + tail); }

    // Dispatches the head item; returns its time and, for a cloud phase, the member run.
    std::pair<double, Phase::Member> stepPhase()
    {
        const EventEntry next = events[head];
        const Phase* phase = dynamic_cast<const Phase*>(next.item);
        step();
        return {next.time, phase ? phase->member : nullptr};
    }
};

// The test's own reference to a genome, given up at the end of the scope.
class GenomeHandle
{
public:
    explicit GenomeHandle(double decayRate = 0.0) : genome(new Genome(decayRate)) {}
    ~GenomeHandle() { genome->releaseReference(); }
    GenomeHandle(const GenomeHandle&) = delete;
    GenomeHandle& operator=(const GenomeHandle&) = delete;
    Genome* get() const { return genome; }
    int references() const { return genome->referenceCount; }

private:
    Genome* genome;
};

// A genome that reports its destruction.
class WatchedGenome : public Genome
{
public:
    explicit WatchedGenome(bool* destroyed) : destroyed(destroyed) {}

protected:
    ~WatchedGenome() override { *destroyed = true; }

private:
    bool* destroyed;
};

// nx x ny x nz cells of side 1 from the origin: every coefficient is D before start.
std::unique_ptr<SporeCloud> unitCloud(int nx, int ny, int nz, double D = 1.0, double threshold = 0.0)
{
    return std::make_unique<SporeCloud>(0.0, 0.0, 0.0, nx, ny, nz, nx, ny, nz, D, threshold);
}

// The experiment's cloud: 500 x 500 x 100 over 32 x 32 x 10 cells, D = 40.
std::unique_ptr<SporeCloud> experimentCloud()
{
    return std::make_unique<SporeCloud>(-250.0, -250.0, 0.0, 500.0, 500.0, 100.0, 32, 32, 10, 40.0, 0.001);
}

Cell* cellAt(const SporeCloud& cloud, int ix, int iy, int iz)
{
    return cloud.cells[cloud.cellIndex(ix, iy, iz)];
}

// Deposits at the centre of cell (ix, iy, iz).
void depositInto(SporeCloud& cloud, int ix, int iy, int iz, Genome* genome, double amount)
{
    cloud.deposit(cloud.x0 + (ix + 0.5) * cloud.sizeX / cloud.nx,
                  cloud.y0 + (iy + 0.5) * cloud.sizeY / cloud.ny,
                  cloud.z0 + (iz + 0.5) * cloud.sizeZ / cloud.nz, genome, amount);
}

const Entry* entryOf(const Cell* cell, const Genome* genome)
{
    for (const Entry* entry = cell ? static_cast<Entry*>(cell->entries) : nullptr; entry; entry = entry->next)
        if (entry->genome == genome) return entry;
    return nullptr;
}

double amountAt(const SporeCloud& cloud, int ix, int iy, int iz, const Genome* genome)
{
    const Entry* entry = entryOf(cellAt(cloud, ix, iy, iz), genome);
    return entry ? entry->amount : 0.0;
}

double totalAmount(const SporeCloud& cloud, const Genome* genome)
{
    double total = 0.0;
    for (const Cell* cell : cloud.cells)
        if (const Entry* entry = entryOf(cell, genome)) total += entry->amount;
    return total;
}

std::vector<const Genome*> genomesOf(const Cell* cell)
{
    std::vector<const Genome*> genomes;
    for (const Entry* entry = cell->entries; entry; entry = entry->next) genomes.push_back(entry->genome);
    return genomes;
}

// The order of every cell's list: the genomes' creation.
bool bySerialNumber(const Genome* a, const Genome* b) { return a->serialNumber < b->serialNumber; }

// True when the cell's list runs in genome order and its back links mirror the forward ones.
bool wellLinked(const Cell* cell)
{
    const Entry* previous = nullptr;
    for (const Entry* entry = cell->entries; entry; previous = entry, entry = entry->next) {
        if (entry->prev != previous) return false;
        if (previous && !(previous->genome->serialNumber < entry->genome->serialNumber)) return false;
    }
    return true;
}

std::vector<const Cell*> activeList(const SporeCloud& cloud)
{
    std::vector<const Cell*> list;
    for (const Cell* cell = cloud.firstActive; cell; cell = cell->nextActive) list.push_back(cell);
    return list;
}

// Runs the scheduler through the n-th commit of a cloud started at time 0 with step dt,
// stopping before the rebuild that follows it. The first commit finds an empty active
// list, so deposits made at time 0 have then been through n - 1 periods.
void runThroughCommit(PhaseSimulator& sim, int n, double dt) { sim.runUntil(n * dt + 0.01 * dt); }

}  // namespace

//---- grid -----------------------------------------------------------------------------

TEST(SporeCloudGrid, LinksFaceNeighboursWrappingInXAndYAndClosedInZ)
{
    auto cloud = unitCloud(3, 2, 2);
    struct Case
    {
        int cell[3];
        int neighbour[6][3];  // per direction; {-1} for none
    };
    const Case cases[] = {
        {{0, 0, 0}, {{2, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {-1}, {0, 0, 1}}},
        {{1, 1, 0}, {{0, 1, 0}, {2, 1, 0}, {1, 0, 0}, {1, 0, 0}, {-1}, {1, 1, 1}}},
        {{2, 1, 1}, {{1, 1, 1}, {0, 1, 1}, {2, 0, 1}, {2, 0, 1}, {2, 1, 0}, {-1}}},
    };
    for (const Case& c : cases) {
        const Cell* cell = cellAt(*cloud, c.cell[0], c.cell[1], c.cell[2]);
        for (int k = 0; k < SporeCloud::directionCount; ++k) {
            const int* n = c.neighbour[k];
            const Cell* expected = n[0] < 0 ? nullptr : cellAt(*cloud, n[0], n[1], n[2]);
            EXPECT_EQ(cell->neighbours[k], expected)
                << "cell (" << c.cell[0] << ", " << c.cell[1] << ", " << c.cell[2] << ") direction " << k;
        }
    }

    std::vector<const Cell*> all;
    for (const Cell* cell = cloud->firstCell; cell; cell = cell->nextCell) all.push_back(cell);
    EXPECT_EQ(all, std::vector<const Cell*>(cloud->cells.begin(), cloud->cells.end()));
    EXPECT_EQ(cloud->cellCount, 12);
    EXPECT_EQ(cloud->firstActive, nullptr);
    EXPECT_EQ(cloud->timeStep, 0.0);
}

TEST(SporeCloudGrid, ASingleColumnIsItsOwnXNeighbour)
{
    auto cloud = unitCloud(1, 3, 1);
    const Cell* cell = cellAt(*cloud, 0, 1, 0);
    EXPECT_EQ(cell->neighbours[SporeCloud::MinusX], cell);
    EXPECT_EQ(cell->neighbours[SporeCloud::PlusX], cell);
    EXPECT_EQ(cell->neighbours[SporeCloud::MinusY], cellAt(*cloud, 0, 0, 0));
    EXPECT_EQ(cell->neighbours[SporeCloud::MinusZ], nullptr);
    EXPECT_EQ(cell->neighbours[SporeCloud::PlusZ], nullptr);
}

namespace {
int factoryCalls = 0;
// No cell at the fifth place, a plain one everywhere else.
Cell* cellWithHoleAtIndexFour(int argument)
{
    EXPECT_EQ(argument, 77);
    return factoryCalls++ == 4 ? nullptr : new Cell;
}
}  // namespace

TEST(SporeCloudGrid, AMissingCellHasNoLinksLeadingToItAndTakesNoSpores)
{
    factoryCalls = 0;
    SporeCloud cloud(0.0, 0.0, 0.0, 3.0, 3.0, 1.0, 3, 3, 1, 1.0, 0.0, cellWithHoleAtIndexFour, 77);
    EXPECT_EQ(factoryCalls, 9);
    ASSERT_EQ(cellAt(cloud, 1, 1, 0), nullptr);
    EXPECT_EQ(cellAt(cloud, 0, 1, 0)->neighbours[SporeCloud::PlusX], nullptr);
    EXPECT_EQ(cellAt(cloud, 2, 1, 0)->neighbours[SporeCloud::MinusX], nullptr);
    EXPECT_EQ(cellAt(cloud, 1, 0, 0)->neighbours[SporeCloud::PlusY], nullptr);
    EXPECT_EQ(cellAt(cloud, 1, 2, 0)->neighbours[SporeCloud::MinusY], nullptr);

    int listed = 0;
    for (const Cell* cell = cloud.firstCell; cell; cell = cell->nextCell) ++listed;
    EXPECT_EQ(listed, 8);

    GenomeHandle genome;
    depositInto(cloud, 1, 1, 0, genome.get(), 1.0);
    EXPECT_EQ(genome.references(), 1);
    EXPECT_EQ(cloud.sample(1.5, 1.5, 0.5), nullptr);
}

//---- locating -------------------------------------------------------------------------

TEST(SporeCloudLocate, WrapsXAndYAndClampsZIntoTheBox)
{
    auto cloud = experimentCloud();  // cells 15.625 x 15.625 x 10 from (-250, -250, 0)
    struct Case
    {
        const char* what;
        double x, y, z;
        int ix, iy, iz;
    };
    const Case cases[] = {
        {"centre of the box", 0.0, 0.0, 50.0, 16, 16, 5},
        {"low corner", -250.0, -250.0, 0.0, 0, 0, 0},
        {"on a cell's low face", -250.0 + 15.625, -250.0 + 2 * 15.625, 10.0, 1, 2, 1},
        {"below the box", 0.0, 0.0, -5.0, 16, 16, 0},
        {"at the top", 0.0, 0.0, 100.0, 16, 16, 9},
        {"far above the top", 0.0, 0.0, 1e9, 16, 16, 9},
        {"x at x0 + sizeX", 250.0, 0.0, 5.0, 0, 16, 0},
        {"x a little below x0", -251.0, 0.0, 5.0, 31, 16, 0},
        {"y a little below y0", 0.0, -250.5, 5.0, 16, 31, 0},
        {"x three periods up", -250.0 + 1500.0 + 1.0, 0.0, 5.0, 0, 16, 0},
        {"y two periods down", 0.0, -250.0 - 1000.0 - 7.8, 5.0, 16, 31, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cell* expected = cellAt(*cloud, c.ix, c.iy, c.iz);
        EXPECT_EQ(cloud->locate(c.x, c.y, c.z), expected);

        GenomeHandle genome;
        cloud->deposit(c.x, c.y, c.z, genome.get(), 1.0);
        EXPECT_NE(entryOf(expected, genome.get()), nullptr);
        EXPECT_EQ(totalAmount(*cloud, genome.get()), 1.0);
        const Entry* sampled = cloud->sample(c.x, c.y, c.z);
        ASSERT_NE(sampled, nullptr);
        EXPECT_EQ(sampled, expected->entries);
        SporeCloud::releaseCellEntries(expected);
    }
}

TEST(SporeCloudLocate, ACoordinateThatWrapsOntoTheHighSideIsInColumnZero)
{
    // fmod(-1e-20, 4) + 4 rounds to 4: the wrapped coordinate lands on the high side itself.
    auto cloud = unitCloud(4, 4, 1);
    EXPECT_EQ(cloud->locate(-1e-20, 0.5, 0.5), cellAt(*cloud, 0, 0, 0));
    EXPECT_EQ(cloud->locate(0.5, -1e-20, 0.5), cellAt(*cloud, 0, 0, 0));
    EXPECT_EQ(cloud->locate(-0.01, 0.5, 0.5), cellAt(*cloud, 3, 0, 0));
}

//---- deposit and sample ---------------------------------------------------------------

TEST(SporeCloudDeposit, KeepsOneEntryPerGenomeInGenomeOrderEachHoldingAReference)
{
    auto cloud = unitCloud(2, 2, 2);
    GenomeHandle a, b, c;
    depositInto(*cloud, 1, 0, 1, b.get(), 2.0);
    depositInto(*cloud, 1, 0, 1, c.get(), 3.0);
    depositInto(*cloud, 1, 0, 1, a.get(), 1.0);
    depositInto(*cloud, 1, 0, 1, b.get(), 0.5);

    const Cell* cell = cellAt(*cloud, 1, 0, 1);
    std::vector<const Genome*> expected{a.get(), b.get(), c.get()};
    std::sort(expected.begin(), expected.end(), bySerialNumber);
    EXPECT_EQ(genomesOf(cell), expected);
    EXPECT_TRUE(wellLinked(cell));
    EXPECT_EQ(entryOf(cell, b.get())->amount, 2.5);
    EXPECT_EQ(entryOf(cell, b.get())->nextAmount, 2.5);
    EXPECT_EQ(a.references(), 2);
    EXPECT_EQ(b.references(), 2);
    EXPECT_TRUE(cell->active);
    EXPECT_EQ(cloud->sample(1.5, 0.5, 1.5), cell->entries);
    EXPECT_EQ(cloud->sample(0.5, 0.5, 0.5), nullptr);

    cloud.reset();
    EXPECT_EQ(a.references(), 1);
    EXPECT_EQ(b.references(), 1);
    EXPECT_EQ(c.references(), 1);
}

TEST(SporeCloudDeposit, ASecondDepositBetweenGrowthAndCommitJoinsTheGrownEntry)
{
    auto cloud = unitCloud(1, 1, 1);
    cloud->timeStep = 0.1;
    GenomeHandle genome(-0.5);
    depositInto(*cloud, 0, 0, 0, genome.get(), 1.0);
    cloud->rebuildActiveList();
    cloud->growPhase();  // 1 + 0.1 x (-0.5) x 1
    depositInto(*cloud, 0, 0, 0, genome.get(), 0.25);
    cloud->commit();

    const Cell* cell = cellAt(*cloud, 0, 0, 0);
    ASSERT_NE(cell->entries, nullptr);
    EXPECT_EQ(cell->entries->next, nullptr);
    EXPECT_DOUBLE_EQ(cell->entries->amount, 0.95 + 0.25);
    EXPECT_EQ(genome.references(), 2);
}

TEST(SporeCloudDeposit, AFreshDepositOutsideTheActiveListWaitsUntouchedForTheRebuild)
{
    auto cloud = unitCloud(3, 1, 1, 0.25);
    cloud->timeStep = 1.0;
    GenomeHandle genome(-0.5), other;
    depositInto(*cloud, 0, 0, 0, other.get(), 1.0);
    cloud->rebuildActiveList();
    depositInto(*cloud, 2, 0, 0, genome.get(), 1.0);  // not in the active list

    cloud->growPhase();
    cloud->fluxFromMinusX();
    cloud->fluxFromPlusX();
    cloud->commit();
    // Read by its active neighbour (cell 0 wraps to it), but neither grown nor moved.
    EXPECT_EQ(amountAt(*cloud, 2, 0, 0, genome.get()), 1.0);
    EXPECT_EQ(amountAt(*cloud, 0, 0, 0, genome.get()), 0.25);

    cloud->rebuildActiveList();
    const std::vector<const Cell*> active = activeList(*cloud);
    EXPECT_NE(std::find(active.begin(), active.end(), cellAt(*cloud, 2, 0, 0)), active.end());
    cloud->growPhase();
    EXPECT_EQ(amountAt(*cloud, 2, 0, 0, genome.get()), 0.5);
}

//---- start: stability and schedule ----------------------------------------------------

namespace {
// With unit cells and this D, s = dt (D + D + D) = 4 dt exactly (3 fl(4/3) rounds to 4),
// so that s can be set to exactly 0.5 and to exactly the double 0.45.
const double exactD = 4.0 / 3.0;
}  // namespace

TEST(SporeCloudStart, AcceptsStableStepsAndRefusesUnstableOrNonPositiveOnes)
{
    {
        auto probe = unitCloud(1, 1, 1, exactD);
        ASSERT_EQ(probe->coefficients[SporeCloud::MinusX] + probe->coefficients[SporeCloud::MinusY] +
                      probe->coefficients[SporeCloud::MinusZ],
                  4.0);
    }
    const double half = 0.5 / 4.0;
    const double warning = 0.45 / 4.0;

    struct Case
    {
        const char* what;
        bool experimentBox;  // else the unit cloud with D = exactD
        double dt;
        bool accepted;
        std::string out, err;
    };
    const Case cases[] = {
        {"the experiment's cloud", true, 0.3, true, "stableCondition=0.218304\n", ""},
        {"s exactly 0.5", false, half, false, "",
         "Error! Cloud spore diffusion process is out of stability range: 0.5>=0.5\n"},
        {"s far beyond", false, 1.0, false, "",
         "Error! Cloud spore diffusion process is out of stability range: 4>=0.5\n"},
        {"s just below 0.5", false, std::nextafter(half, 0.0), true,
         "Warning! Cloud spore diffusion process is close to instability: 0.5 close to 0.5\n", ""},
        {"s exactly 0.45", false, warning, true,
         "Warning! Cloud spore diffusion process is close to instability: 0.45 close to 0.5\n", ""},
        {"s just below 0.45", false, std::nextafter(warning, 0.0), true, "stableCondition=0.45\n", ""},
        {"a negative step", false, -0.1, false, "", ""},
        {"a step of 0", false, 0.0, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PhaseSimulator sim;
        auto cloud = c.experimentBox ? experimentCloud() : unitCloud(1, 1, 1, exactD);
        double before[SporeCloud::directionCount];
        std::copy(cloud->coefficients, cloud->coefficients + SporeCloud::directionCount, before);

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool accepted = cloud->start(c.dt);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(sim.pendingCount(), accepted ? 9u : 0u);
        if (c.dt <= 0.0) {
            EXPECT_EQ(cloud->timeStep, 0.0);
        }
        for (int k = 0; k < SporeCloud::directionCount; ++k)
            EXPECT_EQ(cloud->coefficients[k], accepted ? before[k] * c.dt : before[k]);
    }
}

TEST(SporeCloudStart, ScalesTheCoefficientsByTheCellSidesAndTheStep)
{
    PhaseSimulator sim;
    auto cloud = experimentCloud();
    EXPECT_DOUBLE_EQ(cloud->coefficients[SporeCloud::MinusX], 40.0 / (15.625 * 15.625));
    EXPECT_DOUBLE_EQ(cloud->coefficients[SporeCloud::PlusY], 40.0 / (15.625 * 15.625));
    EXPECT_DOUBLE_EQ(cloud->coefficients[SporeCloud::PlusZ], 0.4);
    EXPECT_EQ(cloud->getDiffusionCoefficient(), 40.0);

    testing::internal::CaptureStdout();
    ASSERT_TRUE(cloud->start(0.3));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cloud->timeStep, 0.3);
    EXPECT_DOUBLE_EQ(cloud->coefficients[SporeCloud::MinusX], 0.3 * 0.16384);
    EXPECT_DOUBLE_EQ(cloud->coefficients[SporeCloud::MinusZ], 0.3 * 0.4);
}

TEST(SporeCloudStart, PostsTheNinePhasesStaggeredOverThePeriodFromTheCurrentTime)
{
    PhaseSimulator sim;
    sim.runUntil(2.0);  // the clock stands at 2
    auto cloud = experimentCloud();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(cloud->start(0.3));
    testing::internal::GetCapturedStdout();

    const struct
    {
        double offset;
        Phase::Member member;
    } expected[] = {
        {0.0285429, &SporeCloud::growPhase},        {0.0571286, &SporeCloud::fluxFromMinusX},
        {0.0999857, &SporeCloud::fluxFromPlusX},    {0.142843, &SporeCloud::fluxFromMinusY},
        {0.1857, &SporeCloud::fluxFromPlusY},       {0.228557, &SporeCloud::fluxFromMinusZ},
        {0.271414, &SporeCloud::fluxFromPlusZ},     {0.3, &SporeCloud::commit},
        {0.314271, &SporeCloud::rebuildActiveList},
    };
    const std::vector<Simulator::EventEntry> pending = sim.pending();
    ASSERT_EQ(pending.size(), 9u);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(pending[i].time, 2.0 + expected[i].offset, 1e-6);
        const Phase* phase = dynamic_cast<const Phase*>(pending[i].item);
        ASSERT_NE(phase, nullptr);
        EXPECT_TRUE(phase->member == expected[i].member);
        EXPECT_EQ(phase->target, cloud.get());
        EXPECT_EQ(phase->period.load(), 0.3);
    }
}

namespace {
// Counts the commits that the scheduler makes through the virtual member.
class CountingCloud : public SporeCloud
{
public:
    CountingCloud() : SporeCloud(0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1, 1, 1, 0.1, 0.0) {}
    void commit() override
    {
        ++commits;
        SporeCloud::commit();
    }
    int commits = 0;
};
}  // namespace

TEST(SporeCloudSchedule, EveryPeriodRunsGrowthTheSixFluxesCommitAndRebuildInOrder)
{
    PhaseSimulator sim;
    CountingCloud cloud;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(cloud.start(0.3));
    testing::internal::GetCapturedStdout();

    const Phase::Member order[] = {
        &SporeCloud::growPhase,      &SporeCloud::fluxFromMinusX, &SporeCloud::fluxFromPlusX,
        &SporeCloud::fluxFromMinusY, &SporeCloud::fluxFromPlusY,  &SporeCloud::fluxFromMinusZ,
        &SporeCloud::fluxFromPlusZ,  &SporeCloud::commit,         &SporeCloud::rebuildActiveList,
    };
    std::vector<double> times;
    for (int period = 0; period < 4; ++period) {
        for (const Phase::Member member : order) {
            const auto [time, ran] = sim.stepPhase();
            EXPECT_TRUE(ran == member) << "period " << period << " at " << time;
            times.push_back(time);
        }
    }
    // Each item re-posts itself one period after its scheduled time: no drift.
    for (std::size_t i = 9; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 9], 0.3, 1e-12);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(cloud.commits, 4);
    EXPECT_EQ(sim.pendingCount(), 9u);
}

//---- growth, flux and commit ----------------------------------------------------------

TEST(SporeCloudGrowth, EachPeriodMultipliesAnAmountByOnePlusStepTimesRate)
{
    // One cell, its own x and y neighbour and closed in z: nothing but growth changes it.
    struct Case
    {
        double rate, dt;
        int commits;
    };
    const Case cases[] = {{-0.5, 0.1, 11}, {0.0, 0.1, 6}, {0.2, 0.1, 21}, {-0.05, 0.15, 31}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        PhaseSimulator sim;
        auto cloud = unitCloud(1, 1, 1);
        GenomeHandle genome(c.rate);
        depositInto(*cloud, 0, 0, 0, genome.get(), 1.0);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(cloud->start(c.dt));
        testing::internal::GetCapturedStdout();

        runThroughCommit(sim, c.commits, c.dt);
        const int periods = c.commits - 1;
        EXPECT_NEAR(amountAt(*cloud, 0, 0, 0, genome.get()), std::pow(1.0 + c.dt * c.rate, periods), 1e-12);
    }
}

TEST(SporeCloudGrowth, AnUndisturbedDepositHalvesInAboutOneHalfLife)
{
    PhaseSimulator sim;
    auto cloud = unitCloud(1, 1, 1, 0.1);
    GenomeHandle genome(-0.69314718056 / 120.0);  // the experiment's scent, half-life 120
    depositInto(*cloud, 0, 0, 0, genome.get(), 1.0);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(cloud->start(0.3));
    testing::internal::GetCapturedStdout();
    runThroughCommit(sim, 401, 0.3);  // 400 periods: 120 time units
    EXPECT_NEAR(amountAt(*cloud, 0, 0, 0, genome.get()), 0.5, 1e-3);
}

TEST(SporeCloudFlux, MergesTheNeighboursEntriesInGenomeOrder)
{
    // P = cell 0 holds genomes 1 and 3, its +x neighbour Q = cell 1 holds 0, 2, 3 and 4:
    // the merge creates entries before, between and after P's own.
    auto cloud = unitCloud(3, 1, 1, 0.25);
    cloud->timeStep = 1.0;
    std::vector<std::unique_ptr<GenomeHandle>> handles;
    for (int i = 0; i < 5; ++i) handles.push_back(std::make_unique<GenomeHandle>());
    std::vector<Genome*> g;
    for (const auto& handle : handles) g.push_back(handle->get());
    std::sort(g.begin(), g.end(), bySerialNumber);

    depositInto(*cloud, 0, 0, 0, g[1], 1.0);
    depositInto(*cloud, 0, 0, 0, g[3], 2.0);
    depositInto(*cloud, 1, 0, 0, g[0], 4.0);
    depositInto(*cloud, 1, 0, 0, g[2], 8.0);
    depositInto(*cloud, 1, 0, 0, g[3], 16.0);
    depositInto(*cloud, 1, 0, 0, g[4], 32.0);
    cloud->rebuildActiveList();
    cloud->growPhase();
    cloud->fluxFromPlusX();

    const Cell* p = cellAt(*cloud, 0, 0, 0);
    EXPECT_EQ(genomesOf(p), (std::vector<const Genome*>{g[0], g[1], g[2], g[3], g[4]}));
    EXPECT_TRUE(wellLinked(p));
    const double c = 0.25;
    const struct
    {
        double amount, nextAmount;
    } expected[] = {
        {0.0, c * 4.0}, {1.0, 1.0 - c * 1.0}, {0.0, c * 8.0}, {2.0, 2.0 + c * (16.0 - 2.0)}, {0.0, c * 32.0}};
    int i = 0;
    for (const Entry* entry = p->entries; entry; entry = entry->next, ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entry->amount, expected[i].amount);
        EXPECT_EQ(entry->nextAmount, expected[i].nextAmount);
    }
    // Q is read, not written, by P's exchange; its own +x neighbour is empty.
    EXPECT_EQ(entryOf(cellAt(*cloud, 1, 0, 0), g[4])->nextAmount, 32.0 - c * 32.0);
    EXPECT_EQ(handles[0]->references() + handles[1]->references() + handles[2]->references() +
                  handles[3]->references() + handles[4]->references(),
              5 + 6 + 3);
}

TEST(SporeCloudCommit, DropsEntriesAtOrBelowTheThresholdAndFreesAnOrphanGenome)
{
    struct Case
    {
        const char* what;
        double amount;
        bool kept;
    };
    const Case cases[] = {
        {"at the threshold", 0.001, false},
        {"just above it", std::nextafter(0.001, 1.0), true},
        {"below it", 0.0005, false},
        {"negative", -0.2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool destroyed = false;  // outlives the cloud, which may be the genome's last holder
        auto cloud = unitCloud(3, 3, 3, 1.0, 0.001);
        cloud->timeStep = 0.1;
        Genome* genome = new WatchedGenome(&destroyed);
        depositInto(*cloud, 1, 1, 1, genome, c.amount);
        genome->releaseReference();  // the creator is gone; the entry keeps the genome
        ASSERT_FALSE(destroyed);

        cloud->rebuildActiveList();
        cloud->growPhase();
        cloud->commit();
        const Cell* centre = cellAt(*cloud, 1, 1, 1);
        EXPECT_EQ(centre->entries != nullptr, c.kept);
        EXPECT_EQ(destroyed, !c.kept);
        // A cell that keeps scent flags itself and its six neighbours for the next rebuild.
        int flagged = 0;
        for (const Cell* cell : cloud->cells) flagged += cell->active;
        EXPECT_EQ(flagged, c.kept ? 7 : 0);
        if (c.kept) {
            EXPECT_EQ(centre->entries->amount, c.amount);
        }
    }
}

TEST(SporeCloudActiveList, HoldsTheScentedCellsAndTheirNeighboursInIndexOrder)
{
    auto cloud = unitCloud(4, 4, 3);
    cloud->timeStep = 0.1;
    GenomeHandle genome;
    depositInto(*cloud, 0, 0, 0, genome.get(), 1.0);
    cloud->rebuildActiveList();
    EXPECT_EQ(activeList(*cloud), (std::vector<const Cell*>{cellAt(*cloud, 0, 0, 0)}));

    cloud->growPhase();
    cloud->commit();
    cloud->rebuildActiveList();
    // The bottom corner cell and its five neighbours (wrapping in x and y, none below).
    const std::vector<const Cell*> expected{cellAt(*cloud, 0, 0, 0), cellAt(*cloud, 1, 0, 0),
                                            cellAt(*cloud, 3, 0, 0), cellAt(*cloud, 0, 1, 0),
                                            cellAt(*cloud, 0, 3, 0), cellAt(*cloud, 0, 0, 1)};
    EXPECT_EQ(activeList(*cloud), expected);
    for (const Cell* cell : cloud->cells) EXPECT_FALSE(cell->active);

    // Nothing flagged: the next rebuild empties the list.
    cloud->rebuildActiveList();
    EXPECT_EQ(cloud->firstActive, nullptr);
}

//---- diffusion over whole periods -----------------------------------------------------

TEST(SporeCloudDiffusion, AnIsolatedDepositLosesItsFirstOutflowAndIsConservedAfterwards)
{
    // 5 x 5 x 3 unit cells, D = 1, dt = 0.1: every coefficient becomes 0.1, six of them 0.6.
    PhaseSimulator sim;
    auto cloud = unitCloud(5, 5, 3);
    GenomeHandle genome;
    depositInto(*cloud, 2, 2, 1, genome.get(), 1.0);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(cloud->start(0.1));
    testing::internal::GetCapturedStdout();

    // First period: only the deposited cell is active; its outflow reaches no neighbour.
    runThroughCommit(sim, 2, 0.1);
    EXPECT_NEAR(amountAt(*cloud, 2, 2, 1, genome.get()), 0.4, 1e-15);
    EXPECT_NEAR(totalAmount(*cloud, genome.get()), 0.4, 1e-15);
    EXPECT_EQ(cellAt(*cloud, 1, 2, 1)->entries, nullptr);

    // Second period: the neighbours are active and receive 0.1 x 0.4 each.
    runThroughCommit(sim, 3, 0.1);
    EXPECT_NEAR(amountAt(*cloud, 2, 2, 1, genome.get()), 0.16, 1e-15);
    const int neighbours[6][3] = {{1, 2, 1}, {3, 2, 1}, {2, 1, 1}, {2, 3, 1}, {2, 2, 0}, {2, 2, 2}};
    for (const auto& n : neighbours)
        EXPECT_NEAR(amountAt(*cloud, n[0], n[1], n[2], genome.get()), 0.04, 1e-15);
    EXPECT_NEAR(totalAmount(*cloud, genome.get()), 0.4, 1e-15);

    // From then on the scent spreads over the whole box, across the seams, and keeps its
    // mass: no face of the grid leaks.
    runThroughCommit(sim, 60, 0.1);
    EXPECT_GT(amountAt(*cloud, 0, 0, 0, genome.get()), 0.0);
    EXPECT_NEAR(totalAmount(*cloud, genome.get()), 0.4, 1e-13);
}

TEST(SporeCloudDiffusion, SpreadsSymmetricallyAcrossTheSeamsAndBetweenTheClosedLayers)
{
    PhaseSimulator sim;
    auto cloud = unitCloud(4, 6, 3);
    GenomeHandle genome;
    depositInto(*cloud, 0, 0, 1, genome.get(), 1.0);  // on the seam of x and y, mid-height
    testing::internal::CaptureStdout();
    ASSERT_TRUE(cloud->start(0.1));
    testing::internal::GetCapturedStdout();
    runThroughCommit(sim, 12, 0.1);

    const double tolerance = 1e-15;
    for (int iz = 0; iz < 3; ++iz) {
        for (int iy = 0; iy < 6; ++iy) {
            const double here = amountAt(*cloud, 1, iy, iz, genome.get());
            EXPECT_GT(here, 0.0);
            EXPECT_NEAR(here, amountAt(*cloud, 3, iy, iz, genome.get()), tolerance);  // x: 1 and -1
        }
        for (int ix = 0; ix < 4; ++ix) {
            EXPECT_NEAR(amountAt(*cloud, ix, 1, iz, genome.get()), amountAt(*cloud, ix, 5, iz, genome.get()),
                        tolerance);  // y: 1 and -1
            EXPECT_NEAR(amountAt(*cloud, ix, 2, iz, genome.get()), amountAt(*cloud, ix, 4, iz, genome.get()),
                        tolerance);
        }
    }
    for (int ix = 0; ix < 4; ++ix)
        EXPECT_NEAR(amountAt(*cloud, ix, 0, 0, genome.get()), amountAt(*cloud, ix, 0, 2, genome.get()),
                    tolerance);  // bottom and top layers mirror each other
}

TEST(SporeCloudDiffusion, ACosineModeDecaysByTheExplicitSchemesFactorEveryPeriod)
{
    // Along one axis (the other two a single cell, whose exchange with itself is 0) the
    // field 1 + 0.5 cos(k x) is an eigenvector of the scheme: every period multiplies its
    // cosine part by (1 + dt r)(1 - c mu), with c = dt D / h^2 and mu = 2 (1 - cos(k h)),
    // while the mean changes by (1 + dt r) only. Periodic axes take k h = 2 pi / n;
    // the closed z axis takes the half-cell-shifted cosine with k h = pi / n.
    struct Case
    {
        const char* what;
        int n[3];
        double side, D, rate;
        int axis;
    };
    const Case cases[] = {
        {"x, periodic", {8, 1, 1}, 2.0, 1.0, 0.0, 0},
        {"y, periodic, decaying", {1, 6, 1}, 1.0, 0.4, -0.5, 1},
        {"z, closed", {1, 1, 5}, 10.0, 40.0, 0.0, 2},
        {"z, closed, growing", {1, 1, 7}, 10.0, 50.0, 0.3, 2},
    };
    const double dt = 0.3;
    const double pi = std::acos(-1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PhaseSimulator sim;
        SporeCloud cloud(0.0, 0.0, 0.0, c.n[0] * c.side, c.n[1] * c.side, c.n[2] * c.side, c.n[0], c.n[1],
                         c.n[2], c.D, 0.0);
        GenomeHandle genome(c.rate);
        const int n = c.n[c.axis];
        const bool closed = c.axis == 2;
        const auto mode = [&](int i) {
            return closed ? std::cos(pi * (i + 0.5) / n) : std::cos(2.0 * pi * i / n);
        };
        const auto indexOf = [&](int i) {
            int index[3] = {0, 0, 0};
            index[c.axis] = i;
            return std::array<int, 3>{index[0], index[1], index[2]};
        };
        for (int i = 0; i < n; ++i) {
            const auto at = indexOf(i);
            depositInto(cloud, at[0], at[1], at[2], genome.get(), 1.0 + 0.5 * mode(i));
        }
        testing::internal::CaptureStdout();
        ASSERT_TRUE(cloud.start(dt));
        testing::internal::GetCapturedStdout();

        const int periods = 20;
        runThroughCommit(sim, periods + 1, dt);
        const double coefficient = dt * c.D / (c.side * c.side);
        const double mu = 2.0 * (1.0 - std::cos((closed ? pi : 2.0 * pi) / n));
        const double growth = std::pow(1.0 + dt * c.rate, periods);
        const double decay = std::pow(1.0 - coefficient * mu, periods);
        for (int i = 0; i < n; ++i) {
            const auto at = indexOf(i);
            EXPECT_NEAR(amountAt(cloud, at[0], at[1], at[2], genome.get()),
                        growth * (1.0 + 0.5 * decay * mode(i)), 1e-12)
                << "cell " << i;
        }
    }
}
