// The experiment as a whole, in batch mode: what start-up builds, value by value, the
// result files' header, the time-limit stop and its output, and determinism of forked
// twins — one seed gives byte-identical result files. Each run happens in a child process
// of its own (start-up runs once per process), inside a scratch directory, with standard
// input at end of file as under a job scheduler.
#include "ExperimentStartUp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ExplicitAIAgent.h"
#include "StopRules.h"
#include "agents/OvraneAgent.h"
#include "scheduler/Simulator.h"
#include "shell/Random.h"
#include "shell/RunModes.h"
#include "shell/Settings.h"
#include "support/ScratchDirectory.h"
#include "world/BillboardObstacle.h"
#include "world/Localized.h"
#include "world/Obstacle.h"
#include "world/Terrain.h"

namespace {

constexpr int seed = 20261221;
constexpr double shortLimit = 10.0;  // simulated time units: births, deaths and kills have begun

// Before the first integration step nothing has moved: the first physics and decision
// steps only record their times. Start-up's random phases are read back from those times.
constexpr double firstStepsSeen = 0.039;

std::string exact(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// What start-up built, one line per object, every number exact: "O" lines for the
// obstacles in construction order ("plain", or the index of the billboard's texture by
// first use, then width, height and position), "A" lines for the agents in construction
// order (species, predators / prey, mass, energy, speed, position, direction, and whether
// each of the two steps is posted).
void describeAgentsAndObstacles(std::ostream& out)
{
    std::vector<const osg::StateAttribute*> textures;
    for (Localized* object : Localized::allLocalized) {
        auto* obstacle = dynamic_cast<Obstacle*>(object);
        if (!obstacle) continue;
        out << "O ";
        if (auto* billboard = dynamic_cast<BillboardObstacle*>(obstacle)) {
            auto known = std::find(textures.begin(), textures.end(), billboard->texture.get());
            const long index = known - textures.begin();
            if (known == textures.end()) textures.push_back(billboard->texture.get());
            out << "texture" << index << ' ' << exact(billboard->width) << ' ' << exact(billboard->height);
        } else {
            out << "plain 0 0";
        }
        const osg::Vec3d p = obstacle->getPosition();
        out << ' ' << exact(p.x()) << ' ' << exact(p.y()) << ' ' << exact(p.z()) << '\n';
    }
    for (Agent* agent : Agent::allAgents) {
        auto* a = dynamic_cast<ExplicitAIAgent*>(agent);
        if (!a) continue;
        out << "A " << a->species;
        for (int s : a->predatorSpecies) out << ' ' << s;
        out << " /";
        for (int s : a->preySpecies) out << ' ' << s;
        out << ' ' << exact(a->mass) << ' ' << exact(a->energy) << ' ' << exact(a->speed);
        const osg::Vec3d p = a->getPosition();
        out << ' ' << exact(p.x()) << ' ' << exact(p.y()) << ' ' << exact(p.z());
        out << ' ' << exact(a->direction.x()) << ' ' << exact(a->direction.y()) << ' '
            << exact(a->direction.z());
        out << ' ' << (a->aiDispatchHandle != nullptr) << ' ' << (a->physicsDispatchHandle != nullptr)
            << '\n';
    }
}

// Once the steps up to firstStepsSeen have run: "T" lines with each agent's last decision
// and physics times, in the order of the "A" lines.
void describeFirstSteps(std::ostream& out)
{
    for (Agent* agent : Agent::allAgents)
        out << "T " << exact(agent->lastAITime) << ' ' << exact(agent->lastPhysicsTime) << '\n';
}

// Runs start-up, the batch run and the final output in a child process working in dir,
// with its standard output in dir/stdout.txt, a count of what start-up built in
// dir/built.txt and its description in dir/objects.txt. Returns the child's exit status.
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
            std::ofstream objects("objects.txt");
            describeAgentsAndObstacles(objects);
            simulator->runUntil(firstStepsSeen);
            describeFirstSteps(objects);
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
            name != "objects.txt" && name != "built.txt")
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

namespace {

// An obstacle or an agent as start-up left it, read back from objects.txt.
struct BuiltObstacle
{
    std::string kind;
    double width, height;
    osg::Vec3d position;
};
struct BuiltAgent
{
    int species;
    std::vector<int> predators, prey;
    double mass, energy, speed;
    osg::Vec3d position, direction;
    bool aiPosted, physicsPosted;
    double lastAITime = -2.0, lastPhysicsTime = -2.0;
};

void readObjects(const std::string& text, std::vector<BuiltObstacle>& obstacles,
                 std::vector<BuiltAgent>& agents)
{
    std::istringstream lines(text);
    std::size_t timed = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        auto number = [&in]() {
            std::string word;
            in >> word;
            return std::stod(word);
        };
        auto vector = [&]() {
            const double x = number(), y = number(), z = number();
            return osg::Vec3d(x, y, z);
        };
        if (tag == "O") {
            BuiltObstacle o;
            in >> o.kind;
            o.width = number();
            o.height = number();
            o.position = vector();
            obstacles.push_back(o);
        } else if (tag == "A") {
            BuiltAgent a;
            in >> a.species;
            std::vector<int>* list = &a.predators;
            for (std::string word; in >> word && word != "/";) list->push_back(std::stoi(word));
            list = &a.prey;
            for (int k = 0; k < 2; ++k) {
                int s = 0;
                in >> s;
                list->push_back(s);
            }
            a.mass = number();
            a.energy = number();
            a.speed = number();
            a.position = vector();
            a.direction = vector();
            in >> a.aiPosted >> a.physicsPosted;
            agents.push_back(a);
        } else if (tag == "T" && timed < agents.size()) {
            agents[timed].lastAITime = number();
            agents[timed].lastPhysicsTime = number();
            ++timed;
        }
    }
}

}  // namespace

