#pragma once
// The end of both program mains: runs the simulation until the run is over.
//
// Interactive mode: the simulator's loop runs in its own thread while the calling (main)
// thread draws frames until the window is closed, Escape is pressed or a stop signal
// comes. Batch mode: the loop runs in the calling thread and a Utility::BatchThread stops
// it when input waits on standard input or a stop signal comes. Either way the run ends by
// clearing the simulator's ring (its items are not deleted) and stopping it, waiting for
// its loop to end.
//
// An exception that ended the simulator's loop (out of memory in a scheduled item), or
// that escaped a frame, ends the run too: it is said with its simulated time and the run
// is marked failed (RunOutcome.h); the caller's final output follows as after any end.

void runMainLoop();
