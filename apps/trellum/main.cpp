// trellum: the genetic experiment. Any command-line argument selects batch mode; the
// arguments themselves are never read.
#include "ExperimentStartUp.h"
#include "shell/RunOutcome.h"

int main(int argc, char**)
{
    ExperimentSettings settings;
    settings.batch = argc > 1;
    leaveProgram(runExperiment(settings));
}
