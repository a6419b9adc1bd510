#include "world/SpatialGrid.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Entries stand for objects here: an entry's owner is the entry itself, reinterpreted
// (never dereferenced), so a report names its entry directly.
Localized* ownerOf(GridEntry* entry) { return reinterpret_cast<Localized*>(entry); }

struct Report
{
    Localized* owner;
    double squaredDistance;
};

void record(Localized* owner, double squaredDistance, void* context)
{
    static_cast<std::vector<Report>*>(context)->push_back(Report{owner, squaredDistance});
}

struct GridDeleter
{
    void operator()(SpatialGrid* grid) const { SpatialGrid::destroy(grid); }
};
typedef std::unique_ptr<SpatialGrid, GridDeleter> GridHandle;

GridHandle makeGrid(double x0, double y0, double z0, double sx, double sy, double sz, int nx, int ny, int nz)
{
    GridHandle grid(SpatialGrid::create(x0, y0, z0, sx, sy, sz, nx, ny, nz));
    EXPECT_NE(grid, nullptr);
    return grid;
}

// A grid and entries that own their storage; entries are placed plainly or cyclically.
struct Population
{
    GridHandle grid;
    bool cyclic;
    std::vector<std::unique_ptr<GridEntry>> entries;

    GridEntry* add(double x, double y, double z)
    {
        entries.push_back(std::make_unique<GridEntry>());
        GridEntry* entry = entries.back().get();
        SpatialGrid::initEntry(entry, ownerOf(entry));
        move(entry, x, y, z);
        return entry;
    }
    void move(GridEntry* entry, double x, double y, double z)
    {
        if (cyclic)
            SpatialGrid::moveEntryCyclic(grid.get(), entry, x, y, z);
        else
            SpatialGrid::moveEntry(grid.get(), entry, x, y, z);
    }
    std::vector<Report> query(SpatialGrid::Path path, double x, double y, double z, double r) const
    {
        std::vector<Report> reports;
        if (cyclic)
            SpatialGrid::forEachWithinRadiusCyclicBy(path, grid.get(), x, y, z, r, record, &reports);
        else
            SpatialGrid::forEachWithinRadiusBy(path, grid.get(), x, y, z, r, record, &reports);
        return reports;
    }
    std::vector<Report> query(double x, double y, double z, double r) const
    {
        return query(SpatialGrid::chooseCheaperPath, x, y, z, r);
    }
};

std::vector<Localized*> owners(const std::vector<Report>& reports)
{
    std::vector<Localized*> result;
    for (const Report& report : reports) result.push_back(report.owner);
    return result;
}

//---- brute force, written independently of the grid's own arithmetic ----

double bruteDistance2(const SpatialGrid* grid, bool cyclic, double px, double py, double pz,
                      const GridPoint& q)
{
    double dx = px - q.x;
    double dy = py - q.y;
    double dz = pz - q.z;
    if (cyclic) {
        dx = std::remainder(dx, grid->sizeX);
        dy = std::remainder(dy, grid->sizeY);
    }
    return dx * dx + dy * dy + dz * dz;
}

// The grid's report must be exactly the linked entries with d2 < r * r, each once, with
// the brute-force distance to the bit.
::testing::AssertionResult matchesBruteForce(const Population& population, const std::vector<Report>& reports,
                                             double px, double py, double pz, double r)
{
    std::map<Localized*, double> expected;
    for (const auto& entry : population.entries) {
        if (!entry->cell) continue;
        double d2 = bruteDistance2(population.grid.get(), population.cyclic, px, py, pz, entry->position);
        if (d2 < r * r) expected[entry->owner] = d2;
    }
    std::map<Localized*, double> reported;
    for (const Report& report : reports) {
        if (!reported.emplace(report.owner, report.squaredDistance).second)
            return ::testing::AssertionFailure() << "an entry was reported twice";
        auto it = expected.find(report.owner);
        if (it == expected.end()) {
            const GridPoint& q = reinterpret_cast<GridEntry*>(report.owner)->position;
            return ::testing::AssertionFailure() << "reported an entry outside the sphere at (" << q.x << ", "
                                                 << q.y << ", " << q.z << "), d2 " << report.squaredDistance;
        }
        if (it->second != report.squaredDistance)
            return ::testing::AssertionFailure()
                   << "distance " << report.squaredDistance << " instead of " << it->second;
    }
    for (const auto& [owner, d2] : expected)
        if (!reported.count(owner)) {
            const GridPoint& q = reinterpret_cast<GridEntry*>(owner)->position;
            return ::testing::AssertionFailure() << "missed the entry at (" << q.x << ", " << q.y << ", "
                                                 << q.z << "), d2 " << d2 << " of " << r * r;
        }
    return ::testing::AssertionSuccess();
}

