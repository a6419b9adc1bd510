// The drawn spore cloud's fitting to a terrain (removed cells, display positions, quad
// size), its recolouring and draw list after each commit, and its drawing state. The GL
// drawing itself needs a window and is left to a window test.
#include "world/DrawableSporeCloud.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <osg/BlendFunc>
#include <osg/Image>
#include <osg/Material>
#include <osg/StateSet>
#include <osg/TexEnv>
#include <osg/Texture2D>
#include <osg/VertexProgram>
#include <osgDB/WriteFile>

#include "scheduler/Simulator.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "world/Terrain.h"

namespace {

// Builds small terrains with chosen node heights, fits a cloud to each and compares the cells,
// draw list, vertex arrays and drawing state with values worked out by hand. shapedTerrain fixes
// the ground, depositInto addresses a cell by its indices, and recolour runs one period without a
// scheduler; tests of the real phases install a PhaseSimulator instead, declared after the cloud
// so that it goes first. Genomes are reference counted and held through handles, and program-wide
// flags are changed through FlagScope so that later tests find them as they were.
typedef SporeCloud::Cell Cell;
typedef SporeCloud::Entry Entry;
typedef DrawableSporeCloud::ColoredCell ColoredCell;
typedef DrawableSporeCloud::ColoredGenome ColoredGenome;

// A scheduler without threads, installed as the program's simulator while it lives; it
// deletes the cloud's phases, which never finish, when it goes.
class PhaseSimulator : public Simulator
{
public:
    // The cloud posts its phases to the global simulator, so this object has to exist before start
    // is called. One at a time: the destructor sets the global to null, not to an earlier
    // scheduler.
    PhaseSimulator() { simulator = this; }
    ~PhaseSimulator() override
    {
        simulator = nullptr;
        // The phases repeat, so some are still queued at the end. popNextEvent returns null once
        // the queue is empty; nullDispatch is not a phase of the cloud and is passed over rather
        // than deleted.
        while (GenericDispatcher* item = popNextEvent())
            if (item != &nullDispatch) delete item;
    }
};

// The test's own reference to a coloured genome, given up at the end of the scope.
class ColoredGenomeHandle
{
public:
    ColoredGenomeHandle(float r, float g, float b, double decayRate = 0.0)
        : genome(new ColoredGenome(r, g, b, decayRate))
    {}
    // Gives up just this handle's reference. A cloud entry that still uses the genome has its own,
    // so handle and cloud may go in either order.
    ~ColoredGenomeHandle() { genome->releaseReference(); }
    // A copied handle would release the same reference a second time.
    ColoredGenomeHandle(const ColoredGenomeHandle&) = delete;
    ColoredGenomeHandle& operator=(const ColoredGenomeHandle&) = delete;
    ColoredGenome* get() const { return genome; }

private:
    ColoredGenome* genome;
};

// Sets a program-wide flag for one scope.
class FlagScope
{
public:
    // In the initialisers, flag names the parameter, so the member is bound to the caller's
    // variable and saved takes its old value before the body overwrites it.
    FlagScope(bool& flag, bool value) : flag(flag), saved(flag) { flag = value; }
    ~FlagScope() { flag = saved; }

private:
    bool& flag;
    bool saved;
};

// A terrain of side 80 and height scale 100 on an 8 x 8 grid (spacing 10) whose node
// heights are given by ground(row, column): the cloud's fitting reads getHeight only.
osg::ref_ptr<Terrain> shapedTerrain(const std::function<double(int, int)>& ground)
{
    // The constructor fills the terrain with random heights. The seed keeps that repeatable,
    // although the loop below replaces every height.
    setRandomSeed(5);
    osg::ref_ptr<Terrain> terrain = new Terrain(80.0, 100.0, 3, 0.35, 3.5);
    // Rows run along y and columns along x, both from -40 in steps of 10: row 1, column 2 is the
    // node at x = -20, y = -30.
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column) terrain->heights[row * 8 + column] = ground(row, column);
    return terrain;
}

ColoredCell* coloredCellAt(const SporeCloud& cloud, int ix, int iy, int iz)
{
    // A removed cell is a null slot, and the cast leaves null as it is, so callers can test for
    // removal with this. The cloud has to be a DrawableSporeCloud, whose slots hold ColoredCells;
    // a plain SporeCloud would make the cast invalid.
    return static_cast<ColoredCell*>(cloud.cells[cloud.cellIndex(ix, iy, iz)]);
}

void depositInto(SporeCloud& cloud, int ix, int iy, int iz, SporeCloud::Genome* genome, double amount)
{
    // Aims at the middle of the cell, away from borders where rounding could pick a neighbour. On
    // the 80-wide terrain with 4 cells per side, ix = 1 gives x = -40 + 1.5 x 20 = -10.
    cloud.deposit(cloud.x0 + (ix + 0.5) * cloud.sizeX / cloud.nx,
                  cloud.y0 + (iy + 0.5) * cloud.sizeY / cloud.ny,
                  cloud.z0 + (iz + 0.5) * cloud.sizeZ / cloud.nz, genome, amount);
}

