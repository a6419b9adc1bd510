#pragma once
// How the run ended, for the program's exit status: normally, after a failure that lost
// results, or on a stop signal. Any thread may record either; the program's main turns
// them into its exit status once the final output has been attempted.
//
// A failure: a result file that cannot be created or written. The first one stops the
// simulator as a stop rule does (a run that has not begun is left for the start-up to
// end), so that an unattended run does not go on for an hour writing nothing.
//
// A stop signal: SIGINT, SIGTERM or SIGHUP. The handler only records the signal and
// writes one byte into a pipe; the run's watcher (the batch thread, or the window's
// frame loop) sees it and ends the run through the simulator, and the final output is
// written. A second stop signal ends the process at once, by the signal's default action.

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

// 1 after a failure, else 128 + the stop signal's number after a stop signal, else 0.
int runExitStatus();

// Forgets a failure and a stop signal received: for tests that run several times in one
// process.
void resetRunOutcome();
