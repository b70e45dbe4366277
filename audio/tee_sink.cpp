#include "audio/tee_sink.h"

namespace ddc {
namespace audio {

TeeSink::TeeSink(std::unique_ptr<ChannelSink> first, std::unique_ptr<ChannelSink> second)
    : first_(std::move(first)), second_(std::move(second)) {}

bool TeeSink::Write(const void* data, size_t bytes) {
    return second_->Write(data, bytes) && first_->Write(data, bytes);
}

Status TeeSink::Close() {
    // Both closed, whatever the first says: each makes its own output
    // complete or leaves it to be discarded.
    const Status a = second_->Close();
    const Status b = first_->Close();
    return !a.ok() ? a : b;
}

void TeeSink::Abandon() {
    second_->Abandon();
    first_->Abandon();
}

const Status& TeeSink::status() const {
    return second_->status().ok() ? first_->status() : second_->status();
}

}  // namespace audio
}  // namespace ddc
