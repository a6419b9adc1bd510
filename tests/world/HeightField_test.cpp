#include "world/HeightField.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "shell/Random.h"

namespace {
const double sqrt2 = std::sqrt(2.0);

int drawCount(int levels) { return ((1 << (2 * levels)) - 1) / 3; }

std::vector<double> field(int levels, double roughness, double exponent)
{
    std::vector<double> heights(std::size_t(1) << (2 * levels), 0.0);
    generateHeightField(heights.data(), levels, roughness, exponent);
    return heights;
}
}  // namespace

TEST(HeightFieldFilters, AreTheSixTapDaubechiesPair)
{
    double sum = 0.0;
    double squares = 0.0;
    double even = 0.0;
    double odd = 0.0;
    for (int k = 0; k < 6; ++k) {
        sum += waveletLowPass[k];
        squares += waveletLowPass[k] * waveletLowPass[k];
        (k % 2 == 0 ? even : odd) += waveletLowPass[k];
        EXPECT_EQ(waveletHighPass[k], (k % 2 == 0 ? 1.0 : -1.0) * waveletLowPass[5 - k]) << k;
    }
    EXPECT_NEAR(sum, 1.414213562369, 1e-12);
    EXPECT_NEAR(squares, 1.0, 1e-12);
    EXPECT_NEAR(even, 1.0 / sqrt2, 1e-11);
    EXPECT_NEAR(odd, 1.0 / sqrt2, 1e-11);
}

TEST(HeightFieldWaveletStep, FirstUpsamplingScalesTheCoarseValueUnevenly)
{
    // Length 2: the single fold adds acc[2] and acc[3] but never positions 4 and 5, so
    // a coarse value v becomes v sqrt2 (L0 + L2) and v sqrt2 (L1 + L3).
    const double v = 0.75;
    double line[2] = {v, 0.0};
    inverseWaveletStep(line, line, 2, 1);
    const double* L = waveletLowPass;
    EXPECT_DOUBLE_EQ(line[0], v * sqrt2 * (L[0] + L[2]));
    EXPECT_DOUBLE_EQ(line[1], v * sqrt2 * (L[1] + L[3]));
    EXPECT_NEAR(line[0] / v, 1.1208, 1e-4);
    EXPECT_NEAR(line[1] / v, 0.9502, 1e-4);
}

TEST(HeightFieldWaveletStep, ReproducesConstantLinesFromLengthFour)
{
    for (unsigned length : {4u, 8u, 16u, 128u}) {
        // Strided, in place, with a neighbouring line that must stay untouched.
        const int stride = 3;
        std::vector<double> data(length * stride, -7.0);
        for (unsigned i = 0; i < length; ++i) data[i * stride] = i < length / 2 ? 2.5 : 0.0;
        inverseWaveletStep(data.data(), data.data(), length, stride);
        for (unsigned i = 0; i < length; ++i) {
            EXPECT_NEAR(data[i * stride], 2.5, 1e-10) << "length " << length << " at " << i;
            EXPECT_EQ(data[i * stride + 1], -7.0);
        }
    }
}

