// Rational resampler for a channel's complex baseband: any output rate from
// an eighth of the channel's rate up to kMaxRatio times it, by P/Q after the
// power-of-two decimation.
//
// A Kaiser-windowed sinc low-pass, applied as a polyphase filter: output
// sample j stands for input time j Q / P exactly (integer bookkeeping, no
// drift), with the filter centred there, so the resampler adds no delay.
// Passband +-0.4 of the output rate (ripple far below 0.1 dB), stopband from
// +-0.5 of the output rate (at least kStopbandDb down): nothing that would
// alias into the output's band gets through. Up-sampling (P > Q) keeps the
// same promises about the lower rate, the input's: its band +-0.4 passes
// flat, and its images (from +-0.5 of the input's rate on) are at least
// kStopbandDb down. Each phase has unit gain at zero frequency.
//
// Up to kMaxExactPhases phases every phase of P is tabulated; above that a
// table of kInterpolatedPhases phases per input sample is interpolated
// linearly between neighbours (an error near -100 dB, estimated from the taps'
// curvature at 1/1024 of a sample), so that the table stays
// small whatever the ratio. The arithmetic is single precision in a fixed
// order, the same bits on every instruction set.
#pragma once

#include <cstdint>
#include <memory>

#include "channelizer/convert.h"
#include "channelizer/kernels.h"
#include "channelizer/sink.h"
#include "spectral/aligned.h"
#include "spectral/ipps.h"

namespace ddc {

// Edges as fractions of the output rate, and the design's attenuation.
constexpr double kResamplerPassband = 0.4;
constexpr double kResamplerStopband = 0.5;
constexpr double kResamplerDesignDb = 75.0;  // Kaiser design target
constexpr double kStopbandDb = 60.0;         // what the tests hold it to
// The smallest ratio P/Q taken: 1/8 (up to 380 taps per phase).
constexpr int64_t kMinRatioInverse = 8;
// The largest: 4, an output rate up to four times the channel's (48 taps).
constexpr int64_t kMaxRatio = 4;

// How a channel reaches an output rate: a power-of-two factor, then P/Q.
struct RatePlan {
    int32_t decimation = 0;
    int64_t up = 1;    // P
    int64_t down = 1;  // Q; P == Q: no resampler
};

// The largest power of two D in minFactor..maxFactor with
// inputRate / D >= outputRate (minFactor when the output rate is above
// inputRate / minFactor: up-sampled), and P/Q = outputRate / (inputRate / D)
// in lowest terms. False when the output rate is not positive or above
// kMaxRatio inputRate / minFactor, when P/Q would be below 1/8 (the rate is
// below inputRate / maxFactor / 8), or the reduced terms do not fit in 31
// bits.
bool PlanRate(int64_t inputRate, int64_t outputRate, int32_t minFactor, int32_t maxFactor, RatePlan& plan);

// up / down = outputRate / (inputRate / decimation) in lowest terms; false
// when the output rate is not positive, above kMaxRatio inputRate /
// decimation or below an eighth of it (the filter grows as down / up), or the
// terms do not fit in 31 bits.
bool ResampleRatio(int64_t inputRate, int32_t decimation, int64_t outputRate, int64_t& up, int64_t& down);

// floor(inputs * up / down) without overflow (up, down < 2^31).
int64_t ResampledCount(int64_t inputs, int64_t up, int64_t down);

// floor(inputs * up / (down * decimation)): the outputs of a recording of
// `inputs` samples decimated, then resampled (decimation up to 2^20).
int64_t ResampledTotal(int64_t inputs, int32_t decimation, int64_t up, int64_t down);

// The polyphase filter of one ratio, read only once made: every channel
// resampled by the same P/Q shares one.
struct ResamplerFilter {
    static constexpr int64_t kMaxExactPhases = 4096;
    static constexpr int32_t kInterpolatedPhases = 1024;

    // up / down in lowest terms, down <= 8 up, up <= kMaxRatio down, both
    // below 2^31, up != down (P == Q needs no resampler). Throws
    // std::invalid_argument for another ratio, std::bad_alloc when memory is
    // exhausted.
    ResamplerFilter(int64_t up, int64_t down);

    int64_t up, down;
    int32_t half;               // taps on either side: the window spans 2 * half inputs
    int32_t taps;               // per phase, 2 * half (a multiple of 8)
    int64_t phases;             // tabulated per input sample
    bool interpolated;          // phases < up: neighbours interpolated
    AlignedArray<float> table;  // per phase, taps pairs (h, h) for re and im
};

class Resampler {
public:
    static constexpr int64_t kMaxExactPhases = ResamplerFilter::kMaxExactPhases;
    static constexpr int32_t kChunk = 8192;  // input samples stored per step

