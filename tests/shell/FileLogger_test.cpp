// The result-file format every table of the experiment shares.
#include "shell/FileLogger.h"

#include <gtest/gtest.h>

#include <memory>

#include "agents/AgentCore.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "support/ScratchDirectory.h"

namespace {

class FileLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedSeed = randomSeed;
        randomSeed = 42;
    }
    void TearDown() override { randomSeed = savedSeed; }

    // The lines after the header, the empty line and the column line.
    static std::string body(const std::string& text)
    {
        const std::size_t blank = text.find("\n\n");
        const std::size_t columnsEnd = text.find('\n', blank + 2);
        return text.substr(columnsEnd + 1);
    }

    ScratchDirectory scratch;
    int savedSeed = 0;
};

}  // namespace

TEST_F(FileLoggerTest, HeaderRecordsTheSeedAndParametersThenTheColumns)
{
    const double savedGravity = gravity;
    gravity = 16.0;
    std::unique_ptr<Logger> logger(newFileLogger("populations", {"time", "PopulationSpecie1"}));
    gravity = savedGravity;
    const std::string text = ScratchDirectory::read("populations_42.txt");
    const std::string expectedStart =
        "# Ovrane - trellum v0.2 experiment result file.\n"
        "# The following parameters were used:\n"
        "#   Random seed: 42\n";
    EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart);
    EXPECT_NE(text.find("#   Agent integration time step: 0.04\n"), std::string::npos);
    EXPECT_NE(text.find("#   World gravity: 16\n"), std::string::npos);
    const std::string expectedEnd =
        "# All other parameters have their default values in v0.2 of the project\n"
        "\n"
        "time PopulationSpecie1\n";
    ASSERT_GE(text.size(), expectedEnd.size());
    EXPECT_EQ(text.substr(text.size() - expectedEnd.size()), expectedEnd);
}

TEST_F(FileLoggerTest, RowsRepeatUnwrittenValuesInDefaultNotation)
{
    std::unique_ptr<Logger> logger(newFileLogger("scores", {"time", "a", "b"}));
    Logger& row = *logger;
    row[0] = 12.3456789;
    row[1] = 5000;
    row.logRow();
    row.logRow();  // nothing written in between: the same line again
    row[0] = 1e-5;
    row[2] = 1234567.0;
    row.logRow();
    EXPECT_EQ(body(ScratchDirectory::read("scores_42.txt")),
              "12.3457 5000 0\n"
              "12.3457 5000 0\n"
              "1e-05 5000 1.23457e+06\n");
}

TEST_F(FileLoggerTest, NoColumnsGiveEmptyLines)
{
    std::unique_ptr<Logger> logger(newFileLogger("empty", {}));
    logger->logRow();
    const std::string text = ScratchDirectory::read("empty_42.txt");
    EXPECT_EQ(text.substr(text.size() - 3), "\n\n\n");  // blank line, empty column line, empty row
}

TEST_F(FileLoggerTest, ExistingFileIsReplaced)
{
    {
        std::ofstream old("statistics_42.txt");
        old << "old content that must go\n";
    }
    std::unique_ptr<Logger> logger(newFileLogger("statistics", {"x"}));
    EXPECT_EQ(ScratchDirectory::read("statistics_42.txt").find("old content"), std::string::npos);
}

TEST_F(FileLoggerTest, FileNameCarriesTheSeedCurrentAtCreation)
{
    randomSeed = 1766340000;
    std::unique_ptr<Logger> logger(newFileLogger("genomes", {"g"}));
    randomSeed = 7;
    const std::string text = ScratchDirectory::read("genomes_1766340000.txt");
    EXPECT_NE(text.find("#   Random seed: 1766340000\n"), std::string::npos);
}

TEST_F(FileLoggerTest, UnopenableFileIsReportedAndRowsAreDropped)
{
    std::filesystem::create_directory("blocked_42.txt");  // a directory cannot be opened as a file
    testing::internal::CaptureStderr();
    std::unique_ptr<Logger> logger(newFileLogger("blocked", {"x"}));
    logger->logRow();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("blocked_42.txt"), std::string::npos);
}
