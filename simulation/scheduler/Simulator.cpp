#include "scheduler/Simulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <typeinfo>

constinit NullDispatch nullDispatch;

class Simulator::QueueLock
{
public:
    explicit QueueLock(Simulator& simulator) : simulator(simulator) { simulator.lockQueue(); }
    ~QueueLock() { simulator.unlockQueue(); }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

private:
    Simulator& simulator;
};

namespace {
// Whether an entry at time `entry` waits behind a new one at `time`: numbers in ascending
// order, then every time that is not a number, in posting order. So the ring stays sorted
// whatever is posted, and nothing posted at a NaN stands in front of a number.
bool later(double entry, double time) { return std::isnan(entry) ? !std::isnan(time) : entry > time; }
}  // namespace

//---- scheduled items ------------------------------------------------------------------

bool Simulator::GenericDispatcher::dispatch(Simulator* simulator) const
{
    simulator->halt();
    return true;
}

class Simulator::HaltDispatch : public Simulator::GenericDispatcher
{
public:
    bool dispatch(Simulator* simulator) const override
    {
        simulator->halt();
        return false;  // made with the simulator and used again
    }
};

bool Simulator::GenericCyclicDispatcher::repostOrFinish(Simulator* simulator) const
{
    return simulator->repost(const_cast<GenericCyclicDispatcher*>(this));
}

//---- factory registry -----------------------------------------------------------------

std::vector<Simulator::AbstractFactory*>& Simulator::factories()
{
    static std::vector<AbstractFactory*> registry;
    return registry;
}

Simulator::AbstractFactory::AbstractFactory(int priority, const char* name) : priority(priority), name(name)
{
    Simulator::factories().push_back(this);
}

Simulator* Simulator::create(const char* name)
{
    int bestPriority = -1;
    AbstractFactory* chosen = nullptr;
    for (AbstractFactory* factory : factories()) {
        if (name && factory->name && std::strcmp(name, factory->name) == 0) {
            chosen = factory;
            break;
        }
        if (factory->priority > bestPriority) {
            chosen = factory;
            bestPriority = factory->priority;
        }
    }
    return chosen ? chosen->create() : nullptr;
}

//---- construction ---------------------------------------------------------------------

Simulator::Simulator()
    : events(new EventEntry[eventCapacity]),
      atStop(new GenericDispatcher*[atStopCapacity]),
      haltItem(new HaltDispatch)
{}

Simulator::~Simulator()
{
    // Pending items are not deleted: their targets may already be gone.
    delete[] events;
    delete[] atStop;
    delete haltItem;
}

//---- the event ring -------------------------------------------------------------------

std::size_t Simulator::pendingCountLocked() const
{
    return tail >= head ? tail - head : tail + eventCapacity - head;
}

std::size_t Simulator::pendingCount()
{
    lockQueue();
    const std::size_t n = pendingCountLocked();
    unlockQueue();
    return n;
}

bool Simulator::fullLocked() const
{
    // Full with 1,000,000 entries when the head is at the first slot and the run is not
    // wrapped, else when the new tail would meet the head (999,999 entries).
    const std::size_t last = tail == eventCapacity ? 0 : tail;
    return pendingCountLocked() == eventCapacity || last + 1 == head;
}

