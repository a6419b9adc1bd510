#include "agents/OvraneAgent.h"

#include <cmath>
#include <string>
#include <vector>

#include <osg/Geode>
#include <osg/ShapeDrawable>

#include "agents/KeepUpAttitudeCorrection.h"
#include "agents/LifeStatistics.h"
#include "agents/PopulationFiles.h"
#include "agents/PopulationListeners.h"
#include "agents/SpeciesColours.h"
#include "scheduler/Simulator.h"
#include "shell/Messages.h"
#include "shell/Random.h"
#include "shell/RunOutcome.h"
#include "shell/Settings.h"

double OvraneAgent::defaultPerceptionRadius = 30.0;
bool OvraneAgent::frontalVision = true;
bool OvraneAgent::showPopulation = true;
bool OvraneAgent::showSpeciesPopulations = true;
bool OvraneAgent::showScores = false;

osg::ref_ptr<osg::Box> sharedAgentBox = new osg::Box(osg::Vec3(0.0f, 0.0f, 0.0f), 1.0f, 2.0f, 0.5f);

namespace {

// Half the diagonal of sharedAgentBox: sqrt(0.5^2 + 1^2 + 0.25^2).
const double bodyRadius = 1.14564392374;
const double twoPi = 6.2831853;

// "Population: " and the number of living agents of every kind.
void showPopulationLine(std::size_t living)
{
    printMessage("Population: " + std::to_string(living), 0, echoMessages);
}

// "blue:3, red:0, ..." over every species ever counted, in ascending order.
void showSpeciesPopulationLine()
{
    std::string line;
    for (const auto& [species, count] : speciesPopulation) {
        if (!line.empty()) line += ", ";
        line += speciesColourName(species) + ":" + std::to_string(count);
    }
    printMessage(line, 1, echoMessages);
}

// Observers are Agents; only species agents have the hooks to be told.
OvraneAgent* asSpeciesAgent(Agent* observer) { return dynamic_cast<OvraneAgent*>(observer); }

// One part of what a birth or a death tells the world (texts, files, listeners). Once
// counted, a birth or death stands: a part that fails (memory has run out) ends the run
// as failed, said with `where`, and the other parts are still done. Nothing is thrown:
// a death is a destructor, and a birth half undone would leave a trace in the files.
template <class Part>
void tellOrFail(const char* where, Part part)
{
    try {
        part();
    } catch (...) {
        failRunOn(where, std::current_exception(), simulator ? simulator->getTime() : 0.0);
    }
}

}  // namespace

//---- birth and death ------------------------------------------------------------------

OvraneAgent::OvraneAgent(int species)
    : species(species),
      generation(0),
      offspringCount(0),
      birthTime(currentTime()),
      maxEnergyReached(0.0),
      perceptionRadius(defaultPerceptionRadius),
      aiDispatchHandle(nullptr),
      physicsDispatchHandle(nullptr),
      deathWitness(nullptr)
{
    // The birth is recorded before the body is finished; Agent::allAgents already holds
    // the newborn. (A species counted for the first time allocates its entry, before
    // anything else is recorded.)
    ++speciesPopulation[species];
    const char* const birth = "an agent's birth";
    tellOrFail(birth, [this] {
        if (showPopulation) showPopulationLine(allAgents.size());
        if (showSpeciesPopulations) showSpeciesPopulationLine();
    });
    if (populationsLogger) logPopulationsRow();  // needs no memory
    tellOrFail(birth, [this] { notifyPopulationListeners(+1, this->species); });

    radius = bodyRadius;

    // A horizontal heading: a point of the square [-1, 1) x [-1, 1), normalised, so that
    // headings along the diagonals come up twice as often per unit angle as headings along
    // the axes. The stored attitude turns with it at once and reaches the scene at the
    // first committing physics step.
    osg::Vec3d heading;
    double length = 0.0;
    do {
        const double x = 2.0 * random01() - 1.0;
        const double y = 2.0 * random01() - 1.0;
        heading.set(x, y, 0.0);
        length = heading.length();
    } while (length == 0.0);
    heading /= length;
    attitudeCorrection->correct(attitude, attitude, heading, direction);
    direction = heading;
}

OvraneAgent::~OvraneAgent()
{
    if (deathWitness) *deathWitness = true;

    // A dead agent is never stepped again. Cancelling the dispatcher whose step is
    // running (a death inside the agent's own step) lets that call finish and ends it.
    if (aiDispatchHandle) {
        if (simulator) simulator->cancel(aiDispatchHandle);
        aiDispatchHandle = nullptr;
    }
    if (physicsDispatchHandle) {
        if (simulator) simulator->cancel(physicsDispatchHandle);
        physicsDispatchHandle = nullptr;
    }

    // Taken out of the list, not copied (a death needs no memory for it): an observer
    // told of the death may remove itself from the list, which is empty by then.
    const char* const death = "an agent's death";
    std::list<Agent*> told;
    told.swap(observers);
    tellOrFail(death, [this, &told] {
        for (Agent* observer : told)
            if (OvraneAgent* agent = asSpeciesAgent(observer)) agent->onObservedDeath(this);
    });

    --speciesPopulation[species];
    tellOrFail(death, [this] {
        // This agent is still an entry of Agent::allAgents and is not counted.
        if (showPopulation) showPopulationLine(allAgents.size() - 1);
        if (showSpeciesPopulations) showSpeciesPopulationLine();
    });
    if (populationsLogger) logPopulationsRow();  // needs no memory
    tellOrFail(death, [this] {
        if (statisticsLogger) recordLifeStatistics(this);
    });
    tellOrFail(death, [this] { notifyPopulationListeners(-1, species); });
}

