#pragma once
// A fixture for species agents: the agent fixture (a simulator whose clock the test
// sets, batch mode, no gravity, no wrap, flat ground) with empty population, score and
// statistics books, no listeners, no result files, the on-screen lines off, frontal
// vision on and a fixed random seed. Everything is put back afterwards; the books are
// closed before the agents left behind are deleted, so their deaths write nothing.

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "AgentTestWorld.h"
#include "agents/LifeStatistics.h"
#include "agents/OvraneAgent.h"
#include "agents/PopulationFiles.h"
#include "agents/PopulationListeners.h"
#include "agents/QuatMath.h"
#include "shell/Logger.h"
#include "shell/Random.h"

class OvraneAgentTestWorld : public AgentTestWorld
{
protected:
    void SetUp() override
    {
        AgentTestWorld::SetUp();
        OvraneAgent::frontalVision = true;
        OvraneAgent::showPopulation = false;
        OvraneAgent::showSpeciesPopulations = false;
        OvraneAgent::showScores = false;
        populationListeners.clear();
        clearBooks();
        setRandomSeed(1729);  // announces itself on standard output: before any capture
    }

    void TearDown() override
    {
        OvraneAgent::showPopulation = false;
        OvraneAgent::showSpeciesPopulations = false;
        OvraneAgent::showScores = false;
        closeFiles();
        populationListeners.clear();
        deleteAgents();
        clearBooks();
        AgentTestWorld::TearDown();
    }

    static void closeFiles()
    {
        for (Logger** logger : {&populationsLogger, &scoresLogger, &statisticsLogger}) {
            delete *logger;
            *logger = nullptr;
        }
    }

    static void clearBooks()
    {
        speciesPopulation.clear();
        speciesScores.clear();
        for (auto* table : {&lifeTimeSums, &lifeTimeSquareSums, &maxEnergySums, &maxEnergySquareSums,
                            &offspringSums, &offspringSquareSums, &generationFirstTime})
            table->clear();
        generationPopulation.clear();
        statisticsSpeciesCount = 0;
    }

    // Puts agent at p heading along the horizontal unit vector d, its attitude turned to
    // match and its tracked up straight up.
    static void place(Agent* agent, const osg::Vec3d& p, const osg::Vec3d& d)
    {
        agent->setPosition(p);
        agent->setAttitude(QuatMath::shortestArc(osg::Vec3d(0, 1, 0), d));
        agent->direction = d;
    }

    // The lines of a captured output.
    static std::vector<std::string> linesOf(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The rows of a result file: everything after its column line.
    static std::vector<std::string> rowsOf(const std::string& text)
    {
        std::vector<std::string> lines = linesOf(text.substr(text.find("\n\n") + 2));
        if (!lines.empty()) lines.erase(lines.begin());
        return lines;
    }
};
