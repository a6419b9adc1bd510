// The AVX2 kernel of the cloud's sums: the scalar kernel's operations, four lanes at a
// time. Compiled for AVX2 function by function, so the rest of the program runs on any
// x86-64 processor; SporeSums::chosen takes it only where the processor has AVX2.
#include "world/SporeSums.h"

#if SPORE_SUMS_HOLD_AVX2
#include <immintrin.h>

namespace {
constexpr int lanes = SporeSums::lanes;
static_assert(lanes == 16, "four vectors a row");

__attribute__((target("avx2"))) int sumAvx2(const SporeSums::Rows& rows, double* amounts, double* nexts)
{
    __m256d signs = _mm256_setzero_pd();
    for (int v = 0; v < lanes; v += 4) {
        const __m256d r = _mm256_loadu_pd(rows.rate + v);
        const __m256d a = _mm256_load_pd(rows.own + v);
        const __m256d mine = _mm256_add_pd(a, _mm256_mul_pd(r, a));
        __m256d next = mine;
        signs = _mm256_or_pd(signs, mine);
        for (int u = 0; u < rows.used; ++u) {
            __m256d theirs = _mm256_load_pd(rows.neighbour[u] + v);
            if (rows.grew >> u & 1) theirs = _mm256_add_pd(theirs, _mm256_mul_pd(r, theirs));
            signs = _mm256_or_pd(signs, theirs);
            next = _mm256_add_pd(next,
                                 _mm256_mul_pd(_mm256_set1_pd(rows.factor[u]), _mm256_sub_pd(theirs, mine)));
        }
        _mm256_storeu_pd(amounts + v, mine);
        _mm256_storeu_pd(nexts + v, next);
    }
    return _mm256_movemask_pd(signs);
}

// Four next amounts committed: those above `low` and not negative (a NaN fails both) go
// to `to` (non-temporal: the commit does not read the row again in its pass), the others
// as +0; returns the lanes kept.
__attribute__((target("avx2"), always_inline)) inline int keptLanes(__m256d next, __m256d low, double* to)
{
    const __m256d stays = _mm256_and_pd(_mm256_cmp_pd(next, low, _CMP_GT_OQ),
                                        _mm256_cmp_pd(next, _mm256_setzero_pd(), _CMP_GE_OQ));
    _mm256_stream_pd(to, _mm256_and_pd(stays, next));
    return _mm256_movemask_pd(stays);
}

__attribute__((target("avx2"))) int keepAvx2(const double* nexts, double threshold, double* out)
{
    const __m256d low = _mm256_set1_pd(threshold);
    return keptLanes(_mm256_loadu_pd(nexts), low, out) |
           keptLanes(_mm256_loadu_pd(nexts + 4), low, out + 4) << 4 |
           keptLanes(_mm256_loadu_pd(nexts + 8), low, out + 8) << 8 |
           keptLanes(_mm256_loadu_pd(nexts + 12), low, out + 12) << 12;
}

// The sum and the threshold in one, the row's four vectors kept in registers: the
// commit's common case.
__attribute__((target("avx2"))) int commitRowAvx2(const SporeSums::Rows& rows, double threshold, double* out)
{
    const double* rate = rows.rate;
    const double* own = rows.own;
    const __m256d r0 = _mm256_loadu_pd(rate), r1 = _mm256_loadu_pd(rate + 4), r2 = _mm256_loadu_pd(rate + 8),
                  r3 = _mm256_loadu_pd(rate + 12);
    const __m256d a0 = _mm256_load_pd(own), a1 = _mm256_load_pd(own + 4), a2 = _mm256_load_pd(own + 8),
                  a3 = _mm256_load_pd(own + 12);
    const __m256d m0 = _mm256_add_pd(a0, _mm256_mul_pd(r0, a0)),
                  m1 = _mm256_add_pd(a1, _mm256_mul_pd(r1, a1)),
                  m2 = _mm256_add_pd(a2, _mm256_mul_pd(r2, a2)),
                  m3 = _mm256_add_pd(a3, _mm256_mul_pd(r3, a3));
    __m256d n0 = m0, n1 = m1, n2 = m2, n3 = m3;
    __m256d signs = _mm256_or_pd(_mm256_or_pd(m0, m1), _mm256_or_pd(m2, m3));
    for (int u = 0; u < rows.used; ++u) {
        const __m256d factor = _mm256_set1_pd(rows.factor[u]);
        const double* row = rows.neighbour[u];
        __m256d t0 = _mm256_load_pd(row), t1 = _mm256_load_pd(row + 4), t2 = _mm256_load_pd(row + 8),
                t3 = _mm256_load_pd(row + 12);
        if (rows.grew >> u & 1) {
            t0 = _mm256_add_pd(t0, _mm256_mul_pd(r0, t0));
            t1 = _mm256_add_pd(t1, _mm256_mul_pd(r1, t1));
            t2 = _mm256_add_pd(t2, _mm256_mul_pd(r2, t2));
            t3 = _mm256_add_pd(t3, _mm256_mul_pd(r3, t3));
        }
        signs = _mm256_or_pd(signs, _mm256_or_pd(_mm256_or_pd(t0, t1), _mm256_or_pd(t2, t3)));
        n0 = _mm256_add_pd(n0, _mm256_mul_pd(factor, _mm256_sub_pd(t0, m0)));
        n1 = _mm256_add_pd(n1, _mm256_mul_pd(factor, _mm256_sub_pd(t1, m1)));
        n2 = _mm256_add_pd(n2, _mm256_mul_pd(factor, _mm256_sub_pd(t2, m2)));
        n3 = _mm256_add_pd(n3, _mm256_mul_pd(factor, _mm256_sub_pd(t3, m3)));
    }
    if (_mm256_movemask_pd(signs)) return -1;
    const __m256d low = _mm256_set1_pd(threshold);
    return keptLanes(n0, low, out) | keptLanes(n1, low, out + 4) << 4 | keptLanes(n2, low, out + 8) << 8 |
           keptLanes(n3, low, out + 12) << 12;
}

void finishAvx2() { _mm_sfence(); }
}  // namespace

const SporeSums avx2SporeSums = {"avx2", sumAvx2, commitRowAvx2, keepAvx2, finishAvx2};
#endif
