// A channel's samples to two sinks: the audio made from them, and the I/Q
// kept beside it (iq=keep). Both take every byte in order; the first to fail
// stops the pair. What the engine reports (bytes, label) is the first's.
#pragma once

#include <memory>
#include <string>

#include "channelizer/sink.h"

namespace ddc {
namespace audio {

class TeeSink final : public ChannelSink {
public:
    TeeSink(std::unique_ptr<ChannelSink> first, std::unique_ptr<ChannelSink> second);

    bool Write(const void* data, size_t bytes) override;
    Status Close() override;
    void Abandon() override;
    const Status& status() const override;
    int64_t bytesWritten() const override { return first_->bytesWritten(); }
    const std::string& label() const override { return first_->label(); }

private:
    std::unique_ptr<ChannelSink> first_, second_;
};

}  // namespace audio
}  // namespace ddc
