#include "scheduler/OpenThreadSimulator.h"

#include <chrono>
#include <cstdint>

#include "scheduler/StartThread.h"
#include "scheduler/TimerThread.h"

namespace {
// The library's one registered scheduler.
Simulator::Factory<OpenThreadSimulator> openThreadSimulatorFactory(100, "OpenThreadSimulator");

// Milliseconds since the first reading. Counted in 64 bits from the program's own origin,
// so the pacing never meets the wrap of a 32-bit count taken from the machine's uptime.
std::uint64_t milliseconds()
{
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point origin = Clock::now();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - origin).count());
}
}  // namespace

OpenThreadSimulator::OpenThreadSimulator()
{
    OpenThreads::Thread::Init();
    timerThread = new TimerThread(this);
    timerThread->start();
    startThread = new StartThread(this);
}

OpenThreadSimulator::~OpenThreadSimulator()
{
    endThreads();
    delete startThread;
    delete timerThread;
}

void OpenThreadSimulator::endThreads()
{
    if (threadsEnded) return;
    threadsEnded = true;
    if (loopThreadBusy) {
        // The halt item is posted whether or not the loop has set its running flag yet:
        // a loop that is only starting takes it first and ends.
        lockQueue();
        postHaltLocked();
        unlockQueue();
    }
    if (startThreadStarted) startThread->join();
    timerThread->quit();
    timerThread->join();
}

void OpenThreadSimulator::start(bool threaded)
{
    if (!threaded) {
        run();
        return;
    }
    // One loop thread at a time. The flag drops when the loop releases the run lock, so
    // a start right after stop(true) is not lost to a thread that is still exiting.
    bool idle = false;
    if (!loopThreadBusy.compare_exchange_strong(idle, true)) return;
    if (startThreadStarted) {
        startThread->join();  // its loop is over; the thread ends at once
        delete startThread;
        startThread = new StartThread(this);
    }
    startThreadStarted = true;
    startThread->start();
}

double OpenThreadSimulator::getRealTime() { return static_cast<double>(milliseconds()) * 0.001; }

void OpenThreadSimulator::lockQueue() { queueMutex.lock(); }
void OpenThreadSimulator::unlockQueue() { queueMutex.unlock(); }
bool OpenThreadSimulator::tryLockRun() { return runMutex.trylock() == 0; }
void OpenThreadSimulator::lockRun() { runMutex.lock(); }
void OpenThreadSimulator::unlockRun()
{
    // The loop thread releases the run lock only at the end of its loop.
    if (OpenThreads::Thread::CurrentThread() == startThread) loopThreadBusy = false;
    runMutex.unlock();
}

void OpenThreadSimulator::signalWake()
{
    wakeMutex.lock();
    ++wakeCount;
    wakeCondition.signal();
    wakeMutex.unlock();
}

void OpenThreadSimulator::resetWake()
{
    wakeMutex.lock();
    wakeCount = 0;
    wakeMutex.unlock();
}

void OpenThreadSimulator::waitWake()
{
    wakeMutex.lock();
    while (wakeCount <= 0) wakeCondition.wait(&wakeMutex);
    --wakeCount;
    wakeMutex.unlock();
}

void OpenThreadSimulator::armTimer(double delay)
{
    if (!timerThread->isRunning()) return;
    if (!(delay > 0.0)) {  // also NaN
        wake();
        return;
    }
    timerThread->arm(delay);
}

void OpenThreadSimulator::cancelTimer() { timerThread->disarm(); }
