#pragma once
// Discrete-event scheduler: work items posted at simulated times into a time-sorted ring,
// taken out in time order by a run loop that paces the simulated clock against a real
// clock by a ratio (simulated time units per real second).
//
// Posting, cancelling and stopping may come from any thread; only the thread that runs
// the loop dispatches. The clock, the locks, the wake signal and the timer are virtual
// hooks that do nothing here: OpenThreadSimulator fills them and is the kind that
// Simulator::create hands out.
//
// Ownership: a posted item belongs to the scheduler. It is deleted when its dispatch
// reports it finished or when cancel removes it; clear forgets pending entries without
// deleting them. The nullDispatch instance is never deleted.
//
// Ordering: items run in ascending time; items posted for one time run in posting order.
// Taking an item sets the clock to its time whenever that time is not negative, also
// when it is earlier than the clock (the clock can move back). An item posted at a time
// that is not a number waits behind every other and never falls due by the clock. The
// stop request is posted at -1.0, so it runs before everything and leaves the clock
// alone; it is due whatever the paced clock says, and needs no memory (its item is made
// with the simulator), so a stop is heard even when memory has run out.
//
// Failure: an exception that escapes a dispatch in the paced loop (an allocation that
// fails, say) ends the loop as a stop does, at the failing item, and is kept for the
// caller of start to report; the failing item is neither posted again nor deleted. A
// simulator that has failed runs no loop again. step and runUntil let the exception out
// to their caller, with the run lock released. Posting into a full ring or at-stop list
// throws std::length_error ("Can't post : Event array is full!"): in the loop that is a
// failed item like any other.

#include <atomic>
#include <cstddef>
#include <exception>
#include <vector>

class Simulator
{
public:
    class GenericDispatcher;
    class GenericCyclicDispatcher;
    template <class T>
    class CyclicDispatcher;
    template <class T, class A>
    class CyclicDispatcher1;
    class StaticCyclicDispatcher;
    class StaticDispatcher;
    template <class T>
    class Dispatcher;
    class AbstractFactory;
    template <class T>
    class Factory;

    struct EventEntry
    {
        double time;  // simulated time at which the item runs
        GenericDispatcher* item;
    };

    // Ring size and at-stop list size; both are allocated once by the constructor.
    static constexpr std::size_t eventCapacity = 1000000;
    static constexpr int atStopCapacity = 100;

    Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Removes a pending item (its entry keeps its time and runs nullDispatch) and deletes
    // it; for the item being dispatched, ends a cyclic item after its current call.
    virtual void cancel(GenericDispatcher* item);
    // Forgets every pending entry without deleting its item.
    virtual void clear();
    virtual GenericDispatcher* postNow(GenericDispatcher* item);
    virtual GenericDispatcher* postIn(double delay, GenericDispatcher* item);
    virtual GenericDispatcher* postAt(double time, GenericDispatcher* item);
    // Dispatches the head item whatever its time; false when there is none or another
    // loop holds the run lock.
    virtual bool step();
    // Dispatches, without pacing, every item due up to time, then sets the clock to it.
    virtual bool runUntil(double time);
    // Ratio <= 0 (or NaN) pauses: the paced clock stands still.
    virtual void setTimeRatio(double ratio);
    virtual double getTimeRatio();
    virtual double getTime();
    // Moves the clock and every pending entry back by the current time.
    virtual void resetTime();
    // Requests the end of a running loop; with wait, returns once no loop runs. Allocates
    // nothing and never throws.
    virtual void stop(bool wait);
    // Items run (last first) when the loop ends; only the loop's own thread may post here.
    virtual GenericDispatcher* postAtStop(GenericDispatcher* item);
    // Runs the loop; the base class always runs it in the calling thread.
    virtual void start(bool threaded);
    virtual bool isRunning();
    virtual ~Simulator();

    // Returns a new simulator from the registered factory named name, or else from the
    // factory of highest priority (the first registered among equals); null when none.
    static Simulator* create(const char* name = nullptr);
    // Registered factories, in registration order; built on first use, so that factories
    // registering before main always find it.
    static std::vector<AbstractFactory*>& factories();

    // Number of pending entries (cancelled ones included).
    std::size_t pendingCount();

