#pragma once
// Batch-mode stop watcher: ends the run when input is waiting on standard input, without
// ever reading it, or when a stop signal has come (recorded as the run's ending,
// RunOutcome.h). It waits in slices of at most 200 ms.
//
// Only input with data stops the run (a line or a key typed on a terminal, bytes written
// into a pipe). A descriptor at end of file is always readable, so readability alone
// would stop a run started with its input at end of file or closed (</dev/null, nohup,
// cron, job schedulers) at once, and its results would look like those of a complete
// run; at end of file, or when standard input cannot be waited on, the watcher stops
// watching it and the run goes on to its own stop rules, or to a stop signal. A terminal
// is the exception: after Ctrl-D the user can still type a line, so the watcher goes on
// looking at it, once per slice.
//
// On a terminal, only what is typed while the program is in the terminal's foreground is
// for it. A run started in the background of an interactive shell (`&`, or Ctrl-Z and
// `bg`) shares the terminal with the shell, and the keys typed at the shell's prompt wait
// on it too: they are the shell's. The watcher leaves the terminal alone while its process
// group is not the terminal's foreground one, and watches it again once the run is brought
// to the foreground (`fg`).

#include <atomic>
#include <mutex>

#include <OpenThreads/Thread>

namespace Utility {

class BatchThread : public OpenThreads::Thread
{
public:
    // Asks the body to end: it does within one slice, and touches the simulator no more
    // once this returns. Join the thread afterwards. (The thread library's own cancel is
    // not used: the body ends of its own accord.)
    void stopWatching();

protected:
    void run() override;

private:
    std::mutex stopMutex;  // held from the test of `stopped` to the end of stop(false)
    std::atomic<bool> stopped{false};
};

}  // namespace Utility
