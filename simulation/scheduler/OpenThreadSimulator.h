#pragma once
// The scheduler the system runs: Simulator's hooks filled with a millisecond real-time
// clock, OpenThreads locks, a counting wake signal and a one-shot timer thread, and a run
// loop that can run in a thread of its own.
//
// Lock order: run lock, queue lock, the timer's lock, the wake lock. Every lock is
// released by the thread that took it.

#include <atomic>

#include <OpenThreads/Condition>
#include <OpenThreads/Mutex>

#include "scheduler/Simulator.h"

class TimerThread;
class StartThread;

class OpenThreadSimulator : public Simulator
{
public:
    OpenThreadSimulator();
    // Ends the loop thread if it runs (its pending items stay undeleted) and the timer
    // thread, then releases everything.
    ~OpenThreadSimulator() override;

    // Not threaded: runs the loop in the caller until it ends. Threaded: starts the loop
    // thread unless it already runs, and returns at once.
    void start(bool threaded) override;

protected:
    // Ends the loop thread and the timer thread; a subclass whose own members the threads
    // reach (through the hooks) calls it first in its destructor. Idempotent.
    void endThreads();

    double getRealTime() override;
    void lockQueue() override;
    void unlockQueue() override;
    bool tryLockRun() override;
    void lockRun() override;
    void unlockRun() override;
    void signalWake() override;
    void resetWake() override;
    void waitWake() override;
    void armTimer(double delay) override;
    void cancelTimer() override;

    OpenThreads::Mutex queueMutex;
    OpenThreads::Mutex runMutex;
    int wakeCount = 0;  // signals not yet consumed by a wait
    OpenThreads::Mutex wakeMutex;
    OpenThreads::Condition wakeCondition;
    TimerThread* timerThread;                 // owned; waits for arms from construction on
    StartThread* startThread;                 // owned; runs the loop after start(true)
    bool startThreadStarted = false;          // a thread that never started must not be joined
    std::atomic<bool> loopThreadBusy{false};  // from start(true) to the loop's end
    bool threadsEnded = false;

    friend class TimerThread;
    friend class StartThread;
};