    // The exception that ended a run loop, null while none has; the simulated time at
    // which it escaped its item. hasFailed takes no lock: a thread that watches the run
    // (the window's frame loop) tests it.
    std::exception_ptr getFailure();
    double getFailureTime();
    bool hasFailed() const { return failed; }

protected:
    // Queue lock held by the caller for both.
    virtual void insertEvent(double time, GenericDispatcher* item);
    virtual GenericDispatcher* popNextEvent();
    virtual bool advanceTo(double time);
    virtual void run();
    virtual void halt();
    virtual void wake();

    // Hooks: empty here, filled by OpenThreadSimulator.
public:
    // Public as well: the performance meter reads the real clock the loop paces against.
    virtual double getRealTime();  // seconds
protected:
    virtual void lockQueue();
    virtual void unlockQueue();
    virtual bool tryLockRun();
    virtual void lockRun();
    virtual void unlockRun();
    virtual void signalWake();
    virtual void resetWake();
    virtual void waitWake();
    virtual void armTimer(double delay);  // real seconds
    virtual void cancelTimer();

    // (real - referenceRealTime) x timeRatio + referenceSimTime; queue lock held. An
    // infinite ratio with no real time gone by advances nothing (not NaN).
    double pacedTime();
    // Queue lock held: the head is due, by the paced clock, or because it is the stop
    // request. False on an empty ring.
    bool headDue();
    bool empty() const { return head == tail; }
    std::size_t pendingCountLocked() const;
    bool fullLocked() const;

    // The queue lock for one scope, released however the scope is left.
    class QueueLock;
    // The stop request's item: halts the simulator and is never finished.
    class HaltDispatch;

    // Queue lock held: puts the stop request into the ring unless it waits there already.
    // With the ring full, clears the running flag and wakes the loop instead: the same end.
    void postHaltLocked();

    // Clock and ratio are read without a lock by other threads.
    std::atomic<double> now{0.0};
    double referenceSimTime = 0.0;
    double referenceRealTime = 0.0;
    std::atomic<double> timeRatio{1.0};
    double inverseTimeRatio = 1.0;  // exactly -1.0 marks paused
    std::atomic<bool> running{false};

    // Ring of eventCapacity entries; head is the first pending entry, tail one past the
    // last (it may stand one past the last slot). head == tail means empty, and then
    // both stand at slot 0.
    EventEntry* events;
    std::size_t head = 0;
    std::size_t tail = 0;

    GenericDispatcher** atStop;
    int atStopCount = 0;

    GenericDispatcher* const haltItem;  // the stop request, owned, made with the simulator
    bool haltPending = false;           // queue lock: haltItem stands in the ring

    GenericDispatcher* current = nullptr;  // the item most recently taken, until it finishes
    bool currentDispatching = false;       // current's dispatch is in progress
    bool currentCancelled = false;         // cancelled during that dispatch: deleted at its end

    // Queue lock held: takes the head as the item being dispatched.
    GenericDispatcher* takeHead();
    // Queue lock held: the dispatch of item has returned; a finished or cancelled item is
    // deleted.
    void endDispatch(GenericDispatcher* item, bool finished);
    // Queue lock held: puts nullDispatch in the first entry holding item; false when none.
    bool withdrawPending(GenericDispatcher* item);
    // The tail of a periodic dispatch; takes the queue lock. True (finished) when the
    // period is not >= 0, else the item is posted again one period after the clock.
    bool repost(GenericCyclicDispatcher* item);
    // The loop's dispatch of item: false when an exception escaped it, which is then kept
    // as the failure and ends the loop. Called without the queue lock.
    bool dispatchInLoop(GenericDispatcher* item, bool& finished);

    std::exception_ptr failure;  // queue lock
    double failureTime = 0.0;    // queue lock
    std::atomic<bool> failed{false};

    // A dispatch of item threw; queue lock held. Half done, the item may be in any state,
    // and its target may still hold it: it is left undeleted and no longer current, and an
    // entry it posted is withdrawn, so that it never runs again.
    void abandonDispatch(GenericDispatcher* item);
    // step's and advanceTo's dispatch of the item they took, without the queue lock: it
    // ends as in the loop, or its exception is let out, the item abandoned.
    void dispatchTaken(GenericDispatcher* item);

