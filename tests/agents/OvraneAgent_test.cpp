/*
 * Checks a species agent through its life by moving a test clock by hand and looking at what the
 * agent leaves behind: counters, printed lines, result files and notifications. Notifications go
 * into two file-wide lists, one filled by watching agents and one by plain listener functions; the
 * fixture empties both before each test. Time advances either by setting the clock and calling a
 * step directly, or by posting the periodic steps and running the clock through them. Expected
 * random values come from seeding, drawing, and seeding again, so the agent repeats draws the test
 * has already seen.
 */
#include "agents/OvraneAgent.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/ShapeDrawable>

#include "OvraneAgentTestWorld.h"
#include "QuatExpectations.h"
#include "agents/KeepUpAttitudeCorrection.h"
#include "agents/SpeciesColours.h"
#include "support/ScratchDirectory.h"

using QuatMath::rotate;

namespace {

// The body's own axes before its attitude is applied: y ahead, z up. The fixture's place() turns
// the same y axis onto the heading it is given.
const osg::Vec3d forward(0, 1, 0);
const osg::Vec3d up(0, 0, 1);

// The plane z = 0.5 x + 2.
class Slope : public TerrainInterface
{
public:
    // At x = 10 this gives 7, the height at which the offspring test stands its parent.
    double getHeight(double x, double) const override { return 0.5 * x + 2.0; }
    osg::Vec3d getNormal(double, double) const override
    {
        // Perpendicular to the slope's tangent (1, 0, 0.5): -0.5 + 0.5 = 0. It is normalised
        // because the test compares it with a rotated unit axis.
        osg::Vec3d n(-0.5, 0, 1);
        n.normalize();
        return n;
    }
};

// What an observer was told, in order.
struct Told
{
    std::string what;  // "tick" or "death"
    // Plain addresses, so an entry can still be compared after the agent it names has been
    // deleted.
    const void* observer;
    const void* observed;
    double dt, now;
};
std::vector<Told> told;

// Belongs to species 1, so each watcher also counts in that species' population.
class Watcher : public OvraneAgent
{
public:
    Watcher() : OvraneAgent(1) {}
    void onObservedTick(double dt, double now, OvraneAgent* observed) override
    {
        told.push_back({"tick", this, observed, dt, now});
    }
    void onObservedDeath(OvraneAgent* dying) override { told.push_back({"death", this, dying, 0, 0}); }
};

// Asks for its own destruction in its decision step once armed.
class SelfDestructor : public OvraneAgent
{
public:
    SelfDestructor() : OvraneAgent(1) {}
    void think(double dt, double now) override
    {
        // The ordinary decision runs first and destroy() comes last, so nothing in this override
        // touches the agent once its destruction has been asked for.
        OvraneAgent::think(dt, now);
        if (armed) destroy();
    }
    bool armed = false;
};

// The calls of the two listeners, with the count of the species at the call.
struct Heard
{
    int listener, delta, species, count;
    bool operator==(const Heard&) const = default;
};
std::vector<Heard> heard;
void firstListener(int delta, int species)
{
    // The count is read during the call, not afterwards, which shows whether the books were
    // already updated when the listener was told.
    heard.push_back({1, delta, species, speciesPopulation[species]});
}
void secondListener(int delta, int species)
{
    heard.push_back({2, delta, species, speciesPopulation[species]});
}

class OvraneAgentLife : public OvraneAgentTestWorld
{
protected:
    void SetUp() override
    {
        OvraneAgentTestWorld::SetUp();
        told.clear();
        heard.clear();
    }

    // Moves the clock and runs every item due until then.
    void runTo(double t) { clock.runUntil(t); }

    // Posts the agent's two periodic steps as the programs do and stores the handles.
    void drive(OvraneAgent* agent, double aiPhase, double physicsPhase)
    {
        // Decisions repeat every 0.1 and physics every 0.04, each from its own phase: with aiPhase
        // 0 the decisions fall at 0, 0.1, 0.2. Both handles must be stored in the agent, since the
        // destruction tests expect the two steps to be cancelled.
        agent->aiDispatchHandle =
            clock.postAt(aiPhase, new Simulator::CyclicDispatcher<Agent>(agent, &Agent::updateAI, 0.1));
        agent->physicsDispatchHandle = clock.postAt(
            physicsPhase, new Simulator::CyclicDispatcher<Agent>(agent, &Agent::updatePhysics, 0.04));
    }

