// ExplicitAIAgent::reproduce.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Group>

#include "ExplicitAIAgent.h"
#include "GenomeStatistics.h"
#include "TrellumTestWorld.h"
#include "agents/SpeciesColours.h"
#include "shell/EventQueueViewer.h"
#include "shell/FileLogger.h"
#include "shell/Random.h"
#include "support/ScratchDirectory.h"

namespace {

// Runs reproduce on a real agent in a flat grassy world and compares the child, the parent and the
// random stream with values worked out beforehand. parent() supplies the agent and partnerScent()
// a genome kept alive by the spore cloud; after the call, newest() picks the child from the end of
// Agent::allAgents. Tests that predict draws record the stream from a seed, set the same seed
// again and then reproduce, so nothing else may draw in between. Agents a test does not delete are
// left to the fixture's TearDown.
typedef ExplicitAIAgent::Genome Genome;

// Draws before the crossover: the child's heading (2) and genome (35), then the place
// beside the parent (1).
const int drawsBeforeCrossover = 38;

class ReproductionTest : public TrellumTestWorld
{
protected:
    void SetUp() override
    {
        TrellumTestWorld::SetUp();
        buildGrassyWorld();
        // Time 50 is the "now" from which the step test reckons: a child's first decision falls in
        // 50 to 50.1 and its first physics step in 50 to 50.04.
        clock.setTime(50.0);
    }

    // A heavy, well-fed parent of species 1 at (10, 20) heading +x, and a partner genome
    // of the species whose owner is gone.
    ExplicitAIAgent* parent()
    {
        ExplicitAIAgent* agent = spawn(1, osg::Vec3d(10, 20, 0), osg::Vec3d(1, 0, 0));
        // The child takes 0.65 of this 1.8, which leaves the parent 1.15, well above the 0.5 it
        // has to keep. spawn gives the agent a drawn genome, so both ratios are fixed here to make
        // the expected shares exact.
        agent->mass = 1.8;
        agent->energy = 3000.0;
        agent->genome->genes.childMassRatio = 0.1;    // child mass 0.5 + 1.5 x 0.1 = 0.65
        agent->genome->genes.childEnergyRatio = 0.3;  // child energy 900
        return agent;
    }

    Genome* partnerScent()
    {
        ExplicitAIAgent* owner = spawn(1, osg::Vec3d(-40, -40, 0));
        Genome* genome = owner->genome;
        sporeCloud->deposit(0, 0, 0, genome, 1.0);  // keeps it alive
        // The deposit has to come before this: once the owner has dropped its reference, the
        // cloud's is the one left, and the pointer stays good as long as the cloud holds the
        // entry. The owner also leaves Agent::allAgents, so it is not counted among the living
        // agents later.
        delete owner;
        return genome;
    }

    // The newest agent, which a successful reproduce has just made.
    static ExplicitAIAgent* newest() { return dynamic_cast<ExplicitAIAgent*>(Agent::allAgents.back()); }
};

}  // namespace

TEST_F(ReproductionTest, AParentThatWouldBeLeftTooLightMakesNoChildAndDrawsNothing)
{
    Genome* partner = partnerScent();
    ExplicitAIAgent* agent = parent();
    agent->mass = 0.65 + 0.5 - 1e-9;  // would keep a hair less than the minimum mass
    const std::size_t agents = Agent::allAgents.size();
    // Seeding twice puts the stream back to its start after a look at its first number. If
    // reproduce drew even once before refusing, the next random01() would return the second number
    // instead of first.
    setRandomSeed(8);
    const double first = random01();
    setRandomSeed(8);
    agent->reproduce(partner);
    EXPECT_EQ(Agent::allAgents.size(), agents);
    EXPECT_EQ(random01(), first);
    EXPECT_EQ(agent->mass, 0.65 + 0.5 - 1e-9);
    EXPECT_EQ(agent->energy, 3000.0);
}

