#pragma once
// The agent of the experiment: a species agent whose behaviour is a fixed set of explicit
// rules tuned by the 35 genes of its genome. Every decision step `think` perceives the
// neighbours and picks one of four behaviours, each of which writes the steering force:
//
//   satiated and heavy (mass >= reproductionMassThreshold and
//   energy >= maximum energy x hungryRatioThreshold):
//       not in a quiet place      -> seekQuiet
//       quiet                      -> mate by scent: a roulette over the scent of the own
//                                     species in the spore-cloud cell picks a partner
//                                     genome for reproduce; a cell without any scent of the
//                                     species gets the agent's own (for a fee), then
//                                     seekQuiet
//   hungry (anything else):
//       no grassy terrain          -> hunt
//       energy below the last resort ratio -> graze
//       otherwise a weighted sum of the predator and prey shares among the perceived
//       species agents and of the grass ratio underfoot chooses graze or hunt.
//
// Who is prey and who is predator is given by explicit species lists. Eaten energy first
// grows the body up to maximumMass; a well-fed agent leaves scent footprints.
//
// The genome is also the agent's scent: it is deposited in the spore cloud and shared by
// reference count between the agent and the spores, so it outlives its agent while any
// of the scent remains, and a dead agent's scent is as good a partner as a living one's.
//
// Preconditions set by the experiment's start-up: the global `sporeCloud` exists (mating
// and footprints use it), and the neighbourhood search and the terrain are in place.
//
// Threads: everything runs on the simulation thread inside the agent's decision step (or,
// for gainEnergy, inside its physics step when it eats in a contact); createNode runs on
// the thread that adds the agent to the scene.

#include <vector>

#include "agents/OvraneAgent.h"
#include "world/DrawableSporeCloud.h"

namespace osg {
class Node;
}

class ExplicitAIAgent : public OvraneAgent
{
public:
    class Genome;

    // OvraneAgent(species) (which draws the heading), then the lists, a new random genome
    // of the species (35 draws) and the mass needed before mating is tried. The memory of
    // the lists and the genome is taken before the species agent is made, since that
    // records the birth: an agent that cannot be built for want of memory leaves no trace.
    ExplicitAIAgent(int species, const std::vector<int>& predators, const std::vector<int>& prey);
    // Gives up the agent's reference to its genome; the spores may keep it alive.
    ~ExplicitAIAgent() override;

    // A box of the shared agent shape in the genome's colour, in a geode of its own.
    osg::Node* createNode() override;
    // Terrain step, one perception, then the mating or the feeding branch (see above).
    void think(double dt, double now) override;
    // Grows the body first (up to maximumMass, at energy footprint ratio x
    // energyConvertionRatio mass per unit of energy), then stores the rest as energy;
    // above footprintEnergyThreshold the agent may leave a footprint (one draw).
    void gainEnergy(double amount) override;
    // The other's species is in preySpecies / predatorSpecies.
    bool isPrey(OvraneAgent* other) override;
    bool isPredator(OvraneAgent* other) override;
    // energyForFightRatio x energy, the share taken within [0, 1] and a negative energy
    // as 0: never below 0, never above the energy.
    double fightStrength() override;

    // The behaviours; each writes steeringForce. dt is the decision period (only graze
    // reads it).
    // A weighted blend of avoiding objects, pursuing the nearest prey, evading predators
    // and flocking with conspecifics; wanders when nothing is perceived.
    virtual void hunt(double dt, double now);
    // Eats the grass underfoot when on the ground and slow enough, and steers toward
    // better grass when the way ahead is poor. Needs a grassy terrain.
    virtual void graze(double dt, double now);
    // Like hunt, but pursues only close prey and keeps away from every other agent.
    virtual void seekQuiet(double dt, double now);
    // Whether the weighted count of what is perceived stays below quietThreshold.
    virtual bool isQuiet(double dt, double now);
    // One child by crossover of the own genome with partner, plus mutation; nothing when
    // the parent would be left lighter than minimumMass. partner is only read.
    virtual void reproduce(Genome* partner);

    // Mass of a child of this genome, which the parent pays:
    // max(minimumMass, minimumMass + (maximumMass - minimumMass) x childMassRatio).
    static double childMass(const Genome& genome);

    Genome* genome;                    // one counted reference, held by the agent
    std::vector<int> predatorSpecies;  // species that hunt this agent
    std::vector<int> preySpecies;      // species this agent hunts
    // Mass needed before mating is tried: minimumMass + childMass of the own genome, so
    // that the parent keeps at least minimumMass.
    double reproductionMassThreshold;