void recordLifeStatistics(OvraneAgent* agent)
{
    const double now = simulator ? simulator->getTime() : 0.0;
    const double lifetime = now - agent->birthTime;
    const int s = agent->species;
    const int g = agent->generation;
    const int offspring = agent->offspringCount;
    // Every entry first (a table may have to grow, which can fail), then the sums: a
    // life is recorded whole or not at all.
    double& lifeTimeSum = generationEntry(lifeTimeSums, s, g);
    double& lifeTimeSquareSum = generationEntry(lifeTimeSquareSums, s, g);
    double& maxEnergySum = generationEntry(maxEnergySums, s, g);
    double& maxEnergySquareSum = generationEntry(maxEnergySquareSums, s, g);
    double& offspringSum = generationEntry(offspringSums, s, g);
    double& offspringSquareSum = generationEntry(offspringSquareSums, s, g);
    lifeTimeSum += lifetime;
    lifeTimeSquareSum += lifetime * lifetime;
    maxEnergySum += agent->maxEnergyReached;
    maxEnergySquareSum += agent->maxEnergyReached * agent->maxEnergyReached;
    offspringSum += offspring;
    offspringSquareSum += offspring * offspring;
}

//---- offspring --------------------------------------------------------------------------

void OvraneAgent::placeOffspring(OvraneAgent* child)
{
    child->generation = generation + 1;
    if (statisticsLogger) {
        const int g = child->generation;
        ++generationEntry(generationPopulation, species, g);
        double& firstTime = generationEntry(generationFirstTime, species, g);
        if (firstTime == 0.0) firstTime = currentTime();
        ++offspringCount;
    }

    // Beside the parent, two radii away in a random direction, on the ground. x and y are
    // not wrapped here: the child's next physics step wraps its position.
    const osg::Vec3d& p = getPosition();
    const double a = random01() * twoPi;
    const double x = p.x() + 2.0 * radius * std::cos(a);
    const double y = p.y() + 2.0 * radius * std::sin(a);
    child->setPosition(x, y, terrain->getHeight(x, y));
    child->setAttitude(getAttitude());
    child->direction = direction;

    // Stand the child on the ground there: from the parent's up onto the normal.
    KeepUpAttitudeCorrection* correction = child->keepUpCorrection();
    correction->setUpVectors(terrain->getNormal(x, y), keepUpCorrection()->currentUp);
    correction->realign(child->attitude, child->direction);
}

//---- perception and decision -----------------------------------------------------------

void OvraneAgent::updateNeighbourhood(double searchRadius)
{
    Agent::updateNeighbourhood(searchRadius);
    if (!frontalVision) return;
    const osg::Vec3d& p = getPosition();
    for (auto it = neighbours->begin(); it != neighbours->end();) {
        if (direction * cyclicDifference(it->second->getPosition(), p) < 0.0)
            it = neighbours->erase(it);
        else
            ++it;
    }
}

void OvraneAgent::updateAI()
{
    if (lastAITime < 0.0) {
        lastAITime = currentTime();
        return;
    }
    const double now = currentTime();
    const double dt = now - lastAITime;

    // A destruction requested inside the step deletes the agent at its end; it then has
    // no tick to report (its observers were told of the death).
    bool died = false;
    deathWitness = &died;
    Agent::updateAI();
    if (died) return;
    deathWitness = nullptr;

    if (!observers.empty()) {
        // A copy: an observer may add or remove itself while it is told.
        const std::list<Agent*> told = observers;
        for (Agent* observer : told)
            if (OvraneAgent* agent = asSpeciesAgent(observer)) agent->onObservedTick(dt, now, this);
    }
}

//---- observers, energy and the predator/prey relation ----------------------------------

void OvraneAgent::addObserver(Agent* observer) { observers.push_back(observer); }

void OvraneAgent::removeObserver(Agent* observer) { observers.remove(observer); }

void OvraneAgent::gainEnergy(double amount)
{
    energy += amount;
    if (energy > maxEnergyReached) maxEnergyReached = energy;
}

void OvraneAgent::eat(OvraneAgent* prey)
{
    // With a ratio of 0 stored energy weighs nothing and a mass converts to no amount of
    // it: the division would give an unlimited (or, for a massless prey, undefined)
    // energy, so nothing is gained.
    const double ratio = getEnergyFootprintRatio();
    if (ratio == 0.0) return;
    gainEnergy(prey->mass / ratio);
}

void OvraneAgent::onKilled(OvraneAgent*) {}

void OvraneAgent::onObservedDeath(OvraneAgent*) {}

void OvraneAgent::onObservedTick(double, double, OvraneAgent*) {}

bool OvraneAgent::isPrey(OvraneAgent* other) { return other->species != species; }

bool OvraneAgent::isPredator(OvraneAgent* other) { return other->species != species; }

double OvraneAgent::fightStrength() { return energy; }

//---- scene -----------------------------------------------------------------------------

osg::Node* OvraneAgent::createNode()
{
    osg::ShapeDrawable* drawable = new osg::ShapeDrawable(sharedAgentBox.get());
    drawable->setColor(speciesColour(species));
    osg::Geode* geode = new osg::Geode;
    geode->addDrawable(drawable);
    return geode;
}