    // Compares addresses without reading through the argument, so it may be asked about an agent
    // already deleted.
    static bool alive(const Agent* agent)
    {
        for (const Agent* a : Agent::allAgents)
            if (a == agent) return true;
        return false;
    }
};

}  // namespace

//---- birth -------------------------------------------------------------------------------

TEST_F(OvraneAgentLife, ANewbornIsASpeciesBodyWithItsBirthTimeAndARandomHeading)
{
    clock.setTime(3.5);
    setRandomSeed(99);
    const double x = 2.0 * random01() - 1.0;
    const double y = 2.0 * random01() - 1.0;
    // The third draw after the seed. It comes out again after the agent's birth only if the
    // constructor drew exactly twice; one draw more or less shifts the sequence.
    const double next = random01();
    setRandomSeed(99);

    OvraneAgent agent(4);
    EXPECT_EQ(random01(), next);  // two draws, x then y

    EXPECT_EQ(agent.species, 4);
    EXPECT_EQ(agent.generation, 0);
    EXPECT_EQ(agent.offspringCount, 0);
    EXPECT_EQ(agent.birthTime, 3.5);
    EXPECT_EQ(agent.maxEnergyReached, 0.0);
    EXPECT_EQ(agent.perceptionRadius, 30.0);
    EXPECT_TRUE(agent.observers.empty());
    EXPECT_EQ(agent.aiDispatchHandle, nullptr);
    EXPECT_EQ(agent.physicsDispatchHandle, nullptr);
    // Half the diagonal of the body box, whose half lengths are 0.5, 1 and 0.25: the square root
    // of 0.25 + 1 + 0.0625 = 1.3125. The comparison is exact, so the agent has to hold this
    // rounded value and not a freshly computed root.
    EXPECT_EQ(agent.radius, 1.14564392374);

    osg::Vec3d heading(x, y, 0);
    heading.normalize();
    EXPECT_TRUE(vecNear(agent.direction, heading, 1e-15));
    // The stored attitude carries the body's forward axis onto the heading, upright.
    EXPECT_TRUE(vecNear(rotate(agent.getAttitude(), forward), heading, 1e-12));
    EXPECT_TRUE(vecNear(rotate(agent.getAttitude(), up), up, 1e-12));
}

TEST_F(OvraneAgentLife, WithoutASimulatorTheBirthTimeIsZero)
{
    simulator = nullptr;
    OvraneAgent agent(1);
    EXPECT_EQ(agent.birthTime, 0.0);
    // Put back before the agent goes out of scope, so its destructor runs with a simulator again.
    simulator = &clock;
}

