#pragma once
// Per-species, per-generation life statistics: running sums of lifetimes, highest
// energies and offspring counts folded in at each recorded death (and, at the end of the
// run, for the agents still alive), with each generation's size and first appearance.
// writeStatistics turns them into the "statistics" result file, one line per generation.
//
// Every table maps a species number to a sequence indexed by generation; a sequence too
// short for a generation being added to is first extended with zeros.
//
// No lock: written on the thread that runs the simulation loop, and on the main thread
// once the loop has ended.

#include <map>
#include <string>
#include <vector>

class Logger;

// Null until openStatistics; while set, deaths are recorded and births counted.
extern Logger* statisticsLogger;
extern int statisticsSpeciesCount;

extern std::map<int, std::vector<double>> lifeTimeSums;
extern std::map<int, std::vector<double>> lifeTimeSquareSums;
extern std::map<int, std::vector<double>> maxEnergySums;
extern std::map<int, std::vector<double>> maxEnergySquareSums;
extern std::map<int, std::vector<double>> offspringSums;
extern std::map<int, std::vector<double>> offspringSquareSums;
extern std::map<int, std::vector<int>> generationPopulation;
extern std::map<int, std::vector<double>> generationFirstTime;  // 0.0: not yet set

// Opens the statistics file (1 + 8n columns); the accumulators are not touched.
void openStatistics(const std::string& name, int n);

// One line per generation reached by any species; nothing when statisticsLogger is null.
void writeStatistics();

// Makes the entries that a birth into (species, generation) is counted in, while the file
// is open, so that counting it needs no memory: a birth makes them before its child
// exists (a child half counted would leave a trace of a birth that failed).
void reserveGenerationEntries(int species, int generation);

// Element g of a table's sequence for species s, extending the sequence with zeros.
template <class T>
T& generationEntry(std::map<int, std::vector<T>>& table, int species, int generation)
{
    std::vector<T>& sequence = table[species];
    if (sequence.size() <= static_cast<std::size_t>(generation)) sequence.resize(generation + 1, T(0));
    return sequence[generation];
}
