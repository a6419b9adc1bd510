/*
 * Logs per-species counts as rows whose columns are fixed when a file is opened. Each open call
 * sets one logger, which its row function tests, so rows asked for earlier are dropped.
 */
#include "agents/PopulationFiles.h"

#include <vector>

#include "agents/LifeStatistics.h"
#include "agents/ResultFiles.h"
#include "scheduler/Simulator.h"
#include "shell/Logger.h"
#include "shell/Settings.h"

Logger* populationsLogger = nullptr;
Logger* scoresLogger = nullptr;
std::map<int, int> speciesPopulation;
std::map<int, int> speciesScores;

namespace {

std::vector<std::string> speciesColumns(const char* stem, int n)
{
    std::vector<std::string> columns{"time"};
    for (int i = 1; i <= n; ++i) columns.push_back(stem + std::to_string(i));
    return columns;
}

// Species 1 to n of the row's columns; agents of other species have no column.
void logCounts(Logger* logger, std::map<int, int>& counts)
{
    if (!logger) return;
    Logger& row = *logger;
    row[0] = simulator ? simulator->getTime() : 0.0;
    // Column 0 is the time, so column i belongs to species i.
    for (std::size_t i = 1; i < row.size(); ++i) {
        // A lookup with find logs 0 for a species without an entry and adds none to the map.
        auto it = counts.find(static_cast<int>(i));
        row[i] = it == counts.end() ? 0.0 : it->second;
    }
    row.logRow();
}

}  // namespace

void openPopulations(const std::string& name, int n)
{
    populationsLogger = newFileLogger(name, speciesColumns("PopulationSpecie", n));
    for (int s = 1; s <= n; ++s) {
        // A species without an entry starts at 0 here. Assigning one element also discards
        // generations left by an earlier opening.
        generationPopulation[s].assign(1, speciesPopulation[s]);
        generationFirstTime[s].assign(1, 0.0);
    }
}

void openScores(const std::string& name, int n)
{
    scoresLogger = newFileLogger(name, speciesColumns("ScoreSpecie", n));
    for (int s = 1; s <= n; ++s) speciesScores[s] = 0;
}

void logPopulationsRow() { logCounts(populationsLogger, speciesPopulation); }

void logScoresRow() { logCounts(scoresLogger, speciesScores); }
