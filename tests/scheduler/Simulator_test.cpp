// The scheduler's ordering, clock, cancel, capacity and item rules, driven without real
// time through runUntil and step on the plain Simulator.
#include "scheduler/Simulator.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/StopIt.h"

// The simulator whose clock the periodic test items read.
static Simulator* testSimulator = nullptr;

namespace {

// What ran, and at which simulated time.
struct Trace
{
    std::vector<std::string> names;
    std::vector<double> times;
    int deleted = 0;
};

class Recorder : public Simulator::GenericDispatcher
{
public:
    Recorder(Trace& trace, std::string name) : trace(trace), name(std::move(name)) {}
    ~Recorder() override { ++trace.deleted; }
    bool dispatch(Simulator* s) const override
    {
        trace.names.push_back(name);
        trace.times.push_back(s->getTime());
        return true;
    }
    Trace& trace;
    std::string name;
};

// A periodic item that records its runs and counts its deletion.
struct Ticker
{
    Trace& trace;
    std::string name;
    void tick()
    {
        trace.names.push_back(name);
        trace.times.push_back(testSimulator->getTime());
    }
};

class CountedCyclic : public Simulator::CyclicDispatcher<Ticker>
{
public:
    CountedCyclic(Ticker* t, double period) : CyclicDispatcher(t, &Ticker::tick, period) {}
    ~CountedCyclic() override { ++target->trace.deleted; }
};

class SimulatorTest : public ::testing::Test
{
protected:
    void SetUp() override { testSimulator = &sim; }
    void TearDown() override { testSimulator = nullptr; }
    Simulator sim;
    Trace trace;
};

}  // namespace

TEST_F(SimulatorTest, EqualTimesRunInPostingOrder)
{
    sim.postAt(2.0, new Recorder(trace, "c"));
    sim.postAt(1.0, new Recorder(trace, "a"));
    sim.postAt(1.0, new Recorder(trace, "b"));
    sim.postAt(0.5, new Recorder(trace, "first"));
    sim.postAt(2.0, new Recorder(trace, "d"));
    EXPECT_TRUE(sim.runUntil(10.0));
    EXPECT_EQ(trace.names, (std::vector<std::string>{"first", "a", "b", "c", "d"}));
    EXPECT_EQ(trace.times, (std::vector<double>{0.5, 1.0, 1.0, 2.0, 2.0}));
    EXPECT_EQ(trace.deleted, 5);
    EXPECT_EQ(sim.getTime(), 10.0);
}

TEST_F(SimulatorTest, ZeroPeriodItemRunsAgainBehindItemsAlreadyWaiting)
{
    Ticker ticker{trace, "tick"};
    auto* item = new CountedCyclic(&ticker, 0.0);
    sim.postAt(1.0, item);
    sim.postAt(1.0, new Recorder(trace, "x"));
    sim.postAt(1.0, new Recorder(trace, "y"));
    // Each step takes one entry; the re-posted ticker goes behind x and y.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(sim.step());
    EXPECT_EQ(trace.names, (std::vector<std::string>{"tick", "x", "y", "tick", "tick"}));
    sim.cancel(item);
    EXPECT_EQ(trace.deleted, 3);
}

TEST_F(SimulatorTest, PeriodicItemKeepsItsPhase)
{
    Ticker ticker{trace, "t"};
    auto* item = new CountedCyclic(&ticker, 0.1);
    sim.postAt(0.25, item);
    sim.runUntil(0.66);
    sim.cancel(item);
    ASSERT_EQ(trace.times.size(), 5u);
    // Each run is one period after the previous scheduled time, not after the clock.
    double expected = 0.25;
    for (double t : trace.times) {
        EXPECT_DOUBLE_EQ(t, expected);
        expected += 0.1;
    }
}

TEST_F(SimulatorTest, ItemInThePastRunsNextAndSetsTheClockBack)
{
    sim.runUntil(5.0);
    sim.postAt(7.0, new Recorder(trace, "later"));
    sim.postAt(3.0, new Recorder(trace, "past"));
    ASSERT_TRUE(sim.step());
    EXPECT_EQ(trace.names.back(), "past");
    EXPECT_EQ(sim.getTime(), 3.0);
    while (sim.step()) {}
}

