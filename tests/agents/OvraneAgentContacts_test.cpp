// The contact step at the end of a species agent's physics step: which neighbour is the
// contact, and what a bounce, a kill, a fight or a strength test does to both parties.

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OvraneAgentTestWorld.h"
#include "QuatExpectations.h"
#include "agents/OvraneAgent.h"
#include "shell/FileLogger.h"
#include "support/ScratchDirectory.h"
#include "world/Obstacle.h"
#include "world/SpatialGrid.h"

using QuatMath::rotate;

namespace {

const osg::Vec3d forward(0, 1, 0);
const double unlimited = std::numeric_limits<double>::infinity();

osg::Vec3d unit(osg::Vec3d v)
{
    v.normalize();
    return v;
}

// Who was killed, and by whom (null when both fighters died).
struct Killing
{
    const void* victim;
    const void* killer;
    bool operator==(const Killing&) const = default;
};
std::vector<Killing> killings;

// A species agent whose relation to every other agent is given, with a fight strength
// that is a share of its energy.
class Fighter : public OvraneAgent
{
public:
    Fighter(int species, bool hunts, bool huntedBy) : OvraneAgent(species), hunts(hunts), huntedBy(huntedBy)
    {}
    bool isPrey(OvraneAgent*) override { return hunts; }
    bool isPredator(OvraneAgent*) override { return huntedBy; }
    double fightStrength() override { return share * energy; }
    void onKilled(OvraneAgent* killer) override { killings.push_back({this, killer}); }
    bool hunts, huntedBy;
    double share = 1.0;
};

class OvraneAgentContact : public OvraneAgentTestWorld
{
protected:
    void SetUp() override
    {
        OvraneAgentTestWorld::SetUp();
        killings.clear();
        // A kill feeds the killer the victim's mass (1) over the footprint ratio: 1000.
        AgentCore::setClassEnergyFootprintRatio(0.001);
        AgentCore::setClassMaximumForce(20.0);
        AgentCore::setClassMaximumSpeed(10.0);
    }

    // A physics step of a at the fixture's instant. The first one only records the time;
    // the next, at the same instant, has dt = 0: its new position is the position itself,
    // while its new speed is still worked out from the speed.
    void stepInPlace(Agent* a)
    {
        clock.setTime(instant);
        a->updatePhysics();
    }

    // x perceived by a, keyed by their squared distance now.
    static void perceive(Localized* a, Localized* x)
    {
        a->neighbours->insert({cyclicDistance2(x->getPosition(), a->getPosition()), x});
    }

    static bool perceives(const Localized* a, const Localized* x)
    {
        for (const auto& entry : *a->neighbours)
            if (entry.second == x) return true;
        return false;
    }

    static bool alive(const Agent* agent)
    {
        for (const Agent* a : Agent::allAgents)
            if (a == agent) return true;
        return false;
    }

    static int totalKills()
    {
        int total = 0;
        for (const auto& [species, kills] : speciesScores) total += kills;
        return total;
    }

    double instant = 1.0;
};

}  // namespace

//---- finding the contact ------------------------------------------------------------------