TEST_F(OvraneAgentLife, BirthsAndDeathsRewriteTheTotalAndTheSpeciesLines)
{
    OvraneAgent::showPopulation = true;
    OvraneAgent::showSpeciesPopulations = true;
    testing::internal::CaptureStdout();
    new OvraneAgent(1);
    new TerrainAgent();  // counted among the living agents, of no species
    OvraneAgent* red = new OvraneAgent(2);
    new OvraneAgent(1);
    delete red;
    const std::vector<std::string> lines = linesOf(testing::internal::GetCapturedStdout());

    // Each species birth or death gives two lines, the total and then the species. The terrain
    // agent prints nothing itself but raises the total, hence the jump from 1 to 3 when the red
    // one is born.
    const std::vector<std::string> expected = {
        "Population: 1", "blue:1",        "Population: 3", "blue:1, red:1", "Population: 4",
        "blue:2, red:1", "Population: 3", "blue:2, red:0",  // the last red is gone; its entry stays
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(speciesPopulation, (std::map<int, int>{{1, 2}, {2, 0}}));
}

TEST_F(OvraneAgentLife, WithTheLinesOffNothingIsPrinted)
{
    testing::internal::CaptureStdout();
    delete new OvraneAgent(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(speciesPopulation[1], 0);
}

TEST_F(OvraneAgentLife, EveryBirthAndDeathWritesAPopulationsRowOnceTheFileIsOpen)
{
    ScratchDirectory scratch;
    OvraneAgent* first = new OvraneAgent(1);  // before the file: no row
    openPopulations("populations", 2);
    clock.setTime(1.5);
    OvraneAgent* second = new OvraneAgent(2);
    clock.setTime(2.25);
    delete first;
    new OvraneAgent(3);  // no column of its own
    clock.setTime(4);
    delete second;  // a birth and a death at one time: two rows
    new OvraneAgent(2);

    // Each row is the time, then the counts of species 1 and 2. The first agent has no row of its
    // own but is counted in the row at 1.5. The birth in species 3 changes neither column yet
    // still writes a row, so 2.25 appears twice with the same counts.
    const std::vector<std::string> expected = {"1.5 1 1", "2.25 0 1", "2.25 0 1", "4 0 0", "4 0 1"};
    // The number in the file name is the fixture's random seed. The file is read while its logger
    // is still open, as the fixture closes the loggers only in TearDown.
    EXPECT_EQ(rowsOf(ScratchDirectory::read("populations_1729.txt")), expected);
}

TEST_F(OvraneAgentLife, ListenersHearEveryBirthAndDeathInRegistrationOrderAfterTheCount)
{
    addPopulationListener(firstListener);
    addPopulationListener(secondListener);
    OvraneAgent* agent = new OvraneAgent(3);
    new OvraneAgent(3);
    delete agent;

    // Both listeners see the count with the change already made: 1 after the first birth, 2 after
    // the second, 1 again after the death.
    const std::vector<Heard> expected = {
        {1, +1, 3, 1}, {2, +1, 3, 1}, {1, +1, 3, 2}, {2, +1, 3, 2}, {1, -1, 3, 1}, {2, -1, 3, 1},
    };
    EXPECT_EQ(heard, expected);
}

//---- death -------------------------------------------------------------------------------

TEST_F(OvraneAgentLife, ADeathIsRecordedInTheLifeStatisticsOnlyWhileTheFileIsOpen)
{
    ScratchDirectory scratch;
    clock.setTime(2.0);
    OvraneAgent* unrecorded = new OvraneAgent(2);
    OvraneAgent* first = new OvraneAgent(2);
    OvraneAgent* second = new OvraneAgent(2);
    first->generation = second->generation = 1;
    // Starting from zero makes each agent's highest energy equal to its single gain, 40 and 10.
    first->energy = second->energy = 0.0;
    first->gainEnergy(40.0);
    second->gainEnergy(10.0);
    first->offspringCount = 3;
    clock.setTime(5.0);
    delete unrecorded;
    EXPECT_TRUE(lifeTimeSums.empty());

    openStatistics("statistics", 2);
    clock.setTime(7.0);
    delete first;  // lifetime 5
    // The clock is set back on purpose: a lifetime is the time of death minus the birth time, 7 -
    // 2 = 5 and 3 - 2 = 1, whatever the order of the deaths.
    clock.setTime(3.0);
    delete second;  // lifetime 1

    // The index is the generation. Both agents are of generation 1, so slot 0 is only filler. The
    // sums are 5 + 1 = 6 and 25 + 1 = 26; for energy 40 + 10 = 50 and 1600 + 100 = 1700.
    EXPECT_EQ(lifeTimeSums[2], (std::vector<double>{0.0, 6.0}));
    EXPECT_EQ(lifeTimeSquareSums[2], (std::vector<double>{0.0, 26.0}));
    EXPECT_EQ(maxEnergySums[2], (std::vector<double>{0.0, 50.0}));
    EXPECT_EQ(maxEnergySquareSums[2], (std::vector<double>{0.0, 1700.0}));
    EXPECT_EQ(offspringSums[2], (std::vector<double>{0.0, 3.0}));
    EXPECT_EQ(offspringSquareSums[2], (std::vector<double>{0.0, 9.0}));
    // Uses count() because indexing the map would itself create the entry whose absence is
    // checked.
    EXPECT_EQ(lifeTimeSums.count(1), 0u);
}

TEST_F(OvraneAgentLife, ALivingAgentRecordedAtTheEndCountsItsAgeSoFar)
{
    clock.setTime(1.0);
    OvraneAgent agent(1);
    clock.setTime(11.0);
    // Called directly with no statistics file open, and the books still fill: the condition on the
    // file applies to the death, not to this function. The age is 11 - 1 = 10.
    recordLifeStatistics(&agent);
    EXPECT_EQ(lifeTimeSums[1], std::vector<double>{10.0});
    EXPECT_EQ(maxEnergySums[1], std::vector<double>{0.0});  // it never gained energy
}

TEST_F(OvraneAgentLife, ObserversAreToldOfTheDeathInListOrder)
{
    Watcher* w1 = new Watcher();
    Watcher* w2 = new Watcher();
    TerrainAgent* bystander = new TerrainAgent();  // an Agent without the hooks
    OvraneAgent* observed = new OvraneAgent(2);
    // Added in another order than they were created, so the calls can only match the list. The
    // bystander between the two watchers is passed over without stopping the round.
    observed->addObserver(w2);
    observed->addObserver(bystander);
    observed->addObserver(w1);
    delete observed;
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].what, "death");
    EXPECT_EQ(told[0].observer, w2);
    EXPECT_EQ(told[0].observed, observed);
    EXPECT_EQ(told[1].observer, w1);
}

