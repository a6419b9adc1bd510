#pragma once
// Data-parallel loops, on oneTBB's thread pool (OpenMP's in ThreadSanitizer builds, see
// ParallelFor.cpp). The spore cloud spreads its passes over them.
//
// parallelFor(count, body) runs body(index, thread) once for every index in [0, count),
// spread over the pool, and returns when all have run: everything the caller wrote
// before the call is visible to every body, and everything the bodies wrote is visible
// to the caller after it. `thread` is in [0, parallelThreads()) and no two bodies with
// the same thread number run at the same time, so a body may use per-thread scratch
// data indexed by it. The split of the indices over the threads is not fixed: callers
// keep their results independent of it (each index writes its own data; per-thread
// counters are summed afterwards).
//
// Only one loop runs at a time: a body must not call parallelFor itself, and only one
// thread (the simulation thread) starts loops.
//
// Under ThreadSanitizer the start and the end of every loop are declared to it as the
// synchronisation they are, since the pool's own library is not instrumented.

#include <functional>

// Runs body(index, thread) for every index in [0, count).
void parallelFor(int count, const std::function<void(int index, int thread)>& body);

// Threads the loops use: by default every processor this process may run on (its CPU
// affinity mask); setParallelThreads(n) with n >= 1 fixes it to n, 0 restores the
// default. Results never depend on it.
int parallelThreads();
void setParallelThreads(int threads);
