// The experiment as a whole, in batch mode: what start-up builds, the time-limit stop and
// its output, and determinism — one seed gives byte-identical result files. Each run
// happens in a child process of its own (start-up runs once per process), inside a
// scratch directory, with standard input at end of file as under a job scheduler.
#include "ExperimentStartUp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ExplicitAIAgent.h"
#include "StopRules.h"
#include "agents/OvraneAgent.h"
#include "shell/RunModes.h"
#include "shell/Settings.h"
#include "support/ScratchDirectory.h"
#include "world/Localized.h"
#include "world/Obstacle.h"

namespace {

constexpr int seed = 20261221;
constexpr double shortLimit = 10.0;  // simulated time units: births, deaths and kills have begun

// Runs start-up, the batch run and the final output in a child process working in dir,
// with its standard output in dir/stdout.txt and a count of what start-up built in
// dir/built.txt. Returns the child's exit status.
int runInChild(const std::filesystem::path& dir)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::filesystem::current_path(dir);
        const int input = open("/dev/null", O_RDONLY);
        dup2(input, 0);
        const int output = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(output, 1);
        ExperimentSettings settings;
        settings.batch = true;
        settings.fixedSeed = true;
        settings.seed = seed;
        settings.timeLimit = shortLimit;
        if (!setUpExperiment(settings)) _exit(3);
        {
            std::map<int, int> perSpecies;
            int agents = 0, obstacles = 0;
            for (Localized* object : Localized::allLocalized) {
                if (auto* agent = dynamic_cast<ExplicitAIAgent*>(object)) {
                    ++agents;
                    ++perSpecies[agent->species];
                } else if (dynamic_cast<Obstacle*>(object)) {
                    ++obstacles;
                }
            }
            std::ofstream built("built.txt");
            built << agents << ' ' << obstacles << ' ' << (worldGroup == nullptr);
            for (const auto& [species, count] : perSpecies) built << ' ' << species << ':' << count;
            built << '\n';
        }
        runMainLoop();
        writeFinalOutput();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::map<std::string, std::string> resultFiles(const std::filesystem::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.substr(name.size() - 4) == ".txt" && name != "stdout.txt" &&
            name != "built.txt")
            files[name] = ScratchDirectory::read(entry.path().string());
    }
    return files;
}

class ExperimentRun : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        scratch = new ScratchDirectory();
        first = scratch->path / "first";
        second = scratch->path / "second";
        std::filesystem::create_directory(first);
        std::filesystem::create_directory(second);
        firstStatus = runInChild(first);
        secondStatus = runInChild(second);
    }
    static void TearDownTestSuite() { delete scratch; }

    static inline ScratchDirectory* scratch = nullptr;
    static inline std::filesystem::path first, second;
    static inline int firstStatus = -1, secondStatus = -1;
};

}  // namespace

TEST_F(ExperimentRun, BuildsOneHundredObstaclesAndEightyAgentsPerSpeciesWithoutAScene)
{
    ASSERT_EQ(firstStatus, 0);
    EXPECT_EQ(ScratchDirectory::read((first / "built.txt").string()), "400 100 1 1:80 2:80 3:80 4:80 5:80\n");
}

TEST_F(ExperimentRun, TimeLimitStopsTheBatchRunAndReportsTheCounts)
{
    ASSERT_EQ(firstStatus, 0);
    const std::string out = ScratchDirectory::read((first / "stdout.txt").string());
    const std::string limit =
        "t=10: Population dynamics reached 10 simulated time!\n"
        "Stopping batch now, won't process forever!\n"
        "Final population counts: 1:";
    EXPECT_NE(out.find(limit), std::string::npos) << out;
    EXPECT_NE(out.find("Random seed=" + std::to_string(seed)), std::string::npos);

    const std::string times =
        ScratchDirectory::read((first / ("transientTimes_" + std::to_string(seed) + ".txt")).string());
    const std::string columns =
        "extinctionTime1 extinctionTime2 extinctionTime3 extinctionTime4 extinctionTime5 explosionTime\n";
    const std::size_t at = times.find(columns);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(times.substr(at + columns.size()), "0 0 0 0 0 10\n");
}

TEST_F(ExperimentRun, OneSeedGivesByteIdenticalResultFiles)
{
    ASSERT_EQ(firstStatus, 0);
    ASSERT_EQ(secondStatus, 0);
    const auto a = resultFiles(first);
    const auto b = resultFiles(second);
    ASSERT_EQ(a.size(), 5u);  // populations, scores, statistics, genomes, transientTimes
    for (const auto& [name, text] : a) {
        ASSERT_TRUE(b.count(name)) << name;
        EXPECT_TRUE(text == b.at(name)) << name << " differs between two runs with one seed";
    }
    // The run did something: agents were born or died within the short run.
    const std::string populations = a.at("populations_" + std::to_string(seed) + ".txt");
    EXPECT_GT(std::count(populations.begin(), populations.end(), '\n'), 20);
}
