/*
 * Builds the kernel list from compile-time switches and a processor check, then fixes one choice
 * at first use.
 */
#include "world/SporeSums.h"

std::vector<const SporeSums*> SporeSums::available()
{
    std::vector<const SporeSums*> kernels = {&scalarSporeSums};
#if SPORE_SUMS_HOLD_SSE2
    kernels.push_back(&sse2SporeSums);
#endif
#if SPORE_SUMS_HOLD_AVX2
    if (__builtin_cpu_supports("avx2")) kernels.push_back(&avx2SporeSums);
#endif
    return kernels;
}

// The temporary list dies after initialisation, but its pointers name global kernels, so the
// reference stays valid.
const SporeSums& SporeSums::chosen()
{
    // The widest: available() lists them from the narrowest on.
    static const SporeSums& kernel = *available().back();
    return kernel;
}
