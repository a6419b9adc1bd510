#include "agents/PopulationGraph.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/Projection>

#include "agents/PopulationFiles.h"
#include "agents/PopulationListeners.h"
#include "agents/SpeciesColours.h"
#include "scheduler/Simulator.h"
#include "shell/EventQueueViewer.h"
#include "shell/Settings.h"
#include "support/ClockSimulator.h"
#include "support/PopulationGraphState.h"
#include "support/ProgramWideValues.h"

namespace {

// The graph's program-wide state is emptied around every test; the population counts and
// the listeners are put back. Tests that draw get a window-less viewer whose scene root
// is a group.
class PopulationGraphTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        programWide.take();
        populationListeners.clear();
        speciesPopulation.clear();
        clearPopulationGraph();
        simulator = &clock;
    }

    void TearDown() override
    {
        if (viewer) frame();  // no item left behind in a queue that is going away
        clearPopulationGraph();
        programWide.restore();
    }

    void useViewer()
    {
        window = new EventQueueViewer;
        root = new osg::Group;
        window->setSceneData(root.get());
        viewer = window.get();
    }
    void frame() { viewer->updateTraversal(); }

    // A birth (+1) or death (-1) of species at time, as the species agent reports it: the
    // count changes first, then the listeners are called.
    void census(double time, int species, int delta)
    {
        clock.setTime(time);
        speciesPopulation[species] += delta;
        notifyPopulationListeners(delta, species);
    }

    static std::vector<double> sampleTimes(int species)
    {
        std::vector<double> times;
        for (const PopulationSample& sample : populationSamples[species]) times.push_back(sample.time);
        return times;
    }

    // Vertex i of a species' line as drawn in the window, in pixels.
    static osg::Vec3 drawn(int species, unsigned int i)
    {
        const osg::Vec3Array* vertices =
            static_cast<const osg::Vec3Array*>(populationGraphGeometries.at(species)->getVertexArray());
        return (*vertices)[i] * populationGraphTransform->getMatrix();
    }

    static osg::DrawArrays* stripOf(int species)
    {
        return dynamic_cast<osg::DrawArrays*>(populationGraphGeometries.at(species)->getPrimitiveSet(0));
    }

    ClockSimulator clock;
    osg::ref_ptr<EventQueueViewer> window;
    osg::ref_ptr<osg::Group> root;
    ProgramWideValues programWide;
};

//---- set-up ---------------------------------------------------------------------------

TEST_F(PopulationGraphTest, SetUpTakesOneSampleOfEachCurrentCountAndRegistersTheSampler)
{
    speciesPopulation[1] = 3;
    speciesPopulation[2] = 7;
    clock.setTime(2.5);
    setUpPopulationGraph(4, 3);

    EXPECT_EQ(populationGraphPoints, 4);
    ASSERT_EQ(populationSamples.size(), 3u);
    const double counts[] = {3.0, 7.0, 0.0};
    for (int s = 1; s <= 3; ++s) {
        SCOPED_TRACE(s);
        ASSERT_EQ(populationSamples[s].size(), 1u);
        EXPECT_EQ(populationSamples[s][0].time, 2.5);
        EXPECT_EQ(populationSamples[s][0].population, counts[s - 1]);
        EXPECT_GE(populationSamples[s].capacity(), 4u);
        EXPECT_EQ(populationSampleInterval[s], 0.0);
        EXPECT_EQ(populationSampleSpan[s], 0.0);
        EXPECT_NE(populationSampleMutexes[s], nullptr);
    }
    EXPECT_EQ(speciesPopulation.count(3), 1u);  // created at 0
    ASSERT_EQ(populationListeners.size(), 1u);
    EXPECT_EQ(populationListeners[0], samplePopulation);

    // A birth at the set-up time adds no sample: the gap must exceed the interval, 0.
    census(2.5, 1, +1);
    EXPECT_EQ(populationSamples[1].size(), 1u);
    census(2.75, 1, +1);
    ASSERT_EQ(populationSamples[1].size(), 2u);
    EXPECT_EQ(populationSamples[1][1].time, 2.75);
    EXPECT_EQ(populationSamples[1][1].population, 5.0);  // the count after the birth
    EXPECT_EQ(populationSampleSpan[1], 0.25);
}