TEST_F(SimulatorTest, NegativeTimeRunsFirstAndLeavesTheClock)
{
    sim.runUntil(4.0);
    sim.postAt(4.5, new Recorder(trace, "pending"));
    sim.postAt(-1.0, new Recorder(trace, "negative"));
    ASSERT_TRUE(sim.step());
    EXPECT_EQ(trace.names.back(), "negative");
    EXPECT_EQ(sim.getTime(), 4.0);
    while (sim.step()) {}
}

TEST_F(SimulatorTest, CancelledEntryStillMovesTheClockAndCallsNothing)
{
    auto* victim = new Recorder(trace, "victim");
    sim.postAt(2.0, victim);
    sim.postAt(3.0, new Recorder(trace, "after"));
    sim.cancel(victim);
    EXPECT_EQ(trace.deleted, 1);  // deleted at once
    ASSERT_TRUE(sim.step());      // the nullDispatch entry
    EXPECT_TRUE(trace.names.empty());
    EXPECT_EQ(sim.getTime(), 2.0);
    ASSERT_TRUE(sim.step());
    EXPECT_EQ(trace.names, (std::vector<std::string>{"after"}));
}

TEST_F(SimulatorTest, CancelOfAnItemNotPendingDoesNothing)
{
    Recorder stray(trace, "stray");
    sim.postAt(1.0, new Recorder(trace, "a"));
    sim.cancel(&stray);
    sim.cancel(&nullDispatch);  // never deleted, whatever the caller asks
    EXPECT_EQ(trace.deleted, 0);
    EXPECT_EQ(sim.pendingCount(), 1u);
    while (sim.step()) {}
}

TEST_F(SimulatorTest, NullDispatchIsNeverDeleted)
{
    for (int i = 0; i < 3; ++i) sim.postAt(i, &nullDispatch);
    EXPECT_TRUE(sim.runUntil(5.0));
    EXPECT_FALSE(nullDispatch.dispatch(&sim));
}

namespace {
// Cancels itself while it runs.
struct SelfCanceller
{
    Simulator* sim;
    Simulator::GenericDispatcher* item = nullptr;
    int calls = 0;
    void tick()
    {
        ++calls;
        sim->cancel(item);
    }
};
}  // namespace

TEST_F(SimulatorTest, CancelOfTheCurrentPeriodicItemEndsItAfterTheCall)
{
    SelfCanceller canceller{&sim};
    canceller.item = new Simulator::CyclicDispatcher<SelfCanceller>(&canceller, &SelfCanceller::tick, 1.0);
    sim.postAt(0.0, canceller.item);
    sim.runUntil(10.0);
    EXPECT_EQ(canceller.calls, 1);
    EXPECT_EQ(sim.pendingCount(), 0u);
}

TEST_F(SimulatorTest, ClearForgetsEntriesWithoutDeletingThem)
{
    Recorder kept(trace, "kept");  // on the stack: a delete would be fatal
    sim.postAt(1.0, &kept);
    sim.clear();
    EXPECT_EQ(sim.pendingCount(), 0u);
    EXPECT_FALSE(sim.step());
}

TEST_F(SimulatorTest, ResetTimeMovesEveryEntryBackByTheClock)
{
    sim.runUntil(10.0);
    sim.postAt(12.5, new Recorder(trace, "a"));
    sim.postAt(11.0, new Recorder(trace, "b"));
    sim.resetTime();
    EXPECT_EQ(sim.getTime(), 0.0);
    sim.runUntil(100.0);
    EXPECT_EQ(trace.times, (std::vector<double>{1.0, 2.5}));
}

TEST_F(SimulatorTest, PostInAndPostNowCountFromTheClock)
{
    sim.runUntil(3.0);
    sim.postIn(0.5, new Recorder(trace, "in"));
    sim.postNow(new Recorder(trace, "now"));
    sim.runUntil(10.0);
    EXPECT_EQ(trace.names, (std::vector<std::string>{"now", "in"}));
    EXPECT_EQ(trace.times, (std::vector<double>{3.0, 3.5}));
}

TEST_F(SimulatorTest, StepTakesTheHeadWhateverItsTime)
{
    EXPECT_FALSE(sim.step());
    sim.postAt(1e9, new Recorder(trace, "far"));
    EXPECT_TRUE(sim.step());
    EXPECT_EQ(sim.getTime(), 1e9);
}

