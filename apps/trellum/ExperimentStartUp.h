#pragma once
// Start-up of the genetic experiment: parameters, world, agents, result files, stop rules
// and time limit, then the run and the final output. The program passes only the mode;
// tests pass a fixed seed and a shorter time limit.

class GrassyTerrain;

struct ExperimentSettings
{
    bool batch = false;
    // When set, the random generator is seeded with `seed` before the first draw instead
    // of from the calendar time.
    bool fixedSeed = false;
    int seed = 0;
    double timeLimit = 5000.0;  // simulated time of the time-limit item
};

extern GrassyTerrain* worldTerrain;

// The experiment's parameters, in the order start-up sets them: the class-wide values of
// the agents, the time steps, the gravity and the number of species.
void setExperimentParameters();

// Start-up up to the posting of the time limit. False, with the reason said, when the
// window cannot be opened, when the spore cloud refuses its time step, when a part of the
// world cannot be built (memory runs out, or the spatial index is refused), or when a
// result file cannot be created (those this run made are removed): the program then ends
// with status 1 before any simulated time has passed, leaving no result file.
bool setUpExperiment(const ExperimentSettings& settings);

// The whole program: standard streams guarded, stop signals caught, start-up, run, final
// output. Returns the exit status (RunOutcome.h): 0; 1 when start-up failed, a result
// file could not be written or was lost, the run failed (out of memory) or the window
// lost its display (the final output is written then too, DisplayLoss.h); 128 + the
// signal's number when a stop signal ended the run; 3 when input on standard input did.
int runExperiment(const ExperimentSettings& settings);
