#pragma once
// How the run ended, for the program's exit status: normally, or on a stop signal. The
// program's main turns it into its exit status once the final output has been written.
//
// A stop signal: SIGINT, SIGTERM or SIGHUP. The handler only records the signal and
// writes one byte into a pipe; the run's watcher (the batch thread, or the window's
// frame loop) sees it and ends the run through the simulator, and the final output is
// written. A second stop signal ends the process at once, by the signal's default action.

// Installs the stop-signal handlers (a signal ignored when the program started, as under
// nohup, stays ignored). Call once, on the main thread, before any result file is
// created.
void catchStopSignals();

// The first stop signal received, or 0.
int stopSignalNumber();

// Read end of the pipe the handler writes into: readable once a stop signal has come.
// -1 before catchStopSignals.
int stopSignalDescriptor();

// Says on standard error, once, that the run stops on the signal received.
void reportStopSignal();

// 128 + the stop signal's number after a stop signal, else 0.
int runExitStatus();

// Forgets a stop signal received: for tests that run several times in one process.
void resetRunOutcome();
