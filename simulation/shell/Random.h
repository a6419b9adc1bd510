#pragma once
// The program-wide random numbers: one MT19937 generator (the reference generator of its
// authors), created and seeded from the calendar time at the first draw, which announces
// its seed. With one seed the same draws come in the same order, so every operation that
// draws keeps its draw order.

#include <cstdint>

struct RandomGenerator
{
    std::uint32_t state[624];
    int index = 624;  // next word to temper; 624: regenerate before the next output
};

// Reference seeding from one value; index = 624.
void seedGenerator(RandomGenerator* generator, std::uint32_t seed);
// Reference seeding from an array of count keys; throws std::invalid_argument, leaving the
// generator as it was, when count is below 1.
void seedGeneratorByArray(RandomGenerator* generator, const std::uint32_t* keys, int count);
// Reference output.
std::uint32_t nextUint32(RandomGenerator* generator);
// One output u, returned as exactly u / 2^32, in [0, 1).
double nextReal(RandomGenerator* generator);
// a + trunc(r (b - a + 1)) clamped to b, both bounds included; INT_MIN when b < a. One
// draw in every case.
int nextInt(RandomGenerator* generator, int a, int b);

extern RandomGenerator* randomGenerator;  // null until the first draw; never freed
extern int randomSeed;                    // seed of the current generator; 42 at start

double random01();
int randomInt(int a, int b);
std::uint32_t randomUint32();
// Reseeds (or creates) the generator from the calendar time, announces and returns it.
int randomizeSeed();
// The same with the given seed.
void setRandomSeed(int seed);
// Box-Muller: u (not 0), then v, then w.
double randomGaussian();
