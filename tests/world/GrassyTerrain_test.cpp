/*
 * These tests check how a GrassyTerrain stores, grows, serves and shows grass. Each test builds a
 * terrain from a fixed seed, writes amounts straight into its node array or through its setters,
 * runs one operation and compares exact figures. The fixture clears the global simulator and
 * viewer, so a test that needs periodic growth or recolouring installs its own scheduler or window
 * first. Later tests follow the path from a growth step through a posted recolour to the mesh
 * colours, and check that the operations which change or recolour grass wait for the grass mutex.
 */
#include "world/GrassyTerrain.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Geometry>

#include "scheduler/Simulator.h"
#include "shell/EventQueueViewer.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "support/ProgramWideValues.h"

namespace {
const osg::Vec4 bareColour(232.0f / 255.0f, 229.0f / 255.0f, 238.0f / 255.0f, 1.0f);
const osg::Vec4 fullColour(146.0f / 255.0f, 162.0f / 255.0f, 100.0f / 255.0f, 2.0f);

// The tolerance absorbs the float rounding of a blend between the two colours; amounts of grass,
// held as doubles, are mostly compared exactly instead.
void expectColour(const osg::Vec4& actual, const osg::Vec4& expected, const char* where)
{
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(actual[k], expected[k], 1e-6) << where << " component " << k;
}

// Remembers what is posted now, so that a test can end its periodic items.
class RecordingSimulator : public Simulator
{
public:
    // Records the pointer and still hands the item to the real queue, so a test can both inspect
    // it and run it with step().
    GenericDispatcher* postNow(GenericDispatcher* item) override
    {
        posted.push_back(item);
        return Simulator::postNow(item);
    }
    std::vector<GenericDispatcher*> posted;
};

// The program-wide settings that the terrain reads, restored after each test.
class GrassyTerrainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come before the assignments below, so that TearDown brings back the values from
        // before the test; gtest calls TearDown even when an ASSERT ends a test early.
        programWide.take();
        batchMode = false;
        viewer = nullptr;
        simulator = nullptr;
    }
    void TearDown() override { programWide.restore(); }

    // The experiment's terrain: 500 units, N = 128, a cell of 15.2587890625 square units.
    osg::ref_ptr<GrassyTerrain> makeTerrain(int seed = 3)
    {
        // Seeding right before the construction makes the random relief the same on each call with
        // the same seed, whatever was drawn earlier.
        setRandomSeed(seed);
        return new GrassyTerrain(500.0, 100.0, 7, 0.35, 3.5);
    }

    ProgramWideValues programWide;
};
}  // namespace

TEST_F(GrassyTerrainTest, StartsHalfFullWithUnitGrowthAndCapDensityTen)
{
    osg::ref_ptr<GrassyTerrain> terrain = makeTerrain();
    // (500 / 128)^2 = 3.90625^2, which a double holds exactly; that is why the amounts below can
    // be compared with EXPECT_EQ.
    const double cellArea = 15.2587890625;
    EXPECT_EQ(terrain->growthPeriod, 1.0);
    EXPECT_EQ(terrain->growthDensity, 1.0);
    EXPECT_EQ(terrain->growthPerCell, cellArea);
    EXPECT_EQ(terrain->growthPerStep, cellArea);
    EXPECT_EQ(terrain->maxDensity, 10.0);
    EXPECT_EQ(terrain->maxGrassPerCell, 10.0 * cellArea);
    EXPECT_EQ(terrain->inverseMaxGrassPerCell, 1.0 / (10.0 * cellArea));
    for (int i = 0; i < 128 * 128; ++i) ASSERT_EQ(terrain->grass[i], 5.0 * cellArea) << "node " << i;
    EXPECT_TRUE(terrain->colorsUpToDate);
    EXPECT_EQ(terrain->getGrassRatio(12.0, -40.0), 0.5);
}

