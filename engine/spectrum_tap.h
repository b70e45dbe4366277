// A view of every block's input and spectrum as the engine makes them, for
// pictures and detection (the survey, a run's waterfall). The engine calls a
// tap from whichever thread ran the block (several blocks may be tapped at
// once on several workers, each block exactly once, in any order), so a tap
// keeps per-block results apart and folds them in block order itself.
#pragma once

#include <cstdint>

#include "spectral/ipps.h"

namespace ddc::engine {

class SpectrumTap {
public:
    virtual ~SpectrumTap() = default;

    // True when the tap wants each block's time samples before the forward
    // transform (short transforms for a finer time resolution); costs a copy
    // only when asked for.
    virtual bool WantsSamples() const { return false; }

    // Block `block` (absolute index, 0 = the recording's first) before its
    // forward transform: `samples` holds `count` valid input samples as floats
    // at the int16 scale (I/Q interleaved, or real values), starting at input
    // sample block * advance. Only when WantsSamples().
    virtual void OnSamples(int64_t block, const float* samples, int64_t count) {
        (void)block;
        (void)samples;
        (void)count;
    }

    // Block `block`'s spectrum as the channel groups see it: I/Q input gives
    // `bins` = N two-sided bins with zero frequency at bin N/2; real input
    // N/2 + 1 one-sided bins. `count`: valid input samples behind the block
    // (complex-equivalent); `last`: the final, zero-padded block. The array
    // is valid only during the call. Edge blocks (the recording's two ends
    // computed apart) are not tapped.
    virtual void OnSpectrum(int64_t block, const Ipp32fc* spectrum, int32_t bins, int32_t count,
                            bool last) = 0;

    SpectrumTap(const SpectrumTap&) = delete;
    SpectrumTap& operator=(const SpectrumTap&) = delete;

protected:
    SpectrumTap() = default;
};

}  // namespace ddc::engine
