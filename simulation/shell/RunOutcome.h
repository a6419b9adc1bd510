#pragma once
// How the run ended, for the program's exit status: normally, after a failure that lost
// results, on a stop signal, or on a line typed on standard input. Any thread may record
// them; the program's main turns them into its exit status once the final output has
// been attempted.
//
// A failure: a result file that cannot be created or written, or an exception that ended
// the run (out of memory). The first one stops the simulator as a stop rule does (a run
// that has not begun is left for the start-up to end), so that an unattended run does
// not go on for an hour writing nothing.
//
// A stop signal: SIGINT, SIGTERM, SIGHUP or SIGXCPU (the soft CPU-time limit, which job
// schedulers send before the hard one kills). The handler only records the signal and
// writes one byte into a pipe; the run's watcher (the batch thread, or the window's
// frame loop) sees it and ends the run through the simulator, and the final output is
// written. A second stop signal ends the process at once, by the signal's default
// action; SIGXCPU never counts as the second, since the kernel repeats it every CPU
// second past the soft limit (the hard limit still kills).
//
// A line on standard input (batch mode): a stop of its own, with an exit status of its
// own, so that a script can tell it from a complete run.

#include <exception>

// Installs the stop-signal handlers (a signal ignored when the program started, as under
// nohup, stays ignored) and ignores SIGXFSZ, so that a write past the file-size limit
// fails with EFBIG and is reported instead of killing the process mid-line. Call once,
// on the main thread, before any result file is created.
void catchStopSignals();

// The first stop signal received, or 0.
int stopSignalNumber();

// Read end of the pipe the handler writes into: readable once a stop signal has come.
// -1 before catchStopSignals.
int stopSignalDescriptor();

// Says on standard error, once, that the run stops on the signal received.
void reportStopSignal();

// Marks the run failed; the first call stops the simulator (without waiting). The caller
// has said what failed.
void failRun();
bool runFailed();

// Marks the run failed by an exception that escaped `where` ("a scheduled item", "the
// window's frame") at simulated time `time`, and says so on standard error.
void failRunOn(const char* where, const std::exception_ptr& failure, double time);

// What failed, in words that need no allocation: "out of memory" for std::bad_alloc.
const char* describeFailure(const std::exception_ptr& failure);

// The batch watcher saw a line on standard input and stopped the run.
void recordInputStop();
// Says on standard error, once, at which simulated time the line stopped the run.
void reportInputStop();

// The exit status of a run stopped by a line on standard input.
constexpr int inputStopExitStatus = 3;

// 1 after a failure, else 128 + the stop signal's number after a stop signal, else
// inputStopExitStatus after a line on standard input, else 0.
int runExitStatus();

// Forgets a failure, a stop signal and a line received: for tests that run several times
// in one process.
void resetRunOutcome();
