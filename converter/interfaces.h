// The two interfaces through which the converter reaches its block spectrum
// producer and its channel groups, and the spectrum block between them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

// Block spectrum producer: turns the int16 sample stream into overlapping
// blocks and one spectrum per block.
class DataProcess {
public:
    virtual ~DataProcess() = default;
    // count: I/Q pairs (I/Q producer) or int16 values (real producer).
    virtual void Process(const Ipp16s* data, int32_t count) = 0;
    // Delivers the partial, zero-padded last block; the last call.
    virtual void Flush() = 0;

    DataProcess(const DataProcess&) = delete;
    DataProcess& operator=(const DataProcess&) = delete;

protected:
    DataProcess() = default;
};

// What a run did for one channel, collected before its group is closed.
struct ChannelReport {
    std::string name;
    std::string path;
    int64_t frequency = 0;
    int64_t samplesWritten = 0;  // output samples that reached the file
    bool failed = false;         // a write or the close failed: the file is incomplete
};

// Channel group: every channel of one decimation factor.
class Decimation {
public:
    virtual ~Decimation() = default;
    virtual bool AddChannel(const std::string& name, int64_t frequency) = 0;
    // Returns the output samples produced per channel for this block.
    virtual int64_t ProcessBlock(const Ipp32fc* spectrum, int32_t count, bool last) = 0;
    // Closes every output file and releases the buffers; idempotent.
    virtual void Close() = 0;
    // Appends one report per channel, in registration order.
    virtual void Report(std::vector<ChannelReport>& out) const = 0;
    // True when a channel of this group already uses the name.
    virtual bool HasChannel(const std::string& name) const = 0;

    Decimation(const Decimation&) = delete;
    Decimation& operator=(const Decimation&) = delete;

protected:
    Decimation() = default;
};

}  // namespace ddc