void Simulator::insertEvent(double time, GenericDispatcher* item)
{
    if (fullLocked()) throw std::length_error("Can't post : Event array is full!");
    const std::size_t n = pendingCountLocked();
    // The slot the new last entry takes; a tail one past the last slot wraps to the first.
    const std::size_t last = tail == eventCapacity ? 0 : tail;

    auto slot = [this](std::size_t logical) {
        std::size_t p = head + logical;
        return p >= eventCapacity ? p - eventCapacity : p;
    };

    // The new entry goes behind every entry that is not later than it: the place a scan
    // from the back would find, so equal times keep posting order. The ring is sorted, so
    // a binary search finds it.
    std::size_t k = n;
    if (n > 0 && later(events[slot(n - 1)].time, time)) {
        std::size_t lo = 0, hi = n - 1;  // the last entry is later already
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (later(events[slot(mid)].time, time))
                hi = mid;
            else
                lo = mid + 1;
        }
        k = lo;
    }

    // Move the entries from k to the end one slot towards the tail, across the wrap when
    // the block does, then write the new entry at k.
    const std::size_t a = slot(k);
    if (k < n) {
        if (a <= last) {
            std::memmove(&events[a + 1], &events[a], (last - a) * sizeof(EventEntry));
        } else {
            std::memmove(&events[1], &events[0], last * sizeof(EventEntry));
            events[0] = events[eventCapacity - 1];
            std::memmove(&events[a + 1], &events[a], (eventCapacity - 1 - a) * sizeof(EventEntry));
        }
    }
    events[a] = EventEntry{time, item};
    tail = last + 1;

    signalWake();
}

Simulator::GenericDispatcher* Simulator::popNextEvent()
{
    if (empty()) return nullptr;
    const EventEntry& entry = events[head];
    if (entry.time >= 0.0) now = entry.time;  // the stop request at -1 leaves the clock
    GenericDispatcher* item = entry.item;
    if (item == haltItem) haltPending = false;
    if (head + 1 == tail) {
        head = tail = 0;
    } else if (++head == eventCapacity) {
        head = 0;
    }
    return item;
}

Simulator::GenericDispatcher* Simulator::takeHead()
{
    GenericDispatcher* item = popNextEvent();
    current = item;
    currentDispatching = item != nullptr;
    currentCancelled = false;
    return item;
}

void Simulator::endDispatch(GenericDispatcher* item, bool finished)
{
    currentDispatching = false;
    if (currentCancelled) {
        // Cancelled during its dispatch: whatever the item reported, it is over. An entry
        // it posted of its own accord after the cancel goes as well.
        currentCancelled = false;
        withdrawPending(item);
        finished = true;
    }
    if (finished) {
        current = nullptr;
        delete item;
    }
}

bool Simulator::repost(GenericCyclicDispatcher* item)
{
    // The period is read and the item posted under one hold of the queue lock, the lock
    // that cancel takes: a cancel from another thread comes either before (the item
    // finishes) or after (cancel finds the new entry), never in between.
    QueueLock lock(*this);
    const double p = item->period;
    const bool finished = !(p >= 0.0);
    if (!finished) insertEvent(now + p, item);
    return finished;
}

bool Simulator::withdrawPending(GenericDispatcher* item)
{
    const std::size_t n = pendingCountLocked();
    for (std::size_t i = 0, p = head; i < n; ++i) {
        if (events[p].item == item) {
            events[p].item = &nullDispatch;  // the entry keeps its time
            return true;
        }
        if (++p == eventCapacity) p = 0;
    }
    return false;
}

void Simulator::cancel(GenericDispatcher* item)
{
    // nullDispatch stands in many entries; neither it nor the stop request is deleted.
    if (item == &nullDispatch || item == haltItem) return;
    lockQueue();
    if (item != current || !currentDispatching) {
        // A periodic item whose call is over and that waits again in the ring is removed
        // like any other, even while it is still the last item taken.
        if (withdrawPending(item)) delete item;
    } else if (auto* cyclic = dynamic_cast<GenericCyclicDispatcher*>(item)) {
        // Being dispatched (cancelled by its own call, or from another thread): the call
        // in progress finishes and the item is never dispatched again. A repost still to
        // come sees the period and does not happen; one already made is withdrawn here.
        // The loop deletes the item when the dispatch returns.
        cyclic->period = -1.0;
        withdrawPending(item);
        currentCancelled = true;
    }
    unlockQueue();
}

void Simulator::clear()
{
    lockQueue();
    head = tail = 0;
    haltPending = false;
    unlockQueue();
}

Simulator::GenericDispatcher* Simulator::postNow(GenericDispatcher* item)
{
    QueueLock lock(*this);
    insertEvent(now, item);
    return item;
}

