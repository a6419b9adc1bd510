/*
 * Checks the random number generator against known sequences and the standard library's engine,
 * then the program-wide functions built on it. Most tests run two generators from one seed side by
 * side, so they also show how many words each function draws: a single extra draw would put the
 * two out of step. For edge cases a helper plants a chosen word as the next output. The
 * program-wide tests delete the global generator before and after each case, since it is created
 * and seeded on first use.
 */
#include "shell/Random.h"

#include <climits>
#include <cmath>
#include <ctime>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

// Published MT19937 outputs: the first ten for the reference seed 5489, and the
// 10000th, which the C++ standard also requires of std::mt19937.
const std::uint32_t first5489[] = {3499211612U, 581869302U,  3890346734U, 3586334585U, 545404204U,
                                   4161255391U, 3922919429U, 949333985U,  2715962298U, 1323567403U};

TEST(MersenneTwister, SeedOf5489ReproducesThePublishedSequence)
{
    RandomGenerator generator;
    seedGenerator(&generator, 5489U);
    // An index of 624, the size of the state, means that every word is spent, so the first draw
    // regenerates the state.
    EXPECT_EQ(generator.index, 624);
    for (std::uint32_t expected : first5489) EXPECT_EQ(nextUint32(&generator), expected);
    // Discards outputs 11 to 9999, so the next draw is the 10000th.
    for (int i = 11; i < 10000; ++i) nextUint32(&generator);
    EXPECT_EQ(nextUint32(&generator), 4123659995U);
}

TEST(MersenneTwister, MatchesTheStandardEngineAcrossManyRegenerations)
{
    for (std::uint32_t seed : {0U, 1U, 42U, 0xffffffffU}) {
        RandomGenerator generator;
        seedGenerator(&generator, seed);
        std::mt19937 reference(seed);
        // 5000 draws need nine regenerations, as eight of them supply only 8 x 624 = 4992 words.
        for (int i = 0; i < 5000; ++i) ASSERT_EQ(nextUint32(&generator), reference()) << "seed " << seed;
    }
}

TEST(MersenneTwister, ArraySeedingReproducesThePublishedSequence)
{
    const std::uint32_t keys[] = {0x123U, 0x234U, 0x345U, 0x456U};
    RandomGenerator generator;
    seedGeneratorByArray(&generator, keys, 4);
    for (std::uint32_t expected : {1067595299U, 955945823U, 477289528U, 4107218783U, 4228976476U})
        EXPECT_EQ(nextUint32(&generator), expected);
}

// The refusal has to come before the state is touched: afterwards the index and the next output
// still match those of a twin that was not asked.
TEST(MersenneTwister, ArraySeedingRefusesFewerThanOneKeyAndLeavesTheGenerator)
{
    const std::uint32_t key = 0x123U;
    for (int count : {0, -1, INT_MIN}) {
        RandomGenerator generator;
        RandomGenerator reference;
        seedGenerator(&generator, 5489U);
        seedGenerator(&reference, 5489U);
        // A null array as well: with no key to read, none may be read.
        EXPECT_THROW(seedGeneratorByArray(&generator, nullptr, count), std::invalid_argument) << count;
        EXPECT_THROW(seedGeneratorByArray(&generator, &key, count), std::invalid_argument) << count;
        EXPECT_EQ(generator.index, reference.index) << count;
        EXPECT_EQ(nextUint32(&generator), nextUint32(&reference)) << count;
    }
    // One key is enough.
    RandomGenerator generator;
    EXPECT_NO_THROW(seedGeneratorByArray(&generator, &key, 1));
}

// One real uses up one word. A 32-bit word fits a double without rounding and scaling by a power
// of two is exact, so the values can be compared with plain equality. The largest word gives 1 -
// 2^-32, still below 1.
TEST(MersenneTwister, NextRealIsTheOutputOver2To32Exactly)
{
    RandomGenerator reals;
    RandomGenerator words;
    seedGenerator(&reals, 2024U);
    seedGenerator(&words, 2024U);
    for (int i = 0; i < 2000; ++i) {
        const double r = nextReal(&reals);
        ASSERT_EQ(r, std::ldexp(static_cast<double>(nextUint32(&words)), -32));
        ASSERT_LT(r, 1.0);
    }
}