//---- the equivalence test ----

struct BoxCase
{
    const char* name;
    double x0, y0, z0, sizeX, sizeY, sizeZ;
    int nx, ny, nz;
};

// The experiment's index, a box of awkward sizes whose cells are neither cubes nor exact
// binary fractions, and a box of one column in x (a range then always wraps onto itself).
const BoxCase boxCases[] = {
    {"experiment", -250.0, -250.0, 0.0, 500.0, 500.0, 200.0, 50, 50, 20},
    {"awkward", 3.7, -1.3, -2.9, 17.3, 9.1, 5.5, 7, 3, 4},
    {"oneColumn", -1.0, 0.0, 0.0, 2.0, 10.0, 3.0, 1, 5, 2},
};

// A coordinate on one axis of the box: mostly inside, some beyond the faces, some exactly
// on a face or a seam or one ulp from it.
double pickCoordinate(std::mt19937& random, double c0, double size)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double high = c0 + size;
    switch (std::uniform_int_distribution<int>(0, 9)(random)) {
        case 0:
            return c0;
        case 1:
            return high;
        case 2:
            return std::nextafter(high, -DBL_MAX);
        case 3:
            return std::nextafter(c0, -DBL_MAX);
        case 4:  // within a few hundredths of a face, either side
            return (unit(random) < 0.5 ? c0 : high) + (unit(random) - 0.5) * 0.04 * size;
        case 5:  // beyond the box by up to a fifth of it
            return c0 - 0.2 * size + unit(random) * 1.4 * size;
        default:
            return c0 + unit(random) * size;
    }
}

double pickRadius(std::mt19937& random, const BoxCase& box)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double largest = std::max(box.sizeX, std::max(box.sizeY, box.sizeZ));
    const double cell = box.sizeX / box.nx;
    switch (std::uniform_int_distribution<int>(0, 7)(random)) {
        case 0:
            return 0.0;
        case 1:
            return unit(random) * 0.5 * cell;  // 2r below a cell side
        case 2:
            return 1.5 * largest + unit(random) * largest;  // more than the box
        case 3:
            return std::numeric_limits<double>::infinity();
        default:
            return unit(random) * 0.6 * largest;
    }
}

class SpatialGridEquivalence : public ::testing::TestWithParam<std::tuple<bool, SpatialGrid::Path>>
{
};

TEST_P(SpatialGridEquivalence, ReportsExactlyTheEntriesBruteForceFindsEachOnce)
{
    const bool cyclic = std::get<0>(GetParam());
    const SpatialGrid::Path path = std::get<1>(GetParam());
    std::mt19937 random(20240611u);
    for (const BoxCase& box : boxCases)
        for (int trial = 0; trial < 60; ++trial) {
            Population population{
                makeGrid(box.x0, box.y0, box.z0, box.sizeX, box.sizeY, box.sizeZ, box.nx, box.ny, box.nz),
                cyclic,
                {}};
            const int count = std::uniform_int_distribution<int>(0, 400)(random);
            for (int i = 0; i < count; ++i)
                population.add(pickCoordinate(random, box.x0, box.sizeX),
                               pickCoordinate(random, box.y0, box.sizeY),
                               pickCoordinate(random, box.z0, box.sizeZ));
            // Move some entries again (between and within cells) and unlink a few, so the
            // lists and the occupied list have been through every change.
            for (int i = 0; i < count / 4; ++i) {
                GridEntry* entry = population.entries[random() % count].get();
                if (random() % 5 == 0)
                    SpatialGrid::unlinkEntry(population.grid.get(), entry);
                else
                    population.move(entry, pickCoordinate(random, box.x0, box.sizeX),
                                    pickCoordinate(random, box.y0, box.sizeY),
                                    pickCoordinate(random, box.z0, box.sizeZ));
            }
            for (int q = 0; q < 40; ++q) {
                const double x = pickCoordinate(random, box.x0, box.sizeX);
                const double y = pickCoordinate(random, box.y0, box.sizeY);
                const double z = pickCoordinate(random, box.z0, box.sizeZ);
                const double r = pickRadius(random, box);
                std::vector<Report> reports = population.query(path, x, y, z, r);
                ASSERT_TRUE(matchesBruteForce(population, reports, x, y, z, r))
                    << box.name << " trial " << trial << " query " << q << ": centre (" << x << ", " << y
                    << ", " << z << "), radius " << r;
            }
        }
}

