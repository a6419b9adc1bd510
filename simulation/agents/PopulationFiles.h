#pragma once
// The "populations" and "scores" result files and the counts they follow. The species
// agent writes a populations row after each birth and death and the contact step a scores
// row after each kill, while the file's logger is set.

#include <map>
#include <string>

class Logger;

extern Logger* populationsLogger;  // null until openPopulations
extern Logger* scoresLogger;       // null until openScores

// Living species agents by species number; an entry stays (at 0) after the last death.
extern std::map<int, int> speciesPopulation;
// Kills credited to each species since openScores.
extern std::map<int, int> speciesScores;

// Opens the populations file (time, PopulationSpecie1..n) and makes the agents alive now
// generation 0 of the life statistics, born at time 0.
void openPopulations(const std::string& name, int n);

// Opens the scores file (time, ScoreSpecie1..n) and sets every species' kills to 0.
void openScores(const std::string& name, int n);

// Rows: the current simulated time and the counts of species 1 to n of the file; nothing
// while the logger is null.
void logPopulationsRow();
void logScoresRow();