// The child's mass is 0.5 + 1.5 x ratio but at least 0.5: a ratio of -0.4 would give -0.1 and
// yields 0.5. The energy share is held between 0 and 1, so 1.2 hands over 3000, not 3600. In every
// case, what the child gets is what the parent loses.
TEST_F(ReproductionTest, TheParentPaysTheChildsMassAndAShareOfItsEnergy)
{
    const struct
    {
        const char* what;
        double childMassRatio, childEnergyRatio;
        double childMass, childEnergy;
    } cases[] = {
        {"the genes' shares", 0.1, 0.3, 0.65, 900.0},
        {"a negative mass ratio gives the smallest child", -0.4, 0.3, 0.5, 900.0},
        {"a negative energy share gives nothing and takes nothing", 0.1, -0.2, 0.65, 0.0},
        {"a share above one gives everything, not more", 0.1, 1.2, 0.65, 3000.0},
    };
    Genome* partner = partnerScent();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExplicitAIAgent* agent = parent();
        agent->genome->genes.childMassRatio = c.childMassRatio;
        agent->genome->genes.childEnergyRatio = c.childEnergyRatio;
        agent->reproduce(partner);
        ExplicitAIAgent* child = newest();
        // When no child is made, newest() returns the parent, the last agent spawned. Without this
        // stop the checks would compare the parent with itself and the clean-up would delete it
        // twice.
        ASSERT_NE(child, agent);
        EXPECT_DOUBLE_EQ(child->mass, c.childMass);
        EXPECT_DOUBLE_EQ(agent->mass, 1.8 - c.childMass);
        EXPECT_DOUBLE_EQ(child->energy, c.childEnergy);
        EXPECT_DOUBLE_EQ(agent->energy, 3000.0 - c.childEnergy);
        delete child;
        delete agent;
    }
}

TEST_F(ReproductionTest, TheChildIsPlacedBesideItsParentAsTheNextGeneration)
{
    Genome* partner = partnerScent();
    ExplicitAIAgent* agent = parent();
    agent->generation = 3;
    agent->reproduce(partner);
    ExplicitAIAgent* child = newest();
    EXPECT_EQ(child->species, 1);
    EXPECT_EQ(child->genome->species, 1);
    EXPECT_EQ(child->predatorSpecies, agent->predatorSpecies);
    EXPECT_EQ(child->preySpecies, agent->preySpecies);
    EXPECT_EQ(child->generation, 4);
    const osg::Vec3d offset = child->getPosition() - agent->getPosition();
    EXPECT_NEAR(std::hypot(offset.x(), offset.y()), 2.0 * agent->radius, 1e-9);
    EXPECT_EQ(child->getPosition().z(), 0.0);  // on the flat ground
    // Two numbers are drawn for the child's heading, yet it ends up with its parent's: the drawn
    // heading does not survive reproduce.
    EXPECT_NEAR((child->direction - agent->direction).length(), 0.0, 1e-12);
    // The partner is read, never held.
    EXPECT_EQ(partner->referenceCount, 1);
}

TEST_F(ReproductionTest, TheChildsColourShadesTheSpeciesColourByGeneration)
{
    // theta = generation x 2 pi / 10; a bright component k becomes k (0.6 + 0.4 sin theta),
    // a dark one 0.4 cos theta, negative in half the generations.
    const struct
    {
        int species, childGeneration;
        float r, g, b;
    } cases[] = {
        {1, 5, -0.4f, -0.4f, 0.6f},                // blue, theta = pi
        {2, 1, 0.835114f, 0.323607f, 0.323607f},   // red, theta = pi / 5
        {5, 10, 0.4f, 0.6f, 0.6f},                 // cyan, a whole period
        {4, 3, 0.980423f, -0.123607f, 0.980423f},  // magenta
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.species);
        // This genome has no agent and no cloud entry behind it. The test holds the reference from
        // its creation and gives it up at the end of the round.
        Genome* partner = new Genome(c.species);
        ExplicitAIAgent* agent = spawn(c.species, osg::Vec3d(10, 20, 0));
        // The genes are left as drawn here. With mass 1.8 a child is affordable for any
        // childMassRatio up to about 0.53, since 0.5 + 1.5 x 0.53 is about 1.3 and 0.5 must
        // remain.
        agent->mass = 1.8;
        agent->generation = c.childGeneration - 1;
        agent->reproduce(partner);
        const Genome* genome = newest()->genome;
        EXPECT_NEAR(genome->colour[0], c.r, 1e-6);
        EXPECT_NEAR(genome->colour[1], c.g, 1e-6);
        EXPECT_NEAR(genome->colour[2], c.b, 1e-6);
        // The parent's own colour stays the species colour.
        EXPECT_EQ(agent->genome->colour[2], speciesColour(c.species).b());
        partner->releaseReference();
    }
}

