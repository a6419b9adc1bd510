// The threaded scheduler against the real clock: pacing, waking, the timer, the loop
// thread and stopping. Real-time checks use wide margins and lower bounds, so that a
// loaded machine makes them slower, never wrong.
#include "scheduler/OpenThreadSimulator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scheduler/TimerThread.h"
#include "support/StopIt.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Exposes the hooks, counts the wakes that only the timer gives, and keeps the order of
// arms ('A') and cancels ('C') of the timer.
class Probe : public OpenThreadSimulator
{
public:
    using OpenThreadSimulator::getRealTime;

    // The timer thread calls wake(), which uses this object's members.
    ~Probe() override { endThreads(); }

    void wake() override
    {
        {
            std::lock_guard<std::mutex> lock(probeMutex);
            timerWakes.push_back(Clock::now());
        }
        probeCondition.notify_all();
        OpenThreadSimulator::wake();
    }
    void armTimer(double delay) override
    {
        {
            std::lock_guard<std::mutex> lock(probeMutex);
            ++timerArms;
            timerCalls += 'A';
        }
        OpenThreadSimulator::armTimer(delay);
    }
    void cancelTimer() override
    {
        {
            std::lock_guard<std::mutex> lock(probeMutex);
            timerCalls += 'C';
        }
        OpenThreadSimulator::cancelTimer();
    }
    std::string calls()
    {
        std::lock_guard<std::mutex> lock(probeMutex);
        return timerCalls;
    }
    std::size_t wakes()
    {
        std::lock_guard<std::mutex> lock(probeMutex);
        return timerWakes.size();
    }
    int arms()
    {
        std::lock_guard<std::mutex> lock(probeMutex);
        return timerArms;
    }
    // Waits up to limit for the n-th timer wake; returns its time.
    bool waitForWake(std::size_t n, std::chrono::milliseconds limit, Clock::time_point* at = nullptr)
    {
        std::unique_lock<std::mutex> lock(probeMutex);
        bool ok = probeCondition.wait_for(lock, limit, [&] { return timerWakes.size() >= n; });
        if (ok && at) *at = timerWakes[n - 1];
        return ok;
    }

    std::mutex probeMutex;
    std::condition_variable probeCondition;
    std::vector<Clock::time_point> timerWakes;
    int timerArms = 0;
    std::string timerCalls;
};

// Signals a test thread from inside a dispatch. It notifies under its lock: a waiter that
// sees the count may destroy the flag at once.
struct Flag
{
    std::mutex mutex;
    std::condition_variable condition;
    int count = 0;
    std::vector<double> times;
    void raise(double time)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        times.push_back(time);
        condition.notify_all();
    }
    bool waitFor(int n, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return condition.wait_for(lock, limit, [&] { return count >= n; });
    }
    int value()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
};

class Raise : public Simulator::GenericDispatcher
{
public:
    explicit Raise(Flag& flag) : flag(flag) {}
    bool dispatch(Simulator* s) const override
    {
        flag.raise(s->getTime());
        return true;
    }
    Flag& flag;
};

}  // namespace

TEST(OpenThreadSimulator, CreatedByTheRegistry)
{
    for (const char* name : {static_cast<const char*>(nullptr), "OpenThreadSimulator", "no such"}) {
        Simulator* s = Simulator::create(name);
        EXPECT_NE(dynamic_cast<OpenThreadSimulator*>(s), nullptr);
        delete s;
    }
}

TEST(OpenThreadSimulator, TimerWaitsAtLeastOneMillisecondAndWholeMilliseconds)
{
    const struct
    {
        double delay;
        double atLeast;  // seconds
    } cases[] = {{0.0004, 0.001}, {0.0237, 0.023}};
    for (const auto& c : cases) {
        Probe probe;
        const auto start = Clock::now();
        probe.armTimer(c.delay);
        Clock::time_point fired;
        ASSERT_TRUE(probe.waitForWake(1, 5000ms, &fired)) << c.delay;
        const double waited = std::chrono::duration<double>(fired - start).count();
        EXPECT_GE(waited, c.atLeast) << c.delay;
        EXPECT_LT(waited, c.atLeast + 0.5) << c.delay;
    }
}

