/*
 * Builds the statistics result from tables that births and deaths fill while the run goes on.
 * Opening sets the logger and the species count, and both reserving and writing do nothing until
 * then. Writing first brings the tables of species 1 to n to one common length, then turns their
 * sums into means and deviations, row by row. Births and deaths extend different tables, so
 * lengths can differ until that point.
 */
#include "agents/LifeStatistics.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "agents/ResultFiles.h"
#include "shell/Logger.h"

Logger* statisticsLogger = nullptr;
int statisticsSpeciesCount = 0;

std::map<int, std::vector<double>> lifeTimeSums;
std::map<int, std::vector<double>> lifeTimeSquareSums;
std::map<int, std::vector<double>> maxEnergySums;
std::map<int, std::vector<double>> maxEnergySquareSums;
std::map<int, std::vector<double>> offspringSums;
std::map<int, std::vector<double>> offspringSquareSums;
std::map<int, std::vector<int>> generationPopulation;
std::map<int, std::vector<double>> generationFirstTime;

void openStatistics(const std::string& name, int n)
{
    statisticsSpeciesCount = n;
    // The order here must match the offsets base to base + 7 in writeStatistics, which fills cells
    // by position.
    static const char* const stems[] = {
        "LifeTimeMeanSpecie",
        "LifeTimeStandardDeviationSpecie",
        "MaxEnergyReachedMeanSpecie",
        "MaxEnergyReachedStandardDeviationSpecie",
        "OffspringQuantityMeanSpecie",
        "OffspringQuantityStandardDeviationSpecie",
        "GenerationsPopulationNumberSpecie",
        "GenerationsPopulationFirstTimeSpecie",
    };
    std::vector<std::string> columns{"generations"};
    // Species form the outer loop, so each owns eight adjacent columns; n = 2 gives 17 columns in
    // all.
    for (int i = 1; i <= n; ++i)
        for (const char* stem : stems) columns.push_back(stem + std::to_string(i));
    statisticsLogger = newFileLogger(name, columns);
}

void reserveGenerationEntries(int species, int generation)
{
    if (!statisticsLogger) return;
    generationEntry(generationPopulation, species, generation);
    generationEntry(generationFirstTime, species, generation);
}

namespace {

template <class T>
std::size_t lengthOf(const std::map<int, std::vector<T>>& table, int species)
{
    // Uses find rather than indexing, so measuring a species without records adds no entry.
    auto it = table.find(species);
    return it == table.end() ? 0 : it->second.size();
}

template <class T>
void bringToLength(std::map<int, std::vector<T>>& table, int species, std::size_t length)
{
    // Creates a missing species and pads with zeros, but also cuts a sequence longer than length.
    table[species].resize(length, T(0));
}

// Mean and standard deviation of a whole recorded set from its sums. Rounding can take
// Q/d - mean^2 a hair below zero for a set of equal values; that is a deviation of 0,
// not a NaN.
void meanAndDeviation(double sum, double squareSum, double divisor, double& mean, double& deviation)
{
    // Lifetimes 2 and 4 give sum 6, square sum 20 and divisor 2: mean 3, deviation sqrt(10 - 9) =
    // 1.
    mean = sum / divisor;
    deviation = std::sqrt(std::max(0.0, squareSum / divisor - mean * mean));
}

}  // namespace

void writeStatistics()
{
    if (!statisticsLogger) return;
    const int n = statisticsSpeciesCount;
    // Only the six sum tables set the length, so a generation that has births but no recorded life
    // in any species gets no row.
    std::size_t length = 0;
    for (int s = 1; s <= n; ++s) {
        for (auto* table : {&lifeTimeSums, &lifeTimeSquareSums, &maxEnergySums, &maxEnergySquareSums,
                            &offspringSums, &offspringSquareSums})
            length = std::max(length, lengthOf(*table, s));
    }
    for (int s = 1; s <= n; ++s) {
        for (auto* table : {&lifeTimeSums, &lifeTimeSquareSums, &maxEnergySums, &maxEnergySquareSums,
                            &offspringSums, &offspringSquareSums, &generationFirstTime})
            bringToLength(*table, s, length);
        bringToLength(generationPopulation, s, length);
    }
    Logger& row = *statisticsLogger;
    for (std::size_t k = 0; k < length; ++k) {
        row[0] = static_cast<double>(k);
        for (int i = 1; i <= n; ++i) {
            // Column 0 is the generation, so species 1 starts at 1 and species 2 at 9.
            const std::size_t base = 1 + 8 * static_cast<std::size_t>(i - 1);
            const int count = generationPopulation[i][k];
            // A count of 0 divides by 1, which avoids a NaN and leaves the plain sum in the mean
            // column.
            const double divisor = count == 0 ? 1.0 : count;
            meanAndDeviation(lifeTimeSums[i][k], lifeTimeSquareSums[i][k], divisor, row[base], row[base + 1]);
            meanAndDeviation(maxEnergySums[i][k], maxEnergySquareSums[i][k], divisor, row[base + 2],
                             row[base + 3]);
            meanAndDeviation(offspringSums[i][k], offspringSquareSums[i][k], divisor, row[base + 4],
                             row[base + 5]);
            row[base + 6] = count;
            row[base + 7] = generationFirstTime[i][k];
        }
        row.logRow();
    }
}