std::string equivalenceName(const ::testing::TestParamInfo<std::tuple<bool, SpatialGrid::Path>>& info)
{
    static const char* paths[] = {"Chosen", "Walk", "Scan"};
    return std::string(std::get<0>(info.param) ? "Cyclic" : "Plain") + paths[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(BothBoxesAllPaths, SpatialGridEquivalence,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(SpatialGrid::chooseCheaperPath,
                                                              SpatialGrid::walkOccupiedCells,
                                                              SpatialGrid::scanCellRange)),
                         equivalenceName);

//---- creation ----

TEST(SpatialGridCreate, ComputesCellRadiusAsHalfTheSpaceDiagonal)
{
    GridHandle grid = makeGrid(0.0, 0.0, 0.0, 30.0, 40.0, 120.0, 3, 2, 10);
    // Cells 10 x 20 x 12.
    EXPECT_NEAR(grid->cellRadius, 0.5 * std::sqrt(100.0 + 400.0 + 144.0), 1e-6);
    EXPECT_GE(grid->cellRadius, 0.5 * std::sqrt(100.0 + 400.0 + 144.0));
    EXPECT_EQ(grid->occupiedCount, 0);
    EXPECT_EQ(grid->firstOccupied, nullptr);
    // Cell (ix, iy, iz) = (2, 1, 9) is the last one; z runs fastest.
    const GridCell& last = grid->cells[(2 * 2 + 1) * 10 + 9];
    EXPECT_DOUBLE_EQ(last.centre.x, 25.0);
    EXPECT_DOUBLE_EQ(last.centre.y, 30.0);
    EXPECT_DOUBLE_EQ(last.centre.z, 114.0);
    EXPECT_EQ(grid->outsideCell->centre.x, DBL_MAX);
}

TEST(SpatialGridCreate, RefusesBoxesWithoutCells)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double size;
        int n;
        double x0;
    } cases[] = {{0.0, 4, 0.0},   {-1.0, 4, 0.0}, {nan, 4, 0.0},      {10.0, 0, 0.0},
                 {10.0, -3, 0.0}, {10.0, 4, nan}, {10.0, 100000, 0.0}};
    for (const Case& c : cases) {
        SpatialGrid* grid = SpatialGrid::create(c.x0, 0.0, 0.0, c.size, 10.0, 10.0, c.n, c.n, 4);
        EXPECT_EQ(grid, nullptr) << "size " << c.size << ", n " << c.n << ", x0 " << c.x0;
        // A refusal of these arguments is never taken for memory running out.
        EXPECT_FALSE(SpatialGrid::validArguments(c.x0, 0.0, 0.0, c.size, 10.0, 10.0, c.n, c.n, 4))
            << "size " << c.size << ", n " << c.n << ", x0 " << c.x0;
        SpatialGrid::destroy(grid);
    }
    EXPECT_TRUE(SpatialGrid::validArguments(-250.0, -250.0, 0.0, 500.0, 500.0, 200.0, 50, 50, 20));
}

//---- locating ----