TEST_F(SimulatorTest, RunUntilStopsEarlyWhenAnItemHalts)
{
    sim.postAt(1.0, new Simulator::GenericDispatcher());  // the plain item halts
    sim.postAt(2.0, new Recorder(trace, "never"));
    EXPECT_TRUE(sim.runUntil(5.0));
    EXPECT_TRUE(trace.names.empty());
    EXPECT_EQ(sim.getTime(), 5.0);
    EXPECT_FALSE(sim.isRunning());
    while (sim.step()) {}
}

TEST_F(SimulatorTest, NanTimesWaitBehindEveryNumberInPostingOrder)
{
    // A NaN never stands in front of a number, so nothing posted later is held up by it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    sim.postAt(5.0, new Recorder(trace, "5"));
    sim.postAt(nan, new Recorder(trace, "nan first"));
    sim.postAt(1.0, new Recorder(trace, "1"));
    sim.postAt(inf, new Recorder(trace, "inf"));
    sim.postAt(nan, new Recorder(trace, "nan second"));
    sim.postAt(2.0, new Recorder(trace, "2"));
    sim.postAt(-1.0, new Recorder(trace, "-1"));
    // runUntil takes only what is due: never a NaN.
    sim.runUntil(1e300);
    EXPECT_EQ(trace.names, (std::vector<std::string>{"-1", "1", "2", "5"}));
    sim.resetTime();  // a shift keeps the NaNs behind
    sim.postAt(0.5, new Recorder(trace, "0.5"));
    while (sim.step()) {}
    EXPECT_EQ(trace.names,
              (std::vector<std::string>{"-1", "1", "2", "5", "0.5", "inf", "nan first", "nan second"}));
}

namespace {
struct Virtual
{
    virtual ~Virtual() = default;
    virtual void act() { base = true; }
    bool base = false;
};
struct Override : Virtual
{
    void act() override { derived = true; }
    bool derived = false;
};
int staticCalls = 0;
void countStatic() { ++staticCalls; }
struct WithArgument
{
    std::vector<int> seen;
    void take(int v) { seen.push_back(v); }
};
}  // namespace

TEST_F(SimulatorTest, ItemFamiliesCallTheirTargets)
{
    Override target;
    sim.postAt(1.0, new Simulator::Dispatcher<Virtual>(&target, &Virtual::act));
    staticCalls = 0;
    sim.postAt(1.0, new Simulator::StaticDispatcher(&countStatic));
    auto* cyclicStatic = new Simulator::StaticCyclicDispatcher(&countStatic, 1.0);
    sim.postAt(2.0, cyclicStatic);
    WithArgument withArgument;
    auto* cyclicArg =
        new Simulator::CyclicDispatcher1<WithArgument, int>(&withArgument, &WithArgument::take, 7, 2.0);
    sim.postAt(2.0, cyclicArg);
    sim.runUntil(4.5);
    EXPECT_TRUE(target.derived);  // virtual members go through the override
    EXPECT_FALSE(target.base);
    EXPECT_EQ(staticCalls, 1 + 3);  // once, then at 2, 3, 4
    EXPECT_EQ(withArgument.seen, (std::vector<int>{7, 7}));
    sim.cancel(cyclicStatic);
    sim.cancel(cyclicArg);
}

TEST_F(SimulatorTest, NegativePeriodFinishesACyclicItem)
{
    Ticker ticker{trace, "t"};
    sim.postAt(0.0, new CountedCyclic(&ticker, -1.0));
    sim.runUntil(5.0);
    EXPECT_EQ(trace.names.size(), 1u);
    EXPECT_EQ(trace.deleted, 1);
    Ticker nanTicker{trace, "n"};
    sim.postAt(6.0, new CountedCyclic(&nanTicker, std::nan("")));
    sim.runUntil(10.0);
    EXPECT_EQ(trace.deleted, 2);
}

TEST_F(SimulatorTest, SetTimeRatioPausesOnZeroNegativeAndNan)
{
    const struct
    {
        double ratio;
        double expected;
    } cases[] = {{2.5, 2.5}, {0.0, 0.0}, {-3.0, 0.0}, {std::nan(""), 0.0}, {1e5, 1e5}};
    for (const auto& c : cases) {
        sim.setTimeRatio(c.ratio);
        EXPECT_EQ(sim.getTimeRatio(), c.expected) << c.ratio;
    }
}

//---- the paced run loop on a clock of its own -----------------------------------------

