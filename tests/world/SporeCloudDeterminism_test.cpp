// The diffusion's results, exactly: walkers of many genomes deposit and sample between
// every two phases of every period, as the experiment's agents do, and the whole state of
// the cloud (every cell's entries with the bits of their amounts, the active flags and
// list, the genomes' reference counts and the moment each genome died) is hashed into one
// 64-bit value per checkpoint. The expected values were recorded with the plain
// linked-list implementation; any change to the storage or the loops of the cloud must
// reproduce them bit for bit.
//
// Entry order within a cell follows the genomes' creation; the hash takes a cell's entries
// by genome number, and checks the list order separately.
#include "world/SporeCloud.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

typedef SporeCloud::Entry Entry;
typedef SporeCloud::Cell Cell;

const double dt = 0.3;
const double halfLifeRate = -0.69314718056 / 120.0;  // the experiment's scent

// A genome with a number, which writes the phase count of its death into `deaths`.
class NumberedGenome : public SporeCloud::Genome
{
public:
    NumberedGenome(int number, double decayRate, std::vector<long>* deaths, const long* clock)
        : Genome(decayRate), number(number), species(number % 5), deaths(deaths), clock(clock)
    {}

    const int number;
    const int species;

protected:
    ~NumberedGenome() override { (*deaths)[number] = *clock; }

private:
    std::vector<long>* deaths;
    const long* clock;
};

std::uint64_t mix(std::uint64_t h, std::uint64_t v)
{
    // splitmix64's finaliser over the running value and the next word.
    std::uint64_t z = h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

std::uint64_t bitsOf(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// Holes in the grid at every seventh place from the fourth: missing neighbours inside the
// box, as under the ground of a drawn cloud.
int cellsMade = 0;
Cell* cellWithHoles(int) { return cellsMade++ % 7 == 3 ? nullptr : new Cell; }

struct Scenario
{
    const char* what;
    double side, height;  // box [-side/2, side/2]^2 x [0, height]
    int nx, ny, nz;
    bool holes;
    int walkers;
    int periods;
    int checkpointEvery;                  // periods
    bool hashEveryPhase;                  // else once after the fluxes and once after the commit
    std::vector<std::uint64_t> expected;  // one per checkpoint
};

// Walkers of five species wander near the ground of the box: each period, in the slot
// after phase (number + period) mod 9, one moves by up to 5 units in x and y, samples
// its cell and, unless it finds a genome of its species there (a faint one from a flux
// included), deposits 1.0, or a smaller amount on every third walk. Every seventh walker
// gives up its genome half-way through, which then lives on in the cloud until the last
// of its spores is dropped.
class WalkerRun
{
public:
    explicit WalkerRun(const Scenario& s)
        : s(s),
          deaths(s.walkers, -1),
          cloud(-s.side / 2.0, -s.side / 2.0, 0.0, s.side, s.side, s.height, s.nx, s.ny, s.nz, 40.0, 0.001,
                s.holes ? cellWithHoles : SporeCloud::newSporeCell),
          random(20240611)
    {
        // The step fixed as start fixes it, with no scheduler: the test runs the phases.
        cloud.timeStep = dt;
        for (double& coefficient : cloud.coefficients) coefficient *= dt;
        for (int index = 0; index < cloud.cellCount; ++index)
            if (cloud.cells[index]) indexOf[cloud.cells[index]] = index;
        std::uniform_real_distribution<double> across(-s.side / 2.0, s.side / 2.0), up(0.0, s.height / 5.0);
        for (int i = 0; i < s.walkers; ++i) {
            // Most decay at the experiment's rate or faster; a few keep their amount.
            const double rate = i % 11 == 10 ? 0.0 : halfLifeRate * (1 + i % 3);
            walkers.push_back({new NumberedGenome(i, rate, &deaths, &clock), true, across(random),
                               across(random), up(random)});
        }
    }
    ~WalkerRun()
    {
        for (Walker& walker : walkers)
            if (walker.alive) walker.genome->releaseReference();
    }

    std::vector<std::uint64_t> checkpoints()
    {
        // In the order the scheduler runs them from a commit on.
        const auto runPhase = [this](int phase) {
            switch (phase) {
                case 0:
                    cloud.commit();
                    break;
                case 1:
                    cloud.rebuildActiveList();
                    break;
                case 2:
                    cloud.growPhase();
                    break;
                case 3:
                    cloud.fluxFromMinusX();
                    break;
                case 4:
                    cloud.fluxFromPlusX();
                    break;
                case 5:
                    cloud.fluxFromMinusY();
                    break;
                case 6:
                    cloud.fluxFromPlusY();
                    break;
                case 7:
                    cloud.fluxFromMinusZ();
                    break;
                default:
                    cloud.fluxFromPlusZ();
                    break;
            }
        };
        std::vector<std::uint64_t> values;
        std::uint64_t running = 0;
        for (int period = 1; period <= s.periods; ++period) {
            if (period == s.periods / 2)
                for (Walker& walker : walkers)
                    if (walker.genome->number % 7 == 6) {
                        walker.alive = false;
                        walker.genome->releaseReference();
                    }
            for (int phase = 0; phase < 9; ++phase) {
                runPhase(phase);
                ++clock;
                for (Walker& walker : walkers)
                    if (walker.alive && (walker.genome->number + period) % 9 == phase) walk(walker);
                if (s.hashEveryPhase || phase == 0 || phase == 8) running = mix(running, stateHash());
            }
            if (period % s.checkpointEvery == 0) {
                values.push_back(running);
                running = 0;
            }
        }
        return values;
    }

private:
    struct Walker
    {
        NumberedGenome* genome;
        bool alive;
        double x, y, z;
    };

    void walk(Walker& walker)
    {
        std::uniform_real_distribution<double> step(-5.0, 5.0);
        walker.x += step(random);
        walker.y += step(random);
        bool scented = false;
        for (const Entry* entry = cloud.sample(walker.x, walker.y, walker.z); entry; entry = entry->next)
            scented = scented ||
                      static_cast<const NumberedGenome*>(entry->genome)->species == walker.genome->species;
        ++walks;
        if (!scented) cloud.deposit(walker.x, walker.y, walker.z, walker.genome, walks % 3 ? 1.0 : 0.375);
    }

    // The state of every cell in index order, its entries by genome number; also checks
    // that each list runs in creation order with back links mirroring the forward ones.
    std::uint64_t stateHash()
    {
        std::uint64_t h = 0;
        std::vector<const Entry*> entries;
        for (int index = 0; index < cloud.cellCount; ++index) {
            const Cell* cell = cloud.cells[index];
            if (!cell) continue;
            entries.clear();
            const Entry* previous = nullptr;
            for (const Entry* entry = cell->entries; entry; previous = entry, entry = entry->next) {
                EXPECT_EQ(entry->prev, previous);
                if (previous) {
                    EXPECT_LT(previous->genome->serialNumber, entry->genome->serialNumber);
                }
                entries.push_back(entry);
            }
            if (entries.empty() && !cell->active) continue;
            std::sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) {
                return static_cast<const NumberedGenome*>(a->genome)->number <
                       static_cast<const NumberedGenome*>(b->genome)->number;
            });
            h = mix(h, static_cast<std::uint64_t>(index) << 1 | (cell->active ? 1 : 0));
            for (const Entry* entry : entries) {
                h = mix(
                    h, static_cast<std::uint64_t>(static_cast<const NumberedGenome*>(entry->genome)->number));
                h = mix(h, bitsOf(entry->amount));
                h = mix(h, bitsOf(entry->nextAmount));
            }
        }
        for (const Cell* cell = cloud.firstActive; cell; cell = cell->nextActive)
            h = mix(h, static_cast<std::uint64_t>(indexOf.at(cell)));
        for (int i = 0; i < s.walkers; ++i) {
            h = mix(h, static_cast<std::uint64_t>(deaths[i]));
            if (deaths[i] < 0) h = mix(h, static_cast<std::uint64_t>(walkers[i].genome->referenceCount));
        }
        return h;
    }

    const Scenario& s;
    // Before the cloud: genomes that its destructor releases still write their death.
    std::vector<long> deaths;  // per genome: the phase count at its death, -1 while it lives
    long clock = 0;            // phases run
    SporeCloud cloud;
    long walks = 0;
    std::mt19937 random;
    std::vector<Walker> walkers;
    std::unordered_map<const Cell*, int> indexOf;
};

}  // namespace

