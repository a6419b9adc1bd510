/*
 * Checks how a genome is made: the order and naming of its genes, the range each is drawn from,
 * and the values derived from the species. The table below is an independent copy of the
 * definitions, matched by index with Genome::geneTable and gene(i). Tests on random values note
 * the draws of a seed, seed again and build the genome from the same sequence, so the exact number
 * and order of draws matter. Genomes are counted references, given up with releaseReference() and
 * not deleted.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExplicitAIAgent.h"
#include "TrellumTestWorld.h"
#include "shell/Random.h"

namespace {

typedef ExplicitAIAgent::Genome Genome;

// The genes as the experiment defines them: name, initial value at U = 0 and as U tends
// to 1, and the mutation half-width.
struct GeneRow
{
    const char* name;
    // The limits follow the draw and not their size, so atZero may be the larger one:
    // hungryGrassWeight runs from 0.0 down to -0.5.
    double atZero;
    double atOne;
    double halfWidth;
};

// A row's position is part of the data: row i is compared with gene(i) and with draw i. A gene
// added to the genome needs its row at the same index here.
const GeneRow geneRows[] = {
    {"hungryRatioThreshold", 0.4, 0.7, 0.1},
    {"hungryLastResortRatioThreshold", 0.03, 0.08, 0.01},
    {"hungryGrassWeight", 0.0, -0.5, 0.1},
    {"hungryPreyWeight", 0.5, 1.0, 0.1},
    {"hungryPredatorWeight", 0.25, 0.75, 0.1},
    {"hungryWeightedThreshold", -0.1, 0.1, 0.1},
    {"grazeRate", 0.1, 0.2, 0.05},
    {"grazeNextAmountThreshold", 0.05, 0.15, 0.1},
    {"grazeForceCoef", 0.7, 1.0, 0.1},
    {"huntMateForwardCoef", -1.0, 1.0, 0.1},
    {"huntMateEvasionCoef", 0.0, 0.4, 0.1},
    {"huntWanderCoef", 0.5, 1.0, 0.1},
    {"huntWanderRate", 0.1, 0.6, 0.05},
    {"huntAvoidCoef", 3.0, 5.0, 0.5},
    {"huntPreyCoef", 1.0, 2.0, 0.1},
    {"huntPredatorCoef", 1.0, 2.0, 0.1},
    {"huntMateCoef", 0.5, 1.0, 0.1},
    {"seekQuietPreyCutoff", 0.1, 0.3, 0.1},
    {"seekQuietOtherEvasionCoef", 1.0, 2.0, 0.1},
    {"seekQuietWanderCoef", 0.5, 1.0, 0.1},
    {"seekQuietWanderRate", 0.1, 0.6, 0.05},
    {"seekQuietAvoidCoef", 3.0, 5.0, 0.5},
    {"seekQuietPreyCoef", 0.1, 0.6, 0.1},
    {"seekQuietPredatorCoef", 1.0, 2.0, 0.1},
    {"seekQuietOtherCoef", 0.2, 0.7, 0.1},
    {"quietWeightForObstacle", 0.0, -0.5, 0.1},
    {"quietWeightForUnknown", 0.3, 1.3, 0.1},
    {"quietWeightForPrey", 0.0, -1.0, 0.1},
    {"quietWeightForPredator", 1.0, 2.0, 0.1},
    {"quietWeightForMate", -0.5, 0.5, 0.1},
    {"quietThreshold", 3.0, 5.0, 0.5},
    {"energyForFightRatio", 0.25, 0.75, 0.1},
    {"energyConvertionRatio", 0.25, 0.75, 0.15},
    {"childEnergyRatio", 0.25, 0.75, 0.1},
    {"childMassRatio", 0.0, 0.2, 0.1},
};
// Stops the build when a gene is added or removed on one side only; the loops below run to
// geneCount and would otherwise read past the table. It compares the number alone, while the order
// is checked by name in the first test.
static_assert(sizeof(geneRows) / sizeof(geneRows[0]) == Genome::geneCount);

// The genome's genes as a vector, in table order.
std::vector<double> genesOf(const Genome& genome)
{
    // A copy, so two genomes can be compared as a whole with exact equality.
    std::vector<double> genes;
    for (int i = 0; i < Genome::geneCount; ++i) genes.push_back(genome.gene(i));
    return genes;
}

class GenomeTest : public TrellumTestWorld
{
};

}  // namespace

TEST_F(GenomeTest, GeneTableNamesTheGenesInOrderWithTheirMutationWidths)
{
    for (int i = 0; i < Genome::geneCount; ++i) {
        SCOPED_TRACE(geneRows[i].name);
        // Converting one side to std::string compares the characters; two plain char pointers
        // would be compared by address.
        EXPECT_EQ(std::string(Genome::geneTable[i].name), geneRows[i].name);
        EXPECT_EQ(Genome::geneTable[i].mutationHalfWidth, geneRows[i].halfWidth);
    }
    // The named fields and the indexed access are the same storage.
    Genome* genome = new Genome(1);
    // First, middle and last of the 35 genes. Comparing addresses and not values shows that
    // writing through a name is seen through the index, and a field out of place before the last
    // would shift it.
    EXPECT_EQ(&genome->gene(0), &genome->genes.hungryRatioThreshold);
    EXPECT_EQ(&genome->gene(17), &genome->genes.seekQuietPreyCutoff);
    EXPECT_EQ(&genome->gene(34), &genome->genes.childMassRatio);
    genome->releaseReference();
}

TEST_F(GenomeTest, EachGeneTakesOneDrawInTableOrderMappedOntoItsRange)
{
    setRandomSeed(99);
    std::vector<double> draws;
    // One draw more than there are genes, to see where the sequence stands after construction.
    for (int i = 0; i < Genome::geneCount + 1; ++i) draws.push_back(random01());

    setRandomSeed(99);
    Genome* genome = new Genome(3);
    // Exactly 35 draws: the next one is the 36th of the sequence.
    EXPECT_EQ(random01(), draws[Genome::geneCount]);
    for (int i = 0; i < Genome::geneCount; ++i) {
        SCOPED_TRACE(geneRows[i].name);
        // A straight line between the two ends, which also serves falling ranges: a draw of 0.5
        // gives 0.55 for hungryRatioThreshold (0.4 to 0.7) and -0.25 for hungryGrassWeight (0.0 to
        // -0.5).
        const double expected = geneRows[i].atZero + (geneRows[i].atOne - geneRows[i].atZero) * draws[i];
        EXPECT_NEAR(genome->gene(i), expected, 1e-15);
    }
    genome->releaseReference();
}

TEST_F(GenomeTest, GenesStayWithinTheirInitialRanges)
{
    for (int n = 0; n < 2000; ++n) {
        Genome* genome = new Genome(1 + n % 5);
        for (int i = 0; i < Genome::geneCount; ++i) {
            // Sorts the two ends, because a falling range has its lower limit in atOne.
            const double low = std::min(geneRows[i].atZero, geneRows[i].atOne);
            const double high = std::max(geneRows[i].atZero, geneRows[i].atOne);
            const double value = genome->gene(i);
            ASSERT_GE(value, low) << geneRows[i].name;
            ASSERT_LE(value, high) << geneRows[i].name;
            // The end reached as U tends to 1 is open.
            ASSERT_NE(value, geneRows[i].atOne) << geneRows[i].name;
        }
        genome->releaseReference();
    }
}

TEST_F(GenomeTest, TheSameSeedMakesTheSameGenomeAndAnotherStateADifferentOne)
{
    setRandomSeed(5);
    Genome* first = new Genome(2);
    // Made without reseeding, so it takes the 35 draws that follow those of the first genome and
    // differs from it in every gene.
    Genome* second = new Genome(2);
    setRandomSeed(5);
    Genome* replay = new Genome(2);

    EXPECT_EQ(genesOf(*replay), genesOf(*first));
    for (int i = 0; i < Genome::geneCount; ++i)
        EXPECT_NE(first->gene(i), second->gene(i)) << geneRows[i].name;
    // Species, colour and decay rate depend on the species alone.
    EXPECT_EQ(first->species, second->species);
    EXPECT_EQ(first->decayRate, second->decayRate);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(first->colour[k], second->colour[k]);
    for (Genome* g : {first, second, replay}) g->releaseReference();
}

TEST_F(GenomeTest, ColourIsTheSpeciesColourAndTheCountStartsAtOne)
{
    const struct
    {
        int species;
        float r, g, b;
    } cases[] = {{1, 0, 0, 1}, {2, 1, 0, 0}, {3, 0, 1, 0}, {4, 1, 0, 1}, {5, 0, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.species);
        Genome* genome = new Genome(c.species);
        EXPECT_EQ(genome->species, c.species);
        EXPECT_EQ(genome->colour[0], c.r);
        EXPECT_EQ(genome->colour[1], c.g);
        EXPECT_EQ(genome->colour[2], c.b);
        // The creator holds the first reference, so one release per genome is enough.
        EXPECT_EQ(genome->referenceCount, 1);
        genome->releaseReference();
    }
}

TEST_F(GenomeTest, DecayRateHalvesTheScentInOneHalfLifeReadWhenTheGenomeIsMade)
{
    Genome* before = new Genome(1);
    // The rate is ln(0.5) / half-life, so that exp(rate x half-life) is 0.5. This value
    // corresponds to a half-life of 120; at 60 the rate below is twice as large.
    EXPECT_NEAR(before->decayRate, -0.0057762265046667, 1e-16);
    ExplicitAIAgent::scentHalfLife = 60.0;
    Genome* after = new Genome(1);
    EXPECT_NEAR(after->decayRate, -0.0115524530093333, 1e-16);
    // Checked again after the setting has changed: a genome keeps the rate it was made with.
    EXPECT_NEAR(before->decayRate, -0.0057762265046667, 1e-16);
    before->releaseReference();
    after->releaseReference();
}

TEST_F(GenomeTest, AnAccumulatorStartsEmptyAndDrawsNothing)
{
    setRandomSeed(11);
    const double first = random01();
    setRandomSeed(11);
    // Without a species argument the genome takes no random genes. All values have to start at
    // zero, since anything left over would end up in a sum built on it.
    Genome* accumulator = new Genome();
    EXPECT_EQ(random01(), first);
    EXPECT_EQ(accumulator->species, 0);
    EXPECT_EQ(accumulator->referenceCount, 1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(accumulator->colour[k], 0.0f);
    for (int i = 0; i < Genome::geneCount; ++i) EXPECT_EQ(accumulator->gene(i), 0.0);
    accumulator->releaseReference();
}