namespace {
// The run loop on a real clock that moves only when the timer is armed: the timer "fires"
// by moving the clock on by the armed delay, so that a run completes without waiting and
// every delay and every dispatch time can be checked exactly. Times and ratios are binary
// fractions, so that the paced clock meets each head exactly.
class ManualClockSimulator : public Simulator
{
public:
    double getRealTime() override { return real; }
    double real = 100.0;  // seconds
    std::vector<double> arms;

protected:
    void armTimer(double delay) override
    {
        arms.push_back(delay);
        real += delay;
    }
};

// Records the simulated and the real time of its dispatch.
class Stamp : public Simulator::GenericDispatcher
{
public:
    Stamp(ManualClockSimulator& sim, std::vector<std::pair<double, double>>& stamps)
        : sim(sim), stamps(stamps)
    {}
    bool dispatch(Simulator*) const override
    {
        stamps.emplace_back(sim.getTime(), sim.real);
        return true;
    }
    ManualClockSimulator& sim;
    std::vector<std::pair<double, double>>& stamps;
};

using Stamps = std::vector<std::pair<double, double>>;
}  // namespace

TEST(PacedRunLoop, TimerIsArmedForTheRealTimeToTheHead)
{
    const struct
    {
        double ratio;
        std::vector<double> arms;  // (head - paced time) / ratio
        Stamps stamps;             // the real clock starts at 100 s
    } cases[] = {
        {4.0, {0.25, 0.5}, {{1.0, 100.25}, {3.0, 100.75}}},
        {0.5, {2.0, 4.0}, {{1.0, 102.0}, {3.0, 106.0}}},
    };
    for (const auto& c : cases) {
        ManualClockSimulator sim;
        Stamps stamps;
        sim.setTimeRatio(c.ratio);
        sim.postAt(1.0, new Stamp(sim, stamps));
        sim.postAt(3.0, new Stamp(sim, stamps));
        sim.postAt(3.0, new Simulator::GenericDispatcher());  // halts the loop
        sim.start(false);
        EXPECT_EQ(sim.arms, c.arms) << c.ratio;
        EXPECT_EQ(stamps, c.stamps) << c.ratio;
    }
}

TEST(PacedRunLoop, RestartContinuesFromTheClockWithoutCatchingUp)
{
    ManualClockSimulator sim;
    Stamps stamps;
    sim.setTimeRatio(4.0);
    sim.postAt(1.0, new Stamp(sim, stamps));
    sim.postAt(1.0, new Simulator::GenericDispatcher());
    sim.start(false);
    ASSERT_EQ(stamps, (Stamps{{1.0, 100.25}}));

    // A long pause, as between two presses of the space key: the paced clock goes on from
    // 1.0 at the restart, so the next items keep their real-time distances.
    sim.real += 1000.0;
    sim.arms.clear();
    sim.postAt(2.0, new Stamp(sim, stamps));
    sim.postAt(3.0, new Stamp(sim, stamps));
    sim.postAt(3.0, new Simulator::GenericDispatcher());
    sim.start(false);
    EXPECT_EQ(sim.arms, (std::vector<double>{0.25, 0.25}));
    EXPECT_EQ(stamps, (Stamps{{1.0, 100.25}, {2.0, 1100.5}, {3.0, 1100.75}}));
}

//---- the stop request -------------------------------------------------------------------

TEST(PacedRunLoop, AStopIsHeardWhateverStandsAtTheHeadAndWhateverTheClock)
{
    // Times and ratios that a start-up might be handed: none may leave the loop deaf to a
    // stop. The stop item is due at once, before the head, however the clock reads.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* name;
        double ratio;
        double headTime;
    } cases[] = {
        {"a NaN time limit", 1.0, nan},  {"an infinite time", 1.0, inf}, {"a paused clock", 0.0, 5.0},
        {"an infinite ratio", inf, 5.0}, {"a NaN ratio", nan, 5.0},
    };
    for (const auto& c : cases) {
        ManualClockSimulator sim;
        Trace trace;
        sim.setTimeRatio(c.ratio);
        sim.postAt(c.headTime, new Recorder(trace, "head"));
        sim.postAt(0.0, new StopIt());  // runs at t = 0, whatever the ratio
        sim.start(false);               // returns only if the stop was heard
        EXPECT_FALSE(sim.isRunning()) << c.name;
        EXPECT_EQ(sim.pendingCount(), 1u) << c.name;  // the head waits for a later start
        EXPECT_TRUE(trace.names.empty()) << c.name;
        while (sim.step()) {}  // the head runs and is deleted
    }
}

