#pragma once
// The end of a run whose window loses its display: the X connection breaks (the X server
// ends, the window is killed with xkill, an ssh -X session drops). Xlib then calls its
// I/O error handler, which must not return: Xlib would end the process with its own text
// and nothing of the run would be kept.
//
// The handler installed here runs on the thread whose X call failed. That is the viewer
// (main) thread: the frames run single-threaded and no other thread speaks X, so the
// simulation thread is never inside the handler and may be stopped and waited for. The
// handler says on standard error what happened, marks the run failed (exit status 1,
// RunOutcome.h), clears the simulator's ring and stops it, waiting for its loop as the end
// of runMainLoop does, runs the final output the program registered, and ends the process
// at once with _exit: the destructors that exit would run talk to the dead display.
//
// The wait for the simulation loop is bounded: should the loop be held up by a lock that
// the viewer thread took before its X call failed, the handler says that the final output
// is not written and ends all the same, rather than hang.

// Installs the handler. createViewer calls it before it opens the window's connection.
void catchDisplayLoss();

// What the program must still do when the display goes: write its final output. Null (no
// final output, as for a program that writes no file or a run whose files do not exist
// yet) until the program sets it.
void setDisplayLossFinalOutput(void (*finalOutput)());
