// The audio chain's filters: a Kaiser-windowed sinc low-pass designed once in
// double precision, and a streaming FIR over complex samples with real taps,
// centred so that it adds no delay (output m stands for input instant m * D).
#pragma once

#include <cstdint>
#include <vector>

#include "spectral/ipps.h"

namespace ddc {
namespace audio {

// Attenuation every design here aims at. A Kaiser window of 70 dB keeps the
// passband ripple near 0.003 dB.
constexpr double kDesignDb = 70.0;

// Odd-length low-pass taps, unit gain at zero frequency: passband to `pass`,
// stopband from `stop` (Hz, 0 < pass < stop), at `rate` samples/s.
std::vector<double> KaiserLowPass(double pass, double stop, double rate, double attenuationDb);

// |H(f)| of real taps centred on their middle, for tests and the dry run.
double Magnitude(const std::vector<double>& taps, double f, double rate);

// A centred FIR on complex samples with real taps, optionally keeping only
// every decimation-th output. Output m is sum h[k] x[m D + half - k]: inputs
// before the first are zeros, and Finish supplies the zeros after the last.
class Fir {
public:
    Fir(const std::vector<double>& taps, int32_t decimation);

    // Outputs a Push of n inputs may give.
    int32_t MaxOutputs(int32_t n) const { return n / decimation_ + 1; }
    // Takes n inputs; writes the outputs they complete; returns how many.
    int32_t Push(const Ipp32fc* in, int32_t n, Ipp32fc* out);
    // The outputs still owed: every m with m D < inputs taken (up to
    // MaxOutputs(half) of them; call once).
    int32_t Finish(Ipp32fc* out);

    int32_t half() const { return half_; }
    int32_t taps() const { return static_cast<int32_t>(taps_.size()); }

private:
    void Compact();

    std::vector<float> taps_;   // reversed: taps_[k] multiplies x[start + k]
    std::vector<float> pairs_;  // each tap twice (re, im), padded with zeros to a multiple of 4 taps
    int32_t padded_ = 0;        // taps in pairs_
    int32_t half_;
    int32_t decimation_;
    std::vector<Ipp32fc> buffer_;  // inputs from index start_
    int64_t start_;                // input index of buffer_[0]
    int64_t taken_ = 0;
    int64_t next_ = 0;  // next output's centre (input index)
};

// A centred FIR on real samples (no decimation): output m is
// sum h[k] x[m + half - k], inputs before the first and after the last being
// zeros; as many outputs as inputs in all. Each output is summed in tap
// order, four outputs at a time: SSE2 and the scalar form give the same bits.
class RealFir {
public:
    explicit RealFir(const std::vector<double>& taps);

    // Takes n inputs; writes the outputs they complete (at most n); returns how many.
    int32_t Push(const float* in, int32_t n, float* out);
    // The outputs still owed (at most half() of them; call once).
    int32_t Finish(float* out);

    int32_t half() const { return half_; }
    int32_t taps() const { return static_cast<int32_t>(taps_.size()); }

private:
    int32_t Produce(float* out);

    std::vector<float> taps_;  // reversed: taps_[k] multiplies x[m - half + k]
    int32_t half_;
    std::vector<float> buffer_;  // inputs from index start_
    int64_t start_;
    int64_t taken_ = 0;
    int64_t next_ = 0;  // next output
};

// A centred interpolator by an integer factor L on complex samples (real
// taps designed at the output rate): output j stands for input instant j / L,
// as if the input were L-fold zero-stuffed and low-passed, with gain L.
class Interpolator {
public:
    Interpolator(const std::vector<double>& taps, int32_t factor);

    int32_t MaxOutputs(int32_t n) const { return (n + phaseTaps_ + 1) * factor_; }
    int32_t Push(const Ipp32fc* in, int32_t n, Ipp32fc* out);
    // The outputs still owed, inputs past the end being zeros: up to
    // `total` outputs in all.
    int32_t Finish(int64_t total, Ipp32fc* out);

private:
    int32_t Produce(Ipp32fc* out, int64_t limit);

    int32_t factor_;
    int32_t half_;                 // of the taps at the output rate
    int32_t phaseTaps_;            // per phase, a multiple of 4
    std::vector<float> phases_;    // per phase, phaseTaps_ pairs (h, h), oldest input first
    std::vector<Ipp32fc> buffer_;  // inputs from index start_
    int64_t start_;
    int64_t taken_ = 0;
    int64_t next_ = 0;  // next output
};

}  // namespace audio
}  // namespace ddc
