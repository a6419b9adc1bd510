/*
 * Sums genes and their squares by species and generation while the run goes on, and turns the sums
 * into means and deviations at the end. openGenomeStatistics sets the logger and counts the agents
 * then alive; later genomes come in through accumulateGenome, and writeGenomeStatistics reads both
 * tables. The two tables, the logger and the species count are plain globals, so the opening has
 * to come first: until then reserving and writing return at once. The column names made at the
 * opening and the indices used in writing must follow the same layout.
 */
#include "GenomeStatistics.h"

#include <algorithm>
#include <cmath>

#include "agents/Agent.h"
#include "agents/ResultFiles.h"
#include "shell/Logger.h"

Logger* genomesLogger = nullptr;
int genomesSpeciesCount = 0;
std::map<int, std::vector<ExplicitAIAgent::Genome*>> genomeSums;
std::map<int, std::vector<ExplicitAIAgent::Genome*>> genomeSquareSums;

namespace {

typedef ExplicitAIAgent::Genome Genome;
typedef std::map<int, std::vector<Genome*>> AccumulatorTable;

// Columns per species: a mean and a deviation per gene, then the count.
const int columnsPerSpecies = 2 * Genome::geneCount + 1;

// The accumulator of (species, generation), made on first use; the sequence is extended
// with nulls as needed.
Genome& accumulatorAt(AccumulatorTable& table, int species, int generation)
{
    std::vector<Genome*>& sequence = table[species];
    // Generation 3 on a sequence of length 1 makes it 4 long, with slots 1 and 2 null until
    // something is counted there.
    if (sequence.size() <= static_cast<std::size_t>(generation)) sequence.resize(generation + 1, nullptr);
    // A reference to the slot, so that the new accumulator is stored in the table.
    Genome*& accumulator = sequence[generation];
    if (!accumulator) accumulator = new Genome();
    return *accumulator;
}

std::size_t lengthOf(const AccumulatorTable& table, int species)
{
    // A lookup with find adds no entry for an unknown species, as operator[] would.
    auto it = table.find(species);
    return it == table.end() ? 0 : it->second.size();
}

}  // namespace

void accumulateGenome(int species, int generation, const Genome& genome)
{
    Genome& sums = accumulatorAt(genomeSums, species, generation);
    Genome& squares = accumulatorAt(genomeSquareSums, species, generation);
    // The species field serves as the counter here; writeGenomeStatistics takes the count from the
    // sums alone.
    sums.species += 1;
    squares.species += 1;
    for (int j = 0; j < Genome::geneCount; ++j) {
        const double value = genome.gene(j);
        sums.gene(j) += value;
        squares.gene(j) += value * value;
    }
}

void reserveGenomeAccumulators(int species, int generation)
{
    if (!genomesLogger) return;
    accumulatorAt(genomeSums, species, generation);
    accumulatorAt(genomeSquareSums, species, generation);
}

void openGenomeStatistics(const std::string& name, int n)
{
    genomesSpeciesCount = n;
    std::vector<std::string> columns{"generations"};
    for (int i = 1; i <= n; ++i) {
        const std::string number = std::to_string(i);
        // Mean and deviation alternate per gene, which is what the offsets 2j and 2j + 1 in
        // writeGenomeStatistics rely on.
        for (const Genome::GeneDescription& gene : Genome::geneTable) {
            columns.push_back(gene.name + ("MeanSpecie" + number));
            columns.push_back(gene.name + ("StandardDeviationSpecie" + number));
        }
        columns.push_back("NumberOfGenomesSpecie" + number);
    }
    genomesLogger = newFileLogger(name, columns);

    // Generation 0: the agents alive now, species by species, in list order.
    for (int s = 1; s <= n; ++s) {
        accumulatorAt(genomeSums, s, 0);
        accumulatorAt(genomeSquareSums, s, 0);
        for (Agent* agent : Agent::allAgents) {
            ExplicitAIAgent* explicitAgent = dynamic_cast<ExplicitAIAgent*>(agent);
            if (explicitAgent && explicitAgent->species == s) accumulateGenome(s, 0, *explicitAgent->genome);
        }
    }
}

void writeGenomeStatistics()
{
    if (!genomesLogger) return;
    const int n = genomesSpeciesCount;
    std::size_t length = 0;
    for (int s = 1; s <= n; ++s)
        length = std::max({length, lengthOf(genomeSums, s), lengthOf(genomeSquareSums, s)});
    // Nothing is longer than the longest, so this only pads with nulls.
    for (int s = 1; s <= n; ++s) {
        // Equal lengths let the loop below index every species with the same k.
        genomeSums[s].resize(length, nullptr);
        genomeSquareSums[s].resize(length, nullptr);
    }

    Logger& row = *genomesLogger;
    for (std::size_t k = 0; k < length; ++k) {
        row[0] = static_cast<double>(k);
        for (int i = 1; i <= n; ++i) {
            const Genome* sums = genomeSums[i][k];
            const Genome* squares = genomeSquareSums[i][k];
            const int count = sums ? sums->species : 0;
            // With nothing counted, dividing by 1 gives 0 where 0 / 0 would give NaN.
            const double divisor = count == 0 ? 1.0 : count;
            // With 35 genes a species takes 71 columns: species 2 starts at 1 + 71 = 72 and has
            // its count at 72 + 70 = 142.
            const std::size_t base = 1 + static_cast<std::size_t>(columnsPerSpecies) * (i - 1);
            for (int j = 0; j < Genome::geneCount; ++j) {
                // Genes 1 and 3 give sums 4 and 10 over a count of 2: mean 2, mean of squares 5,
                // deviation sqrt(5 - 4) = 1.
                const double mean = sums ? sums->gene(j) / divisor : 0.0;
                const double meanOfSquares = squares ? squares->gene(j) / divisor : 0.0;
                row[base + 2 * j] = mean;
                // Rounding can take the radicand a hair below zero when every genome
                // counted has the same gene; that is a deviation of 0, not a NaN.
                row[base + 2 * j + 1] = std::sqrt(std::max(0.0, meanOfSquares - mean * mean));
            }
            row[base + 2 * Genome::geneCount] = count;
        }
        row.logRow();
    }
}