TEST_F(OvraneAgentContact, AContactLiesWithinRTimesTheSquareRootOfTwoOfTheNewPosition)
{
    struct Case
    {
        const char* what;
        double period;  // of x, with the origin at minus half of it; 0: no wrap
        osg::Vec3d agentAt, obstacleOffset;
        bool contact;
    };
    const double r = 1.14564392374;  // a species agent's radius
    const Case cases[] = {
        {"exactly at the threshold", 0, {0, 0, 0}, {r, r, 0}, true},
        {"slightly beyond, the bodies still overlapping", 0, {0, 0, 0}, {r, r + 1e-9, 0}, false},
        {"across the seam", 500, {249.5, 0, 0}, {0.8 - 500, 0, 0}, true},
        {"across the seam, beyond", 500, {249.5, 0, 0}, {1.7 - 500, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        worldPeriodX = c.period;
        worldOriginX = -c.period / 2;
        OvraneAgent* a = new OvraneAgent(1);
        place(a, c.agentAt, forward);
        a->speed = 2.0;
        a->steeringForce.set(0, 3, 0);
        Obstacle obstacle(c.agentAt + c.obstacleOffset);
        stepInPlace(a);  // records the time
        perceive(a, &obstacle);
        stepInPlace(a);

        if (c.contact) {
            // Plain bounce: straight away from the obstacle at 0.3 of the speed; the
            // position, the steering force and the neighbours stay.
            const osg::Vec3d away = -unit(cyclicDifference(obstacle.getPosition(), c.agentAt));
            EXPECT_TRUE(vecNear(a->direction, away, 1e-12));
            EXPECT_TRUE(vecNear(rotate(a->getAttitude(), forward), away, 1e-9));
            EXPECT_NEAR(a->speed, 0.6, 1e-12);
        } else {
            EXPECT_EQ(a->direction, forward);
            EXPECT_NEAR(a->speed, 2.0, 1e-12);
        }
        EXPECT_EQ(a->getPosition(), c.agentAt);
        EXPECT_EQ(a->steeringForce, osg::Vec3d(0, 3, 0));
        EXPECT_TRUE(perceives(a, &obstacle));
        delete a;
    }
}

TEST_F(OvraneAgentContact, TheContactIsTheFirstQualifyingEntryNotTheNearestObject)
{
    OvraneAgent* a = new OvraneAgent(1);
    place(a, osg::Vec3d(0, 0, 0), forward);
    Obstacle gone(10, 0, 0);          // near at the perception, far now
    Obstacle first(1.5, 0, 0);        // in reach
    Obstacle nearest(0, -0.5, 0);     // nearer still, but later in the map
    stepInPlace(a);                   // records the time
    a->neighbours->insert({0.0, a});  // itself: skipped
    a->neighbours->insert({0.1, &gone});
    a->neighbours->insert({1.0, &first});
    a->neighbours->insert({2.0, &nearest});
    stepInPlace(a);
    EXPECT_TRUE(vecNear(a->direction, osg::Vec3d(-1, 0, 0), 1e-12));  // away from `first`
}

TEST_F(OvraneAgentContact, ABounceTurnsAwayFromWhereTheAgentIsAboutToBe)
{
    // At speed 10 the step takes A from the origin to (0, 0.4, 0), level with the obstacle.
    OvraneAgent* a = new OvraneAgent(1);
    place(a, osg::Vec3d(0, 0, 0), forward);
    a->speed = 10.0;
    Obstacle obstacle(1, 0.4, 0);
    clock.setTime(0.0);
    a->updatePhysics();
    perceive(a, &obstacle);
    clock.setTime(0.04);
    a->updatePhysics();
    EXPECT_TRUE(vecNear(a->getPosition(), osg::Vec3d(0, 0.4, 0), 1e-12));
    EXPECT_TRUE(vecNear(a->direction, osg::Vec3d(-1, 0, 0), 1e-12));
    EXPECT_NEAR(a->speed, 3.0, 1e-12);
}

//---- outcomes ------------------------------------------------------------------------------

TEST_F(OvraneAgentContact, EncountersEndInBouncesKillsFightsAndStrengthTests)
{
    // A (species 1) stands at the origin heading +y at speed 2; B (species 2) is within
    // reach at speed 2. Both perceive each other. "behind" and "same way" are read on A's
    // committed direction.
    enum class Fate { bothLive, aDies, bDies, bothDie };
    enum class Turn { none, bounceA, pushA, pushB };
    struct Case
    {
        const char* what;
        bool pred, prey, vision;  // B hunts A, A hunts B, frontal vision
        osg::Vec3d bAt, bHeading;
        double energyA, energyB, share;  // share: fight strength per unit of energy
        Fate fate;
        int credited;                                                 // species credited with a kill, 0: none
        double energyAAfter, energyBAfter, speedAAfter, speedBAfter;  // of the survivors
        Turn turn;
    };
    const osg::Vec3d ahead(0, 1, 0), behind(0, -1, 0), abeam(1, 0, 0);
    const osg::Vec3d north(0, 1, 0), south(0, -1, 0), east(1, 0, 0);
    using enum Fate;
    using enum Turn;
    // Each case: its name, then pred, prey, vision, B's place and heading, the energies of
    // A and B and the strength share, the fate, the species credited, then the energies
    // and speeds of A and B after the step, and who turned.
    const Case cases[] = {
        // Both hunt.
        {"ambushed from behind", true, true, true, behind, north, 300, 100, 1, aDies, 2, 0, 1100, 0, 0.6,
         none},
        {"ambushing from behind", true, true, true, ahead, north, 300, 100, 1, bDies, 1, 1300, 0, 0.6, 0,
         none},
        {"head-on fight, A stronger", true, true, true, ahead, south, 300, 100, 1, bDies, 1, 1200, 0, 0.6, 0,
         none},
        {"head-on fight, B stronger", true, true, true, ahead, south, 100, 300, 1, aDies, 2, 0, 1200, 0, 0.6,
         none},
        {"without vision no ambush: a fight", true, true, false, behind, north, 300, 100, 1, bDies, 1, 1200,
         0, 0.6, 0, none},
        {"an even fight kills both", true, true, true, ahead, south, 100, 100, 1, bothDie, 0, 0, 0, 0, 0,
         none},
        {"a fight both survive: A turned, B slowed", true, true, true, ahead, south, 300, 200, 0.5, bothLive,
         0, 200, 50, 2, 0.6, pushA},
        {"fight with unlimited A: bounce", true, true, true, ahead, south, unlimited, 100, 1, bothLive, 0,
         unlimited, 100, 0.6, 2, bounceA},
        {"unlimited A ambushed all the same", true, true, true, behind, north, unlimited, 100, 1, aDies, 2, 0,
         1100, 0, 0.6, none},
        // Only B hunts.
        {"hunted, ambushed from behind", true, false, true, behind, north, 300, 100, 1, aDies, 2, 0, 1100, 0,
         0.6, none},
        {"hunted ahead: B too weak, A turned", true, false, true, ahead, north, 300, 100, 1, bothLive, 0, 200,
         0, 2, 0.6, pushA},
        {"hunted without vision: B strong enough", true, false, false, behind, north, 100, 300, 1, aDies, 2,
         0, 1200, 0, 0.6, none},
        // Only A hunts.
        {"hunting from behind B", false, true, true, ahead, north, 100, 300, 1, bDies, 1, 1100, 0, 0.6, 0,
         none},
        {"B exactly abeam going the same way is not behind A: ambushed", false, true, true, abeam, north, 100,
         300, 1, bDies, 1, 1100, 0, 0.6, 0, none},
        {"hunting head-on: A strong enough", false, true, true, ahead, south, 300, 100, 1, bDies, 1, 1200, 0,
         0.6, 0, none},
        {"hunting an equal: no kill, B turned", false, true, true, ahead, south, 100, 100, 1, bothLive, 0, 0,
         0, 0.6, 2, pushB},
        {"hunting without vision: A too weak", false, true, false, ahead, east, 100, 300, 1, bothLive, 0, 0,
         200, 0.6, 2, pushB},
        {"hunting unlimited B: bounce", false, true, true, behind, north, 300, unlimited, 1, bothLive, 0, 300,
         unlimited, 0.6, 2, bounceA},
        // Neither.
        {"no hunt: bounce", false, false, true, ahead, north, 300, 100, 1, bothLive, 0, 300, 100, 0.6, 2,
         bounceA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OvraneAgent::frontalVision = c.vision;
        speciesScores.clear();
        killings.clear();
        Fighter* a = new Fighter(1, c.prey, c.pred);
        Fighter* b = new Fighter(2, false, false);
        place(a, osg::Vec3d(0, 0, 0), north);
        place(b, c.bAt, c.bHeading);
        a->speed = b->speed = 2.0;
        a->steeringForce.set(3, 0, 0);
        b->steeringForce.set(0, 0, 3);
        a->energy = c.energyA;
        b->energy = c.energyB;
        a->share = b->share = c.share;
        stepInPlace(a);  // records the time
        perceive(a, b);
        perceive(b, a);
        stepInPlace(a);

        const bool aLives = c.fate == Fate::bothLive || c.fate == Fate::bDies;
        const bool bLives = c.fate == Fate::bothLive || c.fate == Fate::aDies;
        EXPECT_EQ(alive(a), aLives);
        EXPECT_EQ(alive(b), bLives);
        if (alive(a) != aLives || alive(b) != bLives) {
            while (!Agent::allAgents.empty()) delete Agent::allAgents.front();
            continue;  // the checks below would read a deleted agent
        }

        EXPECT_EQ(totalKills(), c.credited ? 1 : 0);
        if (c.credited) {
            EXPECT_EQ(speciesScores[c.credited], 1);
        }
        std::vector<Killing> expectedKillings;
        if (c.fate == Fate::aDies) expectedKillings = {{a, b}};
        if (c.fate == Fate::bDies) expectedKillings = {{b, a}};
        if (c.fate == Fate::bothDie) expectedKillings = {{a, nullptr}, {b, nullptr}};
        EXPECT_EQ(killings, expectedKillings);

        const osg::Vec3d o = unit(c.bAt);  // from A to B
        if (aLives) {
            EXPECT_EQ(a->energy, c.energyAAfter);
            EXPECT_NEAR(a->speed, c.speedAAfter, 1e-12);
            const bool turned = c.turn == Turn::bounceA || c.turn == Turn::pushA;
            EXPECT_TRUE(vecNear(a->direction, turned ? -o : north, 1e-12));
            EXPECT_TRUE(vecNear(rotate(a->getAttitude(), forward), a->direction, 1e-9));
            // A push sends the turned agent off with the full force; a bounce keeps it.
            EXPECT_EQ(a->steeringForce, c.turn == Turn::pushA ? a->direction * 20.0 : osg::Vec3d(3, 0, 0));
        }
        if (bLives) {
            EXPECT_EQ(b->energy, c.energyBAfter);
            EXPECT_NEAR(b->speed, c.speedBAfter, 1e-12);
            EXPECT_TRUE(vecNear(b->direction, c.turn == Turn::pushB ? o : c.bHeading, 1e-12));
            EXPECT_TRUE(vecNear(rotate(b->getAttitude(), forward), b->direction, 1e-9));
            EXPECT_EQ(b->steeringForce, c.turn == Turn::pushB ? b->direction * 20.0 : osg::Vec3d(0, 0, 3));
        }
        if (aLives && bLives) {
            // After a push neither perceives the other until its next perception.
            const bool pushed = c.turn == Turn::pushA || c.turn == Turn::pushB;
            EXPECT_EQ(perceives(a, b), !pushed);
            EXPECT_EQ(perceives(b, a), !pushed);
        }
        while (!Agent::allAgents.empty()) delete Agent::allAgents.front();
    }
}

TEST_F(OvraneAgentContact, TheForceOfAPushIsPaidForByTheTurnedAgentsNextSteps)
{
    // Neither agent's last decision set a force (magnitude 0). The push gives the turned
    // one the full force of 20; its next step, 0.04 later, with 200 energy left (effective
    // mass 1.2), gains 20 x 0.04 / 1.2 and pays 0.04 x 20 for each unit of it.
    struct Case
    {
        const char* what;
        bool aHuntsB, bHuntsA;
        double energyA, energyB, share;
        bool aTurned;
    };
    const Case cases[] = {
        {"a fight both survive turns A", true, true, 300, 200, 0.5, true},
        {"a strength test the hunter loses turns B", true, false, 100, 300, 1.0, false},
    };
    OvraneAgent::frontalVision = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fighter* a = new Fighter(1, c.aHuntsB, c.bHuntsA);
        Fighter* b = new Fighter(2, false, false);
        place(a, osg::Vec3d(0, 0, 0), forward);
        place(b, osg::Vec3d(0, 1, 0), osg::Vec3d(0, -1, 0));
        a->speed = b->speed = 2.0;
        a->energy = c.energyA;
        b->energy = c.energyB;
        a->share = b->share = c.share;
        stepInPlace(a);  // both record the time
        stepInPlace(b);
        perceive(a, b);
        perceive(b, a);
        stepInPlace(a);

        Fighter* turned = c.aTurned ? a : b;
        ASSERT_TRUE(alive(a) && alive(b));
        ASSERT_EQ(turned->energy, 200.0);
        EXPECT_EQ(turned->forceMagnitude, 20.0);
        const double speedBefore = turned->speed;
        clock.setTime(instant + 0.04);
        turned->updatePhysics();
        const double gain = 20.0 * 0.04 / 1.2;
        EXPECT_NEAR(turned->speed, speedBefore + gain, 1e-12);
        EXPECT_NEAR(turned->energy, 200.0 - 0.04 * 20.0 * gain, 1e-12);
        while (!Agent::allAgents.empty()) delete Agent::allAgents.front();
    }
}

TEST_F(OvraneAgentContact, BehindAndSameWayAreJudgedOnTheDirectionBeforeTheStep)
{
    // A heads north and turns south within the step. Judged on its new direction, each
    // case would end the other way round.
    struct Case
    {
        const char* what;
        osg::Vec3d bAt;
        bool aDies;
    };
    const Case cases[] = {
        {"B behind, going north: B ambushes A", {0, -1, 0}, true},
        {"B ahead, going north: A ambushes B", {0, 1, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        speciesScores.clear();
        OvraneAgent* a = new OvraneAgent(1);
        OvraneAgent* b = new OvraneAgent(2);
        place(a, osg::Vec3d(0, 0, 0), forward);
        place(b, c.bAt, forward);
        a->steeringForce.set(0, -20, 0);
        clock.setTime(0.0);
        a->updatePhysics();
        perceive(a, b);
        clock.setTime(0.04);
        a->updatePhysics();
        EXPECT_EQ(alive(a), !c.aDies);
        EXPECT_EQ(alive(b), c.aDies);
        EXPECT_EQ(speciesScores[c.aDies ? 2 : 1], 1);
        while (!Agent::allAgents.empty()) delete Agent::allAgents.front();
    }
}

TEST_F(OvraneAgentContact, KillsAreScoredShownAndLoggedPerKillerSpecies)
{
    ScratchDirectory scratch;
    openScores("scores", 2);
    OvraneAgent::showScores = true;
    OvraneAgent* hunter = new OvraneAgent(1);  // the default relation: each hunts the other
    place(hunter, osg::Vec3d(0, 0, 0), forward);

    testing::internal::CaptureStdout();
    for (int k = 1; k <= 3; ++k) {
        instant = 10.0 * k;
        stepInPlace(hunter);  // records the time
        OvraneAgent* prey = new OvraneAgent(2);
        place(prey, osg::Vec3d(0, 1, 0), forward);  // ahead, going the same way
        perceive(hunter, prey);
        stepInPlace(hunter);
        EXPECT_FALSE(alive(prey));
    }
    const std::vector<std::string> lines = linesOf(testing::internal::GetCapturedStdout());

    const std::vector<std::string> shown = {"Scores: 1:1, 2:0", "Scores: 1:2, 2:0", "Scores: 1:3, 2:0"};
    EXPECT_EQ(lines, shown);
    const std::vector<std::string> rows = {"10 1 0", "20 2 0", "30 3 0"};
    EXPECT_EQ(rowsOf(ScratchDirectory::read("scores_1729.txt")), rows);
    EXPECT_EQ(speciesScores, (std::map<int, int>{{1, 3}, {2, 0}}));
}

//---- deaths inside the steps ------------------------------------------------------------------

TEST_F(OvraneAgentContact, AVictimDiesAtOnceOrAtTheEndOfItsOwnStepAndIsNeverSteppedAgain)
{
    // A hunts B, which stands 1 ahead of it going the same way. Whichever of the two
    // perceives the other steps into the contact, and A kills B either way: from A's
    // step, while B is idle, or from B's own step, ambushed from behind.
    struct Case
    {
        const char* what;
        bool fromOwnStep;
        double base;  // each case on a time line of its own
    };
    const Case cases[] = {{"killed from outside", false, 10.0}, {"killed in its own step", true, 20.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fighter* a = new Fighter(1, true, false);
        Fighter* b = new Fighter(2, false, true);
        place(a, osg::Vec3d(0, 0, 0), forward);
        place(b, osg::Vec3d(0, 1, 0), forward);
        if (c.fromOwnStep)
            perceive(b, a);
        else
            perceive(a, b);
        // A's steps come first at every instant: they were posted first.
        for (Fighter* f : {a, b}) {
            f->aiDispatchHandle =
                clock.postAt(c.base, new Simulator::CyclicDispatcher<Agent>(f, &Agent::updateAI, 0.1));
            f->physicsDispatchHandle =
                clock.postAt(c.base, new Simulator::CyclicDispatcher<Agent>(f, &Agent::updatePhysics, 0.04));
        }

        clock.runUntil(c.base + 0.05);  // the second physics steps resolve the contact
        EXPECT_FALSE(alive(b));
        EXPECT_TRUE(alive(a));
        EXPECT_EQ(killings, (std::vector<Killing>{{b, a}}));
        EXPECT_EQ(speciesScores[1], 1);
        EXPECT_EQ(speciesPopulation[2], 0);

        // B's steps are gone: once its cancelled entries have passed, only A's two remain.
        clock.runUntil(c.base + 1.0);
        EXPECT_EQ(clock.pendingCount(), 2u);

        delete a;
        killings.clear();
        speciesScores.clear();
        clock.runUntil(c.base + 2.0);
    }
}

//---- a small world ---------------------------------------------------------------------------

namespace {

// Pursues the first prey it perceives, else wanders; counts how it died.
class Chaser : public OvraneAgent
{
public:
    using OvraneAgent::OvraneAgent;
    void think(double dt, double now) override
    {
        TerrainAgent::think(dt, now);
        updateNeighbourhood(perceptionRadius);
        steeringForce = wander(0.5);
        for (const auto& [d2, object] : *neighbours) {
            OvraneAgent* other = dynamic_cast<OvraneAgent*>(object);
            if (other && isPrey(other)) {
                steeringForce = pursue(other);
                break;
            }
        }
    }
    void onKilled(OvraneAgent* killer) override
    {
        if (killer)
            ++killsBy[killer->species];
        else
            ++bothDied;
    }
    static std::map<int, int> killsBy;
    static int bothDied;
};
std::map<int, int> Chaser::killsBy;
int Chaser::bothDied = 0;

std::map<int, int> heardNet;
void countNet(int delta, int species) { heardNet[species] += delta; }

// Three species of 8 chasers each in a cyclic square of side 40 under the spatial grid,
// each agent driven by its two dispatchers on a scheduler of its own, with the populations
// and scores files open: energy runs out in about 20 s of chasing, and hunters kill.
class OvraneAgentSmallWorld : public OvraneAgentContact
{
protected:
    static constexpr int speciesCount = 3;
    static constexpr int perSpecies = 8;

    // The state of the books at the end of a run, by species, and the two files.
    struct Outcome
    {
        std::map<int, int> living, population, scores, heard, killsBy;
        int deaths = 0, kills = 0, bothDied = 0;
        std::string populationsFile, scoresFile;
    };

    void TearDown() override
    {
        populationListeners.clear();
        closeFiles();
        while (!Agent::allAgents.empty()) delete Agent::allAgents.front();
        SpatialGrid::destroy(Localized::spatialIndex);
        Localized::spatialIndex = nullptr;
        simulator = &clock;
        OvraneAgentContact::TearDown();
    }

    // A fresh world from the seed, run for `duration`; everything is gone afterwards but
    // the counts and the files.
    Outcome run(int seed, double duration)
    {
        Simulator scheduler;
        simulator = &scheduler;
        setRandomSeed(seed);
        clearBooks();
        Chaser::killsBy.clear();
        Chaser::bothDied = 0;
        heardNet.clear();
        populationListeners.assign(1, countNet);
        AgentCore::setClassMaximumEnergy(300.0);
        AgentCore::setClassSelfMaintenanceCost(1.0);
        AgentCore::setClassInitialMass(1.2);
        Localized::setClassNeighbourhoodMethod(1);
        Localized::createSpatialIndex(-20, -20, -10, 40, 40, 20, 8, 8, 2, true);

        typedef Simulator::CyclicDispatcher<Agent> Step;
        for (int s = 1; s <= speciesCount; ++s)
            for (int k = 0; k < perSpecies; ++k) {
                Chaser* chaser = new Chaser(s);
                chaser->perceptionRadius = 10.0;
                chaser->addToSpatialIndex();
                const double x = random01() * 40 - 20;
                const double y = random01() * 40 - 20;
                chaser->setPosition(x, y, 0.0);
                chaser->aiDispatchHandle =
                    scheduler.postAt(random01() * 0.1, new Step(chaser, &Agent::updateAI, 0.1));
                chaser->physicsDispatchHandle =
                    scheduler.postAt(random01() * 0.04, new Step(chaser, &Agent::updatePhysics, 0.04));
            }
        openPopulations("populations", speciesCount);
        openScores("scores", speciesCount);
        scheduler.runUntil(duration);

        Outcome outcome;
        for (Agent* agent : Agent::allAgents) ++outcome.living[static_cast<OvraneAgent*>(agent)->species];
        for (int s = 1; s <= speciesCount; ++s) {
            outcome.deaths += perSpecies - outcome.living[s];
            outcome.kills += speciesScores[s];
        }
        outcome.population = speciesPopulation;
        outcome.scores = speciesScores;
        outcome.heard = heardNet;
        outcome.killsBy = Chaser::killsBy;
        outcome.bothDied = Chaser::bothDied;
        closeFiles();
        outcome.populationsFile = ScratchDirectory::read(Utility::FileLogger::fileName("populations"));
        outcome.scoresFile = ScratchDirectory::read(Utility::FileLogger::fileName("scores"));
        // A result file is never replaced: the next run of this seed makes its own.
        std::filesystem::remove(Utility::FileLogger::fileName("populations"));
        std::filesystem::remove(Utility::FileLogger::fileName("scores"));

        // The agents go now, while their scheduler still exists to cancel their steps.
        while (!Agent::allAgents.empty()) delete Agent::allAgents.front();
        SpatialGrid::destroy(Localized::spatialIndex);
        Localized::spatialIndex = nullptr;
        simulator = &clock;
        return outcome;
    }

    ScratchDirectory scratch;
};

}  // namespace

TEST_F(OvraneAgentSmallWorld, KeepsItsBooksBalanced)
{
    Outcome outcome = run(1729, 35.0);

    // The counts follow the living agents, the listeners heard every change, and every
    // kill is scored for its killer's species.
    for (int s = 1; s <= speciesCount; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(outcome.population[s], outcome.living[s]);
        EXPECT_EQ(outcome.heard[s], outcome.living[s]);
        EXPECT_EQ(outcome.scores[s], outcome.killsBy[s]);
    }
    // The run holds both kinds of death: by contact and by exhaustion in a physics step.
    EXPECT_GT(outcome.kills, 0);
    EXPECT_GT(outcome.deaths, outcome.kills + 2 * outcome.bothDied);

    // One populations row per death (the births came before the file), one scores row
    // per kill; each file's last row holds the final counts.
    const std::vector<std::string> populationRows = rowsOf(outcome.populationsFile);
    const std::vector<std::string> scoreRows = rowsOf(outcome.scoresFile);
    ASSERT_EQ(populationRows.size(), static_cast<std::size_t>(outcome.deaths));
    ASSERT_EQ(scoreRows.size(), static_cast<std::size_t>(outcome.kills));
    auto counts = [](std::map<int, int>& table) {
        return std::to_string(table[1]) + " " + std::to_string(table[2]) + " " + std::to_string(table[3]);
    };
    auto afterTime = [](const std::string& row) { return row.substr(row.find(' ') + 1); };
    EXPECT_EQ(afterTime(populationRows.back()), counts(outcome.living));
    EXPECT_EQ(afterTime(scoreRows.back()), counts(outcome.scores));
}

TEST_F(OvraneAgentSmallWorld, TheSameSeedGivesTheSameResultFiles)
{
    const Outcome first = run(4242, 35.0);
    const Outcome second = run(4242, 35.0);
    EXPECT_GT(first.kills, 0);
    EXPECT_EQ(first.populationsFile, second.populationsFile);
    EXPECT_EQ(first.scoresFile, second.scoresFile);
}
