// Frame rate of the experiment's window ("Vantorel") under Xvfb, from a fixed seed, once
// its spore cloud has spread: the world is run for 60 simulated time units without
// frames (as fast as it goes), then shown at the program's own time ratio. See
// WindowBenchmark.h for the figures.
#include "ExperimentStartUp.h"
#include "WindowBenchmark.h"
#include "scheduler/Simulator.h"
#include "shell/Settings.h"

namespace {

constexpr int seed = 20261221;
constexpr double spreadTime = 60.0;  // simulated time units before the frames

bool buildSpreadExperiment()
{
    ExperimentSettings settings;
    settings.fixedSeed = true;
    settings.seed = seed;
    if (!setUpExperiment(settings)) return false;
    return simulator->runUntil(spreadTime);
}

// The default view: the whole world from the trackball's home, cloud shown.
void BM_ExperimentWindow_DefaultView(benchmark::State& state)
{
    WindowCase view;
    view.build = buildSpreadExperiment;
    view.name = "experiment_default";
    runWindowCase(state, view);
}
BENCHMARK(BM_ExperimentWindow_DefaultView)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same with the spore cloud hidden (S): what the cloud costs.
void BM_ExperimentWindow_CloudHidden(benchmark::State& state)
{
    WindowCase view;
    view.build = buildSpreadExperiment;
    view.keys = "s";
    view.name = "experiment_cloud_hidden";
    runWindowCase(state, view);
}
BENCHMARK(BM_ExperimentWindow_CloudHidden)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runWindowBenchmarks(argc, argv); }
