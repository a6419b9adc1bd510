#include "ExplicitAIAgent.h"

#include <algorithm>
#include <new>
#include <utility>

#include <osg/Geode>
#include <osg/ShapeDrawable>

#include "agents/TerrainAgent.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "world/GrassyTerrain.h"

namespace {
typedef ExplicitAIAgent::Genome::Genes Genes;
}

double ExplicitAIAgent::minimumMass = 0.5;
double ExplicitAIAgent::maximumMass = 2.0;
double ExplicitAIAgent::footprintEnergyCost = 10.0;
double ExplicitAIAgent::footprintEnergyThreshold = 1000.0;
double ExplicitAIAgent::grazeSpeedLimit = 1.0;
double ExplicitAIAgent::scentHalfLife = 120.0;

//---- agent --------------------------------------------------------------------------

// What a new agent needs memory for beyond its own object, taken first; the genome is
// made in its room only once the species agent exists, so that the heading's draws still
// come before the genes'.
class ExplicitAIAgent::Parts
{
public:
    Parts(const std::vector<int>& predators, const std::vector<int>& prey)
        : predators(predators), prey(prey), genomeRoom(::operator new(sizeof(Genome)))
    {}
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    ~Parts()
    {
        if (genomeRoom) ::operator delete(genomeRoom);
    }
    // The genome's own constructor allocates nothing, and its last reference deletes it.
    Genome* makeGenome(int species)
    {
        Genome* made = new (genomeRoom) Genome(species);
        genomeRoom = nullptr;
        return made;
    }

    std::vector<int> predators;
    std::vector<int> prey;

private:
    void* genomeRoom;  // declared last: taken after the lists, released if they fail
};

ExplicitAIAgent::ExplicitAIAgent(int species, const std::vector<int>& predators, const std::vector<int>& prey)
    : ExplicitAIAgent(Parts(predators, prey), species)
{}

ExplicitAIAgent::ExplicitAIAgent(Parts&& parts, int species)
    : OvraneAgent(species),
      genome(parts.makeGenome(species)),
      predatorSpecies(std::move(parts.predators)),
      preySpecies(std::move(parts.prey))
{
    reproductionMassThreshold = minimumMass + childMass(*genome);
}

ExplicitAIAgent::~ExplicitAIAgent()
{
    genome->releaseReference();
    genome = nullptr;
}

double ExplicitAIAgent::childMass(const Genome& genome)
{
    return std::max(minimumMass, minimumMass + (maximumMass - minimumMass) * genome.genes.childMassRatio);
}

osg::Node* ExplicitAIAgent::createNode()
{
    osg::ShapeDrawable* drawable = new osg::ShapeDrawable(sharedAgentBox.get());
    drawable->setColor(osg::Vec4(genome->colour[0], genome->colour[1], genome->colour[2], 1.0f));
    osg::Geode* geode = new osg::Geode;
    geode->addDrawable(drawable);
    return geode;
}

bool ExplicitAIAgent::isPrey(OvraneAgent* other)
{
    return std::find(preySpecies.begin(), preySpecies.end(), other->species) != preySpecies.end();
}

bool ExplicitAIAgent::isPredator(OvraneAgent* other)
{
    return std::find(predatorSpecies.begin(), predatorSpecies.end(), other->species) != predatorSpecies.end();
}

double ExplicitAIAgent::fightStrength()
{
    // The share is a gene that mutation carries out of [0, 1]. A fight costs each side the
    // other's strength, so a negative one would feed the opponent, and one above the own
    // energy would leave a hunter that loses with an energy below 0 (and, deep enough, an
    // effective mass at or below 0).
    const double share = std::clamp(genome->genes.energyForFightRatio, 0.0, 1.0);
    return share * std::max(energy, 0.0);
}

