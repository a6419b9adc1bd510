// Throughput of the whole experiment in batch mode: simulated time units per real second,
// from a fixed seed, over successive stretches of the run (the cost grows as genomes
// accumulate in the spore cloud). Start-up runs once; each iteration advances the world
// by one stretch with runUntil, without pacing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "ExperimentStartUp.h"
#include "scheduler/Simulator.h"
#include "shell/Settings.h"

namespace {

constexpr double stretch = 10.0;  // simulated time units per iteration

void BM_ExperimentBatchRun(benchmark::State& state)
{
    static const bool ready = [] {
        // The result files go to a directory of their own, not wherever this runs.
        char directory[] = "/tmp/experiment-bench-XXXXXX";
        if (mkdtemp(directory)) std::filesystem::current_path(directory);
        std::printf("result files in %s\n", directory);
        ExperimentSettings settings;
        settings.batch = true;
        settings.fixedSeed = true;
        settings.seed = 20261221;
        return setUpExperiment(settings);
    }();
    if (!ready) {
        state.SkipWithError("the spore cloud refused its step");
        return;
    }
    double simulated = 0.0;
    for (auto _ : state) {
        const double until = simulator->getTime() + stretch;
        simulator->runUntil(until);
        simulated += stretch;
    }
    state.counters["simulated_per_second"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
    state.counters["simulated_time"] = simulator->getTime();
}
// Stretches from the start of the run, then further on.
BENCHMARK(BM_ExperimentBatchRun)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExperimentBatchRun)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