TEST_F(ReproductionTest, EachGeneComesFromOneParentMovedByAtMostItsHalfWidth)
{
    // Parents far apart in every gene: the base of each child gene is plain to see.
    Genome* partner = partnerScent();
    ExplicitAIAgent* agent = parent();
    for (int i = 0; i < Genome::geneCount; ++i) {
        agent->genome->gene(i) = -1000.0 - i;
        partner->gene(i) = 1000.0 + i;
    }
    // The gene that sets the child's mass goes back to an affordable value, the same in both
    // parents. Its child value is therefore near 0.1 whichever parent it comes from, and the test
    // for large values below leaves it out.
    agent->genome->genes.childMassRatio = 0.1;
    partner->genes.childMassRatio = 0.1;
    const int childMassRatio = 34;

    setRandomSeed(77);
    std::vector<double> u;
    // Each gene uses two draws, so gene 3 reads u[44] for its offset and u[45] for its parent. A
    // draw added or dropped before the crossover shifts all of these and fails the test.
    for (int i = 0; i < drawsBeforeCrossover + 2 * Genome::geneCount; ++i) u.push_back(random01());
    setRandomSeed(77);
    agent->reproduce(partner);
    const Genome* child = newest()->genome;

    int fromPartner = 0;
    for (int i = 0; i < Genome::geneCount; ++i) {
        SCOPED_TRACE(Genome::geneTable[i].name);
        const double h = Genome::geneTable[i].mutationHalfWidth;
        // First the offset, then the choice of parent.
        const double offsetDraw = u[drawsBeforeCrossover + 2 * i];
        const bool partnersGene = u[drawsBeforeCrossover + 2 * i + 1] >= 0.5;
        const double base = partnersGene ? partner->gene(i) : agent->genome->gene(i);
        // A draw of 0 gives base - h, 0.5 gives the base itself, and base + h is never reached
        // because random01 stays below 1. A gene with a half width of 0 would fail the strict
        // upper bound.
        EXPECT_GE(child->gene(i), base - h);
        EXPECT_LT(child->gene(i), base + h);
        EXPECT_NEAR(child->gene(i), base + h * (2.0 * offsetDraw - 1.0), 1e-12);
        if (partnersGene) ++fromPartner;
        if (i != childMassRatio) {
            // Each parent's value is at least 1000 away from 0 and the two have opposite signs, so
            // their average would be 0. The limit of 900 leaves room for the mutation.
            EXPECT_GT(std::abs(child->gene(i)), 900.0);  // never a blend
        }
    }
    EXPECT_GT(fromPartner, 0);
    EXPECT_LT(fromPartner, Genome::geneCount);
}

TEST_F(ReproductionTest, TheSameSeedGivesTheSameChild)
{
    Genome* partner = partnerScent();
    std::vector<std::vector<double>> genes;
    std::vector<osg::Vec3d> places;
    for (int run = 0; run < 2; ++run) {
        ExplicitAIAgent* agent = parent();
        for (int i = 0; i < Genome::geneCount; ++i) agent->genome->gene(i) = 0.01 * i;
        agent->genome->genes.childMassRatio = 0.1;
        // The seed is set after parent(), whose spawn draws numbers of its own. The parent's genes
        // are overwritten for the same reason: left as drawn, they would differ between the runs.
        setRandomSeed(2024);
        agent->reproduce(partner);
        ExplicitAIAgent* child = newest();
        genes.emplace_back();
        for (int i = 0; i < Genome::geneCount; ++i) genes.back().push_back(child->genome->gene(i));
        places.push_back(child->getPosition());
        delete child;
        delete agent;
    }
    EXPECT_EQ(genes[0], genes[1]);
    EXPECT_EQ(places[0], places[1]);
}

TEST_F(ReproductionTest, TheChildsMassThresholdFollowsItsOwnGenes)
{
    Genome* partner = partnerScent();
    ExplicitAIAgent* agent = parent();
    agent->reproduce(partner);
    ExplicitAIAgent* child = newest();
    const double ratio = child->genome->genes.childMassRatio;
    // The mutated ratio counts here, not the parent's 0.1. The threshold is the child mass this
    // agent would itself give away plus the 0.5 it must keep: 1.15 at a ratio of 0.1, and 1.0 for
    // any negative ratio.
    EXPECT_DOUBLE_EQ(child->reproductionMassThreshold, 0.5 + std::max(0.5, 0.5 + 1.5 * ratio));
}