void ExplicitAIAgent::gainEnergy(double amount)
{
    // While the body can grow, food turns into mass at k mass per unit of energy; only
    // what the ceiling leaves over is stored as energy.
    if (mass < maximumMass) {
        const double k = getEnergyFootprintRatio() * genome->genes.energyConvertionRatio;
        if (k > 0.0) {
            double grown = amount * k;
            if (mass + grown > maximumMass) grown = maximumMass - mass;
            mass += grown;
            amount -= grown / k;
        }
    }
    OvraneAgent::gainEnergy(amount);
    // A footprint with probability amount / cost, certain from one cost up.
    if (energy > footprintEnergyThreshold) {
        if (amount > random01() * footprintEnergyCost) depositScent();
    }
}

void ExplicitAIAgent::depositScent()
{
    energy -= footprintEnergyCost;
    const osg::Vec3d& p = getPosition();
    sporeCloud->deposit(p.x(), p.y(), p.z(), genome, 1.0);
}

//---- decision -----------------------------------------------------------------------

bool ExplicitAIAgent::isSatiatedAndHeavy() const
{
    return mass >= reproductionMassThreshold &&
           energy >= getMaximumEnergy() * genome->genes.hungryRatioThreshold;
}

void ExplicitAIAgent::think(double dt, double now)
{
    TerrainAgent::think(dt, now);
    updateNeighbourhood(perceptionRadius);
    // A light agent is hungry whatever its energy.
    if (isSatiatedAndHeavy())
        mate(dt, now);
    else
        feed(dt, now);
}

void ExplicitAIAgent::mate(double dt, double now)
{
    // Searches run once per simulated instant, so this keeps what think perceived.
    updateNeighbourhood(perceptionRadius);
    if (!isQuiet(dt, now)) {
        seekQuiet(dt, now);
        return;
    }

    // The candidates: the scent of the own species in this cell, the own scent excluded.
    // The cell counts as scented when it holds the own scent or any of the species'.
    const osg::Vec3d& p = getPosition();
    std::vector<std::pair<double, Genome*>> candidates;
    double total = 0.0;
    bool scented = false;
    for (SporeCloud::Entry* entry = sporeCloud->sample(p.x(), p.y(), p.z()); entry; entry = entry->next) {
        if (entry->genome == genome) {
            scented = true;
            continue;
        }
        Genome* other = dynamic_cast<Genome*>(entry->genome);
        if (!other || other->species != species) continue;
        scented = true;
        total += entry->amount;
        candidates.emplace_back(entry->amount, other);
    }

    if (total > 0.0) {
        // Roulette: a genome's chance is its amount over the total. The walk can run out
        // by rounding, which leaves the agent without a partner this time.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        double r = random01() * total;
        for (const auto& [amount, candidate] : candidates) {
            if (amount > r) {
                reproduce(candidate);
                return;
            }
            r -= amount;
        }
    } else if (!scented) {
        // Nobody of the species has been here: leave the own scent for the others.
        depositScent();
    }
    seekQuiet(dt, now);
}

void ExplicitAIAgent::feed(double dt, double now)
{
    GrassyTerrain* grassy = dynamic_cast<GrassyTerrain*>(TerrainAgent::terrain);
    if (!grassy) {
        hunt(dt, now);
        return;
    }
    const Genes& genes = genome->genes;
    if (energy < getMaximumEnergy() * genes.hungryLastResortRatioThreshold) {
        graze(dt, now);
        return;
    }

    // Shares of predators and prey among the perceived species agents; one agent may be
    // both.
    int agents = 0, prey = 0, predators = 0;
    for (const auto& neighbour : *neighbours) {
        OvraneAgent* other = dynamic_cast<OvraneAgent*>(neighbour.second);
        if (!other) continue;
        ++agents;
        if (isPrey(other)) ++prey;
        if (isPredator(other)) ++predators;
    }
    const double f = agents == 0 ? 0.0 : 1.0 / agents;
    const osg::Vec3d& p = getPosition();
    const double grass = grassy->getGrassRatio(p.x(), p.y());
    const double sum = predators * genes.hungryPredatorWeight * f + prey * genes.hungryPreyWeight * f +
                       grass * genes.hungryGrassWeight;
    if (sum <= genes.hungryWeightedThreshold)
        graze(dt, now);
    else
        hunt(dt, now);
}
