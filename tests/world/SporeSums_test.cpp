// The kernels of the cloud's sums: the cloud runs the one the build asks for, and every
// kernel the build holds gives the scalar kernel's bits on every kind of row, also on the
// rows the commit hands back for replay (sign bits set, NaN, infinities). In an `auto`
// build on an AVX2 machine this is where the SSE2 kernel runs at all.
#include "world/SporeSums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int lanes = SporeSums::lanes;
constexpr int most = SporeCloud::directionCount;

std::uint64_t bitsOf(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// The chunk rows of one active cell and its neighbours, aligned as the store's tables.
struct RowData
{
    alignas(64) double own[lanes];
    alignas(64) double rate[lanes];
    alignas(64) double neighbour[most][lanes];
    double factor[most];
    unsigned grew;
    int used;

    SporeSums::Rows rows() const
    {
        SporeSums::Rows r;
        r.own = own;
        r.rate = rate;
        for (int u = 0; u < most; ++u) r.neighbour[u] = neighbour[u], r.factor[u] = factor[u];
        r.grew = grew;
        r.used = used;
        return r;
    }
};

std::string kernelAskedFor()
{
    const std::string option = CLOUD_KERNEL_OPTION;
    if (option != "auto") return option;
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return "avx2";
#endif
#if defined(__SSE2__)
    return "sse2";
#else
    return "scalar";
#endif
}

TEST(SporeSums, TheCloudRunsTheKernelTheBuildAsksForAndHoldsTheScalarOne)
{
    EXPECT_EQ(SporeSums::chosen().name, kernelAskedFor());
    const std::vector<const SporeSums*> kernels = SporeSums::available();
    ASSERT_FALSE(kernels.empty());
    EXPECT_STREQ(kernels.front()->name, "scalar");
    EXPECT_EQ(kernels.back(), &SporeSums::chosen());
    // A fixed choice holds its kernel and the scalar one alone: no AVX2 code runs.
    const std::string option = CLOUD_KERNEL_OPTION;
    const std::size_t held = option == "scalar" ? 1 : option == "sse2" ? 2 : kernels.size();
    EXPECT_EQ(kernels.size(), held);
}

TEST(SporeSums, GrowsTheRowThenAddsEachNeighboursExchangeInPhaseOrder)
{
    // Values exact in binary: a = 2, r = 0.5 grows to 3; the first neighbour (1, not
    // grown) gives 3 + 0.25 (1 - 3) = 2.5; the second (4 grown by 0.5 to 6) adds
    // 0.5 (6 - 3), 4.0. At or below the threshold 2.5 a lane is dropped as +0.
    RowData d = {};
    for (int j = 0; j < lanes; ++j) {
        d.own[j] = 2.0, d.rate[j] = 0.5, d.neighbour[0][j] = 1.0, d.neighbour[1][j] = 4.0;
    }
    d.factor[0] = 0.25, d.factor[1] = 0.5;
    d.grew = 0b10;
    for (const SporeSums* kernel : SporeSums::available()) {
        SCOPED_TRACE(kernel->name);
        for (int used = 0; used <= 2; ++used) {
            d.used = used;
            const double expected[] = {3.0, 2.5, 4.0};
            double amounts[lanes], nexts[lanes];
            EXPECT_EQ(kernel->sum(d.rows(), amounts, nexts), 0);
            alignas(64) double out[lanes];
            const int kept = kernel->commitRow(d.rows(), 2.5, out);
            kernel->finish();
            for (int j = 0; j < lanes; ++j) {
                EXPECT_EQ(amounts[j], 3.0);
                EXPECT_EQ(nexts[j], expected[used]);
                EXPECT_EQ(bitsOf(out[j]), bitsOf(expected[used] > 2.5 ? expected[used] : 0.0));
            }
            EXPECT_EQ(kept, expected[used] > 2.5 ? 0xffff : 0);
        }
    }
}

// One kind of row: how its values are drawn.
struct RowKind
{
    const char* what;
    double negativeShare;  // of amounts drawn negative
    double zeroShare;      // of amounts +0 (half of them -0 when signedZeros)
    bool signedZeros;
    bool oddValues;  // a NaN and infinities among the amounts
    double rateLow, rateHigh;
    double threshold;
};

double draw(const RowKind& kind, std::mt19937_64& random)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double pick = unit(random);
    if (kind.oddValues && pick < 0.03) {
        const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
        return odd[random() % 3];
    }
    if (pick < kind.zeroShare) return kind.signedZeros && random() % 2 ? -0.0 : 0.0;
    // Amounts over many orders of magnitude, near the threshold among them.
    const double amount = std::exp(std::uniform_real_distribution<double>(-9.0, 3.0)(random));
    return unit(random) < kind.negativeShare ? -amount : amount;
}

