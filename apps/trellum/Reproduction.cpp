// ExplicitAIAgent::reproduce: one child by uniform crossover of the parent's and a
// partner's genome plus a uniform mutation of every gene.

#include <algorithm>
#include <cmath>

#include "ExplicitAIAgent.h"
#include "GenomeStatistics.h"
#include "agents/LifeStatistics.h"
#include "scheduler/Simulator.h"
#include "shell/Random.h"
#include "shell/Settings.h"

namespace {

// The child's colour by its generation, from the species colour: bright components are
// dimmed and brightened in turn, dark ones swing around 0 (negative in half the
// generations; not clamped).
void shadeByGeneration(float colour[3], int generation)
{
    const double theta = generation * 6.2831853 * 0.1;  // one period every ten generations
    for (int k = 0; k < 3; ++k) {
        if (colour[k] > 0.5)
            colour[k] = static_cast<float>(colour[k] * (0.6 + 0.4 * std::sin(theta)));
        else
            colour[k] = static_cast<float>(0.4 * std::cos(theta));
    }
}

// Each gene from either parent with even odds, moved uniformly by up to its mutation
// half-width either way: two draws per gene, the offset's first.
void crossAndMutate(ExplicitAIAgent::Genome& child, const ExplicitAIAgent::Genome& own,
                    const ExplicitAIAgent::Genome& partner)
{
    typedef ExplicitAIAgent::Genome Genome;
    for (int i = 0; i < Genome::geneCount; ++i) {
        const double offset = random01();
        const double base = random01() >= 0.5 ? partner.gene(i) : own.gene(i);
        const double h = Genome::geneTable[i].mutationHalfWidth;
        child.gene(i) = base + 2.0 * h * offset - h;
    }
}

}  // namespace

void ExplicitAIAgent::reproduce(Genome* partner)
{
    const double c = childMass(*genome);
    if (mass - c < minimumMass) return;

    // What the birth is counted in is made first: once the child exists its birth is in
    // the files, and counting it must not fail half done.
    reserveGenerationEntries(species, generation + 1);
    reserveGenomeAccumulators(species, generation + 1);

    // The birth is counted (population files, texts, listeners, which may stop the run)
    // here, before the child's mass, energy and genes are final.
    ExplicitAIAgent* child = new ExplicitAIAgent(species, predatorSpecies, preySpecies);

    mass -= c;
    child->mass = c;
    // The share is the parent's gene, which mutation may carry out of [0, 1]: a negative
    // share gives nothing, and the parent cannot give more energy than it has.
    const double e = energy * genome->genes.childEnergyRatio;
    child->energy = std::clamp(e, 0.0, std::max(energy, 0.0));
    energy -= child->energy;

    placeOffspring(child);
    Genome& childGenome = *child->genome;
    shadeByGeneration(childGenome.colour, child->generation);
    crossAndMutate(childGenome, *genome, *partner);
    if (genomesLogger) accumulateGenome(species, child->generation, childGenome);
    child->reproductionMassThreshold = minimumMass + childMass(childGenome);

    // The viewer thread may be drawing: the child's node joins the scene in the next frame.
    if (viewer) child->addToScene(worldGroup, true);
    child->addToSpatialIndex();

    // First steps at random phases within one period of now.
    double now = simulator->getTime();
    child->aiDispatchHandle =
        simulator->postAt(now + random01() * aiTimeStep,
                          new Simulator::CyclicDispatcher<Agent>(child, &Agent::updateAI, aiTimeStep));
    now = simulator->getTime();
    child->physicsDispatchHandle = simulator->postAt(
        now + random01() * integrationTimeStep,
        new Simulator::CyclicDispatcher<Agent>(child, &Agent::updatePhysics, integrationTimeStep));
}