TEST(SpatialGridLocate, HighFacesAreOutsidePlainlyAndColumnZeroCyclically)
{
    GridHandle grid = makeGrid(-250.0, -250.0, 0.0, 500.0, 500.0, 200.0, 50, 50, 20);
    const GridCell* cells = grid->cells;
    struct Case
    {
        double x, y, z;
        int plainCell;   // -1: outside
        int cyclicCell;  // -1: outside
    } cases[] = {
        {-250.0, -250.0, 0.0, 0, 0},                // low faces are inside
        {250.0, 0.0, 5.0, -1, (0 * 50 + 25) * 20},  // high x face
        {0.0, 250.0, 5.0, -1, (25 * 50 + 0) * 20},  // high y face
        {0.0, 0.0, 200.0, -1, -1},                  // high z face: z never wraps
        {0.0, 0.0, -1e-9, -1, -1},
        {-260.0, 0.0, 5.0, -1, (49 * 50 + 25) * 20},  // wraps to x = 240
        {749.0, 0.0, 5.0, -1, (49 * 50 + 25) * 20},
    };
    for (const Case& c : cases) {
        const GridCell* plain = SpatialGrid::locateCell(grid.get(), c.x, c.y, c.z);
        const GridCell* cyclic = SpatialGrid::locateCellCyclic(grid.get(), c.x, c.y, c.z);
        EXPECT_EQ(plain, c.plainCell < 0 ? grid->outsideCell : cells + c.plainCell)
            << c.x << ", " << c.y << ", " << c.z;
        EXPECT_EQ(cyclic, c.cyclicCell < 0 ? grid->outsideCell : cells + c.cyclicCell)
            << c.x << ", " << c.y << ", " << c.z;
    }
}

TEST(SpatialGridLocate, KeepsRoundedIndicesInRange)
{
    // Sizes that are not binary fractions, so that n * (c - c0) / size rounds up to n for
    // some coordinates just below the high face.
    GridHandle grid = makeGrid(0.1, 0.3, 0.7, 0.7, 0.3, 1.1, 7, 3, 11);
    const GridCell* first = grid->cells;
    const GridCell* end = grid->cells + 7 * 3 * 11;
    const double highX = 0.1 + 0.7;
    double x = highX;
    for (int step = 0; step < 200; ++step) {
        x = std::nextafter(x, 0.0);
        const GridCell* plain = SpatialGrid::locateCell(grid.get(), x, 0.4, 1.0);
        const GridCell* cyclic = SpatialGrid::locateCellCyclic(grid.get(), x, 0.4, 1.0);
        if (x < highX) {
            ASSERT_TRUE(plain >= first && plain < end) << x;
            EXPECT_EQ((plain - first) / (3 * 11), 6) << x;  // the last column
        }
        ASSERT_TRUE(cyclic >= first && cyclic < end) << x;
    }
    // Wrapped coordinates just below the origin come out as the full period: column 0.
    for (double below : {std::nextafter(0.1, 0.0), 0.1 - 1e-17, 0.1 - 1e-300}) {
        const GridCell* cyclic = SpatialGrid::locateCellCyclic(grid.get(), below, 0.4, 1.0);
        ASSERT_TRUE(cyclic >= first && cyclic < end) << below;
    }
}

TEST(SpatialGridLocate, PutsNonFinitePositionsOutside)
{
    GridHandle grid = makeGrid(0.0, 0.0, 0.0, 10.0, 10.0, 10.0, 2, 2, 2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {nan, inf, -inf}) {
        EXPECT_EQ(SpatialGrid::locateCell(grid.get(), bad, 1.0, 1.0), grid->outsideCell);
        EXPECT_EQ(SpatialGrid::locateCellCyclic(grid.get(), bad, 1.0, 1.0), grid->outsideCell);
        EXPECT_EQ(SpatialGrid::locateCellCyclic(grid.get(), 1.0, bad, 1.0), grid->outsideCell);
        EXPECT_EQ(SpatialGrid::locateCellCyclic(grid.get(), 1.0, 1.0, bad), grid->outsideCell);
    }
}

//---- linking and moving ----

class SpatialGridLists : public ::testing::Test
{
protected:
    // Cells of side 10; entries a, b, c.
    Population population{makeGrid(0.0, 0.0, 0.0, 40.0, 40.0, 40.0, 4, 4, 4), false, {}};

    std::vector<GridEntry*> listOf(const GridCell* cell)
    {
        std::vector<GridEntry*> list;
        const GridEntry* previous = nullptr;
        for (GridEntry* e = cell->entries; e; e = e->next) {
            EXPECT_EQ(e->prev, previous);
            EXPECT_EQ(e->cell, cell);
            list.push_back(e);
            previous = e;
        }
        return list;
    }
    std::vector<const GridCell*> occupiedList()
    {
        std::vector<const GridCell*> list;
        const GridCell* previous = nullptr;
        for (const GridCell* c = population.grid->firstOccupied; c; c = c->nextOccupied) {
            EXPECT_EQ(c->prevOccupied, previous);
            list.push_back(c);
            previous = c;
        }
        EXPECT_EQ(static_cast<int>(list.size()), population.grid->occupiedCount);
        return list;
    }
    const GridCell* cellAt(double x, double y, double z)
    {
        return SpatialGrid::locateCell(population.grid.get(), x, y, z);
    }
    std::size_t indexOf(const GridCell* cell) { return cell - population.grid->cells; }
};