Simulator::GenericDispatcher* Simulator::postIn(double delay, GenericDispatcher* item)
{
    QueueLock lock(*this);
    insertEvent(now + delay, item);
    return item;
}

Simulator::GenericDispatcher* Simulator::postAt(double time, GenericDispatcher* item)
{
    QueueLock lock(*this);
    insertEvent(time, item);
    return item;
}

Simulator::GenericDispatcher* Simulator::postAtStop(GenericDispatcher* item)
{
    if (atStopCount > atStopCapacity - 1) throw std::length_error("Can't post at Stop: Event array is full!");
    atStop[atStopCount++] = item;
    return item;
}

void Simulator::postHaltLocked()
{
    if (haltPending) return;
    if (fullLocked()) {
        running = false;
        signalWake();
        return;
    }
    insertEvent(-1.0, haltItem);
    haltPending = true;
}

//---- clock ----------------------------------------------------------------------------

double Simulator::pacedTime()
{
    double advance = (getRealTime() - referenceRealTime) * timeRatio;
    if (std::isnan(advance)) advance = 0.0;  // no real time gone at an infinite ratio
    return advance + referenceSimTime;
}

bool Simulator::headDue()
{
    return !empty() && (events[head].item == haltItem || pacedTime() >= events[head].time);
}

void Simulator::setTimeRatio(double ratio)
{
    lockQueue();
    referenceRealTime = getRealTime();
    referenceSimTime = now;
    if (ratio > 0.0) {
        timeRatio = ratio;
        inverseTimeRatio = 1.0 / ratio;
    } else {  // also NaN
        timeRatio = 0.0;
        inverseTimeRatio = -1.0;
    }
    unlockQueue();
}

double Simulator::getTimeRatio() { return timeRatio; }

double Simulator::getTime() { return now; }

bool Simulator::isRunning() { return running; }

void Simulator::resetTime()
{
    lockQueue();
    // A shift by one amount keeps the order (the NaNs stay behind the numbers).
    const double t = now;
    const std::size_t n = pendingCountLocked();
    for (std::size_t i = 0, p = head; i < n; ++i) {
        events[p].time -= t;
        if (++p == eventCapacity) p = 0;
    }
    now = 0.0;
    referenceSimTime = 0.0;
    referenceRealTime = getRealTime();
    unlockQueue();
}

//---- running --------------------------------------------------------------------------

void Simulator::start(bool) { run(); }

void Simulator::stop(bool wait)
{
    lockQueue();
    if (running) postHaltLocked();
    unlockQueue();
    if (wait) {
        // Returns only when no loop holds the run lock.
        lockRun();
        unlockRun();
    }
}

void Simulator::halt()
{
    lockQueue();
    running = false;
    unlockQueue();
}

void Simulator::wake() { signalWake(); }

std::exception_ptr Simulator::getFailure()
{
    lockQueue();
    std::exception_ptr kept = failure;
    unlockQueue();
    return kept;
}

double Simulator::getFailureTime()
{
    lockQueue();
    const double t = failureTime;
    unlockQueue();
    return t;
}

bool Simulator::dispatchInLoop(GenericDispatcher* item, bool& finished)
{
    try {
        finished = item->dispatch(this);
        return true;
    } catch (...) {
        lockQueue();
        if (!failure) {
            failure = std::current_exception();
            failureTime = now;
            failed = true;
        }
        running = false;
        abandonDispatch(item);  // an agent may still hold it: it cancels its steps by handle
        unlockQueue();
        return false;
    }
}

