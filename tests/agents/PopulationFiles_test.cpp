// The populations and scores files and generation 0 of the life statistics.
#include "agents/PopulationFiles.h"

#include <gtest/gtest.h>

#include "agents/LifeStatistics.h"
#include "shell/Logger.h"
#include "shell/Random.h"
#include "support/ScratchDirectory.h"

namespace {

// The maps, seed and logger pointers are program-wide, so each test must start from cleared maps
// and leave the pointers null for the next one.
class PopulationFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The seed ends up in the file names: "populations" opens as populations_42.txt.
        randomSeed = 42;
        speciesPopulation.clear();
        speciesScores.clear();
        generationPopulation.clear();
        generationFirstTime.clear();
    }
    void TearDown() override
    {
        // A deleted logger must also be nulled, or the next test would start with a dangling
        // pointer in place of a closed file.
        delete populationsLogger;
        populationsLogger = nullptr;
        delete scoresLogger;
        scoresLogger = nullptr;
    }
    // Returns what follows the first blank line, so expectations do not depend on the header text;
    // the file must contain such a line.
    static std::string afterHeader(const std::string& file)
    {
        const std::string text = ScratchDirectory::read(file);
        return text.substr(text.find("\n\n") + 2);
    }
    ScratchDirectory scratch;
};

}  // namespace

TEST_F(PopulationFilesTest, ColumnLinesNameEverySpecies)
{
    openPopulations("populations", 5);
    openScores("scores", 5);
    EXPECT_EQ(
        afterHeader("populations_42.txt"),
        "time PopulationSpecie1 PopulationSpecie2 PopulationSpecie3 PopulationSpecie4 PopulationSpecie5\n");
    EXPECT_EQ(afterHeader("scores_42.txt"),
              "time ScoreSpecie1 ScoreSpecie2 ScoreSpecie3 ScoreSpecie4 ScoreSpecie5\n");
}

TEST_F(PopulationFilesTest, RowsCarryEveryCountAndZeroForMissingSpecies)
{
    speciesPopulation[2] = 7;
    openPopulations("populations", 3);
    openScores("scores", 3);
    // Changed after opening, yet the row shows 1: counts are read when the row is written. Species
    // 1 was never set and gives 0, so the row is time 0, then 0 7 1.
    speciesPopulation[3] = 1;
    logPopulationsRow();
    speciesScores[2] += 1;
    logScoresRow();
    EXPECT_EQ(afterHeader("populations_42.txt"),
              "time PopulationSpecie1 PopulationSpecie2 PopulationSpecie3\n0 0 7 1\n");
    EXPECT_EQ(afterHeader("scores_42.txt"), "time ScoreSpecie1 ScoreSpecie2 ScoreSpecie3\n0 0 1 0\n");
}

TEST_F(PopulationFilesTest, OpeningSeedsGenerationZeroWithTheLivingCounts)
{
    speciesPopulation[1] = 80;
    generationPopulation[1] = {5, 6, 7};  // longer sequences are cut to the one entry
    openPopulations("populations", 2);
    EXPECT_EQ(generationPopulation[1], std::vector<int>{80});
    EXPECT_EQ(generationPopulation[2], std::vector<int>{0});
    EXPECT_EQ(generationFirstTime[1], std::vector<double>{0.0});
    EXPECT_EQ(speciesPopulation.count(2), 1u);  // created at 0
}

// With both logger pointers null, the row functions must return quietly and create no file.
TEST_F(PopulationFilesTest, NoRowsBeforeTheFilesAreOpen)
{
    logPopulationsRow();
    logScoresRow();
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path));
}