TEST_F(SpatialGridLists, LinkingPutsEntriesAndFilledCellsAtTheHead)
{
    GridEntry* a = population.add(1.0, 1.0, 1.0);
    GridEntry* b = population.add(2.0, 2.0, 2.0);
    GridEntry* c = population.add(15.0, 1.0, 1.0);
    GridEntry* out = population.add(-1.0, 1.0, 1.0);
    const GridCell* first = cellAt(1.0, 1.0, 1.0);
    const GridCell* second = cellAt(15.0, 1.0, 1.0);
    const GridCell* outside = population.grid->outsideCell;

    EXPECT_EQ(listOf(first), (std::vector<GridEntry*>{b, a}));
    EXPECT_EQ(listOf(second), (std::vector<GridEntry*>{c}));
    EXPECT_EQ(listOf(outside), (std::vector<GridEntry*>{out}));
    EXPECT_EQ(occupiedList(), (std::vector<const GridCell*>{outside, second, first}));
    EXPECT_EQ(population.grid->occupiedIndex[indexOf(first)], first);
    EXPECT_EQ(population.grid->occupiedIndex[indexOf(second)], second);
}

TEST_F(SpatialGridLists, MovingWithinACellKeepsTheListOrder)
{
    GridEntry* a = population.add(1.0, 1.0, 1.0);
    GridEntry* b = population.add(2.0, 2.0, 2.0);
    GridEntry* c = population.add(3.0, 3.0, 3.0);
    const GridCell* cell = cellAt(1.0, 1.0, 1.0);
    population.move(b, 9.0, 9.0, 9.0);
    population.move(a, 0.5, 8.0, 0.5);
    EXPECT_EQ(listOf(cell), (std::vector<GridEntry*>{c, b, a}));
    EXPECT_EQ(b->position.x, 9.0);  // the stored position follows every move
}

TEST_F(SpatialGridLists, MovingAwayEmptiesTheCellAndMovingInGoesToTheHead)
{
    GridEntry* a = population.add(1.0, 1.0, 1.0);
    GridEntry* b = population.add(15.0, 1.0, 1.0);
    const GridCell* from = cellAt(1.0, 1.0, 1.0);
    const GridCell* to = cellAt(15.0, 1.0, 1.0);
    population.move(a, 16.0, 2.0, 2.0);
    EXPECT_EQ(listOf(to), (std::vector<GridEntry*>{a, b}));
    EXPECT_EQ(from->entries, nullptr);
    EXPECT_EQ(from->nextOccupied, nullptr);
    EXPECT_EQ(population.grid->occupiedIndex[indexOf(from)], nullptr);
    EXPECT_EQ(occupiedList(), (std::vector<const GridCell*>{to}));

    SpatialGrid::unlinkEntry(population.grid.get(), a);
    SpatialGrid::unlinkEntry(population.grid.get(), b);
    EXPECT_EQ(a->cell, nullptr);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_TRUE(occupiedList().empty());
    EXPECT_EQ(population.grid->occupiedIndex[indexOf(to)], nullptr);
    SpatialGrid::unlinkEntry(population.grid.get(), a);  // unlinking twice is harmless
    EXPECT_EQ(population.grid->occupiedCount, 0);
}

TEST_F(SpatialGridLists, UnlinkingFromTheMiddleOfTheOccupiedListKeepsItsOrder)
{
    GridEntry* a = population.add(1.0, 1.0, 1.0);
    GridEntry* b = population.add(15.0, 1.0, 1.0);
    GridEntry* c = population.add(25.0, 1.0, 1.0);
    SpatialGrid::unlinkEntry(population.grid.get(), b);
    EXPECT_EQ(occupiedList(), (std::vector<const GridCell*>{c->cell, a->cell}));
}

//---- radius queries: the cases that decide behaviour ----

TEST_F(SpatialGridLists, NeverMovedEntryIsNeverReported)
{
    GridEntry lone;
    SpatialGrid::initEntry(&lone, ownerOf(&lone));
    population.add(1.0, 1.0, 1.0);
    std::vector<Report> reports = population.query(0.0, 0.0, 0.0, 1e6);
    EXPECT_EQ(owners(reports).size(), 1u);
    EXPECT_NE(owners(reports)[0], ownerOf(&lone));
}

