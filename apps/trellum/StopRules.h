#pragma once
// The experiment's stop rules and its final output. The run ends itself when every
// species is extinct, when one species reaches 2000 living agents, and, in batch mode
// only, at the time limit; each rule announces the event, records its time in the one-row
// "transientTimes" table and stops the simulator. In interactive mode a stop only pauses
// the simulation (the space key starts it again) and the time limit only announces itself.

#include <array>

class Logger;

extern int numberOfSpecies;           // 5 once start-up has set the parameters
extern Logger* transientTimesLogger;  // extinctionTime1..n, explosionTime
extern int extinctionCount;           // extinctions so far: the next extinction column

// Population listener: delta +1 after a birth, -1 after a death of the species.
void onPopulationChange(int delta, int species);

// Run once by the scheduler at the time limit.
void onTimeLimit();

// After the run: the transientTimes row, the survivors' life records, the statistics and
// genome files; then deaths are no longer recorded. A part that throws (out of memory) is
// said with its file's name and fails the run; nothing is thrown out of it. A result file
// that is no longer in its folder is named as lost and fails the run as well.
void writeFinalOutput();

// The five result files' loggers: populations, scores, statistics, genomes,
// transientTimes.
std::array<Logger**, 5> experimentResultFiles();