TEST_F(GrassyTerrainTest, ReachesTheExperimentsFigures)
{
    osg::ref_ptr<GrassyTerrain> terrain = makeTerrain();
    terrain->setMaxDensity(50.0);
    terrain->setGrowthDensity(0.5);
    terrain->setDensity(50.0);
    // 50 per unit area times 15.2587890625 gives the cap; the growth of 0.5 per unit area gives
    // 7.62939453125 in the same way.
    EXPECT_EQ(terrain->maxGrassPerCell, 762.939453125);
    EXPECT_EQ(terrain->growthPerCell, 7.62939453125);
    for (int i = 0; i < 128 * 128; ++i) ASSERT_EQ(terrain->grass[i], 762.939453125) << "node " << i;

    // startGrowth posts a periodic item of grow whose first step runs at the current time.
    RecordingSimulator scheduler;
    simulator = &scheduler;
    // With the other nodes at the cap, one emptied node makes a single step visible: it rises from
    // 0 to growthPerStep while its neighbour 78 stays where it was.
    terrain->grass[77] = 0.0;
    terrain->startGrowth(0.1);
    EXPECT_EQ(terrain->growthPeriod, 0.1);
    // Growth per step is growth per cell times the period: 7.62939453125 x 0.1.
    EXPECT_DOUBLE_EQ(terrain->growthPerStep, 0.762939453125);
    ASSERT_EQ(scheduler.posted.size(), 1u);
    auto* growth = dynamic_cast<Simulator::CyclicDispatcher<GrassyTerrain>*>(scheduler.posted[0]);
    ASSERT_NE(growth, nullptr);
    EXPECT_EQ(growth->target, terrain.get());
    EXPECT_EQ(growth->member, &GrassyTerrain::grow);
    EXPECT_EQ(growth->period, 0.1);
    ASSERT_TRUE(scheduler.step());
    EXPECT_EQ(terrain->grass[77], terrain->growthPerStep);
    EXPECT_EQ(terrain->grass[78], 762.939453125);
    // The item waits again, one period later; the run would end it.
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    scheduler.cancel(growth);
}

TEST_F(GrassyTerrainTest, ReadsTheNearestNodeWithHalvesToEven)
{
    osg::ref_ptr<GrassyTerrain> terrain = makeTerrain();
    const int N = 128;
    // Each node holds its own index, so the amount returned tells which node was read.
    for (int i = 0; i < N * N; ++i) terrain->grass[i] = i;
    const double d = 500.0 / N;
    // Positions in cells from the low corner, and the node index they read.
    const struct
    {
        double u;
        int node;
    } cases[] = {
        {0.0, 0},   {2.4, 2},   {2.6, 3},  {2.5, 2},   {3.5, 4},   {1.6, 2},   {127.49, 127},
        {127.5, 0}, {128.0, 0}, {-3.0, 0}, {140.0, 0}, {64.5, 64}, {65.5, 66},
    };
    // Halves go to the even neighbour: 2.5 reads 2, 3.5 reads 4. Positions outside are clamped to
    // the border, not wrapped: -3 reads 0 rather than 125, and 140 becomes 128, which is node 0
    // again, rather than 12. Pairing the cases also shows that x picks the column and y the row.
    for (const auto& x : cases)
        for (const auto& y : cases) {
            const double worldX = -250.0 + x.u * d;
            const double worldY = -250.0 + y.u * d;
            EXPECT_EQ(terrain->getGrass(worldX, worldY), y.node * N + x.node) << "at " << x.u << ", " << y.u;
        }
    // The low and high x edges are the same column of nodes, so the world has no step in its grass
    // at the seam.
    for (double y = -250.0; y <= 250.0; y += 7.3)
        EXPECT_EQ(terrain->getGrass(-250.0, y), terrain->getGrass(250.0, y));
}