TEST_F(PopulationGraphTest, ASecondSetUpRegistersAgainAndPointsZeroUnregistersEveryCopy)
{
    setUpPopulationGraph(4, 5);
    census(1.0, 5, +1);
    setUpPopulationGraph(6, 2);
    EXPECT_EQ(populationListeners.size(), 2u);
    EXPECT_EQ(populationGraphPoints, 6);
    // Species beyond the new count are gone with their mutexes, and no longer sampled.
    EXPECT_EQ(populationSampleMutexes.count(5), 0u);
    census(2.0, 5, +1);
    EXPECT_EQ(populationSamples.count(5), 0u);

    addPopulationListener(nullptr);  // stands for another listener, which must stay
    setUpPopulationGraph(0, 0);
    ASSERT_EQ(populationListeners.size(), 1u);
    EXPECT_EQ(populationListeners[0], nullptr);
    EXPECT_EQ(populationGraphPoints, 6);  // nothing else changes
    EXPECT_EQ(populationSamples.size(), 2u);
}

TEST_F(PopulationGraphTest, SpeciesThatWereNotSetUpAreIgnored)
{
    setUpPopulationGraph(4, 2);
    samplePopulation(+1, 3);
    samplePopulation(-1, 0);
    EXPECT_EQ(populationSamples.size(), 2u);
    EXPECT_EQ(populationSampleMutexes.size(), 2u);
}

//---- thinning -------------------------------------------------------------------------

TEST_F(PopulationGraphTest, AFullBufferIsThinnedToSamplesOneIntervalApart)
{
    clock.setTime(0.0);
    setUpPopulationGraph(4, 1);
    for (double t : {1.0, 2.0, 10.0}) census(t, 1, +1);
    ASSERT_EQ(sampleTimes(1), (std::vector<double>{0.0, 1.0, 2.0, 10.0}));
    EXPECT_EQ(populationSampleSpan[1], 10.0);

    // Full: interval = span / capacity = 2.5, so 1 and 2 go; a gap of 2 is then too small.
    census(12.0, 1, +1);
    EXPECT_EQ(sampleTimes(1), (std::vector<double>{0.0, 10.0}));
    EXPECT_EQ(populationSampleInterval[1], 2.5);
    EXPECT_EQ(populationSampleSpan[1], 10.0);
    census(12.5, 1, +1);  // exactly the interval: not enough
    EXPECT_EQ(sampleTimes(1).size(), 2u);
    census(12.6, 1, -1);
    EXPECT_EQ(sampleTimes(1), (std::vector<double>{0.0, 10.0, 12.6}));
    EXPECT_DOUBLE_EQ(populationSampleSpan[1], 12.6);
    EXPECT_EQ(populationSamples[1].back().population, 4.0);  // 5 births, then a death
}

TEST_F(PopulationGraphTest, ABufferOfEvenlySpacedSamplesStillMakesRoom)
{
    // Gaps of 1 against an interval of 3 / 4: the plain thinning keeps every sample, so the
    // interval is doubled to 1.5.
    clock.setTime(0.0);
    setUpPopulationGraph(4, 1);
    for (double t : {1.0, 2.0, 3.0}) census(t, 1, +1);
    census(4.0, 1, +1);
    EXPECT_EQ(sampleTimes(1), (std::vector<double>{0.0, 2.0, 4.0}));
    EXPECT_EQ(populationSampleInterval[1], 1.5);
    EXPECT_EQ(populationSampleSpan[1], 4.0);
}

TEST_F(PopulationGraphTest, NoBufferEverOutgrowsItsCapacityAndTheSetUpSampleStays)
{
    std::mt19937 draws(7);
    std::uniform_real_distribution<double> gap(0.0, 2.0);
    for (int capacity : {1, 2, 3, 5, 64}) {
        for (bool even : {true, false}) {
            SCOPED_TRACE(testing::Message() << "capacity " << capacity << (even ? " even" : " random"));
            clearPopulationGraph();
            populationListeners.clear();
            clock.setTime(0.0);
            setUpPopulationGraph(capacity, 1);
            double t = 0.0;
            for (int event = 0; event < 3000; ++event) {
                t += even ? 0.5 : gap(draws);
                census(t, 1, event % 3 == 0 ? -1 : +1);
                const std::vector<double> times = sampleTimes(1);
                ASSERT_LE(times.size(), static_cast<std::size_t>(capacity));
                ASSERT_EQ(times.front(), 0.0);
                ASSERT_TRUE(std::is_sorted(times.begin(), times.end()));
                ASSERT_EQ(std::adjacent_find(times.begin(), times.end()), times.end());
                ASSERT_DOUBLE_EQ(populationSampleSpan[1], times.back() - times.front());
            }
            // The buffer keeps up with the present, within a few intervals.
            if (capacity >= 3) {
                EXPECT_GT(sampleTimes(1).back(), t - 4.0 * populationSampleInterval[1] - 2.0);
            }
        }
    }
}