std::vector<const ColoredCell*> drawList(const DrawableSporeCloud& cloud)
{
    std::vector<const ColoredCell*> list;
    for (const ColoredCell* cell = cloud.firstDrawn; cell; cell = cell->nextDrawn) list.push_back(cell);
    return list;
}

// One period without the fluxes: amounts stay as deposited (no genome here decays).
void recolour(DrawableSporeCloud& cloud)
{
    // The active list has to be rebuilt first, because growth and commit work on listed cells and
    // a fresh deposit is not listed yet. commit comes last, so colours and draw list show the
    // amounts after this period's growth.
    cloud.rebuildActiveList();
    cloud.growPhase();
    cloud.commit();
}

double totalAmount(const SporeCloud& cloud)
{
    // Walks the list of existing cells, so a removed cell cannot add to the sum. Used to show that
    // diffusion neither loses nor creates scent.
    double total = 0.0;
    for (const Cell* cell = cloud.firstCell; cell; cell = cell->nextCell)
        for (const Entry* entry = cell->entries; entry; entry = entry->next) total += entry->amount;
    return total;
}

// Every listed cell sits in its slot, in index order; every slot that holds a cell is
// listed; every link leads to a listed cell that links back.
void expectConsistentGrid(const SporeCloud& cloud)
{
    std::vector<const Cell*> listed;
    for (const Cell* cell = cloud.firstCell; cell; cell = cell->nextCell) listed.push_back(cell);
    std::vector<const Cell*> slots;
    for (const Cell* cell : cloud.cells)
        if (cell) slots.push_back(cell);
    // Comparing the two sequences checks several rules at once: no cell is missing from the list,
    // none is listed twice, none is left over after its removal, and the order is that of the
    // slots.
    EXPECT_EQ(listed, slots);
    // Directions come in pairs, 0 with 1, 2 with 3 and 4 with 5, so opposite[k] is the way back
    // from the neighbour in direction k.
    const int opposite[SporeCloud::directionCount] = {1, 0, 3, 2, 5, 4};
    for (const Cell* cell : listed) {
        for (int k = 0; k < SporeCloud::directionCount; ++k) {
            const Cell* neighbour = cell->neighbours[k];
            // A null link is allowed, for instance towards a cell removed under the ground. It is
            // a link in one direction only that breaks the grid.
            if (!neighbour) continue;
            EXPECT_NE(std::find(listed.begin(), listed.end(), neighbour), listed.end());
            EXPECT_EQ(neighbour->neighbours[opposite[k]], cell);
        }
    }
}

}  // namespace

//---- fitting to the terrain -----------------------------------------------------------

TEST(DrawableSporeCloudFitting, SpansTheExperimentsTerrainWithQuadsOfOneAndAQuarterCellDiagonals)
{
    setRandomSeed(2024);
    osg::ref_ptr<Terrain> terrain = new Terrain(500.0, 100.0, 7, 0.3, 3.5);
    osg::ref_ptr<DrawableSporeCloud> cloud = new DrawableSporeCloud(terrain.get(), 32, 32, 10, 40.0, 0.001);

    EXPECT_EQ(cloud->x0, -250.0);
    EXPECT_EQ(cloud->y0, -250.0);
    EXPECT_EQ(cloud->z0, 0.0);
    EXPECT_EQ(cloud->sizeX, 500.0);
    EXPECT_EQ(cloud->sizeZ, 100.0);
    EXPECT_EQ(cloud->cellSizeX, 15.625);
    EXPECT_EQ(cloud->cellSizeY, 15.625);
    EXPECT_EQ(cloud->cellSizeZ, 10.0);
    // 33.829117 is 1.25 x 15.625 x sqrt(3): the diagonal is that of a cube with the cell's
    // horizontal side. The smaller cell height of 10 leaves no mark on it.
    EXPECT_FLOAT_EQ(cloud->quadWidth, 33.829117f);
    EXPECT_FLOAT_EQ(cloud->quadHeight, 33.829117f);
    EXPECT_FLOAT_EQ(cloud->halfQuadWidth, 16.914558f);
    EXPECT_FLOAT_EQ(cloud->halfQuadHeight, 16.914558f);
    EXPECT_EQ(cloud->getDiffusionCoefficient(), 40.0);
    EXPECT_FALSE(cloud->getUseDisplayList());
    EXPECT_FALSE(cloud->hidden);
    EXPECT_EQ(cloud->firstDrawn, nullptr);
    expectConsistentGrid(*cloud);

    // No puff is drawn below the middle of its cell or above its top.
    for (int index = 0; index < cloud->cellCount; ++index) {
        const auto* cell = static_cast<const ColoredCell*>(cloud->cells[index]);
        if (!cell) continue;
        // The integer division yields the layer, as a layer holds 32 x 32 cells: index 2050 lies
        // in layer 2, whose bottom is 20, so its puff must sit between 25 and 30.
        const double bottom = index / (32 * 32) * 10.0;
        EXPECT_GE(cell->displayPosition[2], static_cast<float>(bottom + 5.0));
        EXPECT_LE(cell->displayPosition[2], static_cast<float>(bottom + 10.0));
    }
}