TEST_F(OvraneAgentLife, DyingInItsOwnDecisionStepEndsBothStepsAndTellsNoTick)
{
    SelfDestructor* agent = new SelfDestructor();
    Watcher* watcher = new Watcher();
    agent->addObserver(watcher);
    // Decisions fall at 0 and 0.1 before the clock stops at 0.15; the first is not told, so one
    // tick is heard. Once armed, the agent dies inside the decision at 0.2, and that decision adds
    // a death but no tick.
    drive(agent, 0.0, 0.01);
    runTo(0.15);  // two decision steps, the second one told
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].what, "tick");

    agent->armed = true;
    runTo(0.25);
    EXPECT_FALSE(alive(agent));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].what, "death");
    EXPECT_EQ(speciesPopulation[1], 1);  // the watcher

    // Neither step runs again: once the cancelled entries have passed, nothing is left.
    runTo(2.0);
    // Cancelled entries stay queued until their time comes, so the clock must run past them before
    // the count can be 0.
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(OvraneAgentLife, DestroyedFromOutsideItDiesAtOnceAndItsStepsAreCancelled)
{
    OvraneAgent* agent = new OvraneAgent(1);
    drive(agent, 0.05, 0.02);
    runTo(0.1);
    // No step of the agent is running here, so the deletion happens within this call and can be
    // checked on the next line, without moving the clock.
    agent->destroy();
    EXPECT_FALSE(alive(agent));
    runTo(2.0);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

//---- decision step and perception -----------------------------------------------------------

TEST_F(OvraneAgentLife, ObserversAreToldOfEveryDecisionButTheFirst)
{
    OvraneAgent* observed = new OvraneAgent(2);
    Watcher* w1 = new Watcher();
    Watcher* w2 = new Watcher();
    observed->addObserver(w1);
    observed->addObserver(w2);
    observed->addObserver(w1);  // a duplicate is told twice
    observed->addObserver(new TerrainAgent());

    clock.setTime(1.0);
    // The first decision has no earlier one to measure dt from; it only notes its time. The second
    // then reports 1.25 - 1.0 = 0.25, exact in binary, so plain equality is enough.
    observed->updateAI();
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(observed->lastAITime, 1.0);

    clock.setTime(1.25);
    observed->updateAI();
    ASSERT_EQ(told.size(), 3u);
    const void* order[] = {w1, w2, w1};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(told[i].what, "tick");
        EXPECT_EQ(told[i].observer, order[i]);
        EXPECT_EQ(told[i].observed, observed);
        EXPECT_EQ(told[i].dt, 0.25);
        EXPECT_EQ(told[i].now, 1.25);
    }

    observed->removeObserver(w1);  // every occurrence
    told.clear();
    clock.setTime(1.5);
    observed->updateAI();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].observer, w2);
}

TEST_F(OvraneAgentLife, FrontalVisionDropsWhatLiesBehindAcrossTheSeamToo)
{
    Localized::setClassNeighbourhoodMethod(0);
    // The world spans x from -250 to 250 and wraps. The agent at 249 faces +x, so the one at -249
    // is 2 units ahead through the seam, although the plain difference of -498 would put it far
    // behind.
    worldPeriodX = 500.0;
    worldOriginX = -250.0;
    OvraneAgent* agent = new OvraneAgent(1);
    place(agent, osg::Vec3d(249, 0, 0), osg::Vec3d(1, 0, 0));
    struct Case
    {
        const char* what;
        osg::Vec3d position;
        bool seenWithVision;
    };
    // All four are well within the search radius of 30, the farthest about 9 away, so only the
    // direction test can drop one. Exactly abeam is kept; a billionth of a unit further back is
    // not.
    const Case cases[] = {
        {"ahead", {251 - 500, 0, 0}, true},  // two units ahead, across the seam
        {"abeam", {249, 3, 0}, true},        // dot product exactly 0
        {"slightly behind", {249 - 1e-9, 3, 0}, false},
        {"behind", {240, 1, 0}, false},
    };
    std::vector<OvraneAgent*> others;
    for (const Case& c : cases) {
        others.push_back(new OvraneAgent(2));
        others.back()->setPosition(c.position);
    }
    for (bool vision : {true, false}) {
        OvraneAgent::frontalVision = vision;
        clock.setTime(vision ? 1.0 : 2.0);  // a fresh instant: the search runs again
        agent->updateNeighbourhood(30.0);
        for (std::size_t i = 0; i < others.size(); ++i) {
            SCOPED_TRACE(std::string(cases[i].what) + (vision ? ", frontal vision" : ", all round"));
            bool seen = false;
            for (const auto& entry : *agent->neighbours) seen = seen || entry.second == others[i];
            // With vision off, every case must be found, including those dropped before.
            EXPECT_EQ(seen, cases[i].seenWithVision || !vision);
        }
    }
}