namespace {
// Calls stop twice from inside the run, counting the new pending entries and the heap
// bytes the two calls leave in use.
class StopTwice : public Simulator::GenericDispatcher
{
public:
    StopTwice(std::size_t& posted, long& allocated) : posted(posted), allocated(allocated) {}
    bool dispatch(Simulator* s) const override
    {
        const std::size_t before = s->pendingCount();
        const long inUse = static_cast<long>(mallinfo2().uordblks);
        s->stop(false);
        s->stop(false);
        allocated = static_cast<long>(mallinfo2().uordblks) - inUse;
        posted = s->pendingCount() - before;
        return true;
    }
    std::size_t& posted;
    long& allocated;
};
}  // namespace

TEST_F(SimulatorTest, StopsNeedNoMemoryAndStandInTheRingOnce)
{
    std::size_t posted = 0;
    long allocated = -1;
    sim.postAt(1.0, new StopTwice(posted, allocated));
    sim.postAt(2.0, new Recorder(trace, "after"));
    sim.runUntil(5.0);
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(posted, 1u);
    EXPECT_TRUE(trace.names.empty());  // the stop ran first
    EXPECT_EQ(sim.pendingCount(), 1u);
    sim.postAt(3.0, new StopTwice(posted, allocated));  // the stop item serves again
    sim.runUntil(5.0);
    EXPECT_EQ(posted, 1u);
    EXPECT_EQ(trace.names, (std::vector<std::string>{"after"}));
}

//---- at-stop items and full storage ----------------------------------------------------

TEST_F(SimulatorTest, AtStopItemsRunLastFirstWhenTheLoopEnds)
{
    // The plain run loop needs no hooks when an item halts it at once.
    sim.postAtStop(new Recorder(trace, "first posted"));
    sim.postAtStop(new Recorder(trace, "second posted"));
    sim.postAt(0.0, new Simulator::GenericDispatcher());
    sim.start(false);
    EXPECT_EQ(trace.names, (std::vector<std::string>{"second posted", "first posted"}));
    EXPECT_EQ(trace.deleted, 2);
}

namespace {
void fill(Simulator& sim, std::size_t count, double time = 1.0)
{
    for (std::size_t i = 0; i < count; ++i) sim.postAt(time, &nullDispatch);
}

// A post into a full ring or list is refused with a std::length_error carrying the text,
// and leaves the scheduler usable (its lock released).
template <class Post>
void expectRefused(Post post, const char* text)
{
    try {
        post();
        ADD_FAILURE() << "not refused: " << text;
    } catch (const std::length_error& refusal) {
        EXPECT_STREQ(refusal.what(), text);
    }
}
}  // namespace

TEST_F(SimulatorTest, AtStopListHoldsOneHundredItems)
{
    for (int i = 0; i < 100; ++i) sim.postAtStop(&nullDispatch);
    expectRefused([&] { sim.postAtStop(&nullDispatch); }, "Can't post at Stop: Event array is full!");
}

TEST_F(SimulatorTest, RingCapacityDependsOnWhereTheHeadStands)
{
    const char* const full = "Can't post : Event array is full!";
    {
        Simulator atFirstSlot;
        fill(atFirstSlot, 1000000);
        expectRefused([&] { atFirstSlot.postAt(2.0, &nullDispatch); }, full);
        EXPECT_EQ(atFirstSlot.pendingCount(), 1000000u);
    }
    {
        Simulator pastFirstSlot;
        fill(pastFirstSlot, 3);
        ASSERT_TRUE(pastFirstSlot.step());  // head at the second slot
        fill(pastFirstSlot, 999999 - 2);    // tail one past the last slot: the next post would meet the head
        expectRefused([&] { pastFirstSlot.postAt(2.0, &nullDispatch); }, full);
        EXPECT_EQ(pastFirstSlot.pendingCount(), 999999u);
    }
    {
        Simulator wrapped;
        fill(wrapped, 1000);
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(wrapped.step());
        fill(wrapped, 999999 - 990);  // wraps past the last slot
        expectRefused([&] { wrapped.postAt(0.5, &nullDispatch); }, full);
        expectRefused([&] { wrapped.postNow(&nullDispatch); }, full);
        expectRefused([&] { wrapped.postIn(1.0, &nullDispatch); }, full);
        EXPECT_EQ(wrapped.pendingCount(), 999999u);
    }
}