// Layers 0 to 2 of column (0, 0) have their tops at 10, 20 and 30, all under the block's 35, and
// are removed. The grid wraps round, so cell (3, 0) loses its +x link and cell (0, 3) its +y link,
// just as the cells directly beside the column do.
TEST(DrawableSporeCloudFitting, RemovesTheCellsWhollyUnderTheGroundAndEveryLinkToThem)
{
    // A block of height 35 under the footprint of cells (0, 0, *): nodes of rows and
    // columns 0 ... 2 (x, y from -40 to -20). The neighbouring columns see both 35 and 0.
    osg::ref_ptr<Terrain> terrain =
        shapedTerrain([](int row, int column) { return row <= 2 && column <= 2 ? 35.0 : 0.0; });
    osg::ref_ptr<DrawableSporeCloud> cloud = new DrawableSporeCloud(terrain.get(), 4, 4, 10, 40.0, 0.001);

    for (int iz = 0; iz < 3; ++iz) {
        SCOPED_TRACE(iz);
        EXPECT_EQ(coloredCellAt(*cloud, 0, 0, iz), nullptr);
        EXPECT_EQ(coloredCellAt(*cloud, 1, 0, iz)->neighbours[SporeCloud::MinusX], nullptr);
        EXPECT_EQ(coloredCellAt(*cloud, 3, 0, iz)->neighbours[SporeCloud::PlusX], nullptr);
        EXPECT_EQ(coloredCellAt(*cloud, 0, 1, iz)->neighbours[SporeCloud::MinusY], nullptr);
        EXPECT_EQ(coloredCellAt(*cloud, 0, 3, iz)->neighbours[SporeCloud::PlusY], nullptr);
    }
    ASSERT_NE(coloredCellAt(*cloud, 0, 0, 3), nullptr);  // 30 ... 40 reaches above 35
    EXPECT_EQ(coloredCellAt(*cloud, 0, 0, 3)->neighbours[SporeCloud::MinusZ], nullptr);
    int listed = 0;
    for (const Cell* cell = cloud->firstCell; cell; cell = cell->nextCell) ++listed;
    // 160 cells less the three removed leaves 157: the columns next to the block keep all their
    // layers, because part of their footprint is at height 0.
    EXPECT_EQ(listed, 4 * 4 * 10 - 3);
    expectConsistentGrid(*cloud);

    // Under the ground no spore is deposited and none is found.
    ColoredGenomeHandle genome(1.0f, 0.0f, 0.0f);
    // This point lies in the removed cell (0, 0, 1). A deposit that finds a cell takes a reference
    // to the genome; the count staying at 1 shows that nothing was stored.
    cloud->deposit(-30.0, -30.0, 15.0, genome.get(), 1.0);
    EXPECT_EQ(genome.get()->referenceCount, 1);
    EXPECT_EQ(cloud->sample(-30.0, -30.0, 15.0), nullptr);
}