//---- energy, relation, body -------------------------------------------------------------------

TEST_F(OvraneAgentLife, TheHighestEnergyCountsFromZeroNotFromTheInitialEnergy)
{
    struct Case
    {
        const char* what;
        double energy;
        std::vector<double> gains;
        double energyAfter, highest;
    };
    // The record starts at 0 and is compared with the energy after each gain, negative gains
    // included. In the second case 100 + 50 = 150 sets it and the later 30 leaves it. Setting the
    // energy directly does not touch it, so without a gain it stays 0.
    const Case cases[] = {
        {"a loss still raises it to the energy left", 100, {-30}, 70, 70},
        {"the peak stays after a loss", 100, {50, -120}, 30, 150},
        {"a negative energy leaves it at 0", 10, {-20}, -10, 0},
        {"no gain, no record", 100, {}, 100, 0},
        {"no cap here", 100, {1e6}, 1e6 + 100, 1e6 + 100},
    };
    // A class maximum below the last case's result, to show that gainEnergy itself does not limit
    // the energy.
    AgentCore::setClassMaximumEnergy(500.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OvraneAgent agent(1);
        agent.energy = c.energy;
        for (double gain : c.gains) agent.gainEnergy(gain);
        EXPECT_EQ(agent.energy, c.energyAfter);
        EXPECT_EQ(agent.maxEnergyReached, c.highest);
    }
}

TEST_F(OvraneAgentLife, EatingGainsThePreysMassOverTheFootprintRatio)
{
    OvraneAgent hunter(1);
    OvraneAgent prey(2);
    hunter.energy = 10.0;
    prey.mass = 1.5;
    AgentCore::setClassEnergyFootprintRatio(0.001);
    hunter.eat(&prey);
    // 10 + 1.5 / 0.001 = 1510. The ratio has no exact binary form, so the comparison allows for
    // rounding.
    EXPECT_DOUBLE_EQ(hunter.energy, 1510.0);
    // Without a footprint the mass is worth no known energy: nothing is gained.
    AgentCore::setClassEnergyFootprintRatio(0.0);
    hunter.eat(&prey);
    EXPECT_DOUBLE_EQ(hunter.energy, 1510.0);
}

TEST_F(OvraneAgentLife, EveryOtherSpeciesIsBothPreyAndPredatorAndStrengthIsEnergy)
{
    OvraneAgent blue(1), otherBlue(1), red(2);
    EXPECT_FALSE(blue.isPrey(&otherBlue));
    EXPECT_FALSE(blue.isPredator(&otherBlue));
    EXPECT_TRUE(blue.isPrey(&red));
    EXPECT_TRUE(blue.isPredator(&red));
    blue.energy = 42.0;
    EXPECT_EQ(blue.fightStrength(), 42.0);
}

TEST_F(OvraneAgentLife, EachBodyIsAGeodeOfItsOwnAroundTheSharedBoxInTheSpeciesColour)
{
    ASSERT_NE(sharedAgentBox, nullptr);
    EXPECT_EQ(sharedAgentBox->getCenter(), osg::Vec3(0, 0, 0));
    // Full size 1 by 2 by 0.5, longest along the forward axis. The agent's radius is this box's
    // half diagonal, so the two must change together.
    EXPECT_EQ(sharedAgentBox->getHalfLengths(), osg::Vec3(0.5f, 1.0f, 0.25f));
    EXPECT_TRUE(sharedAgentBox->zeroRotation());

    OvraneAgent agent(9);
    // Both nodes are held at once; had the first been freed, the second could have taken its
    // address and the comparison would mean nothing.
    osg::ref_ptr<osg::Node> first = agent.createNode();
    osg::ref_ptr<osg::Node> second = agent.createNode();
    EXPECT_NE(first.get(), second.get());
    for (osg::Node* node : {first.get(), second.get()}) {
        osg::Geode* geode = node->asGeode();
        ASSERT_NE(geode, nullptr);
        ASSERT_EQ(geode->getNumDrawables(), 1u);
        auto* drawable = dynamic_cast<osg::ShapeDrawable*>(geode->getDrawable(0));
        ASSERT_NE(drawable, nullptr);
        // Compared by address: the geodes differ, but they must draw one and the same box object.
        EXPECT_EQ(drawable->getShape(), sharedAgentBox.get());
        EXPECT_EQ(drawable->getColor(), speciesColour(9));
    }
}

