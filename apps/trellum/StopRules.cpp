#include "StopRules.h"

#include <sstream>

#include "GenomeStatistics.h"
#include "agents/LifeStatistics.h"
#include "agents/OvraneAgent.h"
#include "agents/PopulationFiles.h"
#include "scheduler/Simulator.h"
#include "shell/ErrorLine.h"
#include "shell/FileLogger.h"
#include "shell/Logger.h"
#include "shell/Messages.h"
#include "shell/Random.h"
#include "shell/RunOutcome.h"
#include "shell/Settings.h"
#include "shell/StandardStreams.h"
#include "shell/WholeText.h"

int numberOfSpecies = 0;
Logger* transientTimesLogger = nullptr;
int extinctionCount = 0;

namespace {

double now() { return simulator ? simulator->getTime() : 0.0; }

int livingCount(int species)
{
    // Looked up with find, since operator[] would insert an empty species that onTimeLimit would
    // then print.
    auto it = speciesPopulation.find(species);
    return it == speciesPopulation.end() ? 0 : it->second;
}

// Column of explosionTime: after the numberOfSpecies extinction columns.
void recordExplosionTime(double t)
{
    // With 5 species, columns 0 to 4 hold extinctions and this is column 5.
    if (transientTimesLogger) (*transientTimesLogger)[static_cast<std::size_t>(numberOfSpecies)] = t;
}

void stopSimulator()
{
    if (simulator) simulator->stop(false);
}

}  // namespace

void onPopulationChange(int delta, int species)
{
    const double t = now();
    if (delta > 0) {
        if (livingCount(species) > 1999) {
            std::ostringstream text;
            text << "Explosion of specie " << species << ", t=" << t;
            printMessage(wholeText(text), 2, echoMessages);
            recordExplosionTime(t);
            stopSimulator();
        }
        return;
    }
    if (livingCount(species) == 0) {
        // A species dies out once: children always have their parent's species.
        if (transientTimesLogger && extinctionCount < numberOfSpecies)
            (*transientTimesLogger)[static_cast<std::size_t>(extinctionCount)] = t;
        extinctionCount += 1;
        std::ostringstream text;
        text << "Extinction of specie " << species << ", t=" << t;
        printMessage(wholeText(text), 2, echoMessages);
        if (extinctionCount == numberOfSpecies) stopSimulator();
    }
}

void onTimeLimit()
{
    const double t = now();
    std::ostringstream text;
    text << "Population dynamics reached " << t << " simulated time!";
    printMessage(wholeText(text), 2, echoMessages);
    if (!batchMode) return;  // interactive runs go on past the limit
    printLine("Stopping batch now, won't process forever!");
    std::ostringstream counts;
    counts << "Final population counts: ";
    bool first = true;
    for (const auto& [species, count] : speciesPopulation) {
        if (!first) counts << ", ";
        counts << species << ":" << count;
        first = false;
    }
    printLine(wholeText(counts));
    recordExplosionTime(t);
    stopSimulator();
}

namespace {

void writeTransientTimes()
{
    if (transientTimesLogger) transientTimesLogger->logRow();
}

void writeSurvivorsStatistics()
{
    // The survivors enter the statistics as if their lives ended now.
    for (Agent* agent : Agent::allAgents)
        if (auto* species = dynamic_cast<OvraneAgent*>(agent)) recordLifeStatistics(species);
    writeStatistics();
}

// One file's part of the final output. An exception (memory may have run out already)
// costs that file's final rows, which are named, and fails the run; the others are
// still tried. The report builds no string: memory is short.
void writeFinalPart(const char* file, void (*write)())
{
    try {
        write();
    } catch (...) {
        ErrorLine() << "Can't write the final rows of " << file << '_' << randomSeed
                    << ".txt: " << describeFailure(std::current_exception());
        failRun();
    }
}

}  // namespace

std::array<Logger**, 5> experimentResultFiles()
{
    return {&populationsLogger, &scoresLogger, &statisticsLogger, &genomesLogger, &transientTimesLogger};
}

void writeFinalOutput()
{
    writeFinalPart("transientTimes", writeTransientTimes);
    writeFinalPart("statistics", writeSurvivorsStatistics);
    writeFinalPart("genomes", writeGenomeStatistics);
    // A file whose folder was removed mid-run took every row and kept none.
    for (Logger** logger : experimentResultFiles())
        if (auto* file = dynamic_cast<Utility::FileLogger*>(*logger)) file->checkKept();
    statisticsLogger = nullptr;
}
