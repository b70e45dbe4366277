// The channel-group interface, and what a run did for one channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spectral/ipps.h"

namespace ddc {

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