TEST(OpenThreadSimulator, NonPositiveArmWakesAtOnceWithoutTheTimer)
{
    Probe probe;
    probe.armTimer(0.0);
    probe.armTimer(-1.0);
    EXPECT_EQ(probe.wakes(), 2u);  // both synchronous
}

TEST(OpenThreadSimulator, CancelledArmWakesNothing)
{
    // Once cancelTimer has returned, the withdrawn arm never wakes. (On a loaded machine
    // an arm may fire before the cancel comes; its wake is counted by then, since the
    // timer wakes with its lock held and the cancel takes that lock.)
    Probe probe;
    probe.armTimer(0.05);
    probe.cancelTimer();
    probe.armTimer(0.2);  // a new arm right after a cancel is a wait of its own
    probe.cancelTimer();
    const std::size_t cancelled = probe.wakes();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(probe.wakes(), cancelled);
    // Cancelling after the timer fired changes nothing.
    probe.armTimer(0.002);
    ASSERT_TRUE(probe.waitForWake(cancelled + 1, 5000ms));
    probe.cancelTimer();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(probe.wakes(), cancelled + 1);
}

TEST(OpenThreadSimulator, PacesSimulatedTimeByTheRatio)
{
    OpenThreadSimulator sim;
    Flag flag;
    sim.setTimeRatio(10.0);
    sim.postAt(2.0, new Raise(flag));  // due 0.2 s of real time after the start
    const auto start = Clock::now();
    sim.start(true);
    ASSERT_TRUE(flag.waitFor(1, 5000ms));
    EXPECT_GE(secondsSince(start), 0.19);
    EXPECT_EQ(flag.times[0], 2.0);
    sim.stop(true);
    EXPECT_FALSE(sim.isRunning());
}

TEST(OpenThreadSimulator, PostWakesALoopWaitingOnAnEmptyRing)
{
    Probe sim;
    sim.start(true);
    while (!sim.isRunning()) std::this_thread::yield();
    std::this_thread::sleep_for(50ms);  // let it go to sleep on the empty ring
    EXPECT_EQ(sim.arms(), 0);           // an empty ring wants no timer
    Flag flag;
    const auto posted = Clock::now();
    sim.postNow(new Raise(flag));
    ASSERT_TRUE(flag.waitFor(1, 5000ms));
    EXPECT_LT(secondsSince(posted), 1.0);
    sim.stop(true);
}

TEST(OpenThreadSimulator, FarHeadIsWaitedForWithOneArmWithoutSpinning)
{
    // Real-time distances beyond the range of the timer's clock: one arm, then sleep.
    for (double far : {1e10, 1e300, std::numeric_limits<double>::infinity()}) {
        Probe sim;
        Simulator::GenericDispatcher farItem;  // never due; not deleted by the simulator
        sim.postAt(far, &farItem);
        sim.start(true);
        while (sim.arms() < 1) std::this_thread::yield();
        std::this_thread::sleep_for(200ms);  // a spinning loop re-arms thousands of times
        EXPECT_EQ(sim.arms(), 1) << far;
        EXPECT_EQ(sim.wakes(), 0u) << far;
        // The sleeping loop still answers a post.
        Flag flag;
        sim.postNow(new Raise(flag));
        ASSERT_TRUE(flag.waitFor(1, 5000ms)) << far;
        sim.stop(true);
        sim.clear();
    }
}

