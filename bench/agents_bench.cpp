// Costs of the two agent steps in the experiment's world: the terrain of the experiment
// (500 x 500, height scale 100, 128 cells a side), its cyclic spatial grid, 100
// obstacles, and 400 or 4,000 terrain agents with the experiment's body parameters.
//
//   PhysicsStep   one contact-free physics step of a terrain agent (integration, energy,
//                 gravity, attitude correction, terrain following, commit);
//   DecisionStep  one decision step that perceives within radius 30 and blends seek,
//                 avoid of every neighbour and wander.
//   SpeciesPhysicsStep  the physics step of a species agent: the same integration, then
//                 the contact check over the neighbours of its last perception (one
//                 species, so a contact is a bounce and nobody dies).
//   Death         the destruction of one agent while every agent holds the neighbours
//                 of its last perception: the agent leaves the maps that hold it, found
//                 through its records; side by side with
//   DeathByWalkingEveryMap, the same destruction with the agent taken out by a walk over
//                 every object's map, as it was done before the objects knew which maps
//                 hold them (the reference: the ratio of the two is the figure).
//
// Agents are stepped round robin; the clock advances by one period after each round, so
// every step sees a fresh instant, as it does in a run.

#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "agents/OvraneAgent.h"
#include "agents/TerrainAgent.h"
#include "scheduler/Simulator.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "world/Obstacle.h"
#include "world/Terrain.h"

namespace {

const double perceptionRadius = 30.0;

class ClockSimulator : public Simulator
{
public:
    void advance(double dt) { now = now + dt; }
};

// Decides as the experiment's hunters do, in outline: avoid what is near, weighted by
// nearness, seek a place, and wander.
class BenchAgent : public TerrainAgent
{
public:
    void think(double dt, double now) override
    {
        TerrainAgent::think(dt, now);
        updateNeighbourhood(perceptionRadius);
        osg::Vec3d avoidance(0, 0, 0);
        double weights = 0.0;
        for (const auto& [d2, other] : *neighbours) {
            const osg::Vec3d away = avoid(other);
            if (away.length2() == 0.0) continue;
            const double w = 1.0 - d2 / (perceptionRadius * perceptionRadius);
            avoidance += away * w;
            weights += w;
        }
        osg::Vec3d force = seek(target) * 0.5 + wander(0.3) * 0.5;
        if (weights > 0.0) force += avoidance * (2.0 / weights);
        steeringForce = force;
    }

    osg::Vec3d target;
};

// The experiment's world, built once per process: terrain, index and obstacles never
// change between benchmarks; the agents are made per benchmark.
struct World
{
    World()
    {
        batchMode = true;
        setRandomSeed(4242);
        terrain = new Terrain(500, 100, 7, 0.35, 3.5);
        TerrainAgent::terrain = terrain.get();
        Localized::setClassNeighbourhoodMethod(1);
        Localized::createSpatialIndex(-250, -250, 0, 500, 500, 200, 50, 50, 20, true);
        for (int i = 0; i < 100; ++i) {
            const double x = random01() * 500 - 250;
            const double y = random01() * 500 - 250;
            obstacles.push_back(std::make_unique<Obstacle>(x, y, terrain->getHeight(x, y)));
        }
        AgentCore::setClassInitialMass(1.5);
        AgentCore::setClassEnergyFootprintRatio(0.001);
        AgentCore::setClassMaximumEnergy(5000);
        AgentCore::setClassMaximumForce(20.0);
        AgentCore::setClassMaximumSpeed(10.0);
        gravity = 16.0;
        simulator = &clock;
    }

    // The agent at a random place on the ground, heading anywhere at a random speed under
    // a random force.
    template <class A>
    A* placed(A* agent)
    {
        const double x = random01() * 500 - 250;
        const double y = random01() * 500 - 250;
        agent->addToSpatialIndex();
        agent->setPosition(x, y, terrain->getHeight(x, y));
        const double heading = random01() * 6.2831853;
        agent->direction.set(std::cos(heading), std::sin(heading), 0);
        agent->speed = random01() * 10.0;
        agent->energy = 800.0;
        agent->steeringForce = osg::Vec3d(random01() - 0.5, random01() - 0.5, 0) * 20.0;
        agent->clampForce();
        return agent;
    }

    std::vector<BenchAgent*> makeAgents(int count)
    {
        std::vector<BenchAgent*> agents;
        for (int i = 0; i < count; ++i) {
            BenchAgent* agent = placed(new BenchAgent());
            agent->target.set(random01() * 500 - 250, random01() * 500 - 250, 0);
            agents.push_back(agent);
        }
        // First calls only record the time.
        for (BenchAgent* agent : agents) {
            agent->updatePhysics();
            agent->updateAI();
        }
        return agents;
    }

    static void release(std::vector<BenchAgent*>& agents)
    {
        for (BenchAgent* agent : agents) delete agent;
        agents.clear();
    }

