#include "world/HeightField.h"

#include <array>
#include <cmath>
#include <vector>

#include "shell/Random.h"

const double waveletLowPass[6] = {0.33267055295,  0.806891509311,  0.459877502118,
                                  -0.13501102001, -0.085441273882, 0.035226291882};
const double waveletHighPass[6] = {0.035226291882,  0.085441273882, -0.13501102001,
                                   -0.459877502118, 0.806891509311, -0.33267055295};

void generateHeightField(double* heights, int levels, double roughness, double exponent)
{
    // At least one entry, so that levels 0 still has somewhere to put amp[0].
    std::vector<double> amplitudes(levels > 0 ? levels : 1);
    amplitudes[0] = 1.0;
    for (int i = 1; i < levels; ++i) amplitudes[i] = amplitudes[i - 1] * roughness;
    generateFractalNoise(heights, levels, amplitudes.data(), exponent);
}

void generateFractalNoise(double* heights, int levels, const double* amplitudes, double exponent)
{
    const int N = 1 << levels;
    heights[0] = 0.0;

    for (int level = 0; level < levels; ++level) {
        const int n = 1 << level;
        const double amplitude = amplitudes[level];

        // Noise on top of the values built so far; the draw order is row, then column.
        std::vector<double> scratch(static_cast<std::size_t>(n) * n);
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) scratch[j * n + k] = random01() * amplitude + heights[j * N + k];

        // 3 x 3 binomial smoothing, periodic over the n x n grid (at n = 1 every neighbour
        // is the cell itself).
        const int mask = n - 1;
        auto at = [&](int j, int k) { return scratch[(j & mask) * n + (k & mask)]; };
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k)
                heights[j * N + k] =
                    0.25 * at(j, k) + 0.125 * (at(j, k - 1) + at(j, k + 1) + at(j - 1, k) + at(j + 1, k)) +
                    0.0625 * (at(j - 1, k - 1) + at(j - 1, k + 1) + at(j + 1, k - 1) + at(j + 1, k + 1));
        scratch = std::vector<double>();

        // Doubling: columns first, then rows; rows and columns n ... 2n - 1 still hold the
        // zeros that act as detail coefficients.
        const unsigned length = 2u * n;
        for (unsigned c = 0; c < length; ++c) inverseWaveletStep(heights + c, heights + c, length, N);
        for (unsigned r = 0; r < length; ++r) inverseWaveletStep(heights + r * N, heights + r * N, length, 1);
    }

    const std::size_t count = static_cast<std::size_t>(N) * N;
    double minimum = 1e80;
    double maximum = -1e80;
    for (std::size_t i = 0; i < count; ++i) {
        if (heights[i] < minimum) minimum = heights[i];
        if (heights[i] > maximum) maximum = heights[i];
    }
    const double range = maximum - minimum;
    // A flat field becomes all 0.
    const double scale = range != 0.0 ? 1.0 / range : 0.0;
    for (std::size_t i = 0; i < count; ++i) heights[i] = (heights[i] - minimum) * scale;

    if (exponent != 1.0)
        for (std::size_t i = 0; i < count; ++i) heights[i] = std::pow(heights[i], exponent);
}

void inverseWaveletStep(const double* source, double* destination, unsigned length, int stride)
{
    // The accumulator is a short line: on the stack up to the longest line of a 1024 x
    // 1024 field, on the heap beyond.
    constexpr unsigned stackCapacity = 1024 + 6;
    std::array<double, stackCapacity> stackAccumulator;
    std::vector<double> heapAccumulator;
    double* accumulator = stackAccumulator.data();
    if (length + 6 > stackCapacity) {
        heapAccumulator.resize(length + 6);
        accumulator = heapAccumulator.data();
    }
    for (unsigned j = 0; j < length + 6; ++j) accumulator[j] = 0.0;

    const unsigned half = length / 2;
    for (unsigned i = 0; i < half; ++i) {
        const double coarse = source[static_cast<std::ptrdiff_t>(i) * stride] * 1.4142135623730951;
        const double detail = source[static_cast<std::ptrdiff_t>(half + i) * stride];
        for (int k = 0; k < 6; ++k)
            accumulator[2 * i + k] += waveletLowPass[k] * coarse + waveletHighPass[k] * detail;
    }

    // One periodic fold: at length 2 it reads acc[2], acc[3] before they change and never
    // brings positions 4 and 5 back.
    for (unsigned j = 0; j < 6; ++j) accumulator[j] += accumulator[length + j];

    for (unsigned j = 0; j < length; ++j)
        destination[static_cast<std::ptrdiff_t>(j) * stride] = accumulator[j];
}
