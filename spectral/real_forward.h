// Real forward transform of N = 2^order points in place, through one complex
// transform of N/2 points of the primitives layer: the samples, read as N/2
// complex values (even ones real, odd ones imaginary), are transformed and
// then split into the one-sided spectrum. This needs no memory beyond the
// array (a complex plan of half the length, 64 KiB of twiddles), where a real
// plan of the layer's FFTW backend holds buffers of the transform's size.
#pragma once

#include <memory>
#include <vector>

#include "spectral/fft.h"

namespace ddc {

class RealForward {
public:
    // order: log2 N, 2..24. Throws std::bad_alloc when the engine cannot be made.
    explicit RealForward(int order);

    // data: N + 2 floats from the layer's allocator. In: N real samples.
    // Out: bins 0..N/2 as (re, im) pairs (CCS); bins 0 and N/2 have im = 0.
    void Transform(Ipp32f* data);

private:
    int order_;
    IfeCTCFFT fft_;
    int fineBits_;
    // exp(-2 pi i k / N) = coarse[k >> fineBits] * fine[k & mask], (re, im).
    std::vector<double> coarse_;
    std::vector<double> fine_;
};

}  // namespace ddc
