// The SSE2 kernel of the cloud's sums: the scalar kernel's operations, two lanes at a
// time. Every x86-64 processor has it.
#include "world/SporeSums.h"

#if SPORE_SUMS_HOLD_SSE2
#include <emmintrin.h>

namespace {
constexpr int lanes = SporeSums::lanes;

int sumSse2(const SporeSums::Rows& rows, double* amounts, double* nexts)
{
    __m128d signs = _mm_setzero_pd();
    for (int v = 0; v < lanes; v += 2) {
        const __m128d r = _mm_loadu_pd(rows.rate + v);
        const __m128d a = _mm_load_pd(rows.own + v);
        const __m128d mine = _mm_add_pd(a, _mm_mul_pd(r, a));
        __m128d next = mine;
        signs = _mm_or_pd(signs, mine);
        for (int u = 0; u < rows.used; ++u) {
            __m128d theirs = _mm_load_pd(rows.neighbour[u] + v);
            if (rows.grew >> u & 1) theirs = _mm_add_pd(theirs, _mm_mul_pd(r, theirs));
            signs = _mm_or_pd(signs, theirs);
            next = _mm_add_pd(next, _mm_mul_pd(_mm_set1_pd(rows.factor[u]), _mm_sub_pd(theirs, mine)));
        }
        _mm_storeu_pd(amounts + v, mine);
        _mm_storeu_pd(nexts + v, next);
    }
    return _mm_movemask_pd(signs);
}

// Non-temporal stores: the commit does not read the row again in its pass.
int keepSse2(const double* nexts, double threshold, double* out)
{
    int kept = 0;
    const __m128d low = _mm_set1_pd(threshold), zero = _mm_setzero_pd();
    for (int j = 0; j < lanes; j += 2) {
        const __m128d n = _mm_loadu_pd(nexts + j);
        const __m128d stays = _mm_and_pd(_mm_cmpgt_pd(n, low), _mm_cmpge_pd(n, zero));
        _mm_stream_pd(out + j, _mm_and_pd(stays, n));
        kept |= _mm_movemask_pd(stays) << j;
    }
    return kept;
}

void finishSse2() { _mm_sfence(); }
}  // namespace

const SporeSums sse2SporeSums = {"sse2", sumSse2, SporeSums::sumThenKeep<sumSse2, keepSse2>, keepSse2,
                                 finishSse2};
#endif
