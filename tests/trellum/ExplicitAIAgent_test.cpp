/*
 * Checks how an agent decides, eats, fights, mates by scent and shares its genome with the spore
 * cloud. The decision tests put a probe with fixed genes into a prepared world, place neighbours
 * or scent around it, call decide and compare the recorded choice with a table. Tests of chance
 * seed the generator, read the coming draws, seed it again and let the agent consume the same
 * numbers. The spore cloud, the terrain, the population counts and the random stream are shared
 * state, so the order of spawning, seeding and clearing matters in loops that reuse the cell at
 * the origin.
 */
#include "ExplicitAIAgent.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/ShapeDrawable>

#include "TrellumTestWorld.h"
#include "agents/PopulationFiles.h"
#include "shell/Random.h"
#include "world/Obstacle.h"

namespace {

typedef ExplicitAIAgent::Genome Genome;

// Records the behaviour that think picks instead of running it.
class ProbeAgent : public ExplicitAIAgent
{
public:
    using ExplicitAIAgent::ExplicitAIAgent;
    // The trailing space separates entries, so a decision that ran two behaviours would read "hunt
    // graze " and fail the comparison. None of the overrides calls the base class, so a choice has
    // no effect on the agent and decide can be repeated on the same probe.
    void hunt(double, double) override { chosen += "hunt "; }
    void graze(double, double) override { chosen += "graze "; }
    void seekQuiet(double, double) override { chosen += "seekQuiet "; }
    void reproduce(Genome* p) override
    {
        chosen += "reproduce ";
        // Just the pointer is stored, without taking a reference, so the reference counts stay
        // those the agent itself produces.
        partner = p;
    }

    std::string chosen;
    Genome* partner = nullptr;
};

class ExplicitAIAgentTest : public TrellumTestWorld
{
protected:
    void SetUp() override
    {
        // The base fixture has to be set up before the grassy world is built on it.
        TrellumTestWorld::SetUp();
        buildGrassyWorld();
    }

    // Species 1 at the origin heading +y, with genes and thresholds chosen for the
    // decision tables: satiated from 2500 energy, last resort below 250, heavy from mass
    // 1.2, quiet while nothing is perceived.
    ProbeAgent* probe()
    {
        ProbeAgent* agent = spawn<ProbeAgent>(1, osg::Vec3d(0, 0, 0));
        Genome::Genes& g = agent->genome->genes;
        // Both energy ratios refer to the same full scale of 5000: 0.5 x 5000 = 2500 for satiated
        // and 0.05 x 5000 = 250 for the last resort.
        g.hungryRatioThreshold = 0.5;
        g.hungryLastResortRatioThreshold = 0.05;
        g.hungryPredatorWeight = 0.5;
        g.hungryPreyWeight = 0.8;
        g.hungryGrassWeight = -0.4;
        g.hungryWeightedThreshold = 0.05;
        // The predator weight is the sole nonzero one, so mates, prey and obstacles near the probe
        // can't disturb its quiet, and a test controls quietness through predators alone.
        g.quietWeightForMate = 0.0;
        g.quietWeightForPredator = 10.0;
        g.quietWeightForPrey = 0.0;
        g.quietWeightForObstacle = 0.0;
        g.quietWeightForUnknown = 0.0;
        g.quietThreshold = 4.0;
        // The constructor derives this threshold from a randomly drawn gene. Setting it directly
        // keeps the 1.2 independent of the seed; changing childMassRatio here would not do that.
        agent->reproductionMassThreshold = 1.2;
        agent->mass = 1.5;
        agent->energy = 3000.0;
        return agent;
    }

    // Amount of the genome's scent in the cell holding p, 0 when there is none.
    static double scentAt(const osg::Vec3d& p, const SporeCloud::Genome* genome)
    {
        // Entries are matched by genome address, not by species, so two agents of one species have
        // separate amounts. An empty cell gives a null list and falls through to 0.
        for (SporeCloud::Entry* e = sporeCloud->sample(p.x(), p.y(), p.z()); e; e = e->next)
            if (e->genome == genome) return e->amount;
        return 0.0;
    }

