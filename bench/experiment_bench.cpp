// Throughput of the whole experiment in batch mode: simulated time units per wall second
// from a fixed seed, over t = 0-300 and t = 300-1000 (the cost grows as genomes and agents
// accumulate), at each thread count of the spore cloud's pool: 1, 2, 4, 8 and every
// processor this process may use. Each case runs in a child process of its own, since an
// experiment is set up once per process; its result files go to a scratch directory.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "ExperimentStartUp.h"
#include "parallel/ParallelFor.h"
#include "scheduler/Simulator.h"
#include "shell/Settings.h"

namespace {

struct Stretches
{
    double simulated[2];  // time units covered by each stretch
    double seconds[2];    // wall time of each
};

// In the child: the experiment from its start-up to t = 1000, timed in two stretches.
Stretches runStretches(int threads)
{
    Stretches result{{0.0, 0.0}, {0.0, 0.0}};
    char directory[] = "/tmp/experiment-bench-XXXXXX";
    if (mkdtemp(directory)) std::filesystem::current_path(directory);
    setParallelThreads(threads);
    ExperimentSettings settings;
    settings.batch = true;
    settings.fixedSeed = true;
    settings.seed = 20261221;
    if (!setUpExperiment(settings)) return result;
    const double ends[2] = {300.0, 1000.0};
    for (int k = 0; k < 2; ++k) {
        const double from = simulator->getTime();
        const auto start = std::chrono::steady_clock::now();
        simulator->runUntil(ends[k]);
        result.seconds[k] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.simulated[k] = simulator->getTime() - from;
    }
    return result;
}

void BM_ExperimentThroughput(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        int channel[2];
        if (pipe(channel) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            const Stretches result = runStretches(threads);
            const ssize_t written = write(channel[1], &result, sizeof result);
            _exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
        }
        close(channel[1]);
        Stretches result{};
        const ssize_t got = read(channel[0], &result, sizeof result);
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (got != static_cast<ssize_t>(sizeof result) || result.seconds[0] <= 0.0) {
            state.SkipWithError("the experiment did not run");
            return;
        }
        state.SetIterationTime(result.seconds[0] + result.seconds[1]);
        state.counters["units_per_second_0_300"] = result.simulated[0] / result.seconds[0];
        state.counters["units_per_second_300_1000"] = result.simulated[1] / result.seconds[1];
        state.counters["seconds_0_1000"] = result.seconds[0] + result.seconds[1];
    }
    state.counters["threads"] = threads > 0 ? threads : parallelThreads();
}
// 0: every processor of the affinity mask.
BENCHMARK(BM_ExperimentThroughput)
    ->ArgNames({"threads"})
    ->ArgsProduct({{1, 2, 4, 8, 0}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