void Simulator::run()
{
    // The steps below are labelled as the loop is usually explained: take what is due,
    // otherwise sleep until a post, the timer or the stop request wakes the loop.
    // 1. Rebase the paced clock on the current time.
    lockRun();
    lockQueue();
    // The world a failed item left half updated is not run any further.
    if (failure) goto end;
    referenceSimTime = now;
    referenceRealTime = getRealTime();
    running = true;

take:  // 2.
    unlockQueue();
due:  // 3.
    lockQueue();
    if (headDue()) {
        GenericDispatcher* item = takeHead();
        unlockQueue();
        bool finished = false;
        if (!dispatchInLoop(item, finished)) {
            lockQueue();
            goto end;
        }
        lockQueue();
        endDispatch(item, finished);
        if (running) goto take;
    }

    // 4. Nothing due.
    unlockQueue();
    lockQueue();
    if (!running) goto end;

    {
        // 5. A timer is wanted for a pending head unless the clock is paused, or the head
        // waits for no time (NaN) and only a post can bring anything due.
        double headTime = 0.0;
        bool wantTimer = false;
        if (!empty()) {
            if (headDue()) goto take;
            headTime = events[head].time;
            wantTimer = inverseTimeRatio != -1.0 && !std::isnan(headTime);
        }
        // 6. Reset under the queue lock: a post made after the tests above signals after
        // this reset, so it is not lost.
        resetWake();
        // 7.
        if (wantTimer) {
            const double paced = pacedTime();
            if (headTime <= paced) goto take;
            armTimer((headTime - paced) * inverseTimeRatio);
        }
        // 8.
        unlockQueue();
        waitWake();
        cancelTimer();
        goto due;
    }

end:  // 9. At-stop items run last posted first, without either lock.
    unlockQueue();
    unlockRun();
    while (atStopCount > 0) {
        GenericDispatcher* item = atStop[--atStopCount];
        bool finished = false;
        if (dispatchInLoop(item, finished) && finished) delete item;
    }
}

//---- stepping without pacing ----------------------------------------------------------

void Simulator::abandonDispatch(GenericDispatcher* item)
{
    if (current == item) {
        current = nullptr;
        currentDispatching = false;
        currentCancelled = false;
    }
    withdrawPending(item);
}

void Simulator::dispatchTaken(GenericDispatcher* item)
{
    bool finished = false;
    try {
        finished = item->dispatch(this);
    } catch (...) {
        lockQueue();
        abandonDispatch(item);
        unlockQueue();
        throw;
    }
    lockQueue();
    endDispatch(item, finished);
    unlockQueue();
}

bool Simulator::step()
{
    if (!tryLockRun()) return false;
    lockQueue();
    GenericDispatcher* item = takeHead();  // whatever its time and the paced clock
    unlockQueue();
    if (!item) {
        unlockRun();
        return false;
    }
    try {
        dispatchTaken(item);
    } catch (...) {
        unlockRun();
        throw;
    }
    unlockRun();
    return true;
}

bool Simulator::runUntil(double time)
{
    if (!tryLockRun()) return false;
    lockQueue();
    referenceSimTime = now;
    referenceRealTime = getRealTime();
    running = true;
    unlockQueue();
    bool dispatched = false;
    try {
        dispatched = advanceTo(time);
    } catch (...) {
        lockQueue();
        running = false;
        unlockQueue();
        unlockRun();
        throw;
    }
    lockQueue();
    running = false;
    unlockQueue();
    unlockRun();
    return dispatched;
}

bool Simulator::advanceTo(double time)
{
    bool dispatched = false;
    for (;;) {
        lockQueue();
        if (empty() || !(events[head].time <= time)) {
            unlockQueue();
            break;
        }
        GenericDispatcher* item = takeHead();
        unlockQueue();
        dispatched = true;
        dispatchTaken(item);
        if (!running) break;
    }
    lockQueue();
    now = time;
    unlockQueue();
    return dispatched;
}

//---- hooks: no clock, no locks, no threads --------------------------------------------

double Simulator::getRealTime() { return 0.0; }
void Simulator::lockQueue() {}
void Simulator::unlockQueue() {}
bool Simulator::tryLockRun() { return true; }
void Simulator::lockRun() {}
void Simulator::unlockRun() {}
void Simulator::signalWake() {}
void Simulator::resetWake() {}
void Simulator::waitWake() {}
void Simulator::armTimer(double) {}
void Simulator::cancelTimer() {}