    static void deposit(const osg::Vec3d& p, SporeCloud::Genome* genome, double amount)
    {
        sporeCloud->deposit(p.x(), p.y(), p.z(), genome, amount);
    }
};

}  // namespace

//---- construction and class-wide relations ------------------------------------------

TEST_F(ExplicitAIAgentTest, ConstructionDrawsTheHeadingThenTheGenomeAndSetsTheMassThreshold)
{
    setRandomSeed(31);
    std::vector<double> draws;
    // Indices 0 and 1 are the heading, 2 to 36 the genome's 35 draws, and 37 is the first number
    // left for whoever draws next.
    for (int i = 0; i < 38; ++i) draws.push_back(random01());
    setRandomSeed(31);
    const int before = speciesPopulation[2];
    ExplicitAIAgent* agent = new ExplicitAIAgent(2, {1, 5}, {3, 4});

    EXPECT_EQ(speciesPopulation[2], before + 1);
    EXPECT_EQ(agent->species, 2);
    EXPECT_EQ(agent->predatorSpecies, (std::vector<int>{1, 5}));
    EXPECT_EQ(agent->preySpecies, (std::vector<int>{3, 4}));
    EXPECT_EQ(agent->genome->species, 2);
    EXPECT_EQ(agent->genome->referenceCount, 1);
    // Two heading draws, then the genome's 35.
    EXPECT_NEAR(agent->genome->genes.hungryRatioThreshold, 0.3 * draws[2] + 0.4, 1e-15);
    EXPECT_NEAR(agent->genome->genes.childMassRatio, 0.2 * draws[36], 1e-15);
    // Getting exactly draws[37] proves that construction took 37 numbers, no more and no fewer. An
    // added or dropped draw would shift the results of each seeded run.
    EXPECT_EQ(random01(), draws[37]);
    // With childMassRatio in [0, 0.2) the second argument runs from 0.5 to 0.8, which gives the
    // bounds 1.0 and 1.3 below. A ratio of 0.1, for instance, gives 0.5 + 0.65 = 1.15.
    const double c = std::max(0.5, 0.5 + 1.5 * agent->genome->genes.childMassRatio);
    EXPECT_DOUBLE_EQ(agent->reproductionMassThreshold, 0.5 + c);
    EXPECT_GE(agent->reproductionMassThreshold, 1.0);
    EXPECT_LT(agent->reproductionMassThreshold, 1.3);
}

TEST_F(ExplicitAIAgentTest, TheGenomeOutlivesItsAgentWhileItsScentRemains)
{
    ExplicitAIAgent* agent = spawn(1, osg::Vec3d(0, 0, 0));
    // The pointer is saved before the agent goes; reading it after the delete is valid because the
    // spore entry still holds a reference.
    Genome* genome = agent->genome;
    deposit(agent->getPosition(), genome, 1.0);
    EXPECT_EQ(genome->referenceCount, 2);
    delete agent;
    // Only the spore entry holds it now, and it still reads as the species' genome.
    EXPECT_EQ(genome->referenceCount, 1);
    EXPECT_EQ(genome->species, 1);
    EXPECT_EQ(scentAt(osg::Vec3d(0, 0, 0), genome), 1.0);
}

TEST_F(ExplicitAIAgentTest, PreyAndPredatorsAreGivenBySpeciesLists)
{
    ExplicitAIAgent* hunter = spawn(1, osg::Vec3d(0, 0, 0));  // hunts 2 and 3, hunted by 5 and 4
    // Species 1 shows that an agent's own kind is neither prey nor predator here, and species 6
    // stands for one that is on neither list.
    const struct
    {
        int species;
        bool prey, predator;
    } cases[] = {{1, false, false}, {2, true, false}, {3, true, false},
                 {4, false, true},  {5, false, true}, {6, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.species);
        ExplicitAIAgent* other = spawn(c.species, osg::Vec3d(50, 0, 0));
        EXPECT_EQ(hunter->isPrey(other), c.prey);
        EXPECT_EQ(hunter->isPredator(other), c.predator);
        delete other;
    }
    // Overlapping lists make one agent both.
    ExplicitAIAgent* both = new ExplicitAIAgent(1, {2}, {2});
    ExplicitAIAgent* other = spawn(2, osg::Vec3d(50, 0, 0));
    EXPECT_TRUE(both->isPrey(other));
    EXPECT_TRUE(both->isPredator(other));
}