TEST_F(SpatialGridLists, EntryAtExactlyTheRadiusIsNotReported)
{
    population.add(13.0, 1.0, 1.0);
    GridEntry* inside = population.add(1.0, 1.0, 12.9);
    std::vector<Report> reports = population.query(1.0, 1.0, 1.0, 12.0);
    EXPECT_EQ(owners(reports), (std::vector<Localized*>{ownerOf(inside)}));
    EXPECT_TRUE(population.query(1.0, 1.0, 1.0, 0.0).empty());  // not even itself
}

TEST_F(SpatialGridLists, SphereWhollyOutsideTheBoxTestsOnlyTheOutsideCell)
{
    GridEntry* out = population.add(-20.0, 5.0, 5.0);
    population.add(0.5, 5.0, 5.0);
    // Reaches up to x = -5: the sphere misses the box.
    std::vector<Report> reports = population.query(-20.0, 5.0, 5.0, 15.0);
    EXPECT_EQ(owners(reports), (std::vector<Localized*>{ownerOf(out)}));
}

TEST_F(SpatialGridLists, OutsideEntriesAreFoundWhenTheSphereReachesJustBelowALowFace)
{
    // The sphere reaches 3 below x0, less than one cell side: the outside entry at
    // x = -1 lies inside it and must still be reported, ahead of the cells' entries.
    GridEntry* out = population.add(-1.0, 5.0, 5.0);
    GridEntry* in = population.add(3.0, 5.0, 5.0);
    for (SpatialGrid::Path path : {SpatialGrid::walkOccupiedCells, SpatialGrid::scanCellRange}) {
        std::vector<Report> reports = population.query(path, 2.0, 5.0, 5.0, 5.0);
        EXPECT_EQ(owners(reports), (std::vector<Localized*>{ownerOf(out), ownerOf(in)}));
    }
}

TEST_F(SpatialGridLists, CellsAreNotPrunedWhileACornerReachesIntoTheSphere)
{
    // The entry sits in a corner of cell (0, 0, 0), whose centre is (5, 5, 5); the query
    // centre lies diagonally past that corner. The sphere reaches the entry but not
    // within half a face diagonal of the centre.
    GridEntry* corner = population.add(9.9, 9.9, 9.9);
    const double r = 2.5;
    std::vector<Report> reports = population.query(10.9, 10.9, 10.9, r);
    EXPECT_EQ(owners(reports), (std::vector<Localized*>{ownerOf(corner)}));
}

TEST_F(SpatialGridLists, WalksTheOccupiedListWhenFewerCellsAreOccupiedThanInTheRange)
{
    // Walk: most recently filled cell first. Scan: ix ascending.
    GridEntry* low = population.add(1.0, 1.0, 1.0);
    GridEntry* high = population.add(31.0, 1.0, 1.0);
    std::vector<Localized*> walked{ownerOf(high), ownerOf(low)};
    std::vector<Localized*> scanned{ownerOf(low), ownerOf(high)};
    EXPECT_EQ(owners(population.query(SpatialGrid::walkOccupiedCells, 16.0, 1.0, 1.0, 20.0)), walked);
    EXPECT_EQ(owners(population.query(SpatialGrid::scanCellRange, 16.0, 1.0, 1.0, 20.0)), scanned);
    // 2 occupied cells, 4 x 3 x 3 cells in range: the query walks.
    EXPECT_EQ(owners(population.query(16.0, 1.0, 1.0, 20.0)), walked);

    // Fill 40 cells beyond the sphere: now the range is smaller than the occupied list.
    for (int ix = 0; ix < 4; ++ix)
        for (int iy = 0; iy < 4; ++iy)
            for (int iz = iy < 2 ? 3 : 0; iz < 4; ++iz)
                population.add(5.0 + 10.0 * ix, 5.0 + 10.0 * iy, 5.0 + 10.0 * iz);
    ASSERT_EQ(population.grid->occupiedCount, 42);
    EXPECT_EQ(owners(population.query(16.0, 1.0, 1.0, 20.0)), scanned);
}