    // Class-wide constants, written by the experiment's start-up before any agent exists.
    static double minimumMass;               // a parent keeps at least this; smallest child
    static double maximumMass;               // ceiling of body growth; largest child
    static double footprintEnergyCost;       // energy paid for one scent deposit
    static double footprintEnergyThreshold;  // energy above which eating leaves footprints
    static double grazeSpeedLimit;           // above this speed a grazing agent brakes
    // Simulated time in which an undisturbed deposit halves; read when a genome is made.
    static double scentHalfLife;

private:
    class Parts;
    ExplicitAIAgent(Parts&& parts, int species);

    void mate(double dt, double now);
    void feed(double dt, double now);
    // Leaves one unit of the own scent where the agent stands, for footprintEnergyCost.
    void depositScent();
    bool isSatiatedAndHeavy() const;
};

// The 35 behaviour parameters of one agent, and at the same time its scent: a coloured
// spore tag that the cloud draws in the genome's colour and that decays with the scent's
// half-life. Created with its agent (count 1, the agent's reference); each spore entry
// that carries it holds one more. Genes, colour and species do not change once the
// agent's creation is over (reproduction writes a child's right after constructing it).
//
// Genes are never clamped: mutation may carry them outside their initial ranges.
//
// The same class serves as an accumulator of the genome statistics: built empty, it sums
// genes (or squares of genes) and counts the genomes added in `species`.
class ExplicitAIAgent::Genome : public DrawableSporeCloud::ColoredGenome
{
public:
    // In the order of the gene table; the names double as the stems of the genome
    // statistics columns.
    struct Genes
    {
        double hungryRatioThreshold;            // satiated at energy >= max energy x this
        double hungryLastResortRatioThreshold;  // below max energy x this, a hungry agent grazes
        double hungryGrassWeight;               // weights of the graze-or-hunt sum
        double hungryPreyWeight;
        double hungryPredatorWeight;
        double hungryWeightedThreshold;   // a sum above it means hunt
        double grazeRate;                 // grass asked for per unit time, per unit of max energy
        double grazeNextAmountThreshold;  // grass ratio ahead above which the course is kept
        double grazeForceCoef;
        double huntMateForwardCoef;
        double huntMateEvasionCoef;
        double huntWanderCoef;
        double huntWanderRate;
        double huntAvoidCoef;
        double huntPreyCoef;
        double huntPredatorCoef;
        double huntMateCoef;
        double seekQuietPreyCutoff;  // prey nearer than this x (perception radius)^2 is pursued
        double seekQuietOtherEvasionCoef;
        double seekQuietWanderCoef;
        double seekQuietWanderRate;
        double seekQuietAvoidCoef;
        double seekQuietPreyCoef;
        double seekQuietPredatorCoef;
        double seekQuietOtherCoef;
        double quietWeightForObstacle;
        double quietWeightForUnknown;
        double quietWeightForPrey;
        double quietWeightForPredator;
        double quietWeightForMate;
        double quietThreshold;  // quiet when the weighted count is below it
        double energyForFightRatio;
        double energyConvertionRatio;  // body growth per unit of energy, times the footprint ratio
        double childEnergyRatio;       // share of the parent's energy given to a child
        double childMassRatio;
    };

    // A gene's name, place, initial value scale x U + offset (U uniform in [0, 1)) and
    // mutation half-width: a child's gene is the chosen parent's plus a uniform offset in
    // [-mutationHalfWidth, +mutationHalfWidth).
    struct GeneDescription
    {
        const char* name;
        double Genes::*field;
        double scale;
        double offset;
        double mutationHalfWidth;
    };

    static constexpr int geneCount = 35;
    static const GeneDescription geneTable[geneCount];

    // A new random genome for an agent of species s: decay rate -ln 2 / scentHalfLife,
    // the species colour, then one random01 draw per gene in table order (35 draws).
    explicit Genome(int species);
    // An accumulator: colour (0, 0, 0), species 0, every gene 0.0.
    Genome();

    double& gene(int index) { return genes.*geneTable[index].field; }
    double gene(int index) const { return genes.*geneTable[index].field; }

    int species;  // of the agent; in an accumulator, the number of genomes added
    Genes genes;

protected:
    // Only the last reference deletes a genome (SporeCloud::Genome::releaseReference).
    ~Genome() override = default;
};
