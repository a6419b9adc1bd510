#include "world/ParallelFor.h"

#include <omp.h>

#include <algorithm>
#include <atomic>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define CLOUD_TSAN_RELEASE(address) __tsan_release(address)
#define CLOUD_TSAN_ACQUIRE(address) __tsan_acquire(address)
#else
#define CLOUD_TSAN_RELEASE(address) ((void)(address))
#define CLOUD_TSAN_ACQUIRE(address) ((void)(address))
#endif

namespace {
std::atomic<int> configuredThreads{0};

// The loop in progress. The parallel region reads it from here rather than from the
// caller's frame: the frame's addresses would be handed to the pool's threads inside the
// uninstrumented OpenMP library, after the start of the loop is declared to the sanitizer.
const std::function<void(int, int)>* currentBody = nullptr;
int currentCount = 0;
char loopStart, loopEnd;  // the sanitizer's synchronisation objects
}  // namespace

int parallelThreads()
{
    const int configured = configuredThreads.load(std::memory_order_relaxed);
    return configured > 0 ? configured : std::max(1, omp_get_num_procs());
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
    currentBody = &body;
    currentCount = count;
    CLOUD_TSAN_RELEASE(&loopStart);
#pragma omp parallel num_threads(threads)
    {
        CLOUD_TSAN_ACQUIRE(&loopStart);
        const int thread = omp_get_thread_num();
#pragma omp for schedule(dynamic, 1)
        for (int i = 0; i < currentCount; ++i) (*currentBody)(i, thread);
        CLOUD_TSAN_RELEASE(&loopEnd);
    }
    CLOUD_TSAN_ACQUIRE(&loopEnd);
    currentBody = nullptr;
}
