// The experiment's stop rules: an explosion at 2000 living agents of one species, the end
// of the run at the last extinction, the batch time limit, and what each one says and
// writes into the transientTimes row.
#include "StopRules.h"

#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agents/LifeStatistics.h"
#include "agents/PopulationFiles.h"
#include "scheduler/Simulator.h"
#include "shell/Logger.h"
#include "shell/Messages.h"
#include "shell/Random.h"
#include "shell/RunOutcome.h"
#include "shell/Settings.h"
#include "support/ClockSimulator.h"
#include "support/ProgramWideValues.h"

namespace {

// A scheduler whose clock the test sets and which counts the stops asked of it.
class StopCountingSimulator : public ClockSimulator
{
public:
    void stop(bool wait) override
    {
        ++stops;
        waited = waited || wait;
    }
    int stops = 0;
    bool waited = false;
};

// Five species, the transientTimes row in memory, batch mode with time stamps; the
// program-wide state is put back afterwards.
class StopRulesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        programWide.take();
        programWide.keep(numberOfSpecies, extinctionCount, transientTimesLogger);
        simulator = &clock;
        batchMode = true;
        timeStampMessages = true;
        numberOfSpecies = 5;
        extinctionCount = 0;
        row = std::make_unique<Logger>("transientTimes", columns());
        transientTimesLogger = row.get();
        speciesPopulation = {{1, 80}, {2, 80}, {3, 80}, {4, 80}, {5, 80}};
    }

    void TearDown() override { programWide.restore(); }

    static std::vector<std::string> columns()
    {
        return {"extinctionTime1", "extinctionTime2", "extinctionTime3",
                "extinctionTime4", "extinctionTime5", "explosionTime"};
    }

    // A birth (+1) or death (-1) of species at time, as the species agent reports it: the
    // count changes first. Returns what the rules printed.
    std::string census(double time, int species, int delta)
    {
        clock.setTime(time);
        speciesPopulation[species] += delta;
        testing::internal::CaptureStdout();
        onPopulationChange(delta, species);
        return testing::internal::GetCapturedStdout();
    }

    std::vector<double> values() const { return std::vector<double>(row->begin(), row->end()); }

    StopCountingSimulator clock;
    std::unique_ptr<Logger> row;
    ProgramWideValues programWide;
};

}  // namespace

TEST_F(StopRulesTest, TheTwoThousandthLivingAgentOfASpeciesStopsTheRun)
{
    speciesPopulation[3] = 1998;
    EXPECT_EQ(census(12.5, 3, +1), "");  // 1999 living
    EXPECT_EQ(clock.stops, 0);

    EXPECT_EQ(census(13.25, 3, +1), "t=13.25: Explosion of specie 3, t=13.25\n");  // 2000
    EXPECT_EQ(clock.stops, 1);
    EXPECT_FALSE(clock.waited);
    EXPECT_EQ(values(), (std::vector<double>{0, 0, 0, 0, 0, 13.25}));

    // Every further birth above the mark stops again and moves the time on; deaths and
    // births of other species do not.
    EXPECT_EQ(census(14.0, 3, -1), "");
    EXPECT_EQ(census(14.5, 2, +1), "");
    EXPECT_EQ(census(20.123456789, 3, +1), "t=20.1235: Explosion of specie 3, t=20.1235\n");
    EXPECT_EQ(clock.stops, 2);
    EXPECT_EQ(values(), (std::vector<double>{0, 0, 0, 0, 0, 20.123456789}));
}

TEST_F(StopRulesTest, ExtinctionsAreRecordedInTheirOrderAndOnlyTheLastStopsTheRun)
{
    // Each species falls to one agent, then dies out, in the order 4, 1, 5, 2, 3.
    for (auto& [species, count] : speciesPopulation) count = 1;
    const struct
    {
        int species;
        double time;
        const char* said;
    } extinctions[] = {
        {4, 812.3, "t=812.3: Extinction of specie 4, t=812.3\n"},
        {1, 1500.0, "t=1500: Extinction of specie 1, t=1500\n"},
        {5, 1500.5, "t=1500.5: Extinction of specie 5, t=1500.5\n"},
        {2, 2000.25, "t=2000.25: Extinction of specie 2, t=2000.25\n"},
        {3, 4999.0, "t=4999: Extinction of specie 3, t=4999\n"},
    };
    std::vector<double> expected(6, 0.0);
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k + 1);
        const auto& e = extinctions[k];
        EXPECT_EQ(census(e.time, e.species, -1), e.said);
        expected[k] = e.time;
        EXPECT_EQ(values(), expected);
        EXPECT_EQ(extinctionCount, k + 1);
        EXPECT_EQ(clock.stops, k == 4 ? 1 : 0);
    }
    EXPECT_FALSE(clock.waited);
}

TEST_F(StopRulesTest, ADeathThatLeavesAgentsOfTheSpeciesSaysNothing)
{
    EXPECT_EQ(census(3.0, 2, -1), "");
    EXPECT_EQ(extinctionCount, 0);
    EXPECT_EQ(values(), std::vector<double>(6, 0.0));
    EXPECT_EQ(clock.stops, 0);
}

TEST_F(StopRulesTest, TheTimeLimitStopsOnlyABatchRun)
{
    speciesPopulation = {{1, 0}, {2, 57}, {3, 112}, {4, 80}, {5, 3}};
    clock.setTime(5000.0);
    testing::internal::CaptureStdout();
    onTimeLimit();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "t=5000: Population dynamics reached 5000 simulated time!\n"
              "Stopping batch now, won't process forever!\n"
              "Final population counts: 1:0, 2:57, 3:112, 4:80, 5:3\n");
    EXPECT_EQ(clock.stops, 1);
    EXPECT_FALSE(clock.waited);
    EXPECT_EQ(values(), (std::vector<double>{0, 0, 0, 0, 0, 5000}));

    // Interactive: the message goes to its corner text (standard output while there is no
    // window) and the run goes on.
    batchMode = false;
    timeStampMessages = false;
    (*row)[5] = 0.0;
    testing::internal::CaptureStdout();
    onTimeLimit();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Population dynamics reached 5000 simulated time!\n");
    EXPECT_EQ(clock.stops, 1);
    EXPECT_EQ(values(), std::vector<double>(6, 0.0));
}

namespace {
// A result table whose row cannot be written: memory ran out while it was formatted.
class OutOfMemoryLogger : public Logger
{
public:
    OutOfMemoryLogger() : Logger("transientTimes", {"explosionTime"}) {}
    void logRow() override { throw std::bad_alloc(); }
};
}  // namespace

TEST_F(StopRulesTest, AFinalRowThatCannotBeWrittenIsNamedAndTheRestOfTheFinalOutputIsStillWritten)
{
    OutOfMemoryLogger failing;
    transientTimesLogger = &failing;
    Logger statistics("statistics", {"x"});
    statisticsLogger = &statistics;
    const int savedSeed = randomSeed;
    randomSeed = 4242;

    testing::internal::CaptureStderr();
    writeFinalOutput();  // throws nothing
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(said, "Can't write the final rows of transientTimes_4242.txt: out of memory\n");
    EXPECT_TRUE(runFailed());
    EXPECT_EQ(statisticsLogger, nullptr);  // the last step ran
    resetRunOutcome();
    randomSeed = savedSeed;
}