TEST(HeightFieldWaveletStep, WritesAnotherLineWithoutTouchingTheSource)
{
    const double source[4] = {1.0, 2.0, 0.5, -0.5};
    double inPlace[4] = {1.0, 2.0, 0.5, -0.5};
    double destination[4] = {};
    inverseWaveletStep(source, destination, 4, 1);
    inverseWaveletStep(inPlace, inPlace, 4, 1);
    EXPECT_EQ(source[0], 1.0);
    EXPECT_EQ(source[3], -0.5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(destination[i], inPlace[i]);
}

TEST(HeightField, LevelsZeroDrawsNothingAndGivesZero)
{
    setRandomSeed(11);
    const double expectedNext = random01();
    setRandomSeed(11);
    double height = 0.0;
    generateHeightField(&height, 0, 0.35, 3.5);
    EXPECT_EQ(height, 0.0);
    EXPECT_EQ(random01(), expectedNext);
}

TEST(HeightField, AdvancesTheGeneratorByExactlyOneDrawPerNoiseValue)
{
    for (int levels : {1, 2, 4, 7}) {
        setRandomSeed(1234);
        const std::vector<double> first = field(levels, 0.35, 3.5);
        const double next = random01();

        setRandomSeed(1234);
        for (int i = 0; i < drawCount(levels); ++i) random01();
        EXPECT_EQ(random01(), next) << "levels " << levels;

        setRandomSeed(1234);
        EXPECT_EQ(field(levels, 0.35, 3.5), first) << "levels " << levels;
    }
    EXPECT_EQ(drawCount(7), 5461);
}

TEST(HeightField, OneLevelUpsamplesTheSingleDrawInBothDirections)
{
    // The one draw survives smoothing unchanged; columns then rows scale it by a = 1.1208
    // or b = 0.9502, giving a^2, ab, ab, b^2 times the draw, normalised to 1, b/(a+b),
    // b/(a+b), 0 whatever the draw.
    const double a = sqrt2 * (waveletLowPass[0] + waveletLowPass[2]);
    const double b = sqrt2 * (waveletLowPass[1] + waveletLowPass[3]);
    setRandomSeed(5);
    const std::vector<double> heights = field(1, 0.35, 1.0);
    EXPECT_DOUBLE_EQ(heights[0], 1.0);
    EXPECT_NEAR(heights[1], b / (a + b), 1e-14);
    EXPECT_NEAR(heights[2], b / (a + b), 1e-14);
    EXPECT_EQ(heights[3], 0.0);
}

TEST(HeightFieldNoise, AddsEachLevelsNoiseRowByRowThenSmoothsPeriodically)
{
    // Only the level with n = 4 has amplitude: the field is that level's 16 draws, in row
    // order, smoothed with the periodic 1-2-1 kernel and upsampled once to 8 x 8.
    const int levels = 3;
    const int N = 8;
    const double amplitudes[levels] = {0.0, 0.0, 2.0};

    setRandomSeed(99);
    for (int i = 0; i < 1 + 4; ++i) random01();
    double noise[4][4];
    for (auto& row : noise)
        for (double& value : row) value = 2.0 * random01();

    std::vector<double> expected(N * N, 0.0);
    const double weight[3] = {0.5, 1.0, 0.5};  // 1/4 x (1/2, 1, 1/2) in each direction
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
            for (int dj = -1; dj <= 1; ++dj)
                for (int dk = -1; dk <= 1; ++dk)
                    expected[j * N + k] +=
                        0.25 * weight[dj + 1] * weight[dk + 1] * noise[(j + dj + 4) % 4][(k + dk + 4) % 4];
    for (int c = 0; c < N; ++c) inverseWaveletStep(&expected[c], &expected[c], N, N);
    for (int r = 0; r < N; ++r) inverseWaveletStep(&expected[r * N], &expected[r * N], N, 1);
    const auto [low, high] = std::minmax_element(expected.begin(), expected.end());
    const double minimum = *low;
    const double range = *high - *low;
    for (double& value : expected) value = (value - minimum) / range;

    setRandomSeed(99);
    std::vector<double> heights(N * N, 0.0);
    generateFractalNoise(heights.data(), levels, amplitudes, 1.0);
    for (int i = 0; i < N * N; ++i) EXPECT_NEAR(heights[i], expected[i], 1e-12) << "at " << i;
}

namespace {

// The whole synthesis written out anew on a grid of rows, with the filters as the
// generator's description gives them; it shares no code with the generator but the
// random numbers.
std::vector<std::vector<double>> referenceField(int levels, double roughness, double exponent)
{
    const double low[6] = {0.33267055295,  0.806891509311,  0.459877502118,
                           -0.13501102001, -0.085441273882, 0.035226291882};
    const double high[6] = {0.035226291882,  0.085441273882, -0.13501102001,
                            -0.459877502118, 0.806891509311, -0.33267055295};
    const double kernel[3][3] = {
        {1.0 / 16, 1.0 / 8, 1.0 / 16}, {1.0 / 8, 1.0 / 4, 1.0 / 8}, {1.0 / 16, 1.0 / 8, 1.0 / 16}};
    // One periodic synthesis step of a line whose second half is the detail.
    auto upsample = [&](std::vector<double> line) {
        const std::size_t L = line.size();
        std::vector<double> acc(L + 6, 0.0);
        for (std::size_t i = 0; i < L / 2; ++i)
            for (int k = 0; k < 6; ++k)
                acc[2 * i + k] += low[k] * line[i] * sqrt2 + high[k] * line[L / 2 + i];
        for (int j = 0; j < 6; ++j) acc[j] += acc[L + j];
        acc.resize(L);
        return acc;
    };

    const int N = 1 << levels;
    std::vector<std::vector<double>> h(N, std::vector<double>(N, 0.0));
    double amplitude = 1.0;
    for (int level = 0; level < levels; ++level, amplitude *= roughness) {
        const int n = 1 << level;
        std::vector<std::vector<double>> noisy(n, std::vector<double>(n));
        for (int row = 0; row < n; ++row)
            for (int column = 0; column < n; ++column)
                noisy[row][column] = random01() * amplitude + h[row][column];
        for (int row = 0; row < n; ++row)
            for (int column = 0; column < n; ++column) {
                double sum = 0.0;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc)
                        sum += kernel[dr + 1][dc + 1] * noisy[(row + dr + n) % n][(column + dc + n) % n];
                h[row][column] = sum;
            }
        for (int column = 0; column < 2 * n; ++column) {
            std::vector<double> line(2 * n);
            for (int row = 0; row < 2 * n; ++row) line[row] = h[row][column];
            line = upsample(line);
            for (int row = 0; row < 2 * n; ++row) h[row][column] = line[row];
        }
        for (int row = 0; row < 2 * n; ++row) {
            std::vector<double> line(h[row].begin(), h[row].begin() + 2 * n);
            line = upsample(line);
            std::copy(line.begin(), line.end(), h[row].begin());
        }
    }

    double minimum = 1e80, maximum = -1e80;
    for (const auto& row : h)
        for (double value : row) {
            minimum = std::min(minimum, value);
            maximum = std::max(maximum, value);
        }
    for (auto& row : h)
        for (double& value : row) value = std::pow((value - minimum) / (maximum - minimum), exponent);
    return h;
}

}  // namespace

