// Neighbourhood searches of radius 30 in the experiment's spatial index (box 500 x 500 x
// 200, 50 x 50 x 20 cells, cyclic), by the grid (method 1) and by brute force (method 0),
// over the same objects spread over the terrain's height range [0, 100).
//
// Arguments: the number of objects, and how many of them search in turn. With all of
// them in turn, as agents do at their decision steps, every search finds its own map and
// the cells and entries around it gone from the caches (at 10,000 objects the maps and
// the objects' records of the maps that hold them take some 15 MB). With 8 in turn the
// same data stays cached: that measures the work of a search without the memory latency.
//
// Every allocation through the global operator new is counted; the counter
// "allocationsPerSearch" must read 0 once every searching object has searched once (its
// neighbour map has then held its largest result, and every object's list of records
// has grown to what the maps holding it need, the objects standing still).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstddef>
#include <new>
#include <random>
#include <vector>

#include "shell/Settings.h"
#include "world/Localized.h"
#include "world/SpatialGrid.h"

namespace {
std::size_t allocationCount = 0;  // the benchmark runs on one thread
}

// Replacements of the global forms; nothing here is over-aligned. Not inlined, so that
// the compiler does not pair the malloc inside with a delete elsewhere and warn.
__attribute__((noinline)) void* operator new(std::size_t bytes)
{
    ++allocationCount;
    if (void* block = std::malloc(bytes ? bytes : 1)) return block;
    throw std::bad_alloc();
}

__attribute__((noinline)) void* operator new[](std::size_t bytes)
{
    ++allocationCount;
    if (void* block = std::malloc(bytes ? bytes : 1)) return block;
    throw std::bad_alloc();
}

__attribute__((noinline)) void operator delete(void* block) noexcept { std::free(block); }

__attribute__((noinline)) void operator delete[](void* block) noexcept { std::free(block); }

__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept { std::free(block); }

__attribute__((noinline)) void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

const double searchRadius = 30.0;

// The experiment's index with `count` objects at fixed random places; the same seed
// gives the grid and the brute force the same objects.
std::vector<Localized*> buildWorld(int count)
{
    Localized::createSpatialIndex(-250.0, -250.0, 0.0, 500.0, 500.0, 200.0, 50, 50, 20, true);
    std::mt19937 random(12345u);
    std::uniform_real_distribution<double> across(-250.0, 250.0);
    std::uniform_real_distribution<double> height(0.0, 100.0);
    std::vector<Localized*> objects;
    objects.reserve(count);
    for (int i = 0; i < count; ++i) {
        Localized* object = new Localized;
        object->addToSpatialIndex();
        const double x = across(random);
        const double y = across(random);
        object->setPosition(x, y, height(random));
        objects.push_back(object);
    }
    return objects;
}

void tearDownWorld(std::vector<Localized*>& objects)
{
    for (Localized* object : objects) delete object;
    objects.clear();
    SpatialGrid::destroy(Localized::spatialIndex);
    Localized::spatialIndex = nullptr;
    worldPeriodX = worldPeriodY = 0.0;
    worldOriginX = worldOriginY = 0.0;
}

void searchAround(benchmark::State& state, int method)
{
    std::vector<Localized*> objects = buildWorld(static_cast<int>(state.range(0)));
    const std::size_t inTurn = static_cast<std::size_t>(state.range(1));
    Localized::setClassNeighbourhoodMethod(method);
    for (Localized* object : objects) object->updateNeighbourhood(searchRadius);

    std::size_t found = 0;
    std::size_t next = 0;
    const std::size_t allocationsBefore = allocationCount;
    for (auto _ : state) {
        Localized* object = objects[next];
        object->updateNeighbourhood(searchRadius);
        found += object->neighbours->size();
        if (++next == inTurn) next = 0;
    }
    const double searches = static_cast<double>(state.iterations());
    state.counters["allocationsPerSearch"] = (allocationCount - allocationsBefore) / searches;
    state.counters["neighbours"] = found / searches;
    tearDownWorld(objects);
}

void gridSearch(benchmark::State& state) { searchAround(state, 1); }

void bruteForceSearch(benchmark::State& state) { searchAround(state, 0); }

}  // namespace

void objectCounts(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"objects", "inTurn"});
    for (int count : {500, 2000, 10000}) benchmark->Args({count, count});
    for (int count : {500, 2000, 10000}) benchmark->Args({count, 8});
}

BENCHMARK(gridSearch)->Apply(objectCounts);
BENCHMARK(bruteForceSearch)->Apply(objectCounts);

BENCHMARK_MAIN();
