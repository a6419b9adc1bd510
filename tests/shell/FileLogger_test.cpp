// The result-file format every table of the experiment shares.
#include "shell/FileLogger.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <sys/resource.h>

#include "shell/Random.h"
#include "shell/RunOutcome.h"
#include "support/ProgramWideValues.h"
#include "support/ScratchDirectory.h"

namespace {

// Two parameter lines stand for those the floors above give.
Logger* newLogger(const std::string& name, const std::vector<std::string>& columns)
{
    return new Utility::FileLogger(name, columns, {"Agent integration time step: 0.04", "World gravity: 16"});
}

class FileLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        programWide.take();
        randomSeed = 42;
        resetRunOutcome();
    }
    void TearDown() override
    {
        programWide.restore();
        resetRunOutcome();
    }

    // The lines after the header, the empty line and the column line.
    static std::string body(const std::string& text)
    {
        // The first double newline ends the header, so the column line starts two characters
        // later. With "# h\n\ntime a\n1 2\n" blank is 3, the column line starts at 5 and ends at
        // 11, and the result is "1 2\n".
        const std::size_t blank = text.find("\n\n");
        const std::size_t columnsEnd = text.find('\n', blank + 2);
        return text.substr(columnsEnd + 1);
    }

    ScratchDirectory scratch;
    ProgramWideValues programWide;
};

}  // namespace

TEST_F(FileLoggerTest, HeaderRecordsTheSeedAndTheGivenParametersThenTheColumns)
{
    std::unique_ptr<Logger> logger(newLogger("populations", {"time", "PopulationSpecie1"}));
    EXPECT_EQ(ScratchDirectory::read("populations_42.txt"),
              "# Ovrane - trellum v0.2 experiment result file.\n"
              "# The following parameters were used:\n"
              "#   Random seed: 42\n"
              "#   Agent integration time step: 0.04\n"
              "#   World gravity: 16\n"
              "# All other parameters have their default values in v0.2 of the project\n"
              "\n"
              "time PopulationSpecie1\n");
}

TEST_F(FileLoggerTest, RowsRepeatUnwrittenValuesInDefaultNotation)
{
    std::unique_ptr<Logger> logger(newLogger("scores", {"time", "a", "b"}));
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
    std::unique_ptr<Logger> logger(newLogger("empty", {}));
    logger->logRow();
    const std::string text = ScratchDirectory::read("empty_42.txt");
    EXPECT_EQ(text.substr(text.size() - 3), "\n\n\n");  // blank line, empty column line, empty row
}

TEST_F(FileLoggerTest, FileNameCarriesTheSeedCurrentAtCreation)
{
    randomSeed = 1766340000;
    std::unique_ptr<Logger> logger(newLogger("genomes", {"g"}));
    randomSeed = 7;
    const std::string text = ScratchDirectory::read("genomes_1766340000.txt");
    EXPECT_NE(text.find("#   Random seed: 1766340000\n"), std::string::npos);
}

// A name that is already taken, or a folder that is gone: nothing is created or touched,
// the failure is said with the file's name and the system's reason, and the run fails.
struct TakenName
{
    // Also becomes the suffix of the test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    // Called with the folder already current, so relative names land in it. Lambdas without
    // captures convert to this plain pointer.
    void (*prepare)(const std::filesystem::path& folder);
    const char* reason;
};

// Found by googletest through the argument's namespace; without it a failure would show the struct
// as raw bytes.
void PrintTo(const TakenName& taken, std::ostream* os) { *os << taken.name; }

const TakenName takenNames[] = {
    {"AnotherRunsFile",
     [](const std::filesystem::path&) { std::ofstream("statistics_42.txt") << "another run's rows\n"; },
     "File exists"},
    {"Directory",
     [](const std::filesystem::path&) { std::filesystem::create_directory("statistics_42.txt"); },
     "File exists"},
    // Even root cannot create a file in a folder that has been removed.
    {"RemovedFolder", [](const std::filesystem::path& folder) { std::filesystem::remove(folder); },
     "No such file or directory"},
};