TEST(SporeSums, EveryKernelGivesTheScalarKernelsBitsOnEveryKindOfRow)
{
    const RowKind kinds[] = {
        {"amounts of a settled cloud", 0.0, 0.3, false, false, -0.002, 0.0, 0.001},
        {"growth and decay rates up to -1", 0.0, 0.2, false, false, -1.0, 0.5, 0.001},
        {"negative amounts, replayed by the commit", 0.2, 0.2, false, false, -0.002, 0.0, 0.001},
        {"signed zeros", 0.0, 0.5, true, false, -0.5, 0.5, 0.001},
        {"NaN and infinities", 0.05, 0.1, true, true, -0.01, 0.01, 0.001},
        {"a negative threshold", 0.1, 0.3, true, false, -0.002, 0.0, -0.01},
    };
    const std::vector<const SporeSums*> kernels = SporeSums::available();
    const SporeSums& plain = *kernels.front();
    std::mt19937_64 random(20261229);
    for (const RowKind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        for (int trial = 0; trial < 400; ++trial) {
            RowData d;
            std::uniform_real_distribution<double> rate(kind.rateLow, kind.rateHigh), factor(0.0, 0.1);
            for (int j = 0; j < lanes; ++j) {
                d.own[j] = draw(kind, random);
                d.rate[j] = rate(random);
                for (int u = 0; u < most; ++u) d.neighbour[u][j] = draw(kind, random);
            }
            for (int u = 0; u < most; ++u) d.factor[u] = factor(random);
            d.grew = static_cast<unsigned>(random() % 64);
            d.used = static_cast<int>(random() % (most + 1));
            // The plain kernel's answers: the sum; the commit of the row (the sum's next
            // amounts through the threshold, or -1 when the sum reports a sign bit); and
            // the threshold alone on the next amounts with its edges put in, a lane at
            // the threshold and one at -0.
            double amounts[lanes], nexts[lanes];
            const bool signs = plain.sum(d.rows(), amounts, nexts) != 0;
            alignas(64) double committed[lanes];
            const int committedKept = signs ? -1 : plain.keep(nexts, kind.threshold, committed);
            double edged[lanes];
            std::memcpy(edged, nexts, sizeof edged);
            edged[random() % lanes] = kind.threshold;
            edged[random() % lanes] = -0.0;
            alignas(64) double kept[lanes];
            const int keptLanes = plain.keep(edged, kind.threshold, kept);
            plain.finish();

            for (const SporeSums* kernel : kernels) {
                SCOPED_TRACE(kernel->name);
                double a[lanes], n[lanes];
                EXPECT_EQ(kernel->sum(d.rows(), a, n) != 0, signs);
                // A row with a sign bit set is left to the replay: nothing written.
                alignas(64) double rowOut[lanes], keptOut[lanes];
                std::memset(rowOut, 0x5a, sizeof rowOut);
                EXPECT_EQ(kernel->commitRow(d.rows(), kind.threshold, rowOut), committedKept);
                EXPECT_EQ(kernel->keep(edged, kind.threshold, keptOut), keptLanes);
                kernel->finish();
                for (int j = 0; j < lanes; ++j) {
                    ASSERT_EQ(bitsOf(a[j]), bitsOf(amounts[j])) << "lane " << j;
                    ASSERT_EQ(bitsOf(n[j]), bitsOf(nexts[j])) << "lane " << j;
                    ASSERT_EQ(bitsOf(rowOut[j]), signs ? 0x5a5a5a5a5a5a5a5aULL : bitsOf(committed[j]))
                        << "lane " << j;
                    ASSERT_EQ(bitsOf(keptOut[j]), bitsOf(kept[j])) << "lane " << j;
                }
            }
        }
    }
}

TEST(SporeSums, ASignBitInTheGrownRowOrAReadNeighbourIsReported)
{
    // Where each kernel looks for sign bits: the grown amounts of the row and the
    // (grown) neighbour amounts it reads; a neighbour past `used` is not read.
    struct Case
    {
        const char* what;
        double own, neighbour;
        int used;
        bool reported;
    };
    const Case cases[] = {
        {"all positive", 1.0, 2.0, 1, false},         {"a negative amount of the row", -1.0, 2.0, 1, true},
        {"a negative neighbour", 1.0, -2.0, 1, true}, {"a negative neighbour not read", 1.0, -2.0, 0, false},
        {"a -0 neighbour", 1.0, -0.0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RowData d = {};
        for (int j = 0; j < lanes; ++j) d.own[j] = 1.0, d.neighbour[0][j] = 2.0;
        d.own[lanes - 1] = c.own;
        d.neighbour[0][lanes - 1] = c.neighbour;
        d.factor[0] = 0.1;
        d.used = c.used;
        for (const SporeSums* kernel : SporeSums::available()) {
            SCOPED_TRACE(kernel->name);
            double amounts[lanes], nexts[lanes];
            EXPECT_EQ(kernel->sum(d.rows(), amounts, nexts) != 0, c.reported);
            alignas(64) double out[lanes];
            EXPECT_EQ(kernel->commitRow(d.rows(), 0.001, out) == -1, c.reported);
            kernel->finish();
        }
    }
}

}  // namespace
