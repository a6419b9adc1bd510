#pragma once
// The end of a run whose window loses its display: the X connection breaks (the X server
// ends, the window is killed with xkill, an ssh -X session drops). Xlib then calls its
// I/O error handler, which must not return: Xlib would end the process with its own text
// and nothing of the run would be kept.
//
// The handler installed here runs on the thread whose X call failed. That is the viewer
// (main) thread: the frames run single-threaded and no other thread speaks X, so the
// simulation thread is never inside the handler and may be stopped and waited for. The
// handler ends the run as any other end does (RunOutcome.h): the run is marked failed by
// the lost display, the simulation stopped (stopSimulation, RunModes.h), the end said,
// the program's final output written (once: a display lost after it had been written
// does not write it again), and the process ends with the program's exit status, at once
// with _exit: the destructors that exit would run talk to the dead display. A display
// lost once the run had ended (at the program's exit) only says so.
//
// The wait for the simulation loop is bounded: should the loop be held up by a lock that
// the viewer thread took before its X call failed, the handler says that the final output
// is not written and ends all the same, rather than hang.

// Installs the handler. createViewer calls it before it opens the window's connection.
void catchDisplayLoss();
