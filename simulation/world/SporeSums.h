#pragma once
// The arithmetic of the spore cloud's one-pass period (SporeStore.h), on one chunk row of
// SporeStore::chunkWidth genomes at a time: growth and the six exchanges of a cell with
// its neighbours, and the commit's threshold.
//
// Kernels. SporeSumsScalar.cpp is the plain form, one lane after the other; the vector
// forms (SporeSumsSse2.cpp, two lanes at a time, and SporeSumsAvx2.cpp, four) take the
// same operations in the same order in every lane, never contracted into fused
// multiply-adds, so every kernel gives the same bits. Which kernels a build holds is the
// CMake option CLOUD_KERNEL: `auto` (the default) holds all that the target processor
// family has and takes, at the first call, AVX2 where the processor has it (1.7 times as
// fast as SSE2 on one thread here), else SSE2, else the scalar kernel; `scalar` and
// `sse2` hold that kernel alone (and no AVX2 code).
//
// Rows are chunk rows of the store's tables: SporeStore::chunkWidth doubles aligned to
// 64 bytes. Outputs `amounts` and `nexts` need no alignment; `out` is a chunk row.

#include <vector>

#include "world/SporeCloud.h"

struct SporeSums
{
    // Doubles in a row: four AVX2 vectors, and the store's chunk width.
    static constexpr int lanes = 16;

    // One chunk row of an active cell and the neighbour rows its exchanges read.
    struct Rows
    {
        const double* own;                                    // the cell's amounts at the period's start
        const double* rate;                                   // per lane: dt r of the period's growth
        const double* neighbour[SporeCloud::directionCount];  // in phase order
        double factor[SporeCloud::directionCount];            // the coefficient of each
        unsigned grew;                                        // bit u: neighbour u is active and grew
        int used;                                             // neighbours in use
    };

    // Per lane: amount' = a + r a; next = amount', then for each neighbour u in turn
    // next = next + c_u (t_u - amount'), with t_u the neighbour's amount, grown the same
    // way when it grew. Writes amount' and next; returns nonzero when an amount' or a t_u
    // had its sign bit set.
    typedef int (*Sum)(const Rows& rows, double* amounts, double* nexts);
    // The commit of a row: the sum's next amounts, those above the threshold and not
    // negative (a NaN fails both) into `out`, the others as +0. Returns the lanes kept
    // (bit j for lane j), or -1, writing nothing, when the sum would return nonzero.
    typedef int (*CommitRow)(const Rows& rows, double threshold, double* out);
    // The commit's threshold alone, on next amounts already summed: as CommitRow.
    typedef int (*Keep)(const double* nexts, double threshold, double* out);
    // Makes the rows written by CommitRow and Keep visible to the other threads; called
    // by each task of a parallel pass at its end (the vector kernels store past the cache).
    typedef void (*Finish)();

    const char* name;  // "scalar", "sse2" or "avx2"
    Sum sum;
    CommitRow commitRow;
    Keep keep;
    Finish finish;

    // The kernel the cloud uses.
    static const SporeSums& chosen();
    // Every kernel this build holds that this processor runs, the scalar one first.
    static std::vector<const SporeSums*> available();

    // A CommitRow made of a kernel's Sum and Keep.
    template <Sum sumRow, Keep keepRow>
    static int sumThenKeep(const Rows& rows, double threshold, double* out)
    {
        alignas(64) double amounts[lanes], nexts[lanes];
        if (sumRow(rows, amounts, nexts)) return -1;
        return keepRow(nexts, threshold, out);
    }
};

// Which kernels the build holds: CMake defines CLOUD_KERNEL_SCALAR or CLOUD_KERNEL_SSE2
// for those choices, nothing for `auto`.
#if defined(CLOUD_KERNEL_SSE2) && !defined(__SSE2__)
#error "CLOUD_KERNEL=sse2 needs a processor with SSE2"
#endif
#if defined(__SSE2__) && !defined(CLOUD_KERNEL_SCALAR)
#define SPORE_SUMS_HOLD_SSE2 1
#else
#define SPORE_SUMS_HOLD_SSE2 0
#endif
#if defined(__x86_64__) && !defined(CLOUD_KERNEL_SCALAR) && !defined(CLOUD_KERNEL_SSE2)
#define SPORE_SUMS_HOLD_AVX2 1
#else
#define SPORE_SUMS_HOLD_AVX2 0
#endif

// The kernels, defined where the build holds them.
extern const SporeSums scalarSporeSums;
extern const SporeSums sse2SporeSums;
extern const SporeSums avx2SporeSums;
