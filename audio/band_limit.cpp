/*
 * Low-pass filters a channel's cf32 samples and passes them to the wrapped sink in the channel's
 * own format. BandLimitTaps designs the filter, or returns no taps where none is needed; Write
 * sends blocks through fir_ and Emit, and Close flushes the filter before closing the output.
 */
#include "audio/band_limit.h"

#include <algorithm>
#include <cstring>

namespace ddc {
namespace audio {

std::vector<double> BandLimitTaps(double bandwidth, double rate, double channelPassband) {
    const double half = bandwidth / 2;
    // Written as a negation so that NaN is refused too; the 1e-9 margin lets a passband equal to
    // half count as already limited.
    if (!(bandwidth > 0.0) || channelPassband <= half * (1.0 + 1e-9)) return {};
    // A bandwidth of 10000 gives half 5000 and stop 7500; one of 200 gives 100 and 200, through
    // the 100 Hz minimum.
    const double stop = std::min(half + std::max(bandwidth / 4, 100.0), rate / 2);
    if (stop <= half) return {};
    return KaiserLowPass(half, stop, rate, kDesignDb);
}

BandLimitSink::BandLimitSink(std::unique_ptr<ChannelSink> output, const std::vector<double>& taps,
                             Conversion conversion)
    : output_(std::move(output)), fir_(taps, 1), conversion_(conversion) {
    in_.resize(8192);
    out_.resize(static_cast<size_t>(fir_.MaxOutputs(8192) + fir_.half() + 2));
    int16_.resize(out_.size());
}

BandLimitSink::~BandLimitSink() {
    if (!closed_) Abandon();
}

bool BandLimitSink::Emit(Ipp32fc* v, int32_t n) {
    if (n == 0) return true;
    if (conversion_ == Conversion::Float) return output_->Write(v, static_cast<size_t>(n) * 8);
    // Back to the int16 scale (a power of two: exact), then the conversion.
    for (int32_t k = 0; k < n; ++k) {
        v[k].re *= 32768.0f;
        v[k].im *= 32768.0f;
    }
    Convert(conversion_, v, int16_.data(), n);
    return output_->Write(int16_.data(), static_cast<size_t>(n) * 4);
}

bool BandLimitSink::Write(const void* data, size_t bytes) {
    const size_t n = bytes / sizeof(Ipp32fc);
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n;) {
        const size_t m = std::min(n - i, in_.size());
        std::memcpy(in_.data(), p + i * sizeof(Ipp32fc), m * sizeof(Ipp32fc));
        i += m;
        if (!Emit(out_.data(), fir_.Push(in_.data(), static_cast<int32_t>(m), out_.data()))) return false;
    }
    return true;
}

Status BandLimitSink::Close() {
    if (!closed_) {
        closed_ = true;
        // The filter still holds delayed samples; closed_ is already set, so they are flushed only
        // once.
        if (output_->status().ok()) Emit(out_.data(), fir_.Finish(out_.data()));
    }
    return output_->Close();
}

void BandLimitSink::Abandon() {
    closed_ = true;
    output_->Abandon();
}

}  // namespace audio
}  // namespace ddc
