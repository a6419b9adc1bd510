#pragma once
// The end of both program mains: runs the simulation until the run is over.
//
// Interactive mode: the simulator's loop runs in its own thread while the calling (main)
// thread draws frames until the window is closed, Escape is pressed or a stop signal
// comes. Batch mode: the loop runs in the calling thread and a Utility::BatchThread stops
// it when input waits on standard input or a stop signal comes. Either way the run ends
// with stopSimulation, and how it ended is then said once (RunOutcome.h).
//
// An exception that ended the simulator's loop (out of memory in a scheduled item), or
// that escaped a frame, ends the run too: the run is marked failed, and the report says
// where and at which simulated time; the caller's final output follows as after any end.

void runMainLoop();

// Clears the simulator's ring (its items are not deleted) and stops it, waiting for its
// loop to end. Needs no memory. Nothing without a simulator.
void stopSimulation();