TEST(DrawableSporeCloudFitting, KeepsACellWhereverTheGroundDipsBelowItsTopOnTheFootprint)
{
    // Ground 35 high (or 20) except one dip; which of the cells (0, 0, 0 ... 3), tops 10 to
    // 40, remain. With 4 x 4 cells a footprint spans 3 x 3 terrain nodes (spacing 10);
    // with 3 x 3 cells its high edges fall between nodes, where only the corner samples
    // see the ground.
    struct Case
    {
        const char* what;
        int cellsPerSide;
        double base;
        int dipRow, dipColumn;  // -1: no dip
        bool kept[4];
    };
    // A cell goes only if the ground is at or above its top everywhere on the footprint, so at 20
    // the layer with top 20 goes as well, and a single dip to 0 keeps all four. With 3 cells per
    // side the far corner is at -40 + 80 / 3 = -13.3, between the nodes at -20 and -10; the ground
    // sampled there lies between 20 and 30, so layer 2 is the first to stay.
    const Case cases[] = {
        {"no dip", 4, 35.0, -1, -1, {false, false, false, true}},
        {"ground exactly at a layer's top", 4, 20.0, -1, -1, {false, false, true, true}},
        {"a dip inside the footprint", 4, 35.0, 1, 1, {true, true, true, true}},
        {"a dip on the high x edge", 4, 35.0, 1, 2, {true, true, true, true}},
        {"a dip on the high y edge", 4, 35.0, 2, 1, {true, true, true, true}},
        {"a dip beyond the far corner", 3, 35.0, 3, 3, {false, false, true, true}},
        {"a dip beside the footprint", 4, 35.0, 3, 1, {false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        osg::ref_ptr<Terrain> terrain = shapedTerrain(
            [&](int row, int column) { return row == c.dipRow && column == c.dipColumn ? 0.0 : c.base; });
        osg::ref_ptr<DrawableSporeCloud> cloud =
            new DrawableSporeCloud(terrain.get(), c.cellsPerSide, c.cellsPerSide, 10, 40.0, 0.001);
        for (int iz = 0; iz < 4; ++iz)
            EXPECT_EQ(coloredCellAt(*cloud, 0, 0, iz) != nullptr, c.kept[iz]) << "layer " << iz;
        expectConsistentGrid(*cloud);
    }
}

// A puff sits at the centre of its cell in x and y. Its height is the mean ground, held between
// the cell's middle and top: a mean of 17.5 gives 10 in layer 0, 17.5 in layer 1 and 25 in layer
// 2. Averaging all nine nodes of the footprint would give 35 / 3 = 11.7 instead, and 15 in layer
// 1.
TEST(DrawableSporeCloudFitting, PlacesEachPuffAtItsCentreOrBetweenTheMiddleAndTheTopOfACutCell)
{
    osg::ref_ptr<Terrain> terrain =
        shapedTerrain([](int row, int column) { return row <= 2 && column <= 2 ? 35.0 : 0.0; });
    osg::ref_ptr<DrawableSporeCloud> cloud = new DrawableSporeCloud(terrain.get(), 4, 4, 10, 40.0, 0.001);

    struct Case
    {
        const char* what;
        int ix, iy, iz;
        float x, y, z;
    };
    // Cell (1, 0, *) sees ground from 0 to 35 (mean 17.5); cell (0, 0, 3) sees 35 only.
    const Case cases[] = {
        {"cut, mean above the top", 1, 0, 0, -10.0f, -30.0f, 10.0f},
        {"cut, mean in the upper half", 1, 0, 1, -10.0f, -30.0f, 17.5f},
        {"cut, mean below the middle", 1, 0, 2, -10.0f, -30.0f, 25.0f},
        {"cut at its middle", 1, 0, 3, -10.0f, -30.0f, 35.0f},
        {"above the ground", 1, 0, 4, -10.0f, -30.0f, 45.0f},
        {"over the block", 0, 0, 3, -30.0f, -30.0f, 35.0f},
        {"over the block, above it", 0, 0, 4, -30.0f, -30.0f, 45.0f},
        {"on flat ground", 2, 2, 0, 10.0f, 10.0f, 5.0f},
        {"high over flat ground", 3, 3, 9, 30.0f, 30.0f, 95.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ColoredCell* cell = coloredCellAt(*cloud, c.ix, c.iy, c.iz);
        ASSERT_NE(cell, nullptr);
        EXPECT_FLOAT_EQ(cell->displayPosition[0], c.x);
        EXPECT_FLOAT_EQ(cell->displayPosition[1], c.y);
        EXPECT_FLOAT_EQ(cell->displayPosition[2], c.z);
        // Alpha starts at 0 like the other channels, so no puff can show before a commit has
        // coloured it.
        for (float channel : cell->colour) EXPECT_EQ(channel, 0.0f);
    }
}

TEST(DrawableSporeCloudFitting, NoScentLeaksIntoTheGround)
{
    osg::ref_ptr<Terrain> terrain =
        shapedTerrain([](int row, int column) { return row <= 2 && column <= 2 ? 35.0 : 0.0; });
    osg::ref_ptr<DrawableSporeCloud> cloud = new DrawableSporeCloud(terrain.get(), 4, 4, 10, 40.0, 0.0);
    ColoredGenomeHandle genome(0.0f, 1.0f, 0.0f);
    depositInto(*cloud, 1, 0, 1, genome.get(), 1.0);  // beside the removed cell (0, 0, 1)

    // Declared after the cloud, so it is destroyed first and deletes the queued phases while the
    // cloud they work on still exists.
    PhaseSimulator sim;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(cloud->start(0.3));
    testing::internal::GetCapturedStdout();
    // Stops just past two periods of 0.3; the extra 0.01 keeps rounding of the summed times from
    // leaving out the last phase.
    sim.runUntil(0.61);  // through the first period with neighbours, which loses the outflow
    const double afterFirstPeriod = totalAmount(*cloud);
    sim.runUntil(6.01);
    // From here to time 6 the total must not move. A link still leading into the removed column
    // would carry scent away in every period and show up here.
    EXPECT_NEAR(totalAmount(*cloud), afterFirstPeriod, 1e-13);
    // (3, 0, 1) is reached the long way round: its +x neighbour across the seam is gone.
    EXPECT_NE(coloredCellAt(*cloud, 3, 0, 1)->entries, nullptr);
}

//---- recolouring ----------------------------------------------------------------------

TEST(DrawableSporeCloudCommit, ColoursEachScentedCellByItsAmountWeightedGenomes)
{
    // Flat ground at 0 lies below every cell's top, so all 160 cells exist and each deposit finds
    // its cell.
    osg::ref_ptr<Terrain> terrain = shapedTerrain([](int, int) { return 0.0; });
    osg::ref_ptr<DrawableSporeCloud> cloud = new DrawableSporeCloud(terrain.get(), 4, 4, 10, 40.0, 0.001);
    ColoredGenomeHandle red(1.0f, 0.0f, 0.0f), green(0.0f, 1.0f, 0.0f), blue(0.0f, 0.0f, 1.0f);
    // Halves at every growth phase: 0.2, then 0.1 (drawn), then exactly 0.05 (not drawn).
    ColoredGenomeHandle fading(1.0f, 1.0f, 1.0f, -0.5);
    // start is not called here, so the period is set by hand. With a rate of -0.5 and a step of 1,
    // growth multiplies an amount by exactly one half.
    cloud->timeStep = 1.0;

    struct Deposit
    {
        ColoredGenome* genome;
        double amount;
    };
    struct Case
    {
        const char* what;
        int ix, iy, iz;
        std::vector<Deposit> deposits;
        bool drawn;
        float colour[4];  // alpha only when not drawn
    };
    // The colour is the mean of the genomes' colours weighted by amount: red 1 and blue 3 give
    // 0.25 and 0.75. Alpha is the total amount, cut off at 0.66, so totals of 4 and 2 look equally
    // dense while 0.5 keeps alpha 0.5. A cell is drawn only above 0.05.
    const Case cases[] = {
        {"red 1 and blue 3",
         0,
         0,
         0,
         {{red.get(), 1.0}, {blue.get(), 3.0}},
         true,
         {0.25f, 0.0f, 0.75f, 0.66f}},
        {"a total of 2", 1, 0, 0, {{red.get(), 2.0}}, true, {1.0f, 0.0f, 0.0f, 0.66f}},
        {"a total of 0.5", 2, 1, 0, {{blue.get(), 0.5}}, true, {0.0f, 0.0f, 1.0f, 0.5f}},
        {"two faint genomes",
         3,
         3,
         3,
         {{green.get(), 0.03}, {red.get(), 0.03}},
         true,
         {0.5f, 0.5f, 0.0f, 0.06f}},
        {"a total of exactly 0.05", 0, 2, 5, {{green.get(), 0.05}}, false, {0.0f, 0.0f, 0.0f, 0.0f}},
        {"a total below 0.05", 1, 2, 5, {{green.get(), 0.01}}, false, {0.0f, 0.0f, 0.0f, 0.0f}},
    };
    // The draw list follows the cell index, so the drawn cases have to stand in the table in that
    // order. The faded cell has the highest index and is therefore appended last.
    std::vector<const ColoredCell*> expected;
    for (const Case& c : cases) {
        for (const Deposit& d : c.deposits) depositInto(*cloud, c.ix, c.iy, c.iz, d.genome, d.amount);
        if (c.drawn) expected.push_back(coloredCellAt(*cloud, c.ix, c.iy, c.iz));
    }
    ColoredCell* faded = coloredCellAt(*cloud, 3, 3, 9);  // last in index order
    depositInto(*cloud, 3, 3, 9, fading.get(), 0.2);

    recolour(*cloud);
    std::vector<const ColoredCell*> first = expected;
    first.push_back(faded);
    EXPECT_EQ(drawList(*cloud), first);
    EXPECT_FLOAT_EQ(faded->colour[3], 0.1f);

    // The list is rebuilt from scratch: the faded cell leaves it, the others stay once.
    recolour(*cloud);
    EXPECT_EQ(drawList(*cloud), expected);
    // Halving is exact in binary, so 0.2 halved twice is the very number 0.05 and meets the limit
    // without passing it. Alpha has to be reset to 0 here, or the cell would keep the 0.1 of the
    // commit before.
    EXPECT_EQ(faded->colour[3], 0.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ColoredCell* cell = coloredCellAt(*cloud, c.ix, c.iy, c.iz);
        if (c.drawn) {
            for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(cell->colour[k], c.colour[k]) << "channel " << k;
        } else {
            EXPECT_EQ(cell->colour[3], 0.0f);
        }
    }
}

TEST(DrawableSporeCloudCommit, WritesFourVerticesPerDrawnCellIntoTheQuadArraysInPlace)
{
    osg::ref_ptr<Terrain> terrain = shapedTerrain([](int, int) { return 0.0; });
    osg::ref_ptr<DrawableSporeCloud> cloud = new DrawableSporeCloud(terrain.get(), 4, 4, 10, 40.0, 0.001);
    ColoredGenomeHandle red(1.0f, 0.0f, 0.0f), blue(0.0f, 0.0f, 1.0f);
    ColoredGenomeHandle fading(0.0f, 1.0f, 0.0f, -0.5);  // 0.2, then 0.1, then 0.05: gone
    cloud->timeStep = 1.0;
    depositInto(*cloud, 0, 0, 0, red.get(), 1.0);
    depositInto(*cloud, 2, 1, 3, fading.get(), 0.2);
    depositInto(*cloud, 3, 3, 9, blue.get(), 0.5);
    // Taken before the first commit, so a reallocation in either of the two commits would change
    // the addresses.
    const osg::Vec3* vertexRoom = cloud->quadVertices.data();
    const osg::Vec4* colourRoom = cloud->quadColours.data();

    const osg::Vec2 corners[4] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    for (int commit = 1; commit <= 2; ++commit) {
        SCOPED_TRACE("commit " + std::to_string(commit));
        recolour(*cloud);
        const std::vector<const ColoredCell*> cells = drawList(*cloud);
        // The second commit writes fewer vertices than the first, 8 after 12, so vertices left
        // over from the earlier commit would show up in the sizes.
        ASSERT_EQ(cells.size(), commit == 1 ? 3u : 2u);
        ASSERT_EQ(cloud->quadVertices.size(), 4 * cells.size());
        ASSERT_EQ(cloud->quadColours.size(), 4 * cells.size());
        // Texture coordinates repeat the same four corners for every cell and do not depend on the
        // scent, so this array may be longer than the part in use.
        ASSERT_GE(cloud->quadTexCoords.size(), 4 * cells.size());
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const ColoredCell& cell = *cells[i];
            for (int k = 0; k < 4; ++k) {
                const std::size_t v = 4 * i + k;
                // All four vertices of a puff share one point. Only their texture coordinates tell
                // the corners apart, and the vertex program spreads them into a quad when drawing.
                EXPECT_EQ(cloud->quadVertices[v], osg::Vec3(cell.displayPosition[0], cell.displayPosition[1],
                                                            cell.displayPosition[2]))
                    << "vertex " << v;
                EXPECT_EQ(cloud->quadColours[v],
                          osg::Vec4(cell.colour[0], cell.colour[1], cell.colour[2], cell.colour[3]))
                    << "vertex " << v;
                EXPECT_EQ(cloud->quadTexCoords[v], corners[k]) << "vertex " << v;
            }
        }
        // Room for every cell was made at construction: the arrays never move.
        EXPECT_EQ(cloud->quadVertices.data(), vertexRoom);
        EXPECT_EQ(cloud->quadColours.data(), colourRoom);
    }
}

TEST(DrawableSporeCloudCommit, KeepsTheDrawListWhileHiddenAndBuildsNoneInBatchMode)
{
    osg::ref_ptr<Terrain> terrain = shapedTerrain([](int, int) { return 0.0; });
    ColoredGenomeHandle red(1.0f, 0.0f, 0.0f);

    osg::ref_ptr<DrawableSporeCloud> shown = new DrawableSporeCloud(terrain.get(), 4, 4, 10, 40.0, 0.001);
    // Hiding affects the drawing, not the commit: the list goes on being built, so it is up to
    // date when the cloud is shown again.
    shown->hidden = true;
    depositInto(*shown, 1, 1, 1, red.get(), 1.0);
    recolour(*shown);
    EXPECT_EQ(drawList(*shown), std::vector<const ColoredCell*>{coloredCellAt(*shown, 1, 1, 1)});

    // The flag is set before the cloud is made and holds through its commit, as in a real batch
    // run. It returns to its old value when the test ends.
    FlagScope batch(batchMode, true);
    osg::ref_ptr<DrawableSporeCloud> headless = new DrawableSporeCloud(terrain.get(), 4, 4, 10, 40.0, 0.001);
    depositInto(*headless, 1, 1, 1, red.get(), 1.0);
    recolour(*headless);
    EXPECT_EQ(headless->firstDrawn, nullptr);
    EXPECT_NE(coloredCellAt(*headless, 1, 1, 1)->entries, nullptr);  // the diffusion itself goes on
}

TEST(DrawableSporeCloudCommit, TheSchedulersCommitRecoloursThroughTheCloudsOverride)
{
    osg::ref_ptr<Terrain> terrain = shapedTerrain([](int, int) { return 0.0; });
    osg::ref_ptr<DrawableSporeCloud> cloud = new DrawableSporeCloud(terrain.get(), 4, 4, 10, 40.0, 0.001);
    ColoredGenomeHandle red(1.0f, 0.0f, 0.0f);
    depositInto(*cloud, 1, 1, 1, red.get(), 1.0);

    PhaseSimulator sim;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(cloud->start(0.3));
    testing::internal::GetCapturedStdout();
    // In one period a cell loses D x dt x 2 x (1/20² + 1/20² + 1/10²) = 40 x 0.3 x 0.03 = 0.36 of
    // its amount. The remaining 0.64 is just under the alpha limit of 0.66, so the alpha below
    // shows the true amount.
    sim.runUntil(0.61);  // the first commit finds nothing active, the second draws

    // Cells 20 x 20 x 10, D = 40, dt = 0.3: the isolated first period keeps 1 - 0.36.
    const ColoredCell* cell = coloredCellAt(*cloud, 1, 1, 1);
    ASSERT_EQ(drawList(*cloud), std::vector<const ColoredCell*>{cell});
    EXPECT_FLOAT_EQ(cell->colour[0], 1.0f);
    EXPECT_FLOAT_EQ(cell->colour[3], 0.64f);
}

//---- drawing --------------------------------------------------------------------------

TEST(DrawableSporeCloudDrawing, AnEyeSpaceQuadSpansTheQuadSizeAroundItsPoint)
{
    setRandomSeed(2024);
    osg::ref_ptr<Terrain> terrain = new Terrain(500.0, 100.0, 7, 0.3, 3.5);
    osg::ref_ptr<DrawableSporeCloud> cloud = new DrawableSporeCloud(terrain.get(), 32, 32, 10, 40.0, 0.001);
    osg::Vec3 corners[4];
    cloud->quadCorners(osg::Vec3(1.0f, 2.0f, -30.0f), corners);
    // Quad width and height are equal for this cloud, so one half size serves both axes. The
    // corners run anticlockwise from the lower left, in the order of the texture coordinates, and
    // keep the depth of the point.
    const float h = cloud->halfQuadWidth;
    const osg::Vec3 expected[4] = {{1.0f - h, 2.0f - h, -30.0f},
                                   {1.0f + h, 2.0f - h, -30.0f},
                                   {1.0f + h, 2.0f + h, -30.0f},
                                   {1.0f - h, 2.0f + h, -30.0f}};
    for (int k = 0; k < 4; ++k)
        for (int axis = 0; axis < 3; ++axis) EXPECT_FLOAT_EQ(corners[k][axis], expected[k][axis]) << k;
}

TEST(DrawableSporeCloudDrawing, NeverCopiesItselfAndNamesItsClass)
{
    osg::ref_ptr<Terrain> terrain = shapedTerrain([](int, int) { return 0.0; });
    osg::ref_ptr<DrawableSporeCloud> cloud = new DrawableSporeCloud(terrain.get(), 2, 2, 2, 40.0, 0.001);
    EXPECT_EQ(cloud->cloneType(), cloud.get());
    // Even a deep copy returns the cloud itself, so code that clones a scene shares this one,
    // along with its cells and scheduled phases.
    EXPECT_EQ(cloud->clone(osg::CopyOp::DEEP_COPY_ALL), cloud.get());
    EXPECT_TRUE(cloud->isSameKindAs(cloud.get()));
    EXPECT_FALSE(cloud->isSameKindAs(terrain.get()));
    EXPECT_FALSE(cloud->isSameKindAs(nullptr));
    EXPECT_STREQ(cloud->libraryName(), "ovrane");
    EXPECT_STREQ(cloud->className(), "DrawableSporeCloud");
}

namespace {
// Writes a small RGBA image to a file the image reader understands; empty when no writer
// is installed for the extension.
std::string writeTestImage(const std::string& extension)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    // Width and height differ, so a reader that swapped them would be noticed when the size is
    // checked later.
    image->allocateImage(8, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    std::fill(image->data(), image->data() + image->getTotalSizeInBytes(), 200);
    const std::string path = testing::TempDir() + "drawable_spore_cloud_smoke." + extension;
    // The writer reports failure when it has no plugin for the extension. The empty path then
    // tells the caller to leave out the cases that need an image.
    return osgDB::writeImageFile(*image, path) ? path : std::string();
}
}  // namespace

TEST(DrawableSporeCloudDrawing, SetsUpBlendingTextureAndTheQuadExpandingVertexProgram)
{
    osg::ref_ptr<Terrain> terrain = shapedTerrain([](int, int) { return 0.0; });
    const std::string imageFile = writeTestImage("rgb");
    struct Case
    {
        const char* what;
        std::string textureFile;
        bool additive, lighting;
        int unit;
    };
    std::vector<Case> cases = {
        {"a missing image", "no-such-smoke.rgb", false, false, 0},
        {"no texture", "", false, false, 0},
    };
    // The cases that need a readable file join only when it could be written; the others run on
    // every installation.
    if (!imageFile.empty()) {
        cases.push_back({"the experiment's call", imageFile, false, false, 0});
        cases.push_back({"additive, lit, on unit 1", imageFile, true, true, 1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from false, so the check after the call proves that setUpStateSet itself turned
        // the flag on. The old value returns at the end of each round.
        FlagScope vertexProgram(DrawableSporeCloud::useVertexProgram, false);
        osg::ref_ptr<DrawableSporeCloud> cloud = new DrawableSporeCloud(terrain.get(), 4, 4, 10, 40.0, 0.001);

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();  // the reader's complaint about a missing file
        cloud->setUpStateSet(c.textureFile, c.additive, c.lighting, c.unit);
        // Both captures have to be ended in every round, because googletest allows only one
        // capture of each stream at a time.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Using vertex program for cloud display.\n");
        EXPECT_TRUE(DrawableSporeCloud::useVertexProgram);

        const osg::StateSet* state = cloud->getStateSet();
        ASSERT_NE(state, nullptr);
        // An unset mode would read as INHERIT, so OFF here means that the cloud switches lighting
        // off itself instead of taking it from the scene above.
        EXPECT_EQ(state->getMode(GL_LIGHTING),
                  c.lighting ? osg::StateAttribute::ON : osg::StateAttribute::OFF);
        EXPECT_EQ(state->getRenderingHint(), static_cast<int>(osg::StateSet::TRANSPARENT_BIN));

        const auto* material =
            dynamic_cast<const osg::Material*>(state->getAttribute(osg::StateAttribute::MATERIAL));
        ASSERT_NE(material, nullptr);
        // With lighting, the vertex colours feed the ambient and diffuse material, so a puff keeps
        // the colour of its scent. Specular and emission are black, so they add nothing to that
        // colour.
        EXPECT_EQ(material->getColorMode(),
                  c.lighting ? osg::Material::AMBIENT_AND_DIFFUSE : osg::Material::OFF);
        EXPECT_EQ(material->getSpecular(osg::Material::FRONT), osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));
        EXPECT_EQ(material->getEmission(osg::Material::BACK), osg::Vec4(0.0f, 0.0f, 0.0f, 1.0f));

        const auto* blend =
            dynamic_cast<const osg::BlendFunc*>(state->getAttribute(osg::StateAttribute::BLENDFUNC));
        ASSERT_NE(blend, nullptr);
        EXPECT_EQ(blend->getSource(), static_cast<GLenum>(GL_SRC_ALPHA));
        // Additive puffs brighten whatever lies behind them; the others cover it in proportion to
        // their alpha. Either way the source is scaled by the alpha that commit derived from the
        // amount.
        EXPECT_EQ(blend->getDestination(), static_cast<GLenum>(c.additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA));
        EXPECT_EQ(state->getMode(GL_BLEND), osg::StateAttribute::ON);

        const auto* texture = dynamic_cast<const osg::Texture2D*>(
            state->getTextureAttribute(c.unit, osg::StateAttribute::TEXTURE));
        if (c.textureFile.empty()) {
            EXPECT_EQ(texture, nullptr);
        } else {
            ASSERT_NE(texture, nullptr);
            EXPECT_EQ(texture->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR);
            EXPECT_EQ(texture->getFilter(osg::Texture::MAG_FILTER), osg::Texture::LINEAR);
            EXPECT_EQ(state->getTextureMode(c.unit, GL_TEXTURE_2D), osg::StateAttribute::ON);
            const auto* environment = dynamic_cast<const osg::TexEnv*>(
                state->getTextureAttribute(c.unit, osg::StateAttribute::TEXENV));
            ASSERT_NE(environment, nullptr);
            // MODULATE multiplies the image with the vertex colour, so the smoke picture shapes
            // the puff without hiding its scent colour.
            EXPECT_EQ(environment->getMode(), osg::TexEnv::MODULATE);
            if (c.textureFile == imageFile) {
                ASSERT_NE(texture->getImage(), nullptr);
                EXPECT_EQ(texture->getImage()->s(), 8);
                EXPECT_EQ(texture->getImage()->t(), 4);
            } else {
                // A file that cannot be read still leaves a texture with its filters and
                // environment in place; only the image is absent.
                EXPECT_EQ(texture->getImage(), nullptr);
            }
        }

        const auto* program =
            dynamic_cast<const osg::VertexProgram*>(state->getAttribute(osg::StateAttribute::VERTEXPROGRAM));
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(program->getVertexProgram(), std::string(DrawableSporeCloud::cloudVertexProgram));
        const auto& parameters = program->getLocalParameters();
        ASSERT_EQ(parameters.count(0), 1u);
        // Parameter 0 is how the vertex program learns the quad size. It is fixed when the state
        // is set up, from the size found at construction.
        EXPECT_EQ(parameters.at(0), osg::Vec4(cloud->quadWidth, cloud->quadHeight, 0.0f, 0.0f));
        const osg::StateSet::RefAttributePair* attached =
            state->getAttributePair(osg::StateAttribute::VERTEXPROGRAM);
        ASSERT_NE(attached, nullptr);
        // The second half of the pair is a set of flag bits, hence the mask. OVERRIDE keeps state
        // further down the scene from replacing the program, without which each quad would
        // collapse to a point.
        EXPECT_TRUE(attached->second & osg::StateAttribute::OVERRIDE);
    }
    // Reached after the other cases have been checked. GTEST_SKIP returns from the test, so the
    // removal below runs only when a file was written.
    if (imageFile.empty())
        GTEST_SKIP() << "no SGI image writer installed: the cases with an image did not run";
    std::remove(imageFile.c_str());
}
