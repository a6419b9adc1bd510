// Frame rate of the demonstration's window ("Collision & Terrain") under Xvfb, from a
// fixed seed, in its default view and with the copies of the world (C) and the terrain's
// normal lines (N). See WindowBenchmark.h for the figures.
#include "DemonstrationStartUp.h"
#include "WindowBenchmark.h"
#include "shell/Random.h"

namespace {

constexpr int seed = 20261221;

bool buildDemonstrationWindow()
{
    setRandomSeed(seed);
    buildDemonstration(DemonstrationDisplay::window);
    return true;
}

// state.range(0): the tiling level (0, 1 or 2 presses of C); state.range(1): 1 with the
// normal lines.
void BM_DemonstrationWindow(benchmark::State& state)
{
    WindowCase view;
    view.build = buildDemonstrationWindow;
    view.keys = std::string(static_cast<std::size_t>(state.range(0)), 'c');
    if (state.range(1)) view.keys += 'n';
    view.name =
        "demonstration_tiling" + std::to_string(state.range(0)) + "_normals" + std::to_string(state.range(1));
    runWindowCase(state, view);
}
BENCHMARK(BM_DemonstrationWindow)
    ->ArgNames({"tiling", "normals"})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({2, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runWindowBenchmarks(argc, argv); }
