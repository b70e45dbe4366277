// The channel-group interface, and what a run did for one channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channelizer/convert.h"
#include "channelizer/sink.h"
#include "platform/status.h"
#include "spectral/ipps.h"

namespace ddc {

// What a run did for one channel, collected before its group is closed.
struct ChannelReport {
    std::string name;
    std::string path;  // the sink's label: for files, the path
    int64_t frequency = 0;
    int64_t samplesWritten = 0;  // whole output samples that reached the output
    bool failed = false;         // a write or the close failed: the output is incomplete
    Status status;               // why it failed
};

// How a channel's samples leave its group: the conversion. (A resampled
// channel's group writes cf32; its ResamplingSink does the rest.)
struct ChannelFormat {
    Conversion conversion = Conversion::Truncate;
    bool plain() const { return conversion == Conversion::Truncate; }
};

// Channel group: every channel of one decimation factor.
class Decimation {
public:
    virtual ~Decimation() = default;
    // Registers a channel whose samples go to sink; false (sink untouched
    // and released) when its band does not fit.
    virtual bool AddChannel(const std::string& name, int64_t frequency,
                            std::unique_ptr<ChannelSink> sink) = 0;
    // The same with an output format; a group without formats takes only
    // the plain one. Throws std::bad_alloc (the sink then released) when the
    // format's buffers cannot be had.
    virtual bool AddChannel(const std::string& name, int64_t frequency, std::unique_ptr<ChannelSink> sink,
                            const ChannelFormat& format) {
        return format.plain() && AddChannel(name, frequency, std::move(sink));
    }
    // Returns the output samples produced per channel for this block.
    virtual int64_t ProcessBlock(const Ipp32fc* spectrum, int32_t count, bool last) = 0;
    // The next block is block `block` of the recording (0 = its first):
    // phases and output positions follow from the absolute index, so blocks
    // may be run in any ranges with the bytes of a whole run.
    virtual void SetPosition(int64_t block) = 0;
    // The run failed or was stopped: every channel's sink is told, before
    // Close, that its output cannot be complete.
    virtual void Abandon() {}
    // Closes every output and releases the buffers; idempotent.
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
