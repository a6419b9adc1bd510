// Dispatch rate of the threaded scheduler's real run loop (locks, wake signal and all)
// under the experiment's load: half the items with the physics period 0.04, half with
// the decision period 0.1, at random phases. The time ratio is so high that the loop is
// never idle. A binary heap keyed by (time, posting sequence) carries the same load as a
// reference.
//
// Allocation: the replaced global operator new counts every allocation; the counter
// "allocs/dispatch" is measured over the timed runs only (the stop request allocates one
// halt item per run, which shows as a figure near 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <queue>
#include <random>
#include <vector>

#include "scheduler/OpenThreadSimulator.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// GCC 12 mistakes the malloc/free pair of a replaced operator new/delete for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr double physicsPeriod = 0.04;
constexpr double decisionPeriod = 0.1;
constexpr long dispatchesPerRun = 200000;

struct Load
{
    Simulator* sim = nullptr;
    long count = 0;
    long limit = 0;
    void tick()
    {
        if (++count == limit) sim->stop(false);
    }
};

void BM_OpenThreadSimulatorLoop(benchmark::State& state)
{
    const int items = static_cast<int>(state.range(0));
    OpenThreadSimulator sim;
    Load load;
    load.sim = &sim;
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> phase(0.0, 1.0);
    for (int i = 0; i < items; ++i) {
        const double period = i < items / 2 ? physicsPeriod : decisionPeriod;
        sim.postAt(phase(random) * period, new Simulator::CyclicDispatcher<Load>(&load, &Load::tick, period));
    }
    sim.setTimeRatio(1e12);  // every item is due at once: the loop never waits

    long allocationsInRuns = 0;
    long dispatches = 0;
    for (auto _ : state) {
        load.count = 0;
        load.limit = dispatchesPerRun;
        const long before = allocations.load();
        sim.start(false);
        allocationsInRuns += allocations.load() - before;
        dispatches += load.count;
    }
    state.SetItemsProcessed(dispatches);
    state.counters["allocs/dispatch"] =
        static_cast<double>(allocationsInRuns) / static_cast<double>(dispatches);
    state.counters["pending"] = static_cast<double>(sim.pendingCount());
}
BENCHMARK(BM_OpenThreadSimulatorLoop)->Arg(800)->Arg(4000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The same load on a binary heap without locks.
struct HeapEntry
{
    double time;
    unsigned long sequence;
    int item;
    bool operator>(const HeapEntry& o) const
    {
        return time > o.time || (time == o.time && sequence > o.sequence);
    }
};

void BM_BinaryHeapReference(benchmark::State& state)
{
    const int items = static_cast<int>(state.range(0));
    std::vector<HeapEntry> storage;
    storage.reserve(items + 1);
    std::priority_queue<HeapEntry, std::vector<HeapEntry>, std::greater<HeapEntry>> heap(
        std::greater<HeapEntry>(), std::move(storage));
    std::vector<double> periods(items);
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> phase(0.0, 1.0);
    unsigned long sequence = 0;
    for (int i = 0; i < items; ++i) {
        periods[i] = i < items / 2 ? physicsPeriod : decisionPeriod;
        heap.push({phase(random) * periods[i], sequence++, i});
    }
    long dispatches = 0;
    for (auto _ : state) {
        for (long n = 0; n < dispatchesPerRun; ++n) {
            const HeapEntry e = heap.top();
            heap.pop();
            benchmark::DoNotOptimize(e.item);
            heap.push({e.time + periods[e.item], sequence++, e.item});
        }
        dispatches += dispatchesPerRun;
    }
    state.SetItemsProcessed(dispatches);
}
BENCHMARK(BM_BinaryHeapReference)->Arg(800)->Arg(4000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