TEST(OpenThreadSimulator, ANanHeadNeverFallsDueArmsNoTimerAndTheLoopStillStops)
{
    // A time limit that is not a number: the loop sleeps until a post, and a stop ends it.
    Probe sim;
    Simulator::GenericDispatcher nanItem;  // never due; not deleted by the simulator
    sim.postAt(std::numeric_limits<double>::quiet_NaN(), &nanItem);
    Flag flag;
    sim.postNow(new Raise(flag));
    sim.start(true);
    ASSERT_TRUE(flag.waitFor(1, 5000ms));
    std::this_thread::sleep_for(200ms);  // a spinning loop arms and wakes thousands of times
    EXPECT_EQ(sim.arms(), 0);
    EXPECT_EQ(sim.wakes(), 0u);
    sim.postNow(new Raise(flag));  // items posted later run in front of it
    ASSERT_TRUE(flag.waitFor(2, 5000ms));
    sim.stop(true);
    EXPECT_FALSE(sim.isRunning());
    EXPECT_EQ(sim.pendingCount(), 1u);
    sim.clear();
}

TEST(OpenThreadSimulator, PostDuringAnArmedWaitCancelsTheTimer)
{
    // How many arms and timer wakes it takes to reach an item depends on timing: a wait
    // truncated to whole milliseconds may end just short of the head and be armed again.
    // What holds is checked: the post does not wait for the timer, and the loop withdraws
    // every arm before it arms again.
    Probe sim;
    Flag far, near;
    sim.postAt(100.0, new Raise(far));  // the timer is armed for 100 s
    sim.start(true);
    while (sim.arms() < 1) std::this_thread::yield();
    sim.postNow(new Raise(near));
    ASSERT_TRUE(near.waitFor(1, 30000ms));
    EXPECT_EQ(far.value(), 0);
    EXPECT_EQ(sim.wakes(), 0u);
    // Bring the far item near (the next wake takes the new ratio): 0.05 s of real time.
    const auto sped = Clock::now();
    sim.setTimeRatio(2000.0);
    sim.postNow(new Raise(near));
    ASSERT_TRUE(far.waitFor(1, 5000ms));
    EXPECT_GE(secondsSince(sped), 0.049);  // paced, not woken early by the posts
    sim.stop(true);
    const std::string calls = sim.calls();
    EXPECT_GE(sim.arms(), 2);
    EXPECT_EQ(calls.find("AA"), std::string::npos) << calls;
}

TEST(OpenThreadSimulator, PausedClockRunsWhatIsDueAndArmsNoTimer)
{
    Probe sim;
    Flag now, later;
    sim.setTimeRatio(0.0);
    sim.postNow(new Raise(now));
    sim.postAt(0.001, new Raise(later));
    sim.start(true);
    ASSERT_TRUE(now.waitFor(1, 5000ms));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(later.value(), 0);
    EXPECT_EQ(sim.arms(), 0);
    sim.setTimeRatio(1.0);
    sim.postNow(new Raise(now));  // the loop takes the new ratio at its next wake
    ASSERT_TRUE(later.waitFor(1, 5000ms));
    sim.stop(true);
}

TEST(OpenThreadSimulator, StopRunsBeforeDueItemsAndKeepsTheClock)
{
    OpenThreadSimulator sim;
    Flag ran;
    sim.setTimeRatio(1e9);  // everything is due at once
    sim.postAt(5.0, new StopIt());
    sim.postAt(5.0, new Raise(ran));  // due, but behind the halt item
    sim.postAt(6.0, new Raise(ran));
    sim.start(false);
    EXPECT_EQ(ran.value(), 0);
    EXPECT_EQ(sim.getTime(), 5.0);
    EXPECT_EQ(sim.pendingCount(), 2u);  // kept for a later start
    sim.postAt(7.0, new StopIt());
    sim.start(false);  // rebased: continues from 5
    EXPECT_EQ(ran.value(), 2);
    EXPECT_EQ(sim.getTime(), 7.0);
}

namespace {
// Records which thread runs the loop and how long each call takes.
struct Worker
{
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<double> times;
    Simulator* sim = nullptr;
    std::chrono::milliseconds busy{0};
    void work()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
            times.push_back(sim->getTime());
        }
        std::this_thread::sleep_for(busy);
        ++ended;
    }
    std::size_t runs()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return times.size();
    }
    std::size_t finished() { return ended; }
    std::atomic<std::size_t> ended{0};
};
}  // namespace

