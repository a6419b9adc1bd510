// The statistics file: per-generation means and deviations from the running sums.
#include "agents/LifeStatistics.h"

#include <gtest/gtest.h>

#include <sstream>

#include "agents/PopulationFiles.h"
#include "shell/Logger.h"
#include "shell/Random.h"
#include "support/ScratchDirectory.h"

namespace {

// Gives each test empty tables and no open loggers. The sums, populations and loggers are globals,
// so whatever one test left in them would otherwise enter the next one's means.
class LifeStatisticsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The seed becomes part of the file name, hence statistics_42.txt below.
        randomSeed = 42;
        for (auto* table : {&lifeTimeSums, &lifeTimeSquareSums, &maxEnergySums, &maxEnergySquareSums,
                            &offspringSums, &offspringSquareSums, &generationFirstTime})
            table->clear();
        generationPopulation.clear();
        speciesPopulation.clear();
    }
    void TearDown() override
    {
        delete statisticsLogger;
        // A null logger is what makes writeStatistics() write nothing, so a deleted one must not
        // stay reachable.
        statisticsLogger = nullptr;
        delete populationsLogger;
        populationsLogger = nullptr;
    }

    // What a species agent's life record adds.
    static void record(int species, int generation, double lifeTime, double maxEnergy, int offspring)
    {
        // Adds to the sums only. The number of agents and the first birth time live in other
        // tables, which a test fills itself or through openPopulations().
        generationEntry(lifeTimeSums, species, generation) += lifeTime;
        generationEntry(lifeTimeSquareSums, species, generation) += lifeTime * lifeTime;
        generationEntry(maxEnergySums, species, generation) += maxEnergy;
        generationEntry(maxEnergySquareSums, species, generation) += maxEnergy * maxEnergy;
        generationEntry(offspringSums, species, generation) += offspring;
        generationEntry(offspringSquareSums, species, generation) += offspring * offspring;
    }

    // Rows of the file as numbers, header and column line skipped.
    static std::vector<std::vector<double>> rows(const std::string& file, std::string* columnLine = nullptr)
    {
        std::istringstream in(ScratchDirectory::read(file));
        std::string line;
        // The header ends at the first empty line; the line after it holds the column names.
        while (std::getline(in, line) && !line.empty()) {}
        std::getline(in, line);
        if (columnLine) *columnLine = line;
        std::vector<std::vector<double>> result;
        while (std::getline(in, line)) {
            std::istringstream values(line);
            std::vector<double> row;
            // Reading stops at the first token that is not a number, so a bad value shortens the
            // row.
            for (double v; values >> v;) row.push_back(v);
            result.push_back(row);
        }
        return result;
    }

    // Built before SetUp() and destroyed after TearDown(), so the loggers are gone before the
    // directory object is.
    ScratchDirectory scratch;
};

}  // namespace

TEST_F(LifeStatisticsTest, ColumnsAreEightPerSpeciesAfterTheGeneration)
{
    openStatistics("statistics", 5);
    writeStatistics();  // nothing recorded: no line
    std::string columns;
    EXPECT_TRUE(rows("statistics_42.txt", &columns).empty());
    std::istringstream names(columns);
    std::vector<std::string> list;
    for (std::string n; names >> n;) list.push_back(n);
    // One generation column plus 8 for each of 5 species. Species s starts at index 1 + 8(s - 1):
    // 9 for species 2, and 40 is the last column of species 5.
    ASSERT_EQ(list.size(), 41u);
    EXPECT_EQ(list[0], "generations");
    EXPECT_EQ(list[1], "LifeTimeMeanSpecie1");
    EXPECT_EQ(list[8], "GenerationsPopulationFirstTimeSpecie1");
    EXPECT_EQ(list[9], "LifeTimeMeanSpecie2");
    EXPECT_EQ(list[40], "GenerationsPopulationFirstTimeSpecie5");
}

TEST_F(LifeStatisticsTest, MeansAndDeviationsOfEachGeneration)
{
    // Must be set before openPopulations(), which enters the living agents as generation 0 with
    // first time 0.
    speciesPopulation[1] = 2;  // alive when the populations file opens: generation 0
    openPopulations("populations", 2);
    openStatistics("statistics", 2);
    record(1, 0, 10.0, 100.0, 1);
    record(1, 0, 20.0, 300.0, 3);
    // Generation 1 of species 1: one agent, born at 7.5.
    generationEntry(generationPopulation, 1, 1) = 1;
    generationEntry(generationFirstTime, 1, 1) = 7.5;
    record(1, 1, 0.1, 0.3, 0);
    writeStatistics();
    const auto r = rows("statistics_42.txt");
    ASSERT_EQ(r.size(), 2u);
    // Life times 10 and 20 give the sums 30 and 500: mean 15, variance 500 / 2 - 225 = 25,
    // deviation 5. The division is by the number of agents, not by one less. Species 2 has no
    // records and still fills its eight columns with zeros.
    const std::vector<double> generation0{0, 15, 5, 200, 100, 2, 1, 2, 0, /* species 2 */ 0,
                                          0, 0,  0, 0,   0,   0, 0};
    EXPECT_EQ(r[0], generation0);
    // One agent: means are its values and deviations 0, never a NaN from rounding.
    const std::vector<double> generation1{1, 0.1, 0, 0.3, 0, 0, 0, 1, 7.5, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(r[1], generation1);
}

TEST_F(LifeStatisticsTest, EqualValuesNeverGiveANanDeviation)
{
    openStatistics("statistics", 1);
    generationEntry(generationPopulation, 1, 0) = 3;
    // Summing 0.1 three times rounds, so the mean of the squares can fall just below the square of
    // the mean, and the root of a negative number is NaN.
    for (int i = 0; i < 3; ++i) record(1, 0, 0.1, 0.7, 0);
    writeStatistics();
    const auto r = rows("statistics_42.txt");
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].size(), 9u);  // a NaN would not even parse
    // A rounding remainder near 1e-16 has a root near 1e-8, so the deviation need not be exactly
    // 0.
    EXPECT_NEAR(r[0][2], 0.0, 1e-6);
    EXPECT_NEAR(r[0][4], 0.0, 1e-6);
}

TEST_F(LifeStatisticsTest, NothingIsWrittenWithoutALogger)
{
    record(1, 0, 1.0, 1.0, 1);
    writeStatistics();
    // Without openStatistics() not even an empty file may appear, although there is a record to
    // write.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path));
}
