#pragma once
// Seeds the program-wide generator as setRandomSeed does, without announcing the seed:
// for benchmarks, whose tables a "Random seed=" line would break, and tests that read
// what the code under test writes on standard output.
void seedQuietly(int seed);