TEST(OpenThreadSimulator, StartTwiceMakesOneLoopThread)
{
    OpenThreadSimulator sim;
    Worker worker;
    worker.sim = &sim;
    sim.setTimeRatio(100.0);
    auto* item = sim.postNow(new Simulator::CyclicDispatcher<Worker>(&worker, &Worker::work, 0.1));
    sim.start(true);
    sim.start(true);
    while (worker.runs() < 10) std::this_thread::sleep_for(1ms);
    sim.stop(true);
    sim.cancel(item);
    std::lock_guard<std::mutex> lock(worker.mutex);
    EXPECT_EQ(worker.threads.size(), 1u);
    EXPECT_EQ(worker.threads.count(std::this_thread::get_id()), 0u);
}

TEST(OpenThreadSimulator, RestartAfterStopRunsTheLoopAgain)
{
    OpenThreadSimulator sim;
    Flag flag;
    sim.setTimeRatio(1e6);
    for (int round = 1; round <= 3; ++round) {
        sim.postAt(round, new Raise(flag));
        sim.start(true);
        ASSERT_TRUE(flag.waitFor(round, 5000ms));
        sim.stop(true);
        EXPECT_FALSE(sim.isRunning());
    }
}

TEST(OpenThreadSimulator, StopWithWaitReturnsAfterTheLoopHasEnded)
{
    OpenThreadSimulator sim;
    Worker worker;
    worker.sim = &sim;
    worker.busy = 100ms;
    sim.setTimeRatio(1e6);
    auto* item = sim.postNow(new Simulator::CyclicDispatcher<Worker>(&worker, &Worker::work, 1.0));
    sim.start(true);
    while (worker.runs() < 1) std::this_thread::sleep_for(1ms);
    sim.stop(true);  // must wait for the call in progress
    sim.cancel(item);
    EXPECT_EQ(worker.finished(), worker.runs());
    EXPECT_FALSE(sim.isRunning());
    const std::size_t runs = worker.runs();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(worker.runs(), runs);
}

TEST(OpenThreadSimulator, StopOnAnIdleSimulatorPostsNothing)
{
    OpenThreadSimulator sim;
    sim.stop(true);
    EXPECT_EQ(sim.pendingCount(), 0u);
}

TEST(OpenThreadSimulator, PeriodicItemsKeepTheirPhaseWhenTheLoopFallsBehind)
{
    OpenThreadSimulator sim;
    Worker worker;
    worker.sim = &sim;
    worker.busy = 15ms;  // longer than the 10 ms of real time a period lasts
    sim.setTimeRatio(1.0);
    auto* item = sim.postAt(0.125, new Simulator::CyclicDispatcher<Worker>(&worker, &Worker::work, 0.01));
    sim.start(true);
    while (worker.runs() < 12) std::this_thread::sleep_for(1ms);
    sim.stop(true);
    sim.cancel(item);
    std::lock_guard<std::mutex> lock(worker.mutex);
    for (std::size_t i = 0; i < worker.times.size(); ++i)
        EXPECT_DOUBLE_EQ(worker.times[i], 0.125 + 0.01 * static_cast<double>(i)) << i;
}

TEST(OpenThreadSimulator, ManySimulatorsCreatedAndDestroyedEndTheirThreads)
{
    for (int i = 0; i < 50; ++i) {
        auto* sim = new OpenThreadSimulator();
        Simulator::GenericDispatcher far;  // pending items outlive the simulator
        if (i % 2) {
            sim->postAt(1e9, &far);
            sim->start(true);  // destroyed while its loop waits for the far item
        }
        delete sim;
    }
}