namespace {
// Posts one more item when it runs.
class PostOneMore : public Simulator::GenericDispatcher
{
public:
    bool dispatch(Simulator* s) const override
    {
        s->postIn(1.0, &nullDispatch);
        return true;
    }
};
}  // namespace

TEST(PacedRunLoop, AFullRingFailsTheItemThatPostsAndAStopIsStillHeard)
{
    {
        ManualClockSimulator sim;
        auto* poster = new PostOneMore();
        sim.postAt(1.0, poster);
        fill(sim, 999999, 5.0);  // with the poster: a full ring, head at the first slot
        sim.start(false);        // the refused post is a failed item: the loop ends
        ASSERT_TRUE(sim.hasFailed());
        EXPECT_EQ(sim.getFailureTime(), 1.0);
        try {
            std::rethrow_exception(sim.getFailure());
        } catch (const std::length_error& refusal) {
            EXPECT_STREQ(refusal.what(), "Can't post : Event array is full!");
        }
        delete poster;  // a failed item is left to its owner
    }
    {
        // A stop asked for when the ring has no room for the stop item ends the loop all
        // the same.
        ManualClockSimulator sim;
        sim.postAt(1.0, new StopIt());
        fill(sim, 999999, 5.0);
        sim.start(false);
        EXPECT_FALSE(sim.hasFailed());
        EXPECT_FALSE(sim.isRunning());
        EXPECT_EQ(sim.pendingCount(), 999999u);
    }
}

TEST_F(SimulatorTest, InsertionAcrossTheWrapKeepsTheOrder)
{
    // Bring the head near the end of the block so that the run wraps, then insert
    // entries that must move across the seam.
    fill(sim, Simulator::eventCapacity - 4, 0.0);
    for (std::size_t i = 0; i < Simulator::eventCapacity - 6; ++i) ASSERT_TRUE(sim.step());
    ASSERT_EQ(sim.pendingCount(), 2u);  // head 4 slots before the end of the block
    sim.postAt(5.0, new Recorder(trace, "5"));
    sim.postAt(7.0, new Recorder(trace, "7"));
    sim.postAt(6.0, new Recorder(trace, "6"));  // tail has wrapped: moves 7 across
    sim.postAt(3.0, new Recorder(trace, "3"));  // moves several across the seam
    sim.postAt(5.0, new Recorder(trace, "5b"));
    sim.postAt(0.5, new Recorder(trace, "0.5"));
    while (sim.step()) {}
    EXPECT_EQ(trace.names, (std::vector<std::string>{"0.5", "3", "5", "5b", "6", "7"}));
}

//---- factory registry -----------------------------------------------------------------

namespace {
struct MarkedSimulator : Simulator
{
    explicit MarkedSimulator(int mark) : mark(mark) {}
    int mark;
};
struct OneFactory : Simulator::AbstractFactory
{
    OneFactory(int priority, const char* name, int mark) : AbstractFactory(priority, name), mark(mark) {}
    Simulator* create() override { return new MarkedSimulator(mark); }
    int mark;
};

// Runs a case against a registry holding only the given factories, then restores it.
class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved = Simulator::factories();
        Simulator::factories().clear();
    }
    void TearDown() override { Simulator::factories() = saved; }
    static int markOf(Simulator* s)
    {
        auto* marked = dynamic_cast<MarkedSimulator*>(s);
        int mark = marked ? marked->mark : -100;
        delete s;
        return mark;
    }
    std::vector<Simulator::AbstractFactory*> saved;
};
}  // namespace

TEST_F(RegistryTest, ChoiceRules)
{
    EXPECT_EQ(Simulator::create(), nullptr);  // empty registry
    OneFactory low(5, "Low", 1);
    OneFactory high(50, "High", 2);
    OneFactory equal(50, "Equal", 3);
    OneFactory hidden(-1, "Hidden", 4);
    OneFactory unnamed(10, nullptr, 5);
    const struct
    {
        const char* name;
        int mark;
    } cases[] = {
        {nullptr, 2},                 // highest priority, first registered among equals
        {"Low", 1},                   // a name wins whatever the priorities
        {"Equal", 3}, {"Hidden", 4},  // priority -1: only by name
        {"none", 2},                  // no match: highest priority
        {"low", 2},                   // names compare case-sensitively
    };
    for (const auto& c : cases)
        EXPECT_EQ(markOf(Simulator::create(c.name)), c.mark) << (c.name ? c.name : "null");
}