// Inverse of the tempering, so that a test can make the next output any word it likes.
std::uint32_t untemper(std::uint32_t y)
{
    // The upper 18 bits are unchanged by this step and are the only ones it shifts in, so applying
    // it again undoes it.
    y ^= y >> 18;
    // Also its own inverse: the mask changes only bits 17 and up, and these depend on bits 2 to
    // 16, which the step leaves alone.
    y ^= (y << 15) & 0xefc60000U;
    std::uint32_t x = y;
    // The low 7 bits are right from the start and each round settles 7 more: 14, 21, 28, then all
    // 32. The fifth round changes nothing.
    for (int i = 0; i < 5; ++i) x = y ^ ((x << 7) & 0x9d2c5680U);
    y = x;
    x = y;
    // The same from the top, 11 bits at a time: 11, 22, then all 32 after the second round.
    for (int i = 0; i < 3; ++i) x = y ^ (x >> 11);
    return x;
}

// The one draw is needed because a freshly seeded generator would regenerate on its next use and
// overwrite the planted word. Only the next output is controlled; those after it come from the
// seed.
void setNextOutput(RandomGenerator* generator, std::uint32_t output)
{
    seedGenerator(generator, 1U);
    nextUint32(generator);  // state regenerated; index 1
    generator->state[generator->index] = untemper(output);
}

struct BoundCase
{
    int a, b;
};

// The largest word must give the upper bound and word 0 the lower one, so 0..9 gives 9 and 0. The
// range INT_MIN..INT_MAX has 2^32 values, one more than 32 bits can count, and for ranges ending
// at INT_MAX the bound plus one does not fit an int.
TEST(MersenneTwister, NextIntIncludesBothBoundsAndNeverPassesB)
{
    const BoundCase cases[] = {{0, 0}, {0, 9}, {-5, 5}, {1, 2}, {INT_MIN, INT_MAX}, {INT_MAX - 3, INT_MAX}};
    RandomGenerator generator;
    for (const BoundCase& c : cases) {
        setNextOutput(&generator, 0xffffffffU);
        EXPECT_EQ(nextInt(&generator, c.a, c.b), c.b) << c.a << ".." << c.b;
        setNextOutput(&generator, 0U);
        EXPECT_EQ(nextInt(&generator, c.a, c.b), c.a) << c.a << ".." << c.b;
    }
    seedGenerator(&generator, 7U);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(nextInt(&generator, 0, 0), 0);
}

// The draw is used up even though the range is empty, so the numbers that follow are the same as
// after a valid call.
TEST(MersenneTwister, NextIntWithBBelowAStillDrawsOnce)
{
    RandomGenerator generator;
    RandomGenerator reference;
    seedGenerator(&generator, 99U);
    seedGenerator(&reference, 99U);
    EXPECT_EQ(nextInt(&generator, 3, 2), INT_MIN);
    nextUint32(&reference);
    EXPECT_EQ(nextUint32(&generator), nextUint32(&reference));
}

// Tests the helper itself, since the bounds test is only as good as the words it plants.
TEST(MersenneTwister, UntemperInvertsTheOutputFunction)
{
    RandomGenerator generator;
    for (std::uint32_t word : {0U, 1U, 0x80000000U, 0xdeadbeefU, 0xffffffffU}) {
        setNextOutput(&generator, word);
        EXPECT_EQ(nextUint32(&generator), word);
    }
}

// The program-wide generator is lazy and process-wide: each test starts from none.
class ProgramRandom : public ::testing::Test
{
protected:
    void SetUp() override { forget(); }
    void TearDown() override { forget(); }
    static void forget()
    {
        delete randomGenerator;
        randomGenerator = nullptr;
        // A seed far from any current calendar time, so a first draw that failed to set a new one
        // would be noticed.
        randomSeed = 42;
    }
};

