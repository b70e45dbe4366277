// Where a channel's converted samples go. The group hands every block's
// samples to its channel's sink, in output order; what the sink does with
// them (a file, a temporary renamed at the end, a pipe, memory, a part of a
// segment) is the business of whoever made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/status.h"

namespace ddc {

class ChannelSink {
public:
    virtual ~ChannelSink() = default;
    // Appends bytes of whole samples. False once the output has failed:
    // nothing more is taken, status() says why. Bytes of a failed write that
    // did reach the output are counted in bytesWritten() all the same.
    virtual bool Write(const void* data, size_t bytes) = 0;
    // No more samples: makes the output complete. Idempotent; the result of
    // the first call is kept in status().
    virtual Status Close() = 0;
    // The run failed or was stopped: an output that cannot be complete is
    // left as the sink's kind says (the exports' files stay as written).
    virtual void Abandon() {}
    virtual const Status& status() const = 0;
    virtual int64_t bytesWritten() const = 0;
    // What to call the output in messages and reports.
    virtual const std::string& label() const = 0;

    ChannelSink(const ChannelSink&) = delete;
    ChannelSink& operator=(const ChannelSink&) = delete;

protected:
    ChannelSink() = default;
};

}  // namespace ddc
