/*
 * Produces MT19937 words and derives reals, ranged integers and Gaussian values from them. Seeding
 * only fills the state and marks it used up; the next nextUint32 call then regenerates all 624
 * words in place and hands them out one by one. Functions without a generator argument share one
 * generator, which generator() creates and seeds from the clock unless a seed was set before.
 */
#include "shell/Random.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>

#include "shell/Messages.h"
#include "shell/WholeText.h"

RandomGenerator* randomGenerator = nullptr;
int randomSeed = 42;

namespace {
constexpr int stateSize = 624;
constexpr int shift = 397;
constexpr std::uint32_t matrixA = 0x9908b0dfU;
constexpr std::uint32_t upperMask = 0x80000000U;
constexpr std::uint32_t lowerMask = 0x7fffffffU;

std::uint32_t twistPair(std::uint32_t upper, std::uint32_t lower, std::uint32_t far)
{
    std::uint32_t y = (upper & upperMask) | (lower & lowerMask);
    return far ^ (y >> 1) ^ ((y & 1U) ? matrixA : 0U);
}

void regenerate(RandomGenerator* generator)
{
    std::uint32_t* mt = generator->state;
    int k = 0;
    // Works in place, so the order matters: the first 227 words combine with old words 397 places
    // ahead. From k = 227 that partner wraps to mt[0], already regenerated, and the last word
    // pairs with the new mt[0].
    for (; k < stateSize - shift; ++k) mt[k] = twistPair(mt[k], mt[k + 1], mt[k + shift]);
    for (; k < stateSize - 1; ++k) mt[k] = twistPair(mt[k], mt[k + 1], mt[k + shift - stateSize]);
    mt[stateSize - 1] = twistPair(mt[stateSize - 1], mt[0], mt[shift - 1]);
    generator->index = 0;
}

void announceSeed()
{
    std::ostringstream text;
    text << "Random seed=" << randomSeed;
    printMessage(wholeText(text), 2, true);
}

// Creates or reseeds the program-wide generator with randomSeed and announces it.
void reseed()
{
    // Reseeding refills the existing object, so pointers to it stay valid.
    if (!randomGenerator) randomGenerator = new RandomGenerator;
    seedGenerator(randomGenerator, static_cast<std::uint32_t>(randomSeed));
    announceSeed();
}

RandomGenerator* generator()
{
    if (!randomGenerator) {
        // The first draw replaces whatever randomSeed holds, the initial 42 included; a chosen
        // seed must come through setRandomSeed.
        randomSeed = static_cast<int>(std::time(nullptr));
        reseed();
    }
    return randomGenerator;
}
}  // namespace

void seedGenerator(RandomGenerator* generator, std::uint32_t seed)
{
    std::uint32_t* mt = generator->state;
    mt[0] = seed;
    for (int i = 1; i < stateSize; ++i)
        mt[i] = 1812433253U * (mt[i - 1] ^ (mt[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
    generator->index = stateSize;
}

void seedGeneratorByArray(RandomGenerator* generator, const std::uint32_t* keys, int count)
{
    // The reference mixing reads keys[0] whatever the count, so an empty array has no
    // meaning: refuse it before the generator is touched.
    if (count < 1)
        throw std::invalid_argument("seedGeneratorByArray needs at least one key, not " +
                                    std::to_string(count));
    seedGenerator(generator, 19650218U);
    std::uint32_t* mt = generator->state;
    int i = 1;
    int j = 0;
    // Takes the larger of 624 and count steps, so that each key is used and each word mixed: 4
    // keys are cycled through 624 steps, 1000 keys take 1000.
    for (int k = (stateSize > count ? stateSize : count); k > 0; --k) {
        mt[i] =
            (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525U)) + keys[j] + static_cast<std::uint32_t>(j);
        ++i;
        ++j;
        // Word 0 is never mixed directly; it takes a copy of the last word, so that mt[i - 1]
        // continues the chain at i = 1.
        if (i >= stateSize) {
            mt[0] = mt[stateSize - 1];
            i = 1;
        }
        if (j >= count) j = 0;
    }
    // Continues from the i reached above: with up to 624 keys that is 2, so these 623 steps run
    // through 2 to 623 and then 1.
    for (int k = stateSize - 1; k > 0; --k) {
        mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941U)) - static_cast<std::uint32_t>(i);
        ++i;
        if (i >= stateSize) {
            mt[0] = mt[stateSize - 1];
            i = 1;
        }
    }
    mt[0] = 0x80000000U;  // the most significant bit is 1: a non-zero initial state
    generator->index = stateSize;
}

std::uint32_t nextUint32(RandomGenerator* generator)
{
    if (generator->index >= stateSize) regenerate(generator);
    std::uint32_t y = generator->state[generator->index++];
    // Tempering changes only the copy y; the stored word must stay raw for the next regeneration.
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= (y >> 18);
    return y;
}

double nextReal(RandomGenerator* generator)
{
    // The 32 bits of u become the top 32 of the 52 fraction bits of a double in [1, 2):
    // that double is exactly 1 + u / 2^32, and subtracting 1.0 is exact.
    const std::uint64_t u = nextUint32(generator);
    // u is 64 bits wide so that the shift loses nothing: u = 0x80000000 gives the bits of 1.5,
    // hence 0.5.
    const std::uint64_t bits = 0x3ff0000000000000ULL | (u << 20);
    double one = 0.0;
    std::memcpy(&one, &bits, sizeof one);
    return one - 1.0;
}

int nextInt(RandomGenerator* generator, int a, int b)
{
    // Drawn before the range is tested, so that an empty range still advances the sequence.
    const double r = nextReal(generator);
    if (b < a) return INT_MIN;
    // In doubles, so that the widest ranges cannot overflow; r (b - a + 1) may round up
    // to the full width, hence the clamp.
    const double offset = std::trunc(r * (static_cast<double>(b) - a + 1.0));
    // Truncating the offset, not the sum, keeps negative bounds even: a = -3, b = 2, r = 0.1 gives
    // 0.6, offset 0, result -3.
    const double value = a + offset;
    return value > b ? b : static_cast<int>(value);
}

double random01() { return nextReal(generator()); }

int randomInt(int a, int b) { return nextInt(generator(), a, b); }

std::uint32_t randomUint32() { return nextUint32(generator()); }

int randomizeSeed()
{
    randomSeed = static_cast<int>(std::time(nullptr));
    reseed();
    return randomSeed;
}

void setRandomSeed(int seed)
{
    randomSeed = seed;
    reseed();
}

double randomGaussian()
{
    double u = 0.0;
    // Zero is drawn again because its logarithm would make r infinite.
    do u = random01();
    while (u == 0.0);
    const double r = std::sqrt(-2.0 * std::log(u));
    const double v = random01();
    const double w = random01();
    const double angle = 2.0 * std::numbers::pi * w;
    // v only chooses between the cosine and sine values; the other is dropped, so no state carries
    // over between calls.
    return v > 0.5 ? r * std::cos(angle) : r * std::sin(angle);
}
