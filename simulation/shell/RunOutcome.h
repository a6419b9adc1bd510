#pragma once
// How the run ended, and the end of the program that follows from it, decided here and
// nowhere else: one record that every way of ending writes into, one report of it once
// the run's loop has ended, the final output written once, and the exit status.
//
// What ended the run is the first of: a stop signal (the batch watcher or the window's
// frame loop ends the run on it, StopSignals.h), input on standard input (batch mode), or
// the run itself (its stop rules, the time limit, the window closed). A failure can come
// with any of them or alone: a result file that cannot be created, written or kept, an
// exception that escaped an item, a frame or an agent's death (memory ran out), the
// window's display gone, a start-up that cannot build its world. The first failure stops
// the simulator, so that an unattended run does not go on for an hour writing nothing.
//
// Exit status: 1 after a failure; else 128 + N when signal N ended the run; else
// inputStopExitStatus (3) when input did; else 0. A stop signal that comes once the run
// has ended by itself (during its final output) leaves that status and is said.
//
// Nothing here allocates: a run that ends because memory has run out is still ended,
// said and given its status.

#include <exception>

// A failure that the caller has said (a result file named with the reason, a start-up
// that says why it does not start).
void failRun();
bool runFailed();

// A failure by an exception that escaped `where` ("a scheduled item", "the window's
// frame", "an agent's death") at simulated time `time`. The first such failure is what
// the report says; later ones (memory that runs out fails everywhere at once) are not.
void failRunOn(const char* where, const std::exception_ptr& failure, double time);

// What failed, in words that need no allocation: "out of memory" for std::bad_alloc.
const char* describeFailure(const std::exception_ptr& failure);

// The window's display, named `display`, is gone while the run goes on.
void failRunOnDisplayLoss(const char* display);

// The run is ended by the stop signal received, or by input on standard input (at the
// simulated time now). The first ending recorded is the run's.
void recordSignalStop();
void recordInputStop();

// The exit status of a run ended by input on standard input.
constexpr int inputStopExitStatus = 3;

// What the program writes once its run is over: the experiment's final result rows. Null
// (the default) for a program without result files.
void setFinalOutput(void (*finalOutput)());

// Says, once the run's loop has ended, how it ended: the stop signal, the input, the
// failure with where and when, the lost display. Nothing for a run that ended by itself
// (its stop rule has said so). Said once: later calls say nothing.
void reportRunEnd();
// Whether reportRunEnd has been made: the run's end is settled.
bool runEnded();

// The end of the program: the final output (once: it is forgotten as it runs), then the
// closing words (a stop signal that came after the run had ended; results incomplete),
// and the exit status. Later calls only return the status.
int endProgram();

// The status endProgram returns, from what is recorded so far.
int runExitStatus();

// Ends the process with `status`, the standard streams flushed. After a failure at once,
// without the destructors of the program's objects: the window's teardown may need memory
// that has run out, or a display that is gone, and would end the program by a crash
// instead of with its status. Result files need nothing more: every row is in its file.
[[noreturn]] void leaveProgram(int status);

// Forgets everything recorded, the stop signal received included: for tests that run
// several times in one process.
void resetRunOutcome();
