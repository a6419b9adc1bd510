#include "parallel/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <memory>

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer builds run the loops on OpenMP's pool. oneTBB's library is not
// instrumented: under the sanitizer it reports races inside its own task objects (and a
// test loop of it ran for an hour without ending), which would hide or drown ours.
// OpenMP's library is not instrumented either, but its loop boundaries can be declared to
// the sanitizer, which then checks the bodies' accesses exactly as they run.
#define CLOUD_LOOPS_ON_OPENMP 1
#include <omp.h>
#include <sanitizer/tsan_interface.h>
#else
// Everywhere else on oneTBB: its idle threads go to sleep soon after a loop, whereas
// OpenMP's spin for a while by default and slow down the serial work of the simulation
// thread between the cloud's phases on a busy machine (t = 0-300 of the experiment: 52 s
// against 24 s with spinning turned off).
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#endif

namespace {
std::atomic<int> configuredThreads{0};

int availableThreads()
{
#if CLOUD_LOOPS_ON_OPENMP
    return std::max(1, omp_get_num_procs());
#else
    // The processors of the affinity mask.
    return std::max(1, tbb::info::default_concurrency());
#endif
}

#if CLOUD_LOOPS_ON_OPENMP
// The loop in progress. The parallel region reads it from here rather than from the
// caller's frame: the frame's addresses would be handed to the pool's threads inside the
// uninstrumented OpenMP library, after the start of the loop is declared to the sanitizer.
const std::function<void(int, int)>* currentBody = nullptr;
int currentCount = 0;
char loopStart, loopEnd;  // the sanitizer's synchronisation objects
#endif
}  // namespace

int parallelThreads()
{
    const int configured = configuredThreads.load(std::memory_order_relaxed);
    return configured > 0 ? configured : availableThreads();
}

void setParallelThreads(int threads)
{
    configuredThreads.store(std::max(0, threads), std::memory_order_relaxed);
}

void parallelFor(int count, const std::function<void(int index, int thread)>& body)
{
    if (count <= 0) return;
    const int threads = std::min(parallelThreads(), count);
    if (threads == 1) {
        for (int i = 0; i < count; ++i) body(i, 0);
        return;
    }
#if CLOUD_LOOPS_ON_OPENMP
    currentBody = &body;
    currentCount = count;
    __tsan_release(&loopStart);
#pragma omp parallel num_threads(threads)
    {
        __tsan_acquire(&loopStart);
        const int thread = omp_get_thread_num();
#pragma omp for schedule(dynamic, 1)
        for (int i = 0; i < currentCount; ++i) (*currentBody)(i, thread);
        __tsan_release(&loopEnd);
    }
    __tsan_acquire(&loopEnd);
    currentBody = nullptr;
#else
    // An arena of exactly `threads` slots, so that the slot index names the thread.
    static thread_local std::unique_ptr<tbb::task_arena> arena;
    static thread_local int arenaThreads = 0;
    if (arenaThreads != threads) {
        arena = std::make_unique<tbb::task_arena>(threads);
        arenaThreads = threads;
    }
    arena->execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<int>(0, count, 1),
            [&](const tbb::blocked_range<int>& range) {
                const int thread = tbb::this_task_arena::current_thread_index();
                for (int i = range.begin(); i != range.end(); ++i) body(i, thread);
            },
            tbb::simple_partitioner());
    });
#endif
}
