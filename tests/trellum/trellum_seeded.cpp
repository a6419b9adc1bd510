// The experiment program with a fixed seed and time limit, for tests and measurements that
// need runs they can repeat: `trellum_seeded SEED TIME_LIMIT [window]`. Without "window"
// it runs in batch mode, exactly as `trellum batch` does apart from the seed and the limit.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ExperimentStartUp.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SEED TIME_LIMIT [window]\n", argv[0]);
        return 2;
    }
    ExperimentSettings settings;
    settings.batch = !(argc > 3 && std::strcmp(argv[3], "window") == 0);
    settings.fixedSeed = true;
    settings.seed = std::atoi(argv[1]);
    settings.timeLimit = std::atof(argv[2]);
    return runExperiment(settings);
}