TEST_F(GrassyTerrainTest, EatsUpToWhatTheNodeHolds)
{
    osg::ref_ptr<GrassyTerrain> terrain = makeTerrain();
    const struct
    {
        double held, wanted, eaten, left;
    } cases[] = {
        {5.0, 3.0, 3.0, 2.0},
        {2.0, 3.0, 2.0, 0.0},
        {5.0, 0.0, 0.0, 5.0},
        {4.0, 4.0, 4.0, 0.0},
        {0.0, 1.0, 0.0, 0.0},
        // A request below 0 or undefined eats nothing and adds nothing.
        {5.0, -3.0, 0.0, 5.0},
        {762.939453125, -0.5, 0.0, 762.939453125},
        {5.0, std::nan(""), 0.0, 5.0},
        {5.0, -std::numeric_limits<double>::infinity(), 0.0, 5.0},
    };
    // 10.2 and 19.8 cells from the low corner round to column 10 and row 20, away from any tie.
    const double x = -250.0 + 10.2 * 500.0 / 128;  // node (row 20, column 10)
    const double y = -250.0 + 19.8 * 500.0 / 128;
    const int node = 20 * 128 + 10;
    for (const auto& c : cases) {
        terrain->grass[node] = c.held;
        EXPECT_EQ(terrain->eatGrass(x, y, c.wanted), c.eaten) << c.held << " - " << c.wanted;
        EXPECT_EQ(terrain->grass[node], c.left) << c.held << " - " << c.wanted;
        // The next node keeps its starting half-full amount: eating draws on one node only and
        // does not spill over when that node runs out.
        EXPECT_EQ(terrain->grass[node + 1], 5.0 * 15.2587890625);
    }
}

TEST_F(GrassyTerrainTest, GrowsEveryNodeUpToTheCap)
{
    // The cap is 10 per unit area, so growth of 1 reaches it in exactly 10 steps. Growth of 3
    // needs 10 / 3 rounded up, 4 steps, and the last one is cut off at the cap instead of reaching
    // 12.
    for (const auto& [growthDensity, stepsToCap] : {std::pair{1.0, 10}, std::pair{3.0, 4}}) {
        osg::ref_ptr<GrassyTerrain> terrain = makeTerrain();
        terrain->setGrowthDensity(growthDensity);
        const double cap = terrain->maxGrassPerCell;
        ASSERT_EQ(stepsToCap, int(std::ceil(cap / terrain->growthPerStep)));
        terrain->setDensity(0.0);
        terrain->grass[1] = cap;
        terrain->grass[2] = 2.0 * cap;  // as setDensity may leave it
        // Two steps beyond the cap show that a full node stays full.
        for (int step = 1; step <= stepsToCap + 2; ++step) {
            terrain->grow();
            if (step < stepsToCap) {
                EXPECT_LT(terrain->grass[0], cap) << "step " << step;
            } else {
                EXPECT_EQ(terrain->grass[0], cap) << "step " << step;
            }
            EXPECT_EQ(terrain->grass[1], cap);
            // Holds from the first step on: growing also cuts an overfull node back to the cap.
            EXPECT_EQ(terrain->grass[2], cap);
        }
        EXPECT_EQ(terrain->getGrassRatio(-250.0, -250.0), 1.0);
        terrain->grass[0] = 0.0;
        EXPECT_EQ(terrain->getGrassRatio(-250.0, -250.0), 0.0);
    }
}

TEST_F(GrassyTerrainTest, ColoursTheMeshByGrassAcrossTheSeam)
{
    osg::ref_ptr<GrassyTerrain> terrain = makeTerrain();
    const int N = 128;
    // The mesh has one more vertex per side than there are nodes, since its last row and column
    // repeat the first ones to close the seam.
    const int W = N + 1;
    // Recoloured while shown: drawn from vertex buffers, as one strip, not a display list.
    const osg::Geometry* mesh = terrain->getDrawable(0)->asGeometry();
    EXPECT_FALSE(mesh->getUseDisplayList());
    EXPECT_TRUE(mesh->getUseVertexBufferObjects());
    EXPECT_EQ(mesh->getNumPrimitiveSets(), 1u);
    const osg::Vec4 half = (bareColour + fullColour) * 0.5f;
    for (const osg::Vec4& colour : *terrain->colors) expectColour(colour, half, "half full");

    terrain->grass[0] = 0.0;
    terrain->grass[1] = terrain->maxGrassPerCell;
    terrain->updateColors();
    const osg::Vec4Array& colours = *terrain->colors;
    // Node 0 is drawn at all four corners, so recolouring must reach each copy or the seam would
    // show.
    for (int corner : {0, N, N * W, N * W + N}) expectColour(colours[corner], bareColour, "bare corner");
    // Node 1 lies in the first row but not the first column, so it has two copies: vertex 1 and
    // its twin in the last row.
    for (int next : {1, N * W + 1}) expectColour(colours[next], fullColour, "full node");
    expectColour(colours[2], half, "untouched node");
}