    // A resampler of its own filter (see ResamplerFilter), or of a shared
    // one. All memory is taken here. isa: the dot product's form (every
    // form gives the same bits).
    Resampler(int64_t up, int64_t down);
    Resampler(int64_t up, int64_t down, kernels::Isa isa);
    Resampler(std::shared_ptr<const ResamplerFilter> filter, kernels::Isa isa);

    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Output slots a Push of n samples may fill.
    int32_t MaxOutputs(int32_t n) const;

    // Takes n input samples (any n >= 0) and writes the outputs they
    // complete to out (room for MaxOutputs(n)); returns how many.
    int32_t Push(const Ipp32fc* in, int32_t n, Ipp32fc* out);

    // Ends the stream: writes the outputs up to totalOutputs in all (inputs
    // past the end count as zeros), at most capacity of them per call;
    // returns how many, 0 when there are no more.
    int32_t Finish(int64_t totalOutputs, Ipp32fc* out, int32_t capacity);

    int64_t up() const { return up_; }
    int64_t down() const { return down_; }
    int64_t produced() const { return produced_; }
    int32_t taps() const { return taps_; }      // per phase
    int64_t phases() const { return phases_; }  // tabulated phases per input sample
    bool interpolated() const { return interpolated_; }

private:
    int32_t Append(const Ipp32fc* in, int32_t n);  // null: zeros
    int32_t Produce(Ipp32fc* out, int32_t capacity, int64_t limit);
    void Compact();
    void Advance();
    using DotFn = void (*)(const float*, const float*, int32_t, float*, float*);
    using Dot2Fn = void (*)(const float*, const float*, const float*, const float*, int32_t, float*);

    std::shared_ptr<const ResamplerFilter> filter_;
    int64_t up_, down_;
    int64_t stepWhole_, stepPart_;  // Q / P and Q mod P: one output's advance
    int32_t half_;
    int32_t taps_;
    int64_t phases_;
    bool interpolated_;
    DotFn dot_;
    Dot2Fn dot2_;
    AlignedArray<Ipp32fc> buffer_;  // inputs bufferStart_ .. + filled_ - 1
    int32_t capacity_;
    int32_t filled_ = 0;
    int64_t bufferStart_ = 0;
    int64_t received_ = 0;  // inputs taken, the zeros of Finish included
    int64_t produced_ = 0;
    int64_t whole_ = 0;  // next output's time: whole_ + part_ / P inputs
    int64_t part_ = 0;
};

// A channel's output resampled on its way out: takes the group's cf32
// samples (int16 scale / 32768) in order, resamples them, converts them to
// the channel's format and writes them to the output it owns. The
// resampler runs where the samples arrive in order: behind the one-thread
// engine's group, or in the parallel engine's writer. Before Close, the
// engine gives the total the recording makes (SetTotal); Close then writes
// the last outputs (none after Abandon, or without a total).
class ResamplingSink final : public ChannelSink {
public:
    // Throws std::bad_alloc.
    ResamplingSink(std::unique_ptr<ChannelSink> output, std::shared_ptr<const ResamplerFilter> filter,
                   Conversion conversion);
    ~ResamplingSink() override;

    bool Write(const void* data, size_t bytes) override;  // whole cf32 samples
    Status Close() override;
    void Abandon() override;
    const Status& status() const override { return output_->status(); }
    // In the units it is given: cf32 samples of 8 bytes, whatever the output's format.
    int64_t bytesWritten() const override {
        return output_->bytesWritten() / static_cast<int64_t>(SampleBytes(conversion_)) * 8;
    }
    const std::string& label() const override { return output_->label(); }

    void SetTotal(int64_t outputs) { total_ = outputs; }
    const Resampler& resampler() const { return resampler_; }

private:
    void Emit(int32_t n);  // n resampled samples in out_

    static constexpr int32_t kPiece = 8192;  // input samples per push
    std::unique_ptr<ChannelSink> output_;
    Resampler resampler_;
    Conversion conversion_;
    AlignedArray<Ipp32fc> in_;   // a piece of the input, whole samples
    AlignedArray<Ipp32fc> out_;  // the resampler's outputs, scaled back for int16
    AlignedArray<Ipp16sc> int16_;
    int64_t total_ = -1;
    bool abandoned_ = false;
    bool closed_ = false;
};

}  // namespace ddc