//---- offspring ------------------------------------------------------------------------------

TEST_F(OvraneAgentLife, OffspringAreCountedByGenerationOnlyWhileTheStatisticsAreOpen)
{
    ScratchDirectory scratch;
    OvraneAgent* parent = new OvraneAgent(3);
    parent->generation = 2;

    OvraneAgent* early = new OvraneAgent(3);
    parent->placeOffspring(early);
    // The child's generation, 2 + 1 = 3, is set whether or not statistics are kept; the parent's
    // offspring count and the generation books wait for the open file.
    EXPECT_EQ(early->generation, 3);
    EXPECT_TRUE(generationPopulation.empty());
    EXPECT_TRUE(generationFirstTime.empty());
    EXPECT_EQ(parent->offspringCount, 0);

    openStatistics("statistics", 5);
    clock.setTime(10.0);
    parent->placeOffspring(new OvraneAgent(3));
    clock.setTime(12.0);
    parent->placeOffspring(new OvraneAgent(3));
    // Indexed by generation, so the list grows to four entries and both recorded children land in
    // the last. The early child is not added later.
    EXPECT_EQ(generationPopulation[3], (std::vector<int>{0, 0, 0, 2}));
    EXPECT_EQ(generationFirstTime[3], (std::vector<double>{0, 0, 0, 10.0}));  // the first birth's
    EXPECT_EQ(parent->offspringCount, 2);
}

TEST_F(OvraneAgentLife, AChildIsPlacedTwoRadiiAwayStandingOnTheGroundThere)
{
    Slope slope;
    TerrainAgent::terrain = &slope;
    OvraneAgent* parent = new OvraneAgent(1);
    place(parent, osg::Vec3d(10, 20, 7), osg::Vec3d(1, 0, 0));
    // Must be born before the seed is set below, because a birth takes two random draws of its
    // own.
    OvraneAgent* child = new OvraneAgent(1);

    setRandomSeed(5);
    // The angle has to use this same rounded full turn, since the child's position is compared
    // exactly further down.
    const double a = random01() * 6.2831853;
    const double next = random01();
    setRandomSeed(5);
    parent->placeOffspring(child);
    EXPECT_EQ(random01(), next);  // one draw

    const double r = parent->radius;
    const double x = 10 + 2 * r * std::cos(a);
    const double y = 20 + 2 * r * std::sin(a);
    // The distance of two radii, about 2.29, is measured horizontally; the height is then the
    // ground's at the child's own x, not the parent's.
    EXPECT_EQ(child->getPosition(), osg::Vec3d(x, y, 0.5 * x + 2));

    // Stood from the parent's up onto the slope's normal: the attitude still carries the
    // forward axis onto the direction, and the up axis is the normal.
    const osg::Vec3d n = slope.getNormal(x, y);
    auto* correction = dynamic_cast<KeepUpAttitudeCorrection*>(child->attitudeCorrection);
    ASSERT_NE(correction, nullptr);
    // The target and the tracked up agree, so the child starts already upright on the slope with
    // no turn left to make.
    EXPECT_EQ(correction->targetUp, n);
    EXPECT_EQ(correction->currentUp, n);
    EXPECT_TRUE(vecNear(rotate(child->getAttitude(), up), n, 1e-12));
    EXPECT_TRUE(vecNear(rotate(child->getAttitude(), forward), child->direction, 1e-12));
    EXPECT_NEAR(child->direction * n, 0.0, 1e-12);
    // Turning the up axis onto the normal by the shortest way tips the heading (1, 0, 0) to (1, 0,
    // 0.5) normalised, whose x is about 0.894.
    EXPECT_GT(child->direction.x(), 0.8);  // still roughly the parent's heading
    // The parent is untouched.
    EXPECT_EQ(parent->direction, osg::Vec3d(1, 0, 0));
}
