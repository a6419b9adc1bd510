/*
 * Records the seed in randomSeed, then seeds the shared generator, making one first if none
 * exists.
 */
#include "support/QuietSeed.h"

#include <cstdint>

#include "shell/Random.h"

void seedQuietly(int seed)
{
    randomSeed = seed;
    if (!randomGenerator) randomGenerator = new RandomGenerator;  // never freed, as the library's
    seedGenerator(randomGenerator, static_cast<std::uint32_t>(seed));
}