TEST(OpenThreadSimulator, PostsFromManyThreadsAllRunInTimeOrder)
{
    OpenThreadSimulator sim;
    Flag flag;
    sim.setTimeRatio(1e6);
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < 250; ++i) sim.postAt(1.0 + i + 0.25 * t, new Raise(flag));
        });
    for (auto& p : posters) p.join();
    sim.start(true);
    ASSERT_TRUE(flag.waitFor(1000, 10000ms));
    sim.stop(true);
    std::lock_guard<std::mutex> lock(flag.mutex);
    for (std::size_t i = 1; i < flag.times.size(); ++i) ASSERT_LE(flag.times[i - 1], flag.times[i]);
}

//---- cancel from another thread -------------------------------------------------------

namespace {
// The target of a periodic item: counts its calls and the item's deletion.
struct Calls
{
    std::atomic<int> calls{0};
    std::atomic<int> deleted{0};
    std::function<void()> duringFirstCall;  // on the loop thread, inside the first call
    void call()
    {
        if (++calls == 1 && duringFirstCall) duringFirstCall();
    }
};

class CountedItem : public Simulator::CyclicDispatcher<Calls>
{
public:
    CountedItem(Calls* calls, double period) : CyclicDispatcher(calls, &Calls::call, period) {}
    ~CountedItem() override { ++target->deleted; }
};

void cancelFromAnotherThread(Simulator* sim, Simulator::GenericDispatcher* item)
{
    std::thread([=] { sim->cancel(item); }).join();
}

// Once, when the loop has just posted the watched item again and released the queue lock
// (its dispatch not yet returned), has another thread cancel it and waits for that.
class CancelAfterRepost : public OpenThreadSimulator
{
public:
    ~CancelAfterRepost() override { endThreads(); }
    std::atomic<GenericDispatcher*> watched{nullptr};

protected:
    void insertEvent(double time, GenericDispatcher* item) override
    {
        OpenThreadSimulator::insertEvent(time, item);
        if (item == watched.load()) reposted = true;
    }
    void unlockQueue() override
    {
        OpenThreadSimulator::unlockQueue();
        if (reposted.exchange(false)) cancelFromAnotherThread(this, watched.exchange(nullptr));
    }
    std::atomic<bool> reposted{false};
};
}  // namespace

TEST(OpenThreadSimulator, PeriodicItemCancelledFromAnotherThreadDuringItsDispatchRunsNoMore)
{
    enum Moment { duringTheCall, afterTheRepost };
    for (Moment moment : {duringTheCall, afterTheRepost}) {
        CancelAfterRepost sim;
        Calls calls;
        auto* item = new CountedItem(&calls, 1.0);
        sim.postAt(0.0, item);
        Flag later;
        sim.postAt(5.0, new Raise(later));  // the item would run at 1, 2, 3 and 4 before it
        if (moment == duringTheCall)
            calls.duringFirstCall = [&] { cancelFromAnotherThread(&sim, item); };
        else
            sim.watched = item;
        sim.setTimeRatio(1e6);
        sim.start(true);
        ASSERT_TRUE(later.waitFor(1, 5000ms)) << moment;
        EXPECT_EQ(calls.calls, 1) << moment;
        EXPECT_EQ(calls.deleted, 1) << moment;
        sim.stop(true);
    }
}

namespace {
// Counts the takes of the watched item after the test has seen its cancel return.
class TakeWatcher : public OpenThreadSimulator
{
public:
    ~TakeWatcher() override { endThreads(); }
    void watch(GenericDispatcher* item)
    {
        cancelReturned = false;
        watched = item;
    }
    std::atomic<GenericDispatcher*> watched{nullptr};
    std::atomic<bool> cancelReturned{false};
    std::atomic<int> takesAfterCancel{0};

protected:
    GenericDispatcher* popNextEvent() override
    {
        GenericDispatcher* item = OpenThreadSimulator::popNextEvent();
        if (item && item == watched.load() && cancelReturned) ++takesAfterCancel;
        return item;
    }
};
}  // namespace

