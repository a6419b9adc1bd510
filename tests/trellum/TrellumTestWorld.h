#pragma once
// A fixture for the experiment's agents: the agent fixture (clock set by hand, batch
// mode, no gravity, no wrap) with the experiment's class-wide values, a fixed random
// seed, brute-force perception, the species texts off and, on demand, a flat grassy
// terrain with a spore cloud over it. Everything is put back afterwards: agents and
// other placed objects deleted, the cloud released, the genome statistics emptied.

#include <cmath>
#include <vector>

#include <osg/ref_ptr>

#include "ExperimentStartUp.h"
#include "ExplicitAIAgent.h"
#include "GenomeStatistics.h"
#include "StopRules.h"
#include "agents/AgentTestWorld.h"
#include "agents/OvraneAgent.h"
#include "shell/Logger.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "world/DrawableSporeCloud.h"
#include "world/GrassyTerrain.h"
#include "world/Localized.h"

// The experiment's cyclic relation among 5 species: s hunts s + 1 and s + 2 and is hunted
// by s - 1 and s - 2, counted in 1..5.
inline int cyclicSpecies(int s) { return ((s - 1) % 5 + 5) % 5 + 1; }
inline std::vector<int> predatorsOf(int s) { return {cyclicSpecies(s - 1), cyclicSpecies(s - 2)}; }
inline std::vector<int> preyOf(int s) { return {cyclicSpecies(s + 1), cyclicSpecies(s + 2)}; }

class TrellumTestWorld : public AgentTestWorld
{
protected:
    void SetUp() override
    {
        AgentTestWorld::SetUp();
        programWide.keep(ExplicitAIAgent::minimumMass, ExplicitAIAgent::maximumMass,
                         ExplicitAIAgent::footprintEnergyCost, ExplicitAIAgent::footprintEnergyThreshold,
                         ExplicitAIAgent::grazeSpeedLimit, ExplicitAIAgent::scentHalfLife, numberOfSpecies);
        OvraneAgent::showPopulation = false;
        OvraneAgent::showSpeciesPopulations = false;
        OvraneAgent::frontalVision = true;

        // The experiment's start-up values, without its gravity: bodies here fall only
        // where a test asks.
        setExperimentParameters();
        gravity = 0.0;

        Localized::setClassNeighbourhoodMethod(0);
        setRandomSeed(20240607);
    }

    void TearDown() override
    {
        deleteAgents();
        while (!Localized::allLocalized.empty()) delete Localized::allLocalized.back();
        clearGenomeStatistics();
        AgentTestWorld::TearDown();
        cloud = nullptr;
        terrain = nullptr;
    }

    static void clearGenomeStatistics()
    {
        for (auto* table : {&genomeSums, &genomeSquareSums}) {
            for (auto& [species, sequence] : *table)
                for (ExplicitAIAgent::Genome* accumulator : sequence)
                    if (accumulator) accumulator->releaseReference();
            table->clear();
        }
        delete genomesLogger;
        genomesLogger = nullptr;
        genomesSpeciesCount = 0;
    }

    // A flat grassy square of side 100 at height 0 (8 x 8 grass nodes 12.5 apart, full:
    // cap 50 per unit area), followed by the agents, with a spore cloud of 4 x 4 x 2
    // cells over it as the global sporeCloud.
    void buildGrassyWorld()
    {
        terrain = new GrassyTerrain(100.0, 10.0, 3, 0.35, 3.5);
        const int nodes = terrain->resolution * terrain->resolution;
        for (int i = 0; i < nodes; ++i) terrain->heights[i] = 0.0;
        for (osg::Vec3& normal : *terrain->normals) normal.set(0.0f, 0.0f, 1.0f);
        terrain->setMaxDensity(50.0);
        terrain->setDensity(50.0);
        TerrainAgent::terrain = terrain.get();
        cloud = new DrawableSporeCloud(terrain.get(), 4, 4, 2, 40.0, 0.001);
        sporeCloud = cloud.get();
    }

    // An agent of the experiment's relation at p heading along d (unit, horizontal), its
    // attitude turned to match.
    template <class T = ExplicitAIAgent>
    T* spawn(int species, const osg::Vec3d& p, const osg::Vec3d& d = osg::Vec3d(0, 1, 0))
    {
        T* agent = new T(species, predatorsOf(species), preyOf(species));
        place(agent, p, d);
        return agent;
    }

    void place(Agent* agent, const osg::Vec3d& p, const osg::Vec3d& d)
    {
        agent->setPosition(p);
        osg::Quat q;
        q.makeRotate(osg::Vec3d(0, 1, 0), d);
        agent->setAttitude(q);
        agent->direction = d;
    }

    // Moves the clock on, so that the next perception searches afresh.
    double nextInstant()
    {
        instant += 1.0;
        clock.setTime(instant);
        return instant;
    }

    // Starts a decision of the agent at a fresh instant, as think does before it picks a
    // behaviour: perception, and a decision period of 0.1 behind it. Returns now.
    double perceive(ExplicitAIAgent* agent)
    {
        const double now = nextInstant();
        agent->lastAITime = now - 0.1;
        agent->updateNeighbourhood(agent->perceptionRadius);
        return now;
    }

    // One decision of the agent at a fresh instant, a decision period of 0.1 after its
    // last one.
    void decide(ExplicitAIAgent* agent)
    {
        const double now = nextInstant();
        agent->lastAITime = now - 0.1;
        agent->think(0.1, now);
    }

    osg::ref_ptr<GrassyTerrain> terrain;
    osg::ref_ptr<DrawableSporeCloud> cloud;
    double instant = 100.0;
};
