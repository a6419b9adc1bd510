#pragma once
// Batch-mode stop watcher: ends the run when input is waiting on standard input, without
// ever reading it, or when a stop signal has come (RunOutcome.h, which records which of
// the two it was). It waits in slices of at most 200 ms.
//
// Only input with data stops the run (a line typed on a terminal, a line written into a
// pipe). A descriptor at end of file is always readable, so readability alone would stop
// a run started with its input at end of file or closed (</dev/null, nohup, cron, job
// schedulers) at once, and its results would look like those of a complete run; at end
// of file, or when standard input cannot be waited on, the watcher stops watching it and
// the run goes on to its own stop rules, or to a stop signal. A terminal is the
// exception: after Ctrl-D the user can still type a line, so the watcher goes on looking
// at it, once per slice.

#include <atomic>
#include <mutex>

#include <OpenThreads/Thread>

namespace Utility {

class BatchThread : public OpenThreads::Thread
{
public:
    // The body ends within one slice, and touches the simulator no more once this
    // returns. Join the thread afterwards.
    int cancel() override;

protected:
    void run() override;

private:
    std::mutex stopMutex;  // held from the cancellation test to the end of stop(false)
    std::atomic<bool> cancelled{false};
};

}  // namespace Utility