TEST_F(ProgramRandom, FirstDrawSeedsFromTheCalendarAndAnnouncesOnce)
{
    // The clock is read before and after the draw, so the seed is checked against a range and a
    // second ticking over does no harm.
    const long before = static_cast<long>(std::time(nullptr));
    testing::internal::CaptureStdout();
    const double first = random01();
    const std::string announced = testing::internal::GetCapturedStdout();
    const long after = static_cast<long>(std::time(nullptr));

    EXPECT_GE(randomSeed, before);
    EXPECT_LE(randomSeed, after);
    EXPECT_EQ(announced, "Random seed=" + std::to_string(randomSeed) + "\n");

    RandomGenerator reference;
    seedGenerator(&reference, static_cast<std::uint32_t>(randomSeed));
    EXPECT_EQ(first, nextReal(&reference));

    testing::internal::CaptureStdout();
    // The three functions share one generator, so the reference has to draw in the same order.
    // None of them announces the seed again.
    EXPECT_EQ(randomInt(0, 100), nextInt(&reference, 0, 100));
    EXPECT_EQ(randomUint32(), nextUint32(&reference));
    EXPECT_EQ(random01(), nextReal(&reference));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ProgramRandom, ReseedingRestartsTheSequenceAndAnnouncesTheNewSeed)
{
    setRandomSeed(5489);
    // Moves the sequence on by two words, so getting the first word again proves that setting the
    // same seed starts over.
    random01();
    random01();

    testing::internal::CaptureStdout();
    setRandomSeed(5489);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Random seed=5489\n");
    EXPECT_EQ(randomSeed, 5489);
    EXPECT_EQ(randomUint32(), first5489[0]);

    testing::internal::CaptureStdout();
    const int seed = randomizeSeed();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Random seed=" + std::to_string(seed) + "\n");
    EXPECT_EQ(randomSeed, seed);
    EXPECT_LE(std::abs(static_cast<long>(std::time(nullptr)) - seed), 2);
    RandomGenerator reference;
    seedGenerator(&reference, static_cast<std::uint32_t>(seed));
    EXPECT_EQ(randomUint32(), nextUint32(&reference));
}

// Rebuilds each value from three draws: u sets the radius, v picks cosine or sine, and w the
// angle. With u = e^-2 the radius is 2, and w = 0.25 gives a quarter turn, so the result is 2 by
// sine and 0 by cosine.
TEST_F(ProgramRandom, GaussianDrawsUThenVThenW)
{
    testing::internal::CaptureStdout();
    setRandomSeed(31337);
    testing::internal::GetCapturedStdout();
    RandomGenerator reference;
    seedGenerator(&reference, 31337U);

    double sum = 0.0;
    double sumOfSquares = 0.0;
    const int count = 20000;
    for (int i = 0; i < count; ++i) {
        double u = 0.0;
        // A zero is drawn again because its logarithm is minus infinity. This consumes further
        // words, so the reference must do the same to stay in step.
        do u = nextReal(&reference);
        while (u == 0.0);
        const double r = std::sqrt(-2.0 * std::log(u));
        const double v = nextReal(&reference);
        const double w = nextReal(&reference);
        const double angle = 2.0 * std::numbers::pi * w;
        const double expected = v > 0.5 ? r * std::cos(angle) : r * std::sin(angle);
        const double g = randomGaussian();
        ASSERT_DOUBLE_EQ(g, expected);
        sum += g;
        sumOfSquares += g * g;
    }
    // For 20000 draws the standard error is about 0.007 for the mean and 0.01 for the mean square,
    // so the limits are four to five times that. The fixed seed makes the outcome repeatable.
    EXPECT_NEAR(sum / count, 0.0, 0.03);
    EXPECT_NEAR(sumOfSquares / count, 1.0, 0.05);
}

}  // namespace