class FileLoggerCreation : public FileLoggerTest, public ::testing::WithParamInterface<TakenName>
{
};

TEST_P(FileLoggerCreation, FailsTheRunAndLeavesWhatIsThereUntouched)
{
    const std::filesystem::path folder = scratch.path / "results";
    std::filesystem::create_directory(folder);
    std::filesystem::current_path(folder);
    GetParam().prepare(folder);
    const bool existed = std::filesystem::exists("statistics_42.txt");
    const std::string before = existed ? ScratchDirectory::read("statistics_42.txt") : "";

    testing::internal::CaptureStderr();
    std::unique_ptr<Logger> logger(newLogger("statistics", {"x"}));
    logger->logRow();
    const std::string err = testing::internal::GetCapturedStderr();
    std::filesystem::current_path(scratch.path);

    EXPECT_NE(err.find(std::string("Can't create result file statistics_42.txt: ") + GetParam().reason),
              std::string::npos)
        << err;
    EXPECT_TRUE(runFailed());
    EXPECT_FALSE(static_cast<Utility::FileLogger&>(*logger).good());
    if (existed) {
        EXPECT_EQ(ScratchDirectory::read((folder / "statistics_42.txt").string()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(TakenNames, FileLoggerCreation, ::testing::ValuesIn(takenNames),
                         [](const ::testing::TestParamInfo<TakenName>& info) {
                             return std::string(info.param.name);
                         });

// Lowers the file-size limit for the life of the object, with SIGXFSZ ignored, as the
// experiment program runs: a write past the limit fails with EFBIG.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        // Ignored before the limit drops, because the default action of SIGXFSZ ends the process
        // instead of letting the write return an error.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved;
        // Only the soft limit is lowered. The hard one stays, so an unprivileged process can raise
        // the soft limit again in the destructor.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        // Undone in this order so that the old handler is not back in place while the low limit
        // still holds.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit saved;
    void (*previousHandler)(int);
};

TEST_F(FileLoggerTest, ALineThatDoesNotFitIsTakenBackAndTheRunFails)
{
    std::unique_ptr<Logger> logger(newLogger("populations", {"time", "a", "b"}));
    Logger& row = *logger;
    row[0] = 1.5;
    row.logRow();
    const std::string wholeLines = ScratchDirectory::read("populations_42.txt");
    {
        // Room for half of the next line: it would be torn.
        FileSizeLimit limit(wholeLines.size() + 4);
        row[0] = 123.456;
        row[1] = 78.9;
        testing::internal::CaptureStderr();
        row.logRow();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Can't write result file populations_42.txt: File too large"), std::string::npos)
            << err;
    }
    EXPECT_TRUE(runFailed());
    // With room again, nothing more is written: the rows after a lost one would mislead.
    row.logRow();
    EXPECT_EQ(ScratchDirectory::read("populations_42.txt"), wholeLines);
}

TEST_F(FileLoggerTest, AHeaderThatDoesNotFitLeavesAnEmptyFile)
{
    testing::internal::CaptureStderr();
    std::unique_ptr<Logger> logger;
    {
        FileSizeLimit limit(100);
        logger.reset(newLogger("genomes", {"generations"}));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Can't write result file genomes_42.txt: File too large"), std::string::npos) << err;
    EXPECT_TRUE(runFailed());
    EXPECT_EQ(ScratchDirectory::read("genomes_42.txt"), "");
}

TEST_F(FileLoggerTest, DiscardRemovesTheFileItCreated)
{
    std::unique_ptr<Logger> logger(newLogger("scores", {"time"}));
    ASSERT_TRUE(std::filesystem::exists("scores_42.txt"));
    auto& file = static_cast<Utility::FileLogger&>(*logger);
    file.discard();
    EXPECT_FALSE(std::filesystem::exists("scores_42.txt"));
    file.logRow();
    EXPECT_FALSE(std::filesystem::exists("scores_42.txt"));
    EXPECT_FALSE(runFailed());
}