TEST(SpatialGridCyclicQuery, ReportsEntriesAcrossTheSeamWithTheShortDistance)
{
    Population population{makeGrid(-250.0, -250.0, 0.0, 500.0, 500.0, 200.0, 50, 50, 20), true, {}};
    GridEntry* acrossX = population.add(249.0, -249.5, 10.0);
    GridEntry* acrossBoth = population.add(249.5, 249.5, 10.0);
    population.add(0.0, 0.0, 10.0);
    std::vector<Report> reports = population.query(-249.0, -249.5, 10.0, 3.0);
    ASSERT_EQ(reports.size(), 2u);
    std::map<Localized*, double> found{{reports[0].owner, reports[0].squaredDistance},
                                       {reports[1].owner, reports[1].squaredDistance}};
    EXPECT_DOUBLE_EQ(found.at(ownerOf(acrossX)), 2.0 * 2.0);
    EXPECT_DOUBLE_EQ(found.at(ownerOf(acrossBoth)), 1.5 * 1.5 + 1.0 * 1.0);
}

TEST(SpatialGridWalk, ReportsInTheOrderOfTheOccupiedListWhateverCellsFilledAndEmptied)
{
    // Entries moved about (some outside the box) for many rounds: cells fill and empty
    // over and over, and the walk must still go from the most recently filled cell to the
    // oldest, each cell's entries in list order. More entries than cells fill the grid's
    // record of the fill order to its end; fewer leave it mostly gaps.
    for (auto [n, cyclic] : {std::pair{4, true}, std::pair{4, false}, std::pair{8, true}}) {
        Population population{makeGrid(0.0, 0.0, 0.0, 40.0, 40.0, 20.0, n, n, 2), cyclic, {}};
        std::mt19937 random(31u);
        std::uniform_real_distribution<double> across(-5.0, 45.0);
        std::uniform_real_distribution<double> height(-2.0, 22.0);
        for (int i = 0; i < 40; ++i) population.add(across(random), across(random), height(random));
        for (int round = 0; round < 300; ++round) {
            for (int moves = 0; moves < 5; ++moves) {
                GridEntry* entry = population.entries[random() % population.entries.size()].get();
                if (random() % 8 == 0)
                    SpatialGrid::unlinkEntry(population.grid.get(), entry);
                else
                    population.move(entry, across(random), across(random), height(random));
            }
            const double px = across(random), py = across(random), pz = height(random), r = 25.0;
            std::vector<Report> expected;
            for (const GridCell* cell = population.grid->firstOccupied; cell; cell = cell->nextOccupied) {
                if (cell == population.grid->outsideCell) continue;
                for (const GridEntry* e = cell->entries; e; e = e->next) {
                    const double d2 = bruteDistance2(population.grid.get(), cyclic, px, py, pz, e->position);
                    if (d2 < r * r) expected.push_back(Report{e->owner, d2});
                }
            }
            std::vector<Report> walked;
            if (cyclic)
                SpatialGrid::forEachInOccupiedCellsCyclic(population.grid.get(), px, py, pz, r, record,
                                                          &walked);
            else
                SpatialGrid::forEachInOccupiedCells(population.grid.get(), px, py, pz, r, record, &walked);
            ASSERT_EQ(owners(walked), owners(expected))
                << (cyclic ? "cyclic" : "plain") << ", round " << round;
            for (std::size_t i = 0; i < walked.size(); ++i)
                EXPECT_EQ(walked[i].squaredDistance, expected[i].squaredDistance);
        }
    }
}

