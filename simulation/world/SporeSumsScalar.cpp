// The plain kernel of the cloud's sums: the operations of SporeSums.h, one lane after
// the other. The vector kernels follow it lane by lane.
#include <cstdint>
#include <cstring>

#include "world/SporeSums.h"

namespace {
constexpr int lanes = SporeSums::lanes;

// Copies the bits, sign included, so the sign of -0.0 counts too, which a test v < 0.0 would miss.
std::uint64_t bitsOf(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

int sumScalar(const SporeSums::Rows& rows, double* amounts, double* nexts)
{
    std::uint64_t signs = 0;
    for (int j = 0; j < lanes; ++j) {
        const double r = rows.rate[j];
        const double a = rows.own[j];
        const double mine = a + r * a;
        double next = mine;
        signs |= bitsOf(mine);
        for (int u = 0; u < rows.used; ++u) {
            double theirs = rows.neighbour[u][j];
            // Bit u of grew selects the neighbours still to be grown, with this lane's own rate:
            // grew = 5 grows rows 0 and 2 and takes row 1 as stored.
            if (rows.grew >> u & 1) theirs = theirs + r * theirs;
            signs |= bitsOf(theirs);
            next = next + rows.factor[u] * (theirs - mine);
        }
        amounts[j] = mine;
        nexts[j] = next;
    }
    // Bit 63 survives the ORs if any amount read had its sign set, so the result is 1 then, else
    // 0.
    return static_cast<int>(signs >> 63);
}

int keepScalar(const double* nexts, double threshold, double* out)
{
    int kept = 0;
    for (int j = 0; j < lanes; ++j) {
        const double n = nexts[j];
        // A NaN fails both comparisons and is stored as 0.0; the second one matters when threshold
        // is negative.
        const bool stays = n > threshold && n >= 0.0;
        out[j] = stays ? n : 0.0;
        kept |= static_cast<int>(stays) << j;
    }
    return kept;
}

void finishScalar() {}
}  // namespace

const SporeSums scalarSporeSums = {"scalar", sumScalar, SporeSums::sumThenKeep<sumScalar, keepScalar>,
                                   keepScalar, finishScalar};