TEST(HeightField, EveryLevelBuildsOnTheWholeOfThePreviousOnes)
{
    // Each level's noise lands on the values the coarser levels left in the top-left
    // corner of the N x N array; a field of several levels shows whether they were read
    // back from the right places. (Below 3 levels the field is flat up to rounding: the
    // smoothing of a 2 x 2 grid gives every cell the mean.)
    for (int levels : {3, 4, 6}) {
        for (double exponent : {1.0, 3.5}) {
            SCOPED_TRACE(testing::Message() << levels << " levels, exponent " << exponent);
            const int N = 1 << levels;
            setRandomSeed(4242);
            const std::vector<std::vector<double>> expected = referenceField(levels, 0.35, exponent);
            setRandomSeed(4242);
            const std::vector<double> heights = field(levels, 0.35, exponent);
            for (int row = 0; row < N; ++row)
                for (int column = 0; column < N; ++column)
                    ASSERT_NEAR(heights[row * N + column], expected[row][column], 1e-12)
                        << "row " << row << ", column " << column;
        }
    }
}

TEST(HeightFieldNoise, NormalisesAFlatFieldToZero)
{
    // No amplitude anywhere: every draw adds 0.
    const double amplitudes[2] = {0.0, 0.0};
    std::vector<double> heights(16, 0.0);
    generateFractalNoise(heights.data(), 2, amplitudes, 3.5);
    for (double h : heights) EXPECT_EQ(h, 0.0);
}

TEST(HeightField, SpansExactlyZeroToOneWhateverTheRoughness)
{
    for (double roughness : {0.0, 0.1, 0.35, 0.9, 1.7})
        for (int seed : {1, 2, 3}) {
            setRandomSeed(seed);
            const std::vector<double> heights = field(5, roughness, 1.0);
            const auto [low, high] = std::minmax_element(heights.begin(), heights.end());
            EXPECT_EQ(*low, 0.0) << "roughness " << roughness;
            EXPECT_LE(*high, 1.0) << "roughness " << roughness;
            EXPECT_NEAR(*high, 1.0, 1e-15) << "roughness " << roughness;
        }
}

TEST(HeightField, RaisesTheNormalisedFieldToTheExponent)
{
    EXPECT_NEAR(std::pow(0.5, 3.5), 0.0884, 1e-4);
    setRandomSeed(77);
    const std::vector<double> linear = field(6, 0.35, 1.0);
    setRandomSeed(77);
    const std::vector<double> raised = field(6, 0.35, 3.5);
    ASSERT_EQ(linear.size(), raised.size());
    for (std::size_t i = 0; i < linear.size(); ++i) {
        EXPECT_EQ(raised[i], std::pow(linear[i], 3.5));
        EXPECT_GE(raised[i], 0.0);
        EXPECT_LE(raised[i], 1.0);
    }
}
