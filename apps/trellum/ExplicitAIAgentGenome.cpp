// ExplicitAIAgent::Genome: the gene table and the making of genomes.

#include <osg/Vec4>

#include "ExplicitAIAgent.h"
#include "agents/SpeciesColours.h"
#include "shell/Random.h"

namespace {
// Turns a single table into the starting values of a genome. Each row ties a name to a member of
// Genes through a member pointer, so code can walk the genes by index with gene() instead of
// naming them. The species constructor draws in row order, so moving a row changes which draw
// feeds which gene, and it also moves that gene's columns in the genome statistics. The empty
// constructor draws nothing.
typedef ExplicitAIAgent::Genome::Genes Genes;
}

// Genes holds only doubles, so its size gives the number of fields: adding or removing one without
// changing geneCount stops the build. Change the row in the same step, since loops up to geneCount
// follow each row's member pointer.
static_assert(sizeof(Genes) == ExplicitAIAgent::Genome::geneCount * sizeof(double),
              "every gene has a row in the gene table");

// Initial value scale x U + offset, and the mutation half-width.
const ExplicitAIAgent::Genome::GeneDescription ExplicitAIAgent::Genome::geneTable[geneCount] = {
    {"hungryRatioThreshold", &Genes::hungryRatioThreshold, 0.3, 0.4, 0.1},
    {"hungryLastResortRatioThreshold", &Genes::hungryLastResortRatioThreshold, 0.05, 0.03, 0.01},
    {"hungryGrassWeight", &Genes::hungryGrassWeight, -0.5, 0.0, 0.1},
    {"hungryPreyWeight", &Genes::hungryPreyWeight, 0.5, 0.5, 0.1},
    {"hungryPredatorWeight", &Genes::hungryPredatorWeight, 0.5, 0.25, 0.1},
    {"hungryWeightedThreshold", &Genes::hungryWeightedThreshold, 0.2, -0.1, 0.1},
    {"grazeRate", &Genes::grazeRate, 0.1, 0.1, 0.05},
    {"grazeNextAmountThreshold", &Genes::grazeNextAmountThreshold, 0.1, 0.05, 0.1},
    {"grazeForceCoef", &Genes::grazeForceCoef, 0.3, 0.7, 0.1},
    {"huntMateForwardCoef", &Genes::huntMateForwardCoef, 2.0, -1.0, 0.1},
    {"huntMateEvasionCoef", &Genes::huntMateEvasionCoef, 0.4, 0.0, 0.1},
    {"huntWanderCoef", &Genes::huntWanderCoef, 0.5, 0.5, 0.1},
    {"huntWanderRate", &Genes::huntWanderRate, 0.5, 0.1, 0.05},
    {"huntAvoidCoef", &Genes::huntAvoidCoef, 2.0, 3.0, 0.5},
    {"huntPreyCoef", &Genes::huntPreyCoef, 1.0, 1.0, 0.1},
    {"huntPredatorCoef", &Genes::huntPredatorCoef, 1.0, 1.0, 0.1},
    {"huntMateCoef", &Genes::huntMateCoef, 0.5, 0.5, 0.1},
    {"seekQuietPreyCutoff", &Genes::seekQuietPreyCutoff, 0.2, 0.1, 0.1},
    {"seekQuietOtherEvasionCoef", &Genes::seekQuietOtherEvasionCoef, 1.0, 1.0, 0.1},
    {"seekQuietWanderCoef", &Genes::seekQuietWanderCoef, 0.5, 0.5, 0.1},
    {"seekQuietWanderRate", &Genes::seekQuietWanderRate, 0.5, 0.1, 0.05},
    {"seekQuietAvoidCoef", &Genes::seekQuietAvoidCoef, 2.0, 3.0, 0.5},
    {"seekQuietPreyCoef", &Genes::seekQuietPreyCoef, 0.5, 0.1, 0.1},
    {"seekQuietPredatorCoef", &Genes::seekQuietPredatorCoef, 1.0, 1.0, 0.1},
    {"seekQuietOtherCoef", &Genes::seekQuietOtherCoef, 0.5, 0.2, 0.1},
    {"quietWeightForObstacle", &Genes::quietWeightForObstacle, -0.5, 0.0, 0.1},
    {"quietWeightForUnknown", &Genes::quietWeightForUnknown, 1.0, 0.3, 0.1},
    {"quietWeightForPrey", &Genes::quietWeightForPrey, -1.0, 0.0, 0.1},
    {"quietWeightForPredator", &Genes::quietWeightForPredator, 1.0, 1.0, 0.1},
    {"quietWeightForMate", &Genes::quietWeightForMate, 1.0, -0.5, 0.1},
    {"quietThreshold", &Genes::quietThreshold, 2.0, 3.0, 0.5},
    {"energyForFightRatio", &Genes::energyForFightRatio, 0.5, 0.25, 0.1},
    {"energyConvertionRatio", &Genes::energyConvertionRatio, 0.5, 0.25, 0.15},
    {"childEnergyRatio", &Genes::childEnergyRatio, 0.5, 0.25, 0.1},
    {"childMassRatio", &Genes::childMassRatio, 0.2, 0.0, 0.1},
};

namespace {

// ln 2 to eleven decimals: a deposit left alone halves in one half-life.
const double ln2 = 0.69314718056;

}  // namespace

// A negative scale puts the range below the offset: hungryGrassWeight, with -0.5 and 0.0, starts
// in (-0.5, 0], while hungryRatioThreshold with U = 0.5 gives 0.3 x 0.5 + 0.4 = 0.55.
ExplicitAIAgent::Genome::Genome(int species) : species(species)
{
    // With a half-life of 120 this is about -0.005776, and exp(-0.005776 x 120) is about 0.5. The
    // half-life must not be zero.
    decayRate = -ln2 / scentHalfLife;
    const osg::Vec4 c = speciesColour(species);  // its alpha is not kept
    colour[0] = c.r();
    colour[1] = c.g();
    colour[2] = c.b();
    for (int i = 0; i < geneCount; ++i) gene(i) = geneTable[i].scale * random01() + geneTable[i].offset;
}

// The braces on genes zero every double; accumulateGenome adds with += and relies on that start.
ExplicitAIAgent::Genome::Genome() : species(0), genes{} {}
