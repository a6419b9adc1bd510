#pragma once
// Two on-screen instruments driven by periodic items of the simulator:
//
// - the clock (keyboard T): "Time: <t>" in corner 3 at every whole simulated time unit;
// - the performance meter (keyboard M): every 5 simulated time units, in corner 2, the
//   real seconds and the simulated time elapsed since it was switched on and their ratio.
//   The figures are totals over the whole span, so the ratio is the mean simulated time
//   per real second since the start, pauses of the simulator included.
//
// Threads: toggleTimeDisplay and the meter's switch (the keyboard's M) run on the main
// thread, which alone touches the two item handles; showTime and showTimeAdvance run on
// the simulation thread.

#include <atomic>

#include "scheduler/Simulator.h"

// Readings of the meter's first run, when it starts measuring.
struct PerformanceTimerStart
{
    double realTime = 0.0;       // seconds, the simulator's real clock
    double simulatedTime = 0.0;  // the simulator's time
};

// The clock's periodic item while the clock is on; null while off.
extern Simulator::GenericDispatcher* timeDisplayDispatcher;
// The meter's periodic item while the meter is on; null while off.
extern Simulator::GenericDispatcher* performanceTimerDispatcher;
// Set by the switch before it posts the meter's item; the item's first run clears it and
// records the start. Atomic: a meter switched off and on again may leave the old item
// finishing its last run on the simulation thread while the switch writes the flag.
extern std::atomic<bool> performanceTimerRestart;
// Written and read by the meter's item only (simulation thread).
extern PerformanceTimerStart performanceTimerStart;

// Switches the clock on (first text at the next whole time unit, trunc(t + 1)) or off
// (the item is cancelled and corner 3 emptied). Nothing without a simulator.
void toggleTimeDisplay();

// The clock's periodic function: "Time: " and the simulated time, in corner 3.
void showTime();

// The meter's periodic function. First run after a restart: records the start and shows
// nothing. Later runs: "Time advance: real:<r>, simu:<s>, ratio=<s / r>" in corner 2.
void showTimeAdvance();