TEST(OpenThreadSimulator, PeriodicItemCancelledFromAnotherThreadIsNeverTakenAgain)
{
    // As the T and M keys cancel the clock and the meter from the viewer thread: rounds of
    // cancels at arbitrary moments of a periodic item that keeps the loop busy.
    TakeWatcher sim;
    sim.setTimeRatio(1e6);
    std::deque<Calls> rounds;  // outlive the rounds, should an item outlive its cancel
    for (int round = 0; round < 200; ++round) {
        Calls& calls = rounds.emplace_back();
        auto* item = new CountedItem(&calls, 1e-3);
        sim.watch(item);
        sim.postNow(item);
        if (round == 0) sim.start(true);
        while (calls.calls < 1 + round % 4) std::this_thread::yield();
        sim.cancel(item);
        sim.cancelReturned = true;
        // A wrongly kept item would be due at most one period after the clock.
        Flag marker;
        sim.postIn(2e-3, new Raise(marker));
        ASSERT_TRUE(marker.waitFor(1, 5000ms)) << round;
        ASSERT_EQ(sim.takesAfterCancel, 0) << round;
        ASSERT_EQ(calls.deleted, 1) << round;
    }
    sim.stop(true);
}

namespace {
// Throws on the loop thread, as an allocation that fails there.
class Throw : public Simulator::GenericDispatcher
{
public:
    bool dispatch(Simulator*) const override { throw std::bad_alloc(); }
};
}  // namespace

TEST(OpenThreadSimulator, AnItemThrowingOnTheLoopThreadEndsTheLoopAndTheFailureIsSeenFromOutside)
{
    OpenThreadSimulator sim;
    Worker worker;
    worker.sim = &sim;
    sim.setTimeRatio(100.0);  // t = 2 after 20 ms
    auto* beat = sim.postNow(new Simulator::CyclicDispatcher<Worker>(&worker, &Worker::work, 0.01));
    auto* failing = new Throw();
    sim.postAt(2.0, failing);
    // Posts from another thread while the loop runs and fails: the locks stay usable.
    std::atomic<bool> posting{true};
    std::thread poster([&] {
        while (posting) {
            sim.postIn(1e6, &nullDispatch);
            std::this_thread::sleep_for(10us);
        }
    });
    sim.start(true);
    const Clock::time_point start = Clock::now();
    while (!sim.hasFailed() && secondsSince(start) < 10.0) std::this_thread::sleep_for(1ms);
    posting = false;
    poster.join();
    ASSERT_TRUE(sim.hasFailed());
    sim.stop(true);  // the loop has ended: returns at once
    EXPECT_FALSE(sim.isRunning());
    EXPECT_EQ(sim.getFailureTime(), 2.0);
    EXPECT_THROW(std::rethrow_exception(sim.getFailure()), std::bad_alloc);
    const std::size_t runs = worker.runs();
    EXPECT_GE(runs, 200u);  // every beat before t = 2 (the sum of the periods may reach 2)
    EXPECT_LE(runs, 201u);

    // A restart runs nothing more.
    sim.start(true);
    std::this_thread::sleep_for(20ms);
    sim.stop(true);
    EXPECT_EQ(worker.runs(), runs);
    sim.cancel(beat);
    delete failing;
}

TEST(OpenThreadSimulator, StepAndRunUntilLetAThrowingItemOutAndReleaseTheRunLock)
{
    OpenThreadSimulator sim;
    Flag after;
    auto* first = new Throw();
    sim.postAt(1.0, first);
    EXPECT_THROW(sim.step(), std::bad_alloc);
    auto* second = new Throw();
    sim.postAt(2.0, second);
    sim.postAt(3.0, new Raise(after));
    EXPECT_THROW(sim.runUntil(5.0), std::bad_alloc);
    EXPECT_FALSE(sim.isRunning());
    // The run lock is free again (a lock still held would refuse these) and the
    // scheduler goes on with what waits.
    EXPECT_TRUE(sim.runUntil(5.0));
    EXPECT_EQ(after.value(), 1);
    sim.stop(true);
    delete first;
    delete second;
}