TEST(SporeCloudDeterminism, WalkersBetweenEveryPhaseGiveTheRecordedStates)
{
    const Scenario scenarios[] = {
        {"small box with holes, hashed after every phase",
         80.0,
         40.0,
         8,
         8,
         4,
         true,
         24,
         300,
         50,
         true,
         {0x0c99c73b4b3466c6ull, 0x20702ff539bf128full, 0x413de26d7948032bull, 0x274cbdb851a06151ull,
          0x60ae85cc04f1ea16ull, 0xbd101dbce52bd1a9ull}},
        {"the experiment's box, 100 walkers",
         500.0,
         100.0,
         32,
         32,
         10,
         false,
         100,
         300,
         100,
         false,
         {0x888c9994f83253a1ull, 0x33454a4efde561d2ull, 0x4f897a7e5c8c253cull}},
        {"the experiment's box, 400 walkers",
         500.0,
         100.0,
         32,
         32,
         10,
         false,
         400,
         40,
         20,
         false,
         {0xb178e5a5052ad66aull, 0xa22d20f8851819b3ull}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        cellsMade = 0;
        WalkerRun run(s);
        const std::vector<std::uint64_t> values = run.checkpoints();
        std::string listed;
        for (std::uint64_t v : values) {
            char word[32];
            std::snprintf(word, sizeof word, "0x%016llxull, ", static_cast<unsigned long long>(v));
            listed += word;
        }
        EXPECT_EQ(values, s.expected) << "obtained: " << listed;
    }
}