//---- drawing --------------------------------------------------------------------------

TEST_F(PopulationGraphTest, ShowBuildsOneLinePerSpeciesScaledToFillTheChart)
{
    useViewer();
    speciesPopulation[1] = 3;
    clock.setTime(0.0);
    setUpPopulationGraph(720, 2);
    census(5.0, 2, +1);
    census(5.0, 2, +1);  // same instant: no second sample
    census(10.0, 1, +1);
    census(10.0, 1, +1);  // 5 now, but only the first birth of the instant is sampled

    togglePopulationGraph();
    EXPECT_EQ(populationGraphProjection, nullptr);  // attached by the next frame
    EXPECT_EQ(root->getNumChildren(), 0u);
    frame();
    ASSERT_NE(populationGraphProjection, nullptr);
    ASSERT_EQ(root->getNumChildren(), 1u);
    EXPECT_EQ(root->getChild(0), populationGraphProjection);
    EXPECT_FALSE(populationGraphRefreshPending);

    // Scene: projection over the window, absolute transform, one geode, one line per species.
    EXPECT_EQ(populationGraphProjection->getMatrix(), osg::Matrix::ortho(0.0, 800.0, 0.0, 600.0, -1.0, 1.0));
    ASSERT_EQ(populationGraphProjection->getNumChildren(), 1u);
    EXPECT_EQ(populationGraphProjection->getChild(0), populationGraphTransform);
    EXPECT_EQ(populationGraphTransform->getReferenceFrame(), osg::Transform::ABSOLUTE_RF);
    osg::Geode* geode = populationGraphTransform->getChild(0)->asGeode();
    ASSERT_NE(geode, nullptr);
    const osg::StateSet* state = geode->getStateSet();
    EXPECT_EQ(state->getMode(GL_LIGHTING), osg::StateAttribute::OFF);
    EXPECT_EQ(state->getMode(GL_DEPTH_TEST), osg::StateAttribute::OFF);
    EXPECT_EQ(state->getMode(GL_LINE_SMOOTH), osg::StateAttribute::ON);
    EXPECT_EQ(state->getMode(GL_BLEND), osg::StateAttribute::ON);
    EXPECT_EQ(state->getBinNumber(), 12);
    EXPECT_EQ(state->getBinName(), "RenderBin");
    EXPECT_EQ(state->getRenderBinMode(), osg::StateSet::USE_RENDERBIN_DETAILS);
    ASSERT_EQ(geode->getNumDrawables(), 2u);
    for (int s = 1; s <= 2; ++s) {
        SCOPED_TRACE(s);
        osg::Geometry* line = populationGraphGeometries.at(s);
        EXPECT_EQ(geode->getDrawable(s - 1), line);
        EXPECT_FALSE(line->getUseDisplayList());
        EXPECT_EQ(line->getVertexArray()->getNumElements(), 720u);
        ASSERT_EQ(line->getNumPrimitiveSets(), 1u);
        EXPECT_EQ(stripOf(s)->getMode(), static_cast<GLenum>(GL_LINE_STRIP));
        const osg::Vec4Array* colour = dynamic_cast<const osg::Vec4Array*>(line->getColorArray());
        ASSERT_NE(colour, nullptr);
        ASSERT_EQ(colour->size(), 1u);
        EXPECT_EQ((*colour)[0], speciesColour(s));
        EXPECT_EQ(line->getColorArray()->getBinding(), osg::Array::BIND_OVERALL);
    }

    // Species 1: (0, 3), (10, 4); species 2: (0, 0), (5, 1). Time 10 reaches 97 % of the
    // width, population 4 90 % of the height; time 0 and population 0 sit at 3 % and 10 %.
    EXPECT_EQ(stripOf(1)->getCount(), 2);
    EXPECT_EQ(stripOf(2)->getCount(), 2);
    const struct
    {
        int species;
        unsigned int vertex;
        osg::Vec3 pixel;
    } expected[] = {
        {1, 0, {24.0f, 60.0f + 360.0f, 0.0f}},
        {1, 1, {776.0f, 540.0f, 0.0f}},
        {2, 0, {24.0f, 60.0f, 0.0f}},
        {2, 1, {24.0f + 376.0f, 60.0f + 120.0f, 0.0f}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(testing::Message() << "species " << e.species << " vertex " << e.vertex);
        const osg::Vec3 p = drawn(e.species, e.vertex);
        EXPECT_NEAR(p.x(), e.pixel.x(), 1e-3);
        EXPECT_NEAR(p.y(), e.pixel.y(), 1e-3);
    }
}

TEST_F(PopulationGraphTest, WithEveryPopulationZeroTheLinesLieAtTenPerCentOfTheHeight)
{
    useViewer();
    clock.setTime(0.0);
    setUpPopulationGraph(10, 2);
    census(4.0, 1, 0);
    setPopulationGraphVisible(true);
    frame();
    const osg::Matrix& m = populationGraphTransform->getMatrix();
    EXPECT_EQ(m(1, 1), 0.0);  // vertical scale
    EXPECT_NEAR(drawn(1, 0).y(), 60.0, 1e-4);
    EXPECT_NEAR(drawn(1, 1).y(), 60.0, 1e-4);
    EXPECT_NEAR(drawn(1, 1).x(), 776.0, 1e-3);
}

TEST_F(PopulationGraphTest, HiddenGraphKeepsSamplingAndTheNextShowDrawsTheWholeHistory)
{
    useViewer();
    clock.setTime(0.0);
    setUpPopulationGraph(50, 1);
    togglePopulationGraph();
    frame();
    ASSERT_NE(populationGraphProjection, nullptr);

    // Several samples between two frames cost one refresh.
    census(1.0, 1, +1);
    census(2.0, 1, +1);
    census(3.0, 1, +1);
    EXPECT_EQ(window->pendingCount(), 1u);
    frame();
    EXPECT_EQ(stripOf(1)->getCount(), 4);
    EXPECT_FALSE(populationGraphRefreshPending);

    togglePopulationGraph();
    EXPECT_NE(populationGraphProjection, nullptr);  // detached by the next frame
    frame();
    EXPECT_EQ(populationGraphProjection, nullptr);
    EXPECT_EQ(root->getNumChildren(), 0u);

    // Hidden: samples are taken, nothing is posted.
    for (double t : {4.0, 5.0, 6.0}) census(t, 1, -1);
    EXPECT_EQ(window->pendingCount(), 0u);
    EXPECT_TRUE(populationGraphRefreshPending);
    EXPECT_EQ(populationSamples[1].size(), 7u);

    togglePopulationGraph();
    frame();
    ASSERT_NE(populationGraphProjection, nullptr);
    EXPECT_EQ(stripOf(1)->getCount(), 7);
    EXPECT_FALSE(populationGraphRefreshPending);
    EXPECT_NEAR(drawn(1, 6).x(), 776.0, 1e-3);
    EXPECT_NEAR(drawn(1, 3).y(), 540.0, 1e-3);  // the largest count, 3 at time 3
}

TEST_F(PopulationGraphTest, ARefreshThatRunsAfterTheGraphWasHiddenChangesNothing)
{
    useViewer();
    clock.setTime(0.0);
    setUpPopulationGraph(50, 1);
    setPopulationGraphVisible(true);
    frame();
    osg::ref_ptr<osg::Geometry> line = populationGraphGeometries.at(1);
    osg::ref_ptr<osg::MatrixTransform> transform = populationGraphTransform;
    ASSERT_TRUE(transform.valid());
    const osg::Matrix before = transform->getMatrix();

    setPopulationGraphVisible(false);  // the detach is queued first
    census(1.0, 1, +1);                // then a refresh
    EXPECT_EQ(window->pendingCount(), 2u);
    frame();
    EXPECT_EQ(populationGraphProjection, nullptr);
    EXPECT_EQ(static_cast<osg::DrawArrays*>(line->getPrimitiveSet(0))->getCount(), 1);
    EXPECT_EQ(transform->getMatrix(), before);
    EXPECT_TRUE(populationGraphRefreshPending);  // cleared by the next attach

    setPopulationGraphVisible(true);
    frame();
    EXPECT_FALSE(populationGraphRefreshPending);
    EXPECT_EQ(stripOf(1)->getCount(), 2);
}

TEST_F(PopulationGraphTest, TwoShowsBeforeAFrameLeaveOneGraphThatHidesAgain)
{
    useViewer();
    setUpPopulationGraph(20, 2);
    setPopulationGraphVisible(true);
    setPopulationGraphVisible(true);  // the first attach has not run yet
    frame();
    ASSERT_EQ(root->getNumChildren(), 1u);
    EXPECT_EQ(root->getChild(0), populationGraphProjection);
    EXPECT_EQ(populationGraphProjection->getChild(0), populationGraphTransform);
    osg::Geode* geode = populationGraphTransform->getChild(0)->asGeode();
    EXPECT_EQ(geode->getDrawable(0), populationGraphGeometries.at(1));

    setPopulationGraphVisible(false);
    frame();
    EXPECT_EQ(root->getNumChildren(), 0u);
    EXPECT_EQ(populationGraphProjection, nullptr);
}

TEST_F(PopulationGraphTest, ShowingNeedsAWindowASetUpAndAGroupAsSceneData)
{
    setUpPopulationGraph(20, 1);
    setPopulationGraphVisible(true);  // no viewer: nothing to do

    useViewer();
    batchMode = true;
    setPopulationGraphVisible(true);
    EXPECT_EQ(window->pendingCount(), 0u);
    batchMode = false;

    window->setSceneData(new osg::Node);
    setPopulationGraphVisible(true);
    EXPECT_EQ(window->pendingCount(), 0u);
    window->setSceneData(root.get());

    clearPopulationGraph();  // not set up
    setPopulationGraphVisible(true);
    EXPECT_EQ(window->pendingCount(), 0u);
    EXPECT_EQ(populationGraphTransform, nullptr);
}

//---- threads --------------------------------------------------------------------------

// A species mutex that runs an action just before it is next locked: in a refresh, when
// the species before it has been copied and this one has not.
class HookedMutex : public OpenThreads::Mutex
{
public:
    int lock() override
    {
        if (beforeNextLock) {
            std::function<void()> action = std::move(beforeNextLock);
            beforeNextLock = nullptr;
            action();
        }
        return OpenThreads::Mutex::lock();
    }
    std::function<void()> beforeNextLock;
};

TEST_F(PopulationGraphTest, ASampleTakenWhileARefreshCopiesTheBuffersIsDrawnByTheNextOne)
{
    useViewer();
    clock.setTime(0.0);
    setUpPopulationGraph(50, 2);
    setPopulationGraphVisible(true);
    frame();
    auto hooked = std::make_unique<HookedMutex>();
    HookedMutex* second = hooked.get();
    populationSampleMutexes[2] = std::move(hooked);

    census(1.0, 1, +1);  // asks for a refresh
    // The simulation thread samples species 1 again once the refresh has copied it.
    second->beforeNextLock = [this] { census(2.0, 1, +1); };
    frame();
    EXPECT_EQ(stripOf(1)->getCount(), 2);
    frame();
    EXPECT_EQ(stripOf(1)->getCount(), 3);
    EXPECT_FALSE(populationGraphRefreshPending);
}

TEST_F(PopulationGraphTest, SamplingOnTheSimulationThreadWhileTheViewerRefreshes)
{
    useViewer();
    clock.setTime(0.0);
    setUpPopulationGraph(16, 2);
    setPopulationGraphVisible(true);
    frame();

    std::atomic<bool> done{false};
    std::thread simulation([&] {
        for (int event = 1; event <= 20000; ++event) {
            const int species = 1 + event % 2;
            clock.setTime(event * 0.01);
            speciesPopulation[species] += 1;
            samplePopulation(+1, species);
        }
        done = true;
    });
    int frames = 0;
    while (!done || frames < 2) {
        frame();
        ++frames;
        if (frames % 50 == 0) togglePopulationGraph();
    }
    simulation.join();
    // The last toggle may have queued a hide or a show that has not run yet: let it run
    // before judging whether the graph is shown.
    frame();
    if (!populationGraphProjection) setPopulationGraphVisible(true);
    frame();
    ASSERT_NE(populationGraphProjection, nullptr);
    for (int s = 1; s <= 2; ++s) {
        EXPECT_LE(populationSamples[s].size(), 16u);
        EXPECT_EQ(stripOf(s)->getCount(), static_cast<GLsizei>(populationSamples[s].size()));
    }
    EXPECT_NEAR(drawn(1, 0).x(), 24.0, 1e-3);
}

}  // namespace
