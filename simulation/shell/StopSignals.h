#pragma once
// The stop signals: SIGINT, SIGTERM, SIGHUP and SIGXCPU (the soft CPU-time limit, which
// job schedulers send before the hard one kills). The handler only records the first one
// and writes one byte into a pipe; the run's watcher (the batch thread, or the window's
// frame loop) sees it and ends the run through the simulator, and the final output is
// written (RunOutcome.h). A second stop signal ends the process at once, by the signal's
// default action; SIGXCPU never counts as the second, since the kernel repeats it every
// CPU second past the soft limit (the hard limit still kills).

// Installs the handlers (a signal ignored when the program started, as under nohup,
// stays ignored) and ignores SIGXFSZ, so that a write past the file-size limit fails with
// EFBIG and is reported instead of killing the process mid-line. Call once, on the main
// thread, before any result file is created.
void catchStopSignals();

// The first stop signal received, or 0.
int stopSignalNumber();

// "SIGINT", "SIGTERM", "SIGHUP", "SIGXCPU", or "a signal".
const char* stopSignalName(int number);

// Read end of the pipe the handler writes into: readable once a stop signal has come.
// -1 before catchStopSignals.
int stopSignalDescriptor();

// Forgets the signal received and empties the pipe: for tests that run several times in
// one process.
void forgetStopSignal();
