#include "scheduler/TimerThread.h"

#include <chrono>
#include <cmath>

#include "scheduler/OpenThreadSimulator.h"

TimerThread::TimerThread(OpenThreadSimulator* owner) : owner(owner) {}

void TimerThread::arm(double seconds)
{
    mutex.lock();
    delay = seconds;
    armed = true;
    ++armCount;
    condition.signal();
    mutex.unlock();
}

void TimerThread::disarm()
{
    mutex.lock();
    if (armed) {
        armed = false;
        delay = -1.0;
        condition.signal();
    }
    mutex.unlock();
}

void TimerThread::quit()
{
    mutex.lock();
    quitting = true;
    condition.signal();
    mutex.unlock();
}

void TimerThread::run()
{
    using Clock = std::chrono::steady_clock;
    mutex.lock();
    for (;;) {
        while (!armed && !quitting) condition.wait(&mutex);
        if (quitting) break;

        if (delay < 0.001) delay = 0.001;  // one millisecond is the shortest wait
        const unsigned long arm = armCount;
        bool elapsed = false;
        if (std::isinf(delay)) {
            // A head at +infinity never falls due: no wake, only a cancel (after a post) or
            // a new arm ends the wait.
            while (armed && armCount == arm && !quitting) condition.wait(&mutex);
        } else {
            // Cut to the longest wait, so that the deadline stays within the clock's range;
            // the loop then wakes once and arms again for the rest.
            const double seconds = delay < longestWait ? delay : longestWait;
            const auto wait = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
            const auto deadline = Clock::now() + wait;

            // The condition may return early (a signal for another reason, or spuriously):
            // wait out the rest of the same arm against a monotonic deadline.
            while (armed && armCount == arm && !quitting) {
                const auto left = deadline - Clock::now();
                if (left <= Clock::duration::zero()) {
                    elapsed = true;
                    break;
                }
                const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
                condition.wait(&mutex, static_cast<unsigned long>((us + 999) / 1000));
            }
        }
        if (quitting) break;
        if (elapsed && armed && armCount == arm) {
            armed = false;
            owner->wake();  // timer lock, then wake lock: the documented order
        }
    }
    mutex.unlock();
}
