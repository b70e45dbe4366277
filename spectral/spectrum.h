// The spectrum block between a block spectrum producer and its receiver, and
// the producer interface.
#pragma once

#include <cstdint>
#include <functional>

#include "spectral/ipps.h"

namespace ddc {

// Receives one spectrum block: the bins (valid only during the call, read
// only), the count of valid complex-equivalent input samples behind it, and
// whether it is the final, zero-padded block.
//  I/Q input: 2^23 bins, two-sided, in the transform's natural order: index i
//    holds frequency i * fs / 2^23 for i < 2^22 and (i - 2^23) * fs / 2^23
//    above (the groups' bin b, zero frequency at b = 2^22, is at index
//    (b + 2^22) mod 2^23; no half swap is spent on it).
//  Real input: 2^23 + 1 bins, one-sided, bin k at k * fs / 2^24.
using SpectrumSink = std::function<void(const Ipp32fc* spectrum, int32_t count, bool last)>;

// Block spectrum producer: turns the sample stream into overlapping blocks
// and one spectrum per block.
class DataProcess {
public:
    virtual ~DataProcess() = default;
    // count: I/Q pairs (I/Q producer) or int16 values (real producer).
    virtual void Process(const Ipp16s* data, int32_t count) = 0;
    // The same for samples already in floating point, at the int16 scale
    // (I/Q interleaved): they enter the block unchanged.
    virtual void Process(const Ipp32f* data, int32_t count) = 0;
    // Delivers the partial, zero-padded last block; the last call.
    virtual void Flush() = 0;

    DataProcess(const DataProcess&) = delete;
    DataProcess& operator=(const DataProcess&) = delete;

protected:
    DataProcess() = default;
};

}  // namespace ddc