TEST_F(ReproductionTest, ChildrenAreCountedInTheGenomeStatisticsOnlyOnceTheFileIsOpen)
{
    ScratchDirectory scratch;
    Genome* partner = partnerScent();
    ExplicitAIAgent* agent = parent();
    agent->generation = 2;
    agent->reproduce(partner);
    EXPECT_TRUE(genomeSums.empty());
    EXPECT_TRUE(genomeSquareSums.empty());

    openGenomeStatistics("genomes", 5);
    // The first child left the parent at about 1.15, the very edge of what reproduce accepts,
    // where rounding could decide. Refilling the mass makes the second birth certain.
    agent->mass = 1.8;
    agent->reproduce(partner);
    const Genome* child = newest()->genome;
    // Generation 3 of species 1: created with its first genome, nothing in between.
    ASSERT_EQ(genomeSums[1].size(), 4u);
    ASSERT_EQ(genomeSquareSums[1].size(), 4u);
    EXPECT_EQ(genomeSums[1][1], nullptr);
    EXPECT_EQ(genomeSums[1][2], nullptr);
    ASSERT_NE(genomeSums[1][3], nullptr);
    ASSERT_NE(genomeSquareSums[1][3], nullptr);
    // In an accumulator the species field holds the number of genomes added, not a species. The 1
    // here means one child; the 2 expected for generation 0 below shows the difference.
    EXPECT_EQ(genomeSums[1][3]->species, 1);
    EXPECT_EQ(genomeSquareSums[1][3]->species, 1);
    for (int i = 0; i < Genome::geneCount; ++i) {
        EXPECT_EQ(genomeSums[1][3]->gene(i), child->gene(i));
        EXPECT_EQ(genomeSquareSums[1][3]->gene(i), child->gene(i) * child->gene(i));
    }
    // Generation 0 holds the agents alive at the opening, the first child among them.
    EXPECT_EQ(genomeSums[1][0]->species, 2);
}

TEST_F(ReproductionTest, TheChildsStepsStartWithinOnePeriodOfNow)
{
    Genome* partner = partnerScent();
    ExplicitAIAgent* agent = parent();
    setRandomSeed(5);
    std::vector<double> u;
    // 38 draws come before the crossover, 70 belong to the 35 genes, and the last two set the
    // phases: u[108] for the decision step and u[109] for the physics step.
    for (int i = 0; i < drawsBeforeCrossover + 2 * Genome::geneCount + 2; ++i) u.push_back(random01());
    setRandomSeed(5);
    agent->reproduce(partner);
    ExplicitAIAgent* child = newest();
    ASSERT_NE(child->aiDispatchHandle, nullptr);
    ASSERT_NE(child->physicsDispatchHandle, nullptr);

    // At random phases: the decision step first, then the physics step. The first call
    // of each step only records its time.
    const double decisionAt = 50.0 + u[u.size() - 2] * 0.1;
    const double physicsAt = 50.0 + u[u.size() - 1] * 0.04;
    EXPECT_EQ(child->lastAITime, -1.0);
    EXPECT_EQ(child->lastPhysicsTime, -1.0);
    clock.runUntil(physicsAt);
    EXPECT_EQ(child->lastPhysicsTime, physicsAt);
    EXPECT_EQ(child->lastAITime, decisionAt <= physicsAt ? decisionAt : -1.0);
    // If the decision came before the physics step, its time has already passed and nothing new
    // runs. The value still holds, because the next decision is due a whole period of 0.1 later.
    clock.runUntil(decisionAt);
    EXPECT_EQ(child->lastAITime, decisionAt);
}

TEST_F(ReproductionTest, InInteractiveModeTheChildJoinsTheSceneThroughTheViewerQueue)
{
    Genome* partner = partnerScent();
    ExplicitAIAgent* agent = parent();
    batchMode = false;
    osg::ref_ptr<EventQueueViewer> queue = new EventQueueViewer();
    // The globals are set after parent() has run, so the child is the one agent that joins the
    // group. Adding it is only queued: the group stays empty until updateTraversal runs the queue.
    viewer = queue.get();
    osg::ref_ptr<osg::Group> group = new osg::Group();
    worldGroup = group.get();

    agent->reproduce(partner);
    ExplicitAIAgent* child = newest();
    ASSERT_NE(child->transform, nullptr);
    EXPECT_EQ(group->getNumChildren(), 0u);
    queue->updateTraversal();
    ASSERT_EQ(group->getNumChildren(), 1u);
    EXPECT_EQ(group->getChild(0), child->transform);

    // Both agents go while the queue and the group still exist, since taking their transforms out
    // of the scene passes through the queue too. The globals are cleared last, before the local
    // references let go of the objects they point to.
    delete child;
    delete agent;
    queue->updateTraversal();  // releases the removed transforms
    viewer = nullptr;
    worldGroup = nullptr;
}