TEST_F(ExplicitAIAgentTest, FightStrengthIsTheGenesShareOfTheEnergy)
{
    // Mutation carries the share out of [0, 1]. A fight costs both sides their
    // opponent's strength: a negative strength would feed the opponent, and one above
    // the own energy would leave a losing hunter in debt.
    const struct
    {
        // The share is limited at both ends: 1.3 x 1000 = 1300 is cut to the 1000 available, while
        // -0.05 x 1000 = -50 and 0.4 x -20 = -8 both become 0.
        double ratio, energy, strength;
    } cases[] = {
        {0.4, 1000.0, 400.0},  {0.4, 0.0, 0.0},   {-0.05, 1000.0, 0.0},
        {1.3, 1000.0, 1000.0}, {0.4, -20.0, 0.0}, {1.0, 700.0, 700.0},
    };
    ExplicitAIAgent* agent = spawn(1, osg::Vec3d(0, 0, 0));
    for (const auto& c : cases) {
        agent->genome->genes.energyForFightRatio = c.ratio;
        agent->energy = c.energy;
        EXPECT_DOUBLE_EQ(agent->fightStrength(), c.strength) << c.ratio << " of " << c.energy;
    }
}

TEST_F(ExplicitAIAgentTest, TheBodyIsABoxOfTheGenomesColourOfItsOwn)
{
    ExplicitAIAgent* agent = spawn(4, osg::Vec3d(0, 0, 0));
    // The colour is changed after the spawn, so the node must read the genome when createNode
    // runs. Red alone is altered; the other components are expected as spawned.
    agent->genome->colour[0] = 0.25f;
    osg::ref_ptr<osg::Node> first = agent->createNode();
    osg::ref_ptr<osg::Node> second = agent->createNode();
    EXPECT_NE(first.get(), second.get());
    osg::Geode* geode = first->asGeode();
    ASSERT_NE(geode, nullptr);
    ASSERT_EQ(geode->getNumDrawables(), 1u);
    osg::ShapeDrawable* drawable = dynamic_cast<osg::ShapeDrawable*>(geode->getDrawable(0));
    ASSERT_NE(drawable, nullptr);
    EXPECT_EQ(drawable->getColor(), osg::Vec4(0.25f, 0.0f, 1.0f, 1.0f));
    // Nodes are separate per call, since the colour sits on the drawable, but the box shape itself
    // is one object shared by the agents.
    EXPECT_EQ(drawable->getShape(), sharedAgentBox.get());
}

//---- eating -------------------------------------------------------------------------

