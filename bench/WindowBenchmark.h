#pragma once
// Frame rate of a program's world in its window, for the window benchmarks.
//
// Each case runs in a child process of its own, since a world is built once per process
// and never torn down: the child builds the world with the program's own start-up,
// opens its window on a private Xvfb server (1280 x 1024 x 24, started when the first
// case runs, on the first free display from :200 up; listing the cases starts none),
// presses the keys that set up the view through the viewer's event
// queue (they reach the keyboard handler as real presses do), starts the simulation
// thread and runs frames as the program does: first a warm-up, then the measured frames.
// It sends back the frame count, the wall time, the time of each stage of the frames
// (events, update with the viewer queue, rendering) and osgViewer's own cull, draw and,
// where the driver has timer queries, GPU times, and the parent reports them as the
// benchmark's figures:
//   time       wall time per frame (manual time, one iteration = one child run)
//   fps        frames per second
//   event_ms, update_ms, cull_ms, draw_ms, gpu_ms   mean time per traversal; the
//              update includes the viewer queue's items
//   swap_ms    the rest of the rendering: mostly the buffer swap, where a software
//              renderer rasterises and presents the picture
//
// With WINDOW_BENCH_PICTURES set to a directory, nothing is measured: each case's view is
// drawn with the simulation stopped, so that nothing moves, and written there as
// <case name>.png, to compare the pictures of two builds.
//
// Usage, from a benchmark function:
//   WindowCase c;
//   c.build = [] { ...the program's start-up with a fixed seed... };
//   c.keys = "cc";
//   runWindowCase(state, c);
// and BENCHMARK(...)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// the program's main is runWindowBenchmarks(argc, argv).

#include <functional>
#include <string>

#include <benchmark/benchmark.h>

struct WindowCase
{
    // Names the case's picture in the picture mode.
    std::string name;
    // Builds the world and its window on the child's main thread; the simulator and the
    // viewer are the program-wide ones afterwards. False when the world cannot be built.
    std::function<bool()> build;
    // Key presses, in order, before the simulation starts ('c' cycles the copies, 'n' the
    // normals, 's' the spore cloud...).
    std::string keys;
    double warmUpSeconds = 2.0;
    double measuredSeconds = 6.0;
};

// Runs the case in a child process and reports its figures on state; the first case
// starts the private X server.
void runWindowCase(benchmark::State& state, const WindowCase& windowCase);

// The benchmark program's main: runs the benchmarks, then stops the private X server if a
// case started it; 1 when none could be started. Result files of the worlds go to a
// scratch directory.
int runWindowBenchmarks(int argc, char** argv);