TEST(SpatialGridScan, ReportsTheCellsOfABoxInIndexOrder)
{
    // Columns of 20 cells straddle the words of the occupancy bits at every offset; boxes
    // of every shape, from one cell to the whole grid, must come out x, then y, then z
    // ascending, each cell's entries in list order.
    Population population{makeGrid(0.0, 0.0, 0.0, 70.0, 50.0, 200.0, 7, 5, 20), false, {}};
    std::mt19937 random(8u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 300; ++i)
        population.add(70.0 * unit(random), 50.0 * unit(random), 200.0 * unit(random));
    const SpatialGrid* grid = population.grid.get();
    for (int box = 0; box < 400; ++box) {
        GridCellRange range;
        auto pick = [&random](int n, int* lo, int* hi) {
            *lo = static_cast<int>(random() % n);
            *hi = *lo + static_cast<int>(random() % (n - *lo));
        };
        pick(grid->nx, &range.ixLo, &range.ixHi);
        pick(grid->ny, &range.iyLo, &range.iyHi);
        pick(grid->nz, &range.izLo, &range.izHi);
        const double px = 70.0 * unit(random), py = 50.0 * unit(random), pz = 200.0 * unit(random);
        const double r = 1e4;  // no cell is pruned: the order of every occupied cell shows
        std::vector<Report> expected;
        for (int ix = range.ixLo; ix <= range.ixHi; ++ix)
            for (int iy = range.iyLo; iy <= range.iyHi; ++iy)
                for (int iz = range.izLo; iz <= range.izHi; ++iz) {
                    const GridCell* cell = grid->occupiedIndex[(ix * grid->ny + iy) * grid->nz + iz];
                    for (const GridEntry* e = cell ? cell->entries : nullptr; e; e = e->next)
                        expected.push_back(
                            Report{e->owner, bruteDistance2(grid, false, px, py, pz, e->position)});
                }
        std::vector<Report> scanned;
        SpatialGrid::forEachInCellBox(grid, &range, px, py, pz, r, record, &scanned);
        ASSERT_EQ(owners(scanned), owners(expected)) << "box " << box;
    }
}

TEST(SpatialGridCyclicQuery, DistancesAcrossThePeriodAreTheRemaindersOfTheDifferences)
{
    // Differences around the places where the remainder's quotient changes: half a
    // period, a whole one, one and a half (a tie, rounded to 2), and beyond, either sign.
    // The entries keep the positions given, so the differences reach several periods.
    Population population{makeGrid(-250.0, -250.0, 0.0, 500.0, 500.0, 200.0, 50, 50, 20), true, {}};
    const double px = 10.25;
    for (double d :
         {250.0, 250.5, 499.75, 500.0, 500.25, 749.5, 750.0, 750.5, 999.75, 1000.0, 1249.75, 1750.0})
        for (double sign : {1.0, -1.0}) {
            const double offset = sign * d;
            population.add(px + offset, std::nextafter(0.5, 1.0) * offset, 10.0);
            population.add(px + std::nextafter(offset, 0.0), 3.0, 10.0);
        }
    for (SpatialGrid::Path path : {SpatialGrid::walkOccupiedCells, SpatialGrid::scanCellRange})
        EXPECT_TRUE(
            matchesBruteForce(population, population.query(path, px, 0.0, 10.0, 260.0), px, 0.0, 10.0, 260.0))
            << (path == SpatialGrid::walkOccupiedCells ? "walk" : "scan");
}

TEST(SpatialGridCyclicQuery, ReportsEachEntryOnceForTinyAndWorldSizedSpheres)
{
    Population population{makeGrid(0.0, 0.0, 0.0, 100.0, 100.0, 10.0, 10, 10, 1), true, {}};
    for (int i = 0; i < 10; ++i) population.add(5.0 + 10.0 * i, 5.0 + 10.0 * i, 5.0);
    for (SpatialGrid::Path path : {SpatialGrid::walkOccupiedCells, SpatialGrid::scanCellRange}) {
        EXPECT_EQ(population.query(path, 6.0, 6.0, 5.0, 2.0).size(), 1u);    // 2r < a cell side
        EXPECT_EQ(population.query(path, 6.0, 6.0, 5.0, 80.0).size(), 10u);  // 2r > the world
        EXPECT_EQ(population.query(path, 6.0, 6.0, 5.0, 1e9).size(), 10u);
    }
}

TEST(SpatialGridQuery, ReportsNothingForNegativeOrNaNRadiusOrNonFiniteCentre)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (bool cyclic : {false, true}) {
        Population population{makeGrid(0.0, 0.0, 0.0, 10.0, 10.0, 10.0, 2, 2, 2), cyclic, {}};
        population.add(5.0, 5.0, 5.0);
        population.add(-5.0, 5.0, 5.0);
        EXPECT_TRUE(population.query(5.0, 5.0, 5.0, -3.0).empty());
        EXPECT_TRUE(population.query(5.0, 5.0, 5.0, nan).empty());
        EXPECT_TRUE(population.query(nan, 5.0, 5.0, 3.0).empty());
        EXPECT_TRUE(population.query(5.0, 5.0, inf, inf).empty());
        EXPECT_EQ(population.query(5.0, 5.0, 5.0, inf).size(), 2u);
    }
}

}  // namespace
