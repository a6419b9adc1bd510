// The experiment's real start-up and batch run with a fixed seed, long enough for mutation
// to carry genes out of their initial ranges, checked every 0.1 of simulated time: no
// agent ever has a mass at or below 0 (or an energy that is not a number) and no grass
// node ever holds less than 0 or more than its cap. `trellum_sound_run SEED TIME_LIMIT`
// runs in the working directory, where it leaves the result files; it exits with 0 when
// every check held, 1 at the first fault (which it prints), 2 on a start-up failure.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "ExperimentStartUp.h"
#include "ExplicitAIAgent.h"
#include "scheduler/Simulator.h"
#include "shell/RunModes.h"
#include "shell/Settings.h"
#include "world/GrassyTerrain.h"
#include "support/ScratchDirectory.h"

namespace {

std::string firstFault;
double lastCheck = -1.0;
bool negativeGrazingRateSeen = false;

void fault(const std::string& what)
{
    if (!firstFault.empty()) return;
    std::ostringstream text;
    text << "t=" << simulator->getTime() << ": " << what;
    firstFault = text.str();
    simulator->stop(false);  // nothing after the first fault is worth the wait
}

void checkAgentsAndGrass()
{
    lastCheck = simulator->getTime();
    for (Agent* agent : Agent::allAgents) {
        if (!(agent->mass > 0.0 && std::isfinite(agent->mass))) {
            std::ostringstream text;
            text << "an agent of mass " << agent->mass;
            fault(text.str());
        }
        if (std::isnan(agent->energy)) fault("an agent whose energy is not a number");
        if (auto* explicitAgent = dynamic_cast<ExplicitAIAgent*>(agent))
            if (explicitAgent->genome->genes.grazeRate < 0.0) negativeGrazingRateSeen = true;
    }
    const GrassyTerrain& ground = *worldTerrain;
    const int nodes = ground.resolution * ground.resolution;
    for (int i = 0; i < nodes; ++i) {
        if (!(ground.grass[i] >= 0.0 && ground.grass[i] <= ground.maxGrassPerCell)) {
            std::ostringstream text;
            text << "grass node " << i << " holds " << ground.grass[i] << " (cap " << ground.maxGrassPerCell
                 << ")";
            fault(text.str());
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SEED TIME_LIMIT\n", argv[0]);
        return 2;
    }
    // Input at end of file, as under a job scheduler: the batch run goes to its own end.
    if (!std::freopen("/dev/null", "r", stdin)) return 2;
    // Its result files go to a folder of its own: a run never replaces the files of an
    // earlier one with the same seed.
    ScratchDirectory folder;
    ExperimentSettings settings;
    settings.batch = true;
    settings.fixedSeed = true;
    settings.seed = std::atoi(argv[1]);
    settings.timeLimit = std::atof(argv[2]);
    if (!setUpExperiment(settings)) return 2;
    // Half-way between two growth steps, which would hide grass above the cap by cutting
    // it back.
    simulator->postAt(0.05, new Simulator::StaticCyclicDispatcher(checkAgentsAndGrass, 0.1));
    runMainLoop();

    if (!firstFault.empty()) {
        std::printf("first fault: %s\n", firstFault.c_str());
        return 1;
    }
    if (lastCheck < settings.timeLimit - 0.1) {
        std::printf("the run ended at t=%g, before the time limit\n", lastCheck);
        return 1;
    }
    // Otherwise the run proved little about mutated genes.
    if (!negativeGrazingRateSeen) {
        std::printf("no agent's grazing rate was ever mutated below 0\n");
        return 1;
    }
    std::printf("every check held up to t=%g\n", lastCheck);
    return 0;
}
