// The cloud against its plain reference (ReferenceSporeCloud.h), bit for bit: both run the
// same phases with the same deposits, samples and genome releases between them, and after
// every phase every cell's entries (order, genome, amount, next amount), the flags, the
// active list and every genome's reference count and life must agree. Each genome has a
// twin in the reference world, made right after it, so that both worlds order their
// entries alike.
#include "world/SporeCloud.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <osg/ref_ptr>

#include "ReferenceSporeCloud.h"
#include "parallel/ParallelFor.h"
#include "shell/Random.h"
#include "world/DrawableSporeCloud.h"
#include "world/Terrain.h"

namespace {

typedef SporeCloud::Genome Genome;

const double dt = 0.3;
const double halfLifeRate = -0.69314718056 / 120.0;  // the experiment's scent

std::uint64_t bitsOf(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// A genome that notes its death.
class TracedGenome : public DrawableSporeCloud::ColoredGenome
{
public:
    TracedGenome(double decayRate, bool* dead) : ColoredGenome(0.2f, 0.5f, 0.8f, decayRate), dead(dead) {}

protected:
    ~TracedGenome() override { *dead = true; }

private:
    bool* dead;
};

// Every seventh place from the third has no cell.
int holeCounter = 0;
SporeCloud::Cell* everySeventhMissing(int) { return holeCounter++ % 7 == 2 ? nullptr : new SporeCloud::Cell; }

struct Scenario
{
    const char* what;
    int nx, ny, nz;
    double cellSide;  // in x and y; 10 in z
    bool holes;       // every seventh cell missing
    bool terrain;     // a drawn cloud over the experiment's terrain (nx, ny, nz as given)
    int genomes;      // living at any time
    int periods;
    double negativeShare;  // of deposits with a negative amount
    double fastDecay;      // rate of one genome in five (0: all decay as the experiment's)
    bool shuffledPhases;   // phases in random order and number instead of the schedule
    std::vector<int> threadCounts;
};

// One run of both worlds.
class TwinWorlds
{
public:
    TwinWorlds(const Scenario& s, int threads) : s(s), random(20261221 + threads)
    {
        setParallelThreads(threads);
        holeCounter = 0;
        if (s.terrain) {
            setRandomSeed(3);
            ground = new Terrain(500.0, 100.0, 7, 0.3, 3.5);
            drawn = new DrawableSporeCloud(ground.get(), s.nx, s.ny, s.nz, 40.0, 0.001);
            cloud = drawn.get();
        } else {
            owned = std::make_unique<SporeCloud>(0.0, 0.0, 0.0, s.nx * s.cellSide, s.ny * s.cellSide,
                                                 s.nz * 10.0, s.nx, s.ny, s.nz, 40.0, 0.001,
                                                 s.holes ? everySeventhMissing : SporeCloud::newSporeCell);
            cloud = owned.get();
        }
        // The step fixed as start fixes it; the test runs the phases itself.
        cloud->timeStep = dt;
        for (double& c : cloud->coefficients) c *= dt;
        reference = std::make_unique<ReferenceSporeCloud>(*cloud);
        for (int index = 0; index < cloud->cellCount; ++index)
            if (cloud->cells[index]) indices[cloud->cells[index]] = index;
        for (int i = 0; i < s.genomes; ++i) addGenome();
    }
    ~TwinWorlds()
    {
        for (Twin& twin : twins) {
            if (twin.held) {
                twin.real->releaseReference();
                twin.shadow->releaseReference();
            }
        }
        reference.reset();
        owned.reset();
        drawn = nullptr;
        setParallelThreads(0);
    }

    void run()
    {
        long phaseCount = 0;
        for (int period = 0; period < s.periods && !::testing::Test::HasFailure(); ++period) {
            for (int k = 0; k < 9 && !::testing::Test::HasFailure(); ++k) {
                const int phase = s.shuffledPhases ? static_cast<int>(random() % 9) : k;
                runPhase(phase);
                ++phaseCount;
                disturb();
                compare(period, phase);
            }
        }
        EXPECT_GT(phaseCount, 0);
    }

private:
    struct Twin
    {
        TracedGenome* real;
        TracedGenome* shadow;
        std::unique_ptr<bool> realDead, shadowDead;
        bool held;  // the test still holds the creators' references
        double x, y, z;
    };

    void addGenome()
    {
        const int n = static_cast<int>(twins.size());
        const double rate = s.fastDecay != 0.0 && n % 5 == 4 ? s.fastDecay : halfLifeRate * (1 + n % 3);
        Twin twin;
        twin.realDead = std::make_unique<bool>(false);
        twin.shadowDead = std::make_unique<bool>(false);
        twin.real = new TracedGenome(rate, twin.realDead.get());
        twin.shadow = new TracedGenome(rate, twin.shadowDead.get());
        twin.held = true;
        twin.x = uniform(cloud->x0, cloud->x0 + cloud->sizeX);
        twin.y = uniform(cloud->y0, cloud->y0 + cloud->sizeY);
        twin.z = uniform(cloud->z0, cloud->z0 + cloud->sizeZ * 0.6);
        twinIndex[twin.real] = n;
        twinIndex[twin.shadow] = n;
        twins.push_back(std::move(twin));
    }

    double uniform(double low, double high)
    {
        return std::uniform_real_distribution<double>(low, high)(random);
    }

    void runPhase(int phase)
    {
        switch (phase) {
            case 0:
                cloud->commit();
                reference->commit();
                break;
            case 1:
                cloud->rebuildActiveList();
                reference->rebuild();
                break;
            case 2:
                cloud->growPhase();
                reference->grow();
                break;
            default: {
                const int d = phase - 3;
                void (SporeCloud::*fluxes[])() = {&SporeCloud::fluxFromMinusX, &SporeCloud::fluxFromPlusX,
                                                  &SporeCloud::fluxFromMinusY, &SporeCloud::fluxFromPlusY,
                                                  &SporeCloud::fluxFromMinusZ, &SporeCloud::fluxFromPlusZ};
                (cloud->*fluxes[d])();
                reference->flux(d);
            }
        }
    }

    // Between two phases: a few genomes step and deposit, one samples, now and then a
    // genome's creator lets go of it and a new genome comes.
    void disturb()
    {
        const int deposits = static_cast<int>(random() % 4);
        for (int i = 0; i < deposits; ++i) {
            Twin& twin = twins[random() % twins.size()];
            if (!twin.held) continue;
            twin.x += uniform(-12.0, 12.0);
            twin.y += uniform(-12.0, 12.0);
            // Over the terrain the genomes walk on the ground, where the cells are.
            if (ground) twin.z = ground->getHeight(twin.x, twin.y) + 2.0;
            double amount = random() % 3 ? 1.0 : uniform(0.01, 3.0);
            if (uniform(0.0, 1.0) < s.negativeShare) amount = -amount;
            const SporeCloud::Cell* cell = cloud->locate(twin.x, twin.y, twin.z);
            cloud->deposit(twin.x, twin.y, twin.z, twin.real, amount);
            if (cell) reference->deposit(indexOf(cell), twin.shadow, amount);
        }
        if (random() % 2) {
            const double x = uniform(cloud->x0, cloud->x0 + cloud->sizeX);
            const double y = uniform(cloud->y0, cloud->y0 + cloud->sizeY);
            const double z = uniform(cloud->z0, cloud->z0 + cloud->sizeZ);
            const SporeCloud::Cell* cell = cloud->locate(x, y, z);
            const SporeCloud::Entry* sampled = cloud->sample(x, y, z);
            if (cell) {
                expectSameList(sampled, reference->cells[indexOf(cell)].entries, "sample");
            } else {
                EXPECT_EQ(sampled, nullptr);
            }
        }
        if (random() % 40 == 0) {
            Twin& twin = twins[random() % twins.size()];
            if (twin.held) {
                twin.held = false;
                twin.real->releaseReference();
                twin.shadow->releaseReference();
                addGenome();
            }
        }
    }

    int indexOf(const SporeCloud::Cell* cell) const { return indices.at(cell); }

    // Which twin a genome of either world is.
    int twinOf(const Genome* genome) const { return twinIndex.at(genome); }

    void expectSameList(const SporeCloud::Entry* mine, const ReferenceSporeCloud::Entry* theirs,
                        const std::string& where)
    {
        const SporeCloud::Entry* previous = nullptr;
        int position = 0;
        for (; mine && theirs; previous = mine, mine = mine->next, theirs = theirs->next, ++position) {
            ASSERT_EQ(mine->prev, previous) << where << " entry " << position;
            ASSERT_EQ(twinOf(mine->genome), twinOf(theirs->genome)) << where << " entry " << position;
            ASSERT_EQ(bitsOf(mine->amount), bitsOf(theirs->amount))
                << where << " entry " << position << ": " << mine->amount << " vs " << theirs->amount;
            ASSERT_EQ(bitsOf(mine->nextAmount), bitsOf(theirs->nextAmount))
                << where << " entry " << position << ": " << mine->nextAmount << " vs " << theirs->nextAmount;
        }
        ASSERT_EQ(mine == nullptr, theirs == nullptr)
            << where << ": lists of different lengths at " << position;
    }

    void compare(int period, int phase)
    {
        const std::string when = "period " + std::to_string(period) + " after phase " + std::to_string(phase);
        for (int index = 0; index < cloud->cellCount; ++index) {
            const SporeCloud::Cell* cell = cloud->cells[index];
            const ReferenceSporeCloud::Cell& expected = reference->cells[index];
            ASSERT_EQ(cell != nullptr, expected.exists) << when;
            if (!cell) continue;
            ASSERT_EQ(cell->active, expected.active) << when << ", cell " << index;
            expectSameList(cell->entries, expected.entries, when + ", cell " + std::to_string(index));
            if (::testing::Test::HasFatalFailure()) return;
        }
        std::vector<int> active;
        for (const SporeCloud::Cell* cell = cloud->firstActive; cell; cell = cell->nextActive)
            active.push_back(indexOf(cell));
        ASSERT_EQ(active, reference->activeList) << when;
        for (std::size_t i = 0; i < twins.size(); ++i) {
            ASSERT_EQ(*twins[i].realDead, *twins[i].shadowDead) << when << ", genome " << i;
            if (*twins[i].realDead) continue;
            ASSERT_EQ(twins[i].real->referenceCount, twins[i].shadow->referenceCount)
                << when << ", genome " << i;
        }
    }

    const Scenario& s;
    std::mt19937_64 random;
    osg::ref_ptr<Terrain> ground;
    osg::ref_ptr<DrawableSporeCloud> drawn;
    std::unique_ptr<SporeCloud> owned;
    SporeCloud* cloud = nullptr;
    std::unique_ptr<ReferenceSporeCloud> reference;
    std::vector<Twin> twins;
    std::unordered_map<const SporeCloud::Cell*, int> indices;
    std::unordered_map<const Genome*, int> twinIndex;
};

void runScenarios(const std::vector<Scenario>& scenarios)
{
    for (const Scenario& s : scenarios) {
        for (int threads : s.threadCounts) {
            SCOPED_TRACE(std::string(s.what) + ", " + std::to_string(threads) + " threads");
            TwinWorlds(s, threads).run();
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace

TEST(SporeCloudEquivalence, SmallOddBoxesMatchTheReferenceAfterEveryPhase)
{
    runScenarios({
        {"a single column", 1, 1, 6, 10.0, false, false, 6, 300, 0.0, 0.0, false, {1, 3}},
        {"a single row", 7, 1, 1, 10.0, false, false, 6, 300, 0.0, 0.0, false, {1, 4}},
        {"two layers", 5, 3, 2, 10.0, false, false, 8, 300, 0.0, 0.0, false, {1, 4}},
        {"two cells a side, holes", 2, 2, 3, 10.0, true, false, 5, 300, 0.0, 0.0, false, {1, 2}},
        {"odd box with holes", 5, 4, 3, 10.0, true, false, 12, 300, 0.0, 0.0, false, {1, 5}},
        // More genomes than one word of presence bits holds: the commit's parts write
        // neighbouring bits of one word at once.
        {"a hundred genomes", 4, 3, 2, 10.0, true, false, 100, 120, 0.0, 0.0, false, {1, 3, 8}},
        // Amounts with their sign bit set and a growth that overshoots (dt r < -1) leave
        // the one-pass sum to the case-by-case replay.
        {"negative deposits, overshooting decay",
         4,
         3,
         2,
         10.0,
         false,
         false,
         8,
         200,
         0.2,
         -4.0,
         false,
         {1, 3}},
        // Phases in any order run phase by phase.
        {"phases in random order", 4, 3, 2, 10.0, true, false, 8, 150, 0.0, 0.0, true, {1, 3}},
    });
}

TEST(SporeCloudEquivalence, TheExperimentsCloudOverItsTerrainMatchesTheReference)
{
    runScenarios({
        {"32 x 32 x 10 over the terrain", 32, 32, 10, 0.0, false, true, 24, 200, 0.0, 0.0, false, {1, 0}},
    });
}