TEST_F(ExplicitAIAgentTest, FoodGrowsTheBodyUpToTheCeilingBeforeItIsStored)
{
    // k = 0.001 x 0.5 = 0.0005 mass per unit of energy. No footprints here.
    ExplicitAIAgent::footprintEnergyThreshold = 1e9;
    const struct
    {
        const char* what;
        // In the first row 1000 x 0.0005 = 0.5 mass, and the energy stays at 500. In the second,
        // growing from 1.0 to the ceiling of 2.0 uses 2000 of the 4000, and the other 2000 bring
        // the energy to 2500. A factor of zero or below means no growth and the whole amount is
        // stored.
        double ratio, convertion, mass, amount, mass2, energy2;
    } cases[] = {
        {"all into mass", 0.001, 0.5, 1.0, 1000.0, 1.5, 500.0},
        {"mass up to the ceiling, the rest stored", 0.001, 0.5, 1.0, 4000.0, 2.0, 2500.0},
        {"at the ceiling everything is stored", 0.001, 0.5, 2.0, 300.0, 2.0, 800.0},
        {"no footprint ratio, no growth", 0.0, 0.5, 1.0, 300.0, 1.0, 800.0},
        {"a mutated negative convertion grows nothing", 0.001, -0.2, 1.0, 300.0, 1.0, 800.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentCore::setClassEnergyFootprintRatio(c.ratio);
        ExplicitAIAgent* agent = spawn(1, osg::Vec3d(0, 0, 0));
        agent->genome->genes.energyConvertionRatio = c.convertion;
        agent->mass = c.mass;
        agent->energy = 500.0;
        agent->gainEnergy(c.amount);
        EXPECT_NEAR(agent->mass, c.mass2, 1e-12);
        EXPECT_NEAR(agent->energy, c.energy2, 1e-9);
        // The maximum follows the stored energy, not the amount eaten: when everything goes into
        // mass it stays at 500.
        EXPECT_NEAR(agent->maxEnergyReached, c.energy2, 1e-9);
        delete agent;
    }
}

TEST_F(ExplicitAIAgentTest, AWellFedAgentLeavesAFootprintWithProbabilityGainOverCost)
{
    // At the mass ceiling the whole gain is energy; cost 20, threshold 1000.
    for (int seed = 1; seed <= 12; ++seed) {
        const struct
        {
            // A gain of 25 exceeds the cost of 20, so above the threshold the footprint is
            // certain; a gain of 5 has a chance of 5 / 20 = 0.25. The last two rows show that the
            // threshold is compared with the energy after the gain: 925 stays below, 1015 passes.
            double energy, gain;
        } cases[] = {{1500.0, 25.0}, {1500.0, 5.0}, {900.0, 25.0}, {990.0, 25.0}};
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "seed " << seed << ", energy " << c.energy << ", gain " << c.gain);
            ExplicitAIAgent* agent = spawn(1, osg::Vec3d(0, 0, 0));
            agent->mass = ExplicitAIAgent::maximumMass;
            agent->energy = c.energy;
            // Seeded after the spawn, because construction draws random numbers too and would use
            // up the ones predicted here.
            setRandomSeed(seed);
            const double u = random01();
            const double next = random01();
            setRandomSeed(seed);
            agent->gainEnergy(c.gain);

            const double after = c.energy + c.gain;
            const bool drawn = after > 1000.0;
            const bool footprint = drawn && c.gain > u * 20.0;
            EXPECT_EQ(random01(), drawn ? next : u);  // one draw, only above the threshold
            EXPECT_DOUBLE_EQ(agent->energy, footprint ? after - 20.0 : after);
            // The maximum is taken before the footprint is paid for, so it can lie 20 above the
            // energy that remains.
            EXPECT_DOUBLE_EQ(agent->maxEnergyReached, after);
            EXPECT_EQ(scentAt(agent->getPosition(), agent->genome), footprint ? 1.0 : 0.0);
            delete agent;
            // The footprint outlives the agent and keeps its genome referenced. Emptying the cell
            // gives the next case a clean start at the same place.
            SporeCloud::releaseCellEntries(sporeCloud->locate(0, 0, 0));
        }
    }
}

//---- the choice of behaviour --------------------------------------------------------