TEST_F(GrassyTerrainTest, PostsOneRecolourForGrowthStepsBeforeAFrame)
{
    osg::ref_ptr<EventQueueViewer> window = new EventQueueViewer;
    viewer = window.get();
    osg::ref_ptr<GrassyTerrain> terrain = makeTerrain();
    terrain->setDensity(0.0);

    terrain->grow();
    terrain->grow();
    // The second step finds a recolour already waiting and adds none, so the queue does not grow
    // with the number of steps between frames.
    EXPECT_EQ(window->pendingCount(), 1u);
    EXPECT_FALSE(terrain->colorsUpToDate);
    // Neither setDensity nor the steps touch the colours themselves; until the frame they show the
    // half-full state from construction.
    expectColour((*terrain->colors)[0], (bareColour + fullColour) * 0.5f, "before the frame");

    window->updateTraversal();
    EXPECT_EQ(window->pendingCount(), 0u);
    EXPECT_TRUE(terrain->colorsUpToDate);
    // Two steps of 1 per unit area against a cap of 10 give a ratio of 0.2.
    expectColour((*terrain->colors)[0], bareColour + (fullColour - bareColour) * 0.2f, "after two steps");

    // Once the frame has run the recolour, a further step must be able to post a new one.
    terrain->grow();
    EXPECT_EQ(window->pendingCount(), 1u);
    window->updateTraversal();
    EXPECT_TRUE(terrain->colorsUpToDate);
}

TEST_F(GrassyTerrainTest, KeepsTheReliefColoursAndPostsNothingInBatchMode)
{
    // The same seed as for the grassy terrain below gives both the same relief, so their colours
    // can be compared exactly.
    setRandomSeed(3);
    osg::ref_ptr<Terrain> plain = new Terrain(500.0, 100.0, 7, 0.35, 3.5);
    // Set before the terrain is built, because the choice of display list is already checked right
    // after construction.
    batchMode = true;
    osg::ref_ptr<GrassyTerrain> terrain = makeTerrain(3);
    EXPECT_TRUE(terrain->getDrawable(0)->asGeometry()->getUseDisplayList());
    terrain->grow();
    terrain->grow();
    EXPECT_TRUE(terrain->colorsUpToDate);
    ASSERT_EQ(terrain->colors->size(), plain->colors->size());
    for (std::size_t i = 0; i < plain->colors->size(); ++i)
        ASSERT_EQ((*terrain->colors)[i], (*plain->colors)[i]);
}

TEST_F(GrassyTerrainTest, ChangesAndRecoloursTheAmountsOnlyUnderTheGrassMutex)
{
    osg::ref_ptr<GrassyTerrain> terrain = makeTerrain();
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"grow", [&] { terrain->grow(); }},
        {"eatGrass", [&] { terrain->eatGrass(0.0, 0.0, 1.0); }},
        {"setDensity", [&] { terrain->setDensity(2.0); }},
        {"updateColors", [&] { terrain->updateColors(); }},
    };
    for (const auto& [name, operation] : operations) {
        // Atomic, because this thread reads it while the writer may be setting it.
        std::atomic<bool> done{false};
        terrain->grassMutex.lock();
        std::thread writer([&] {
            operation();
            done = true;
        });
        // An operation that takes the mutex cannot finish while it is held here, however the
        // threads are scheduled; the pause gives one that doesn't take it time to finish and be
        // noticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // EXPECT rather than ASSERT: leaving the test here would destroy a thread that has not
        // been joined, which ends the program, and would leave the mutex locked.
        EXPECT_FALSE(done) << name << " ran without the grass mutex";
        // Has to precede the join, or the writer would wait for the mutex and this thread for the
        // writer.
        terrain->grassMutex.unlock();
        writer.join();
        EXPECT_TRUE(done) << name;
    }
}