    friend class TimerThread;
    friend class StartThread;
    friend class GenericCyclicDispatcher;
};

// A scheduled item. dispatch returns true when the item is finished: the scheduler then
// deletes it. The plain item halts the simulator it runs on.
class Simulator::GenericDispatcher
{
public:
    virtual bool dispatch(Simulator* simulator) const;
    virtual ~GenericDispatcher() = default;
};

// Base of every periodic item, recognised by cancel. A period that is not >= 0 ends the
// item after its current call; cancel sets -1.0 from another thread while the call runs,
// hence the atomic. Once cancel has returned the item is never dispatched again.
class Simulator::GenericCyclicDispatcher : public Simulator::GenericDispatcher
{
public:
    explicit GenericCyclicDispatcher(double period) : period(period) {}

    std::atomic<double> period;  // simulated time units

protected:
    // The tail of every periodic dispatch: finished when the period is not >= 0, else
    // posted again one period after the scheduled time (the clock during a dispatch is
    // that time, so periodic items keep their phase).
    bool repostOrFinish(Simulator* simulator) const;
};

// Periodic call of a member of T (virtual members go through the target's override).
template <class T>
class Simulator::CyclicDispatcher : public Simulator::GenericCyclicDispatcher
{
public:
    typedef void (T::*Member)();
    CyclicDispatcher(T* target, Member member, double period)
        : GenericCyclicDispatcher(period), target(target), member(member)
    {}
    bool dispatch(Simulator* simulator) const override
    {
        (target->*member)();
        return repostOrFinish(simulator);
    }

    T* const target;  // not owned
    const Member member;
};

// Periodic call of a member of T with one argument stored by value.
template <class T, class A>
class Simulator::CyclicDispatcher1 : public Simulator::GenericCyclicDispatcher
{
public:
    typedef void (T::*Member)(A);
    CyclicDispatcher1(T* target, Member member, A argument, double period)
        : GenericCyclicDispatcher(period), target(target), member(member), argument(argument)
    {}
    bool dispatch(Simulator* simulator) const override
    {
        (target->*member)(argument);
        return repostOrFinish(simulator);
    }

    T* const target;  // not owned
    const Member member;
    const A argument;
};

// Periodic call of a free function.
class Simulator::StaticCyclicDispatcher : public Simulator::GenericCyclicDispatcher
{
public:
    typedef void (*Function)();
    StaticCyclicDispatcher(Function function, double period)
        : GenericCyclicDispatcher(period), function(function)
    {}
    bool dispatch(Simulator* simulator) const override
    {
        function();
        return repostOrFinish(simulator);
    }

    const Function function;
};

// One call of a free function.
class Simulator::StaticDispatcher : public Simulator::GenericDispatcher
{
public:
    typedef void (*Function)();
    explicit StaticDispatcher(Function function) : function(function) {}
    bool dispatch(Simulator*) const override
    {
        function();
        return true;
    }

    const Function function;
};

// One call of a member of T.
template <class T>
class Simulator::Dispatcher : public Simulator::GenericDispatcher
{
public:
    typedef void (T::*Member)();
    Dispatcher(T* target, Member member) : target(target), member(member) {}
    bool dispatch(Simulator*) const override
    {
        (target->*member)();
        return true;
    }

    T* const target;  // not owned
    const Member member;
};

// A registered way of making a simulator. Constructing one appends it to the registry;
// destroying it does not remove it.
class Simulator::AbstractFactory
{
public:
    AbstractFactory(int priority, const char* name);
    virtual Simulator* create() = 0;
    virtual ~AbstractFactory() = default;

    const int priority;
    const char* const name;  // may be null; not copied, not owned
};

template <class T>
class Simulator::Factory : public Simulator::AbstractFactory
{
public:
    Factory(int priority, const char* name) : AbstractFactory(priority, name) {}
    Simulator* create() override { return new T(); }
};

// Stands in the ring for a cancelled item: does nothing and is never finished.
class NullDispatch : public Simulator::GenericDispatcher
{
public:
    constexpr NullDispatch() = default;
    bool dispatch(Simulator*) const override { return false; }
};

// Constant-initialised, so it exists before any code of the program runs.
extern NullDispatch nullDispatch;
