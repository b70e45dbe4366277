// Low-pass response shared by every channel of one decimation factor: a
// Hamming-windowed sinc at the group's output rate with its cut-off at
// 0.4 of that rate, zero-padded to the inverse-FFT length and transformed.
#pragma once

#include <memory>

#include "spectral/aligned.h"

namespace ddc {

// Symmetric Hamming window of n points (exactly mirrored; the centre of an odd
// window is exactly 1). Null for n <= 2.
std::unique_ptr<double[]> HammingWindow(int n);

// Frequency response of S + 1 taps, S = 2^overlapOrder / decimation, placed at
// elements 0..S of an array of responseSize = S << (fftOrder - overlapOrder)
// complex floats and transformed with an unscaled forward FFT. The taps carry
// a delay of S/2 output samples. oversample: 1.25 (cut-off at rate/2.5).
// Throws std::bad_alloc when memory is exhausted.
AlignedArray<Ipp32fc> DesignDecimationFilter(int overlapOrder, int fftOrder, int decimation,
                                             double oversample, int& responseSize);

// The taps alone (before the transform), for tests and tools.
AlignedArray<Ipp32fc> DecimationFilterTaps(int overlapOrder, int fftOrder, int decimation, double oversample,
                                           int& responseSize);

}  // namespace ddc