    ClockSimulator clock;
    osg::ref_ptr<Terrain> terrain;
    std::vector<std::unique_ptr<Obstacle>> obstacles;
};

World& world()
{
    static World* instance = new World();  // lives to the end of the process
    return *instance;
}

// Physics steps of the agents in turn, as in PhysicsStep.
template <class A>
void stepPhysicsInTurn(benchmark::State& state, World& w, const std::vector<A*>& agents)
{
    std::size_t next = 0;
    w.clock.advance(integrationTimeStep);
    for (auto _ : state) {
        agents[next]->updatePhysics();
        if (++next == agents.size()) {
            next = 0;
            w.clock.advance(integrationTimeStep);
            // Keep the bodies in business: energy spent on force is restored.
            for (A* agent : agents) agent->energy = 800.0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void PhysicsStep(benchmark::State& state)
{
    World& w = world();
    std::vector<BenchAgent*> agents = w.makeAgents(static_cast<int>(state.range(0)));
    stepPhysicsInTurn(state, w, agents);
    World::release(agents);
}

void DecisionStep(benchmark::State& state)
{
    World& w = world();
    std::vector<BenchAgent*> agents = w.makeAgents(static_cast<int>(state.range(0)));
    std::size_t next = 0;
    std::size_t neighbours = 0;
    w.clock.advance(aiTimeStep);
    for (auto _ : state) {
        agents[next]->updateAI();
        neighbours += agents[next]->neighbours->size();
        if (++next == agents.size()) {
            next = 0;
            w.clock.advance(aiTimeStep);
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["neighbours"] =
        benchmark::Counter(static_cast<double>(neighbours) / static_cast<double>(state.iterations()));
    World::release(agents);
}

void SpeciesPhysicsStep(benchmark::State& state)
{
    World& w = world();
    OvraneAgent::showPopulation = false;
    OvraneAgent::showSpeciesPopulations = false;
    std::vector<OvraneAgent*> agents;
    for (int i = 0; i < state.range(0); ++i) agents.push_back(w.placed(new OvraneAgent(1)));
    for (OvraneAgent* agent : agents) {
        agent->updateNeighbourhood(perceptionRadius);
        agent->updatePhysics();  // the first call only records the time
    }
    stepPhysicsInTurn(state, w, agents);
    for (OvraneAgent* agent : agents) delete agent;
}

// Takes the object out of every other object's map by looking at all of them, the first
// entry of the object in each; then forgets its records, so that its destructor has no map
// left to visit.
void leaveEveryMapByWalking(Localized* gone)
{
    for (Localized* other : Localized::allLocalized) {
        if (other == gone) continue;
        Localized::NeighbourMap& map = *other->neighbours;
        for (auto it = map.begin(); it != map.end(); ++it)
            if (it->second == gone) {
                map.erase(it);
                break;
            }
    }
    gone->holdings.clear();
}

// Each iteration destroys one agent (round robin over the places) and times only that;
// then, untimed, a newcomer takes its place and perceives, and the newcomer's neighbours
// (the agents among them) perceive again, so that every map is again the result of a search around the same
// places: the population and the maps stay as they were.
void destroyAgents(benchmark::State& state, bool walkEveryMap)
{
    World& w = world();
    std::vector<BenchAgent*> agents = w.makeAgents(static_cast<int>(state.range(0)));
    for (BenchAgent* agent : agents) agent->Localized::updateNeighbourhood(perceptionRadius);

    std::size_t next = 0;
    std::size_t holders = 0;
    for (auto _ : state) {
        BenchAgent* victim = agents[next];
        const osg::Vec3d place = victim->getPosition();
        holders += victim->holdings.size();
        const auto start = std::chrono::steady_clock::now();
        if (walkEveryMap) leaveEveryMapByWalking(victim);
        delete victim;
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());

        BenchAgent* newcomer = new BenchAgent();
        newcomer->addToSpatialIndex();
        newcomer->setPosition(place);
        newcomer->Localized::updateNeighbourhood(perceptionRadius);
        for (const auto& [d2, other] : *newcomer->neighbours)
            if (dynamic_cast<BenchAgent*>(other)) other->Localized::updateNeighbourhood(perceptionRadius);
        agents[next] = newcomer;
        if (++next == agents.size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["records"] =
        benchmark::Counter(static_cast<double>(holders) / static_cast<double>(state.iterations()));
    World::release(agents);
}

void Death(benchmark::State& state) { destroyAgents(state, false); }

void DeathByWalkingEveryMap(benchmark::State& state) { destroyAgents(state, true); }

}  // namespace

BENCHMARK(PhysicsStep)->Arg(400)->Arg(4000);
BENCHMARK(DecisionStep)->Arg(400)->Arg(4000);
BENCHMARK(SpeciesPhysicsStep)->Arg(400)->Arg(4000);
BENCHMARK(Death)->Arg(400)->Arg(4000)->UseManualTime();
BENCHMARK(DeathByWalkingEveryMap)->Arg(400)->Arg(4000)->UseManualTime();

BENCHMARK_MAIN();