TEST_F(ExplicitAIAgentTest, FeedingGrazesOrHuntsByTheWeightedShares)
{
    // Sum = predators x 0.5 / n + prey x 0.8 / n - 0.4 x grass ratio; above 0.05 hunts.
    enum Neighbour { Prey, Predator, Mate, Stone, PreyBehind };
    const struct
    {
        const char* what;
        double mass, energy;
        double grassRatio;
        // Each expected sum follows from the list: prey and mate give 0.8 / 2 - 0.4 = 0, which
        // grazes. With prey and stone the count stays 1 and the sum is 0.4; if the stone were
        // counted, it would drop to 0 and the agent would graze.
        std::vector<Neighbour> around;
        const char* expected;
    } cases[] = {
        {"nothing around, full grass: -0.4", 1.5, 1000.0, 1.0, {}, "graze "},
        {"nothing around, bare ground: 0, not above 0.05", 1.5, 1000.0, 0.0, {}, "graze "},
        {"a prey on full grass: 0.4", 1.5, 1000.0, 1.0, {Prey}, "hunt "},
        {"a predator on full grass: 0.1", 1.5, 1000.0, 1.0, {Predator}, "hunt "},
        {"a prey and a conspecific share the count: 0.0", 1.5, 1000.0, 1.0, {Prey, Mate}, "graze "},
        {"an obstacle is not counted: 0.4", 1.5, 1000.0, 1.0, {Prey, Stone}, "hunt "},
        {"a prey behind is not perceived: -0.4", 1.5, 1000.0, 1.0, {PreyBehind}, "graze "},
        {"below the last resort a hungry agent grazes", 1.5, 200.0, 0.0, {Prey}, "graze "},
        {"a light agent is hungry whatever its energy", 1.0, 4000.0, 0.0, {Prey}, "hunt "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeAgent* agent = probe();
        // Mass 1.0 lies below the reproduction threshold of 1.2, which sends the agent to feeding
        // even at 4000 energy, well above the satiated mark.
        agent->mass = c.mass;
        agent->energy = c.energy;
        // A density of 50 corresponds to a grass ratio of 1, the value the -0.4 weight is
        // multiplied by.
        terrain->setDensity(50.0 * c.grassRatio);
        std::vector<Localized*> placed;
        for (Neighbour n : c.around) {
            switch (n) {
                case Prey:
                    placed.push_back(spawn(2, osg::Vec3d(1, 8, 0)));
                    break;
                case Predator:
                    placed.push_back(spawn(5, osg::Vec3d(-1, 8, 0)));
                    break;
                case Mate:
                    placed.push_back(spawn(1, osg::Vec3d(2, 6, 0)));
                    break;
                case Stone:
                    placed.push_back(new Obstacle(osg::Vec3d(-2, 6, 0)));
                    break;
                case PreyBehind:
                    placed.push_back(spawn(2, osg::Vec3d(0, -8, 0)));
                    break;
            }
        }
        decide(agent);
        EXPECT_EQ(agent->chosen, c.expected);
        // Neighbours left in place would be perceived and counted in the next row, so they go
        // before the loop continues.
        for (Localized* o : placed) delete o;
        delete agent;
    }
}

TEST_F(ExplicitAIAgentTest, ASumEqualToTheThresholdGrazes)
{
    ProbeAgent* agent = probe();
    agent->genome->genes.hungryWeightedThreshold = -0.4;  // the grass term on full grass
    // Between the last resort at 250 and satiation at 2500, so the decision really reaches the
    // weighted sum. With nothing around it, sum and threshold are both -0.4, and hunting needs a
    // strictly greater sum.
    agent->energy = 1000.0;
    decide(agent);
    EXPECT_EQ(agent->chosen, "graze ");
}

TEST_F(ExplicitAIAgentTest, WithoutGrassAHungryAgentAlwaysHunts)
{
    // Replaces the grassy terrain by the class's default one. On grass an agent this low on energy
    // would graze, so the hunt below shows that the check for grass takes precedence over the last
    // resort.
    TerrainAgent::terrain = &TerrainAgent::defaultTerrain;
    ProbeAgent* agent = probe();
    agent->energy = 10.0;  // far below the last resort
    decide(agent);
    EXPECT_EQ(agent->chosen, "hunt ");
}

TEST_F(ExplicitAIAgentTest, ASatiatedHeavyAgentMatesOnlyInAQuietPlace)
{
    const struct
    {
        const char* what;
        // Both limits are inclusive: 1.2 and 2500 pass, while 1.19 or 2499 alone is enough to send
        // the agent feeding. It then grazes, since full grass with no neighbours sums to -0.4.
        double mass, energy;
        bool predatorNear;
        const char* expected;
    } cases[] = {
        {"heavy and satiated, quiet, a partner's scent", 1.5, 3000.0, false, "reproduce "},
        {"exactly at both thresholds", 1.2, 2500.0, false, "reproduce "},
        {"heavy and satiated, a predator near: not quiet", 1.5, 3000.0, true, "seekQuiet "},
        {"heavy but hungry", 1.5, 2499.0, false, "graze "},
        {"satiated but light", 1.19, 3000.0, false, "graze "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeAgent* agent = probe();
        agent->mass = c.mass;
        agent->energy = c.energy;
        ExplicitAIAgent* mate = spawn(1, osg::Vec3d(40, 40, 0));  // out of sight
        // Without a partner's scent a quiet agent would end in seekQuiet as well. Supplying it in
        // each row makes the predator the sole reason for that result.
        deposit(agent->getPosition(), mate->genome, 1.0);
        ExplicitAIAgent* predator = c.predatorNear ? spawn(5, osg::Vec3d(0, 10, 0)) : nullptr;
        decide(agent);
        EXPECT_EQ(agent->chosen, c.expected);
        if (std::string(c.expected) == "reproduce ") {
            EXPECT_EQ(agent->partner, mate->genome);
        }
        delete predator;
        delete mate;
        delete agent;
        // The mate's entry survives the mate, and would still offer a partner in the next row.
        SporeCloud::releaseCellEntries(sporeCloud->locate(0, 0, 0));
    }
}

//---- mating by scent ----------------------------------------------------------------

TEST_F(ExplicitAIAgentTest, ACellWithoutScentOfTheSpeciesGetsTheAgentsOwnForAFee)
{
    const struct
    {
        const char* what;
        bool ownScent, otherSpeciesScent;
        bool deposits;
    } cases[] = {
        {"no scent at all", false, false, true},
        {"only another species' scent", false, true, true},
        {"only its own scent", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeAgent* agent = probe();
        ExplicitAIAgent* stranger = spawn(3, osg::Vec3d(40, 40, 0));
        // An amount of 0.5 differs from the 1.0 the agent leaves itself, so the check below can
        // tell an untouched entry from a new deposit.
        if (c.ownScent) deposit(agent->getPosition(), agent->genome, 0.5);
        if (c.otherSpeciesScent) deposit(agent->getPosition(), stranger->genome, 2.0);
        decide(agent);
        EXPECT_EQ(agent->chosen, "seekQuiet ");
        EXPECT_EQ(agent->partner, nullptr);
        // The fee and the deposit happen outside the replaced behaviours, so they show even on a
        // probe. An agent that finds its own scent already there pays nothing.
        EXPECT_DOUBLE_EQ(agent->energy, c.deposits ? 3000.0 - 20.0 : 3000.0);
        EXPECT_DOUBLE_EQ(scentAt(agent->getPosition(), agent->genome),
                         c.deposits ? 1.0 : (c.ownScent ? 0.5 : 0.0));
        delete stranger;
        delete agent;
        SporeCloud::releaseCellEntries(sporeCloud->locate(0, 0, 0));
    }
}

TEST_F(ExplicitAIAgentTest, OnlyGenomesOfTheOwnSpeciesOtherThanItsOwnArePartners)
{
    ProbeAgent* agent = probe();
    ExplicitAIAgent* stranger = spawn(2, osg::Vec3d(40, 40, 0));
    ExplicitAIAgent* mate = spawn(1, osg::Vec3d(-40, 40, 0));
    // The two wrong candidates outweigh the mate 100 to 0.01. If either took part in the draw, the
    // mate would hardly be picked even once, let alone for ten seeds.
    deposit(agent->getPosition(), agent->genome, 50.0);
    deposit(agent->getPosition(), stranger->genome, 50.0);
    deposit(agent->getPosition(), mate->genome, 0.01);
    for (int seed = 1; seed <= 10; ++seed) {
        setRandomSeed(seed);
        // The record accumulates over calls; without clearing, the second round would read
        // "reproduce reproduce ".
        agent->chosen.clear();
        agent->partner = nullptr;
        decide(agent);
        EXPECT_EQ(agent->chosen, "reproduce ");
        EXPECT_EQ(agent->partner, mate->genome);
    }
}

TEST_F(ExplicitAIAgentTest, ThePartnerIsDrawnByRouletteOverTheScentInAscendingAmounts)
{
    // Amounts 3, 1 and 2 in the cell's order of entries (its genomes' serial numbers): r =
    // U x 6 picks the amount-1 genome below 1, the amount-2 genome below 3, the amount-3
    // genome above.
    ProbeAgent* agent = probe();
    std::vector<Genome*> mates;
    for (int k = 0; k < 3; ++k) mates.push_back(spawn(1, osg::Vec3d(-40 + 20 * k, 40, 0))->genome);
    // Sorted as the cell lists them, not by where the allocator put them (after other tests
    // a later genome can take a lower address).
    std::sort(mates.begin(), mates.end(),
              [](const Genome* a, const Genome* b) { return a->serialNumber < b->serialNumber; });
    Genome* heavy = mates[0];
    Genome* light = mates[1];
    Genome* middle = mates[2];
    deposit(agent->getPosition(), heavy, 3.0);
    deposit(agent->getPosition(), light, 1.0);
    deposit(agent->getPosition(), middle, 2.0);
    // The roles depend on the cell listing the lowest serial number first. If that order changed,
    // the test stops here instead of reporting misleading partners.
    ASSERT_EQ(sporeCloud->sample(0, 0, 0)->genome, heavy);
    std::vector<Genome*> seen;
    for (int seed = 1; seed <= 40; ++seed) {
        setRandomSeed(seed);
        // Relies on the roulette being the first draw decide makes after seeding; an earlier draw
        // would make the predicted r wrong.
        const double r = random01() * 6.0;
        setRandomSeed(seed);
        agent->partner = nullptr;
        decide(agent);
        // Running totals in ascending order are 1, 3 and 6. The cell's own order 3, 1, 2 would
        // give 3, 4 and 6, so r = 2 tells them apart: middle here, heavy there.
        Genome* expected = r < 1.0 ? light : r < 3.0 ? middle : heavy;
        EXPECT_EQ(agent->partner, expected) << "r = " << r;
        if (std::find(seen.begin(), seen.end(), expected) == seen.end()) seen.push_back(expected);
    }
    EXPECT_EQ(seen.size(), 3u);  // the seeds reached every partner
}

TEST_F(ExplicitAIAgentTest, TheScentOfADeadConspecificIsAsGoodAPartner)
{
    ProbeAgent* agent = probe();
    ExplicitAIAgent* mate = spawn(1, osg::Vec3d(40, 40, 0));
    Genome* scent = mate->genome;
    // Must come before the delete: this deposit is what keeps the genome alive once the mate is
    // gone.
    deposit(agent->getPosition(), scent, 1.0);
    delete mate;
    decide(agent);
    EXPECT_EQ(agent->chosen, "reproduce ");
    EXPECT_EQ(agent->partner, scent);
    EXPECT_EQ(scent->referenceCount, 1);  // the partner is read, not held
}

TEST_F(ExplicitAIAgentTest, AmongEqualAmountsTheRouletteKeepsTheCellsOrder)
{
    ProbeAgent* agent = probe();
    ExplicitAIAgent* one = spawn(1, osg::Vec3d(40, 40, 0));
    ExplicitAIAgent* other = spawn(1, osg::Vec3d(-40, 40, 0));
    deposit(agent->getPosition(), one->genome, 2.0);
    deposit(agent->getPosition(), other->genome, 2.0);
    // The order is read from the cell instead of assumed from the deposits, so the test checks
    // just that sorting by amount leaves ties in their listed order.
    SporeCloud::Entry* entries = sporeCloud->sample(0, 0, 0);
    ASSERT_NE(entries, nullptr);
    ASSERT_NE(entries->next, nullptr);
    SporeCloud::Genome* first = entries->genome;
    SporeCloud::Genome* second = entries->next->genome;
    for (int seed = 1; seed <= 20; ++seed) {
        setRandomSeed(seed);
        // Two equal amounts of 2 total 4: r below 2 falls to the first entry, the rest to the
        // second. A sort that swapped ties would reverse the partners.
        const double r = random01() * 4.0;
        setRandomSeed(seed);
        decide(agent);
        EXPECT_EQ(agent->partner, r < 2.0 ? first : second) << "r = " << r;
    }
}
