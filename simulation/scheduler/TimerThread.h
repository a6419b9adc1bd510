#pragma once
// One-shot timer of the threaded scheduler. The loop arms it with a real-time delay
// before it sleeps and cancels it after it wakes; each arm that is not cancelled wakes
// the loop once, after max(delay, 1 ms) truncated to whole milliseconds. A delay longer
// than longestWait wakes the loop after longestWait (the loop then arms again for the
// rest); an infinite delay never wakes it.

#include <OpenThreads/Condition>
#include <OpenThreads/Mutex>
#include <OpenThreads/Thread>

class OpenThreadSimulator;

class TimerThread : public OpenThreads::Thread
{
public:
    explicit TimerThread(OpenThreadSimulator* owner);

    // Real seconds: an hour, far inside the range of the clock's deadlines (a wait of
    // 1e10 s would overflow it, come due at once and make the loop spin).
    static constexpr double longestWait = 3600.0;

    // Starts waiting for delay real seconds (under the timer's lock).
    void arm(double delay);
    // Withdraws an arm that has not fired; nothing once it has. Once it returns, the arm
    // can no longer wake the loop: the timer wakes it with the lock held that this takes.
    void disarm();
    // Ends the thread body; the caller then joins.
    void quit();

    void run() override;

    OpenThreads::Mutex mutex;
    OpenThreads::Condition condition;
    double delay = -1.0;  // real seconds; -1.0 after a cancel
    bool armed = false;
    OpenThreadSimulator* const owner;

private:
    // Counts arms, so that a wait cut short by a cancel and a fresh arm is not mistaken
    // for the continuation of the old one.
    unsigned long armCount = 0;
    bool quitting = false;
};
