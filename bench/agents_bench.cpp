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
//   PlainPhysicsStep, PlainDecisionStep, PlainSpeciesPhysicsStep  the references of the
//                 three: the same bodies (same seed, same places) stepped by plain loops
//                 over plain records (PlainAgents.h); the ratio of each step to its plain
//                 twin is the figure.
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
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>

#include "PlainAgents.h"
#include "agents/OvraneAgent.h"
#include "agents/TerrainAgent.h"
#include "shell/Random.h"
#include "shell/Settings.h"
#include "support/ClockSimulator.h"
#include "support/QuietSeed.h"
#include "support/TerrainWorld.h"
#include "support/WanderingAgent.h"

namespace {

const double perceptionRadius = 30.0;
const int agentSeed = 777;  // the agents of every case, and of its plain twin

// Decides as the experiment's hunters do, in outline: avoid what is near, weighted by
// nearness, seek a place, and wander.
class BenchAgent : public WanderingAgent
{
public:
    BenchAgent()
    {
        perceptionRadius = ::perceptionRadius;
        wanderRate = 0.3;
        wanderWeight = 0.5;
        seekWeight = 0.5;
        avoidanceForce = 2.0;
    }
};

// The experiment's world, built once per process: terrain, index and obstacles never
// change between benchmarks; the agents are made per benchmark.
struct World
{
    World()
    {
        batchMode = true;
        seedQuietly(4242);
        ground = std::make_unique<TerrainWorld>(TerrainWorld::Shape{500, 100, 7, 0.35, 3.5, 200, 50, 20});
        for (int i = 0; i < 100; ++i) ground->addObstacle();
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
        const osg::Vec3d place = ground->randomPlaceOnTheGround();
        agent->addToSpatialIndex();
        agent->setPosition(place);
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
        seedQuietly(agentSeed);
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

    // Species agents of one species, each holding the neighbours of a first perception.
    std::vector<OvraneAgent*> makeSpecies(int count)
    {
        OvraneAgent::showPopulation = false;
        OvraneAgent::showSpeciesPopulations = false;
        seedQuietly(agentSeed);
        std::vector<OvraneAgent*> agents;
        for (int i = 0; i < count; ++i) agents.push_back(placed(new OvraneAgent(1)));
        for (OvraneAgent* agent : agents) {
            agent->updateNeighbourhood(perceptionRadius);
            agent->updatePhysics();  // the first call only records the time
        }
        return agents;
    }

    // The obstacles and the given agents as plain records, the agents' perceptions
    // included; the agents are deleted.
    template <class A>
    std::vector<PlainBody*> moveToPlain(PlainAgents& plain, std::vector<A*>& agents)
    {
        for (const auto& obstacle : ground->obstacles) {
            PlainBody record;
            record.position = obstacle->getPosition();
            record.radius = obstacle->radius;
            record.moves = false;
            plain.add(record);
        }
        std::vector<PlainBody*> bodies;
        for (A* agent : agents) {
            PlainBody record;
            record.position = agent->getPosition();
            record.direction = agent->direction;
            record.speed = agent->speed;
            record.energy = agent->energy;
            record.mass = agent->mass;
            record.radius = agent->radius;
            record.steeringForce = agent->steeringForce;
            record.forceMagnitude = agent->forceMagnitude;
            record.attitude = agent->getAttitude();
            if constexpr (std::is_same_v<A, BenchAgent>) record.target = agent->target;
            bodies.push_back(plain.add(record));
        }
        for (A* agent : agents) delete agent;
        agents.clear();
        for (PlainBody* body : bodies) plain.perceive(*body, perceptionRadius);
        return bodies;
    }

    static void release(std::vector<BenchAgent*>& agents)
    {
        for (BenchAgent* agent : agents) delete agent;
        agents.clear();
    }

    ClockSimulator clock;
    std::unique_ptr<TerrainWorld> ground;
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
    std::vector<OvraneAgent*> agents = w.makeSpecies(static_cast<int>(state.range(0)));
    stepPhysicsInTurn(state, w, agents);
    for (OvraneAgent* agent : agents) delete agent;
}

// Physics steps of the plain records in turn, with or without the contact check.
void stepPlainPhysicsInTurn(benchmark::State& state, const PlainAgents& plain,
                            const std::vector<PlainBody*>& bodies, bool contacts)
{
    std::size_t next = 0;
    for (auto _ : state) {
        plain.physicsStep(*bodies[next], integrationTimeStep, contacts);
        if (++next == bodies.size()) {
            next = 0;
            for (PlainBody* body : bodies) body->energy = 800.0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void PlainPhysicsStep(benchmark::State& state)
{
    World& w = world();
    std::vector<BenchAgent*> agents = w.makeAgents(static_cast<int>(state.range(0)));
    PlainAgents plain(w.ground->terrain.get(), 200, 50, 20);
    const std::vector<PlainBody*> bodies = w.moveToPlain(plain, agents);
    stepPlainPhysicsInTurn(state, plain, bodies, false);
}

void PlainDecisionStep(benchmark::State& state)
{
    World& w = world();
    std::vector<BenchAgent*> agents = w.makeAgents(static_cast<int>(state.range(0)));
    PlainAgents plain(w.ground->terrain.get(), 200, 50, 20);
    const std::vector<PlainBody*> bodies = w.moveToPlain(plain, agents);
    std::size_t next = 0;
    std::size_t neighbours = 0;
    for (auto _ : state) {
        plain.decisionStep(*bodies[next], perceptionRadius, aiTimeStep);
        neighbours += bodies[next]->neighbours.size();
        if (++next == bodies.size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["neighbours"] =
        benchmark::Counter(static_cast<double>(neighbours) / static_cast<double>(state.iterations()));
}

void PlainSpeciesPhysicsStep(benchmark::State& state)
{
    World& w = world();
    std::vector<OvraneAgent*> agents = w.makeSpecies(static_cast<int>(state.range(0)));
    PlainAgents plain(w.ground->terrain.get(), 200, 50, 20);
    const std::vector<PlainBody*> bodies = w.moveToPlain(plain, agents);
    stepPlainPhysicsInTurn(state, plain, bodies, true);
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
BENCHMARK(PlainPhysicsStep)->Arg(400)->Arg(4000);
BENCHMARK(PlainDecisionStep)->Arg(400)->Arg(4000);
BENCHMARK(PlainSpeciesPhysicsStep)->Arg(400)->Arg(4000);
BENCHMARK(Death)->Arg(400)->Arg(4000)->UseManualTime();
BENCHMARK(DeathByWalkingEveryMap)->Arg(400)->Arg(4000)->UseManualTime();

BENCHMARK_MAIN();
