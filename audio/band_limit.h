// A channel's I/Q band-limited to its own bandwidth (bw= without a mode):
// the Kaiser low-pass of the audio chain (ripple under 0.01 dB, 70 dB from
// bw/2 + max(bw/4, 100 Hz)) at the channel's rate, delay compensated, on the
// group's cf32 samples, then converted to the channel's format.
#pragma once

#include <memory>
#include <vector>

#include "audio/filters.h"
#include "channelizer/convert.h"
#include "channelizer/sink.h"

namespace ddc {
namespace audio {

// The band limit's taps; empty when the channel's passband (half-width,
// Hz) is already within bw/2.
std::vector<double> BandLimitTaps(double bandwidth, double rate, double channelPassband);

class BandLimitSink final : public ChannelSink {
public:
    // taps: from BandLimitTaps (not empty). Throws std::bad_alloc.
    BandLimitSink(std::unique_ptr<ChannelSink> output, const std::vector<double>& taps,
                  Conversion conversion);
    ~BandLimitSink() override;

    bool Write(const void* data, size_t bytes) override;  // whole cf32 samples
    Status Close() override;
    void Abandon() override;
    const Status& status() const override { return output_->status(); }
    int64_t bytesWritten() const override {
        return output_->bytesWritten() / static_cast<int64_t>(SampleBytes(conversion_)) * 8;
    }
    const std::string& label() const override { return output_->label(); }

private:
    bool Emit(Ipp32fc* samples, int32_t n);

    std::unique_ptr<ChannelSink> output_;
    Fir fir_;
    Conversion conversion_;
    std::vector<Ipp32fc> in_, out_;
    std::vector<Ipp16sc> int16_;
    bool closed_ = false;
};

}  // namespace audio
}  // namespace ddc