TEST_F(ExperimentRun, BuildsOneHundredObstaclesAndEightyAgentsPerSpeciesWithoutAScene)
{
    ASSERT_EQ(firstStatus, 0);
    EXPECT_EQ(ScratchDirectory::read((first / "built.txt").string()), "400 100 1 1:80 2:80 3:80 4:80 5:80\n");
}

TEST_F(ExperimentRun, PlacesEveryObstacleAndAgentAsTheSeedsDrawsSay)
{
    ASSERT_EQ(firstStatus, 0);
    std::vector<BuiltObstacle> obstacles;
    std::vector<BuiltAgent> agents;
    readObjects(ScratchDirectory::read((first / "objects.txt").string()), obstacles, agents);
    ASSERT_EQ(obstacles.size(), 100u);
    ASSERT_EQ(agents.size(), 400u);

    // The same draws, taken here in the order start-up takes them. The height field comes
    // first: the same terrain, built again from the seed.
    setRandomSeed(seed);
    osg::ref_ptr<Terrain> ground = new Terrain(500, 100, 7, 0.35, 3.5);

    // Obstacles gather in the low ground: a place at height z is kept when U z <= 25.
    std::map<std::string, std::string> textureOfKind;
    for (std::size_t i = 0; i < obstacles.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "obstacle " << i);
        double x, y, z;
        do {
            x = random01() * 500 - 250;
            y = random01() * 500 - 250;
            z = ground->getHeight(x, y);
        } while (random01() * z > 25);
        const int kind = randomInt(0, 5);
        std::string name = "plain";
        double width = 0, height = 0;
        if (kind <= 2) {
            name = "tree";
            width = 2 * random01() + 2;
            height = 2 * random01() + 4;
        } else if (kind <= 4) {
            name = "bush";
            width = random01() + 2;
            height = random01() + 2;
        }
        const BuiltObstacle& o = obstacles[i];
        EXPECT_EQ(o.position, osg::Vec3d(x, y, z));
        EXPECT_EQ(o.width, width);
        EXPECT_EQ(o.height, height);
        // One texture for the trees, another for the bushes.
        if (name == "plain")
            EXPECT_EQ(o.kind, "plain");
        else
            EXPECT_EQ(textureOfKind.emplace(name, o.kind).first->second, o.kind) << name;
        if (HasFailure()) return;  // the draws after a difference no longer line up
    }
    EXPECT_EQ(textureOfKind.size(), 2u);
    EXPECT_NE(textureOfKind["tree"], textureOfKind["bush"]);

    // Agents L = 2 ... 401: species L mod 5 + 1, hunted by the two species before it and
    // hunting the two after it, cyclically.
    const std::map<int, std::pair<std::vector<int>, std::vector<int>>> relation = {
        {1, {{5, 4}, {2, 3}}}, {2, {{1, 5}, {3, 4}}}, {3, {{2, 1}, {4, 5}}},
        {4, {{3, 2}, {5, 1}}}, {5, {{4, 3}, {1, 2}}},
    };
    for (int L = 2; L <= 401; ++L) {
        SCOPED_TRACE(testing::Message() << "agent " << L - 2);
        const BuiltAgent& a = agents[L - 2];
        const int species = L % 5 + 1;
        EXPECT_EQ(a.species, species);
        EXPECT_EQ(a.predators, relation.at(species).first);
        EXPECT_EQ(a.prey, relation.at(species).second);

        // The heading, then the genome's 35 genes.
        const double hx = 2 * random01() - 1;
        const double hy = 2 * random01() - 1;
        osg::Vec3d heading(hx, hy, 0);
        heading /= heading.length();
        EXPECT_NEAR((a.direction - heading).length(), 0.0, 1e-15);
        for (int gene = 0; gene < 35; ++gene) random01();

        const double x = random01() * 500 - 250;
        const double y = random01() * 500 - 250;
        EXPECT_EQ(a.position, osg::Vec3d(x, y, ground->getHeight(x, y)));
        EXPECT_EQ(a.mass, 1.5);
        EXPECT_EQ(a.energy, 800.0);
        EXPECT_EQ(a.speed, random01() * 10);

        // Both steps posted at random phases within their periods; their first calls only
        // record the time.
        EXPECT_TRUE(a.aiPosted);
        EXPECT_TRUE(a.physicsPosted);
        const double aiPhase = random01() * 0.1;
        const double physicsPhase = random01() * 0.04;
        EXPECT_EQ(a.lastAITime, aiPhase <= firstStepsSeen ? aiPhase : -1.0);
        EXPECT_EQ(a.lastPhysicsTime, physicsPhase <= firstStepsSeen ? physicsPhase : -1.0);
        if (HasFailure()) return;
    }
}

TEST_F(ExperimentRun, EveryResultFileRecordsTheExperimentsParameters)
{
    ASSERT_EQ(firstStatus, 0);
    const std::string header =
        "# Ovrane - trellum v0.2 experiment result file.\n"
        "# The following parameters were used:\n"
        "#   Random seed: 20261221\n"
        "#   Agent initial mass: 1.5\n"
        "#   Energy footprint ratio: 0.001\n"
        "#   Agent maximum energy: 5000\n"
        "#   Agent self-maintainance energy cost per time unit: 1\n"
        "#   Agent maximum force: 20\n"
        "#   Agent maximum speed: 10\n"
        "#   Agent integration time step: 0.04\n"
        "#   Agent AI time step: 0.1\n"
        "#   Spore cloud diffusion integration time step: 0.3\n"
        "#   Spore cloud diffusion coefficient: 40\n"
        "#   World gravity: 16\n"
        "# All other parameters have their default values in v0.2 of the project\n"
        "\n";
    const auto files = resultFiles(first);
    ASSERT_EQ(files.size(), 5u);
    for (const auto& [name, text] : files) EXPECT_EQ(text.substr(0, header.size()), header) << name;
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
