#pragma once
// Periodic fractal height field of N x N values, N = 2^levels, row-major (entry (row j,
// column k) at j N + k; the terrain reads rows as y and columns as x).
//
// Multi-scale synthesis: at every scale from 1 x 1 up to N/2 x N/2 values, white noise of
// that level's amplitude is added, the scale is smoothed periodically and then doubled in
// resolution by one inverse step of the six-tap Daubechies wavelet transform with zero
// detail coefficients. The field is normalised to [0, 1] and raised to `exponent`, which
// for exponents above 1 flattens the valleys and sharpens the peaks. Everything wraps in
// both directions, so the field tiles without a seam.
//
// Randomness: exactly (4^levels - 1) / 3 calls of random01 (5461 at levels 7), level by
// level, row by row, column by column; nothing else is drawn. The same generator state
// therefore gives the same field.

// Daubechies scaling filter of six taps (three vanishing moments). Its even and its odd
// taps each sum to 1 / sqrt 2.
extern const double waveletLowPass[6];
// The matching wavelet filter: entry k = (-1)^k waveletLowPass[5 - k].
extern const double waveletHighPass[6];

// Fills heights, which must hold N x N zeros on entry (the zeros outside the part already
// built are the zero detail coefficients of each upsampling), with values in [0, 1]. The
// noise amplitude of level i is roughness^i.
void generateHeightField(double* heights, int levels, double roughness, double exponent);

// The synthesis with an explicit amplitude per level (levels entries); writes all N x N
// values.
void generateFractalNoise(double* heights, int levels, const double* amplitudes, double exponent);

// One periodic synthesis step along a line of `length` (even) values spaced `stride`
// apart: the first half holds the coarse values, the second half the details. The coarse
// values are weighted by sqrt 2 on top of the filter, and the accumulator is folded once,
// so at length 2 the contributions beyond position 3 do not reach the output. Source and
// destination may be the same line.
void inverseWaveletStep(const double* source, double* destination, unsigned length, int stride);