TEST_F(RegistryTest, FactoryWithPriorityMinusOneIsNotChosenWithoutItsName)
{
    OneFactory hidden(-1, "Hidden", 4);
    EXPECT_EQ(Simulator::create(), nullptr);
}

//---- an exception escaping an item ----------------------------------------------------

namespace {
// A periodic step that throws at its n-th call, as an allocation that fails mid-run.
struct FailingStep
{
    int calls = 0;
    int failAt = 0;
    int deleted = 0;
    void step()
    {
        if (++calls == failAt) throw std::bad_alloc();
    }
};

class CountedFailingStep : public Simulator::CyclicDispatcher<FailingStep>
{
public:
    CountedFailingStep(FailingStep* step, double period) : CyclicDispatcher(step, &FailingStep::step, period)
    {}
    ~CountedFailingStep() override { ++target->deleted; }
};

// Posts itself again for the next time unit, then throws.
class RepostThenThrow : public Simulator::GenericDispatcher
{
public:
    explicit RepostThenThrow(int& calls) : calls(calls) {}
    bool dispatch(Simulator* s) const override
    {
        ++calls;
        s->postIn(1.0, const_cast<RepostThenThrow*>(this));
        throw std::runtime_error("broken");
    }
    int& calls;
};
}  // namespace

TEST(PacedRunLoop, AnExceptionEscapingAnItemEndsTheLoopAtThatItemAndIsKeptWithItsTime)
{
    ManualClockSimulator sim;
    Trace trace;
    FailingStep failing;
    failing.failAt = 3;
    sim.setTimeRatio(1.0);
    auto* item = new CountedFailingStep(&failing, 1.0);
    sim.postAt(1.0, item);
    sim.postAt(3.5, new Recorder(trace, "after the failing call"));
    sim.postAt(10.0, new Recorder(trace, "later"));
    sim.postAtStop(new Recorder(trace, "at stop"));
    EXPECT_FALSE(sim.hasFailed());

    sim.start(false);  // returns: nothing escapes the loop

    EXPECT_TRUE(sim.hasFailed());
    EXPECT_FALSE(sim.isRunning());
    EXPECT_EQ(sim.getFailureTime(), 3.0);
    EXPECT_THROW(std::rethrow_exception(sim.getFailure()), std::bad_alloc);
    EXPECT_EQ(failing.calls, 3);
    // The loop ended as a stop ends it: the at-stop item ran and the pending items wait,
    // but the failing item is not posted again, nor deleted (its target may hold it).
    EXPECT_EQ(trace.names, (std::vector<std::string>{"at stop"}));
    EXPECT_EQ(sim.pendingCount(), 2u);
    EXPECT_EQ(failing.deleted, 0);

    // The half-updated world is not run further: a new start runs nothing.
    sim.start(false);
    EXPECT_EQ(trace.names, (std::vector<std::string>{"at stop"}));
    EXPECT_EQ(sim.pendingCount(), 2u);
    EXPECT_EQ(failing.calls, 3);
    delete item;
    while (sim.step()) {}  // the pending recorders run and are deleted
}

TEST(PacedRunLoop, AFailingItemThatPostedItselfBeforeThrowingNeverRunsAgain)
{
    ManualClockSimulator sim;
    int calls = 0;
    auto* item = new RepostThenThrow(calls);
    sim.postAt(2.0, item);
    sim.start(false);
    ASSERT_TRUE(sim.hasFailed());
    EXPECT_EQ(sim.getFailureTime(), 2.0);
    EXPECT_THROW(std::rethrow_exception(sim.getFailure()), std::runtime_error);
    // Its entry at 3 stays in the ring, withdrawn: stepping onto it calls nothing.
    EXPECT_EQ(sim.pendingCount(), 1u);
    EXPECT_TRUE(sim.step());
    EXPECT_EQ(sim.getTime(), 3.0);
    EXPECT_EQ(calls, 1);
    delete item;
}
