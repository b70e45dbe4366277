// Channel groups: every channel of one decimation factor shares one filter
// response, one inverse FFT of M = N / D points and the scratch arrays; each
// channel adds its place on the spectrum grid and its output sink.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "channelizer/group.h"
#include "spectral/aligned.h"
#include "spectral/fft.h"

namespace ddc {

// Where a channel sits on the spectrum grid.
struct Placement {
    bool fits = false;            // the band lies inside the input band
    int32_t centerBin = 0;        // bin at or just below the requested frequency
    int32_t startBin = 0;         // first bin of the channel's window of M bins
    double residualOffset = 0.0;  // centre bin's frequency minus the requested one
};

// inputRate: rate of the time domain behind the spectrum; oneSided: real
// input's spectrum (bins 0..N), else two-sided with zero frequency at N/2.
// Safe for every int64 frequency and every positive rate and factor.
Placement PlaceChannel(int64_t inputRate, int32_t decimation, int32_t fftOrder, bool oneSided,
                       int64_t frequency);

// Admissible centre frequencies for a group (inclusive); empty when lo > hi.
void BandLimits(int64_t inputRate, int32_t decimation, bool oneSided, int64_t& lo, int64_t& hi);

// A block of its own for some outputs at one end of a recording: the block
// starts at input sample `start` of the group's time domain (complex-
// equivalent samples; negative: zeros before the recording), and gives
// output samples [first, end) of every channel. The recording's ends are
// thus computed as if it were surrounded by zeros, where the ordinary
// blocks' circular convolution would read the other end of their block.
struct EdgeBlock {
    int64_t start = 0;
    int64_t first = 0;
    int64_t end = 0;
    bool empty() const { return end <= first; }
};

struct Channel {
    std::string name;
    int32_t decimation = 0;
    int64_t frequency = 0;
    int32_t startBin = 0;
    int32_t centerBin = 0;
    double residualOffset = 0.0;
    std::unique_ptr<ChannelSink> sink;  // null once closed
    bool closed = false;
    Conversion conversion = Conversion::Truncate;
};

class DecimationIQ final : public Decimation {
public:
    // Throws std::bad_alloc when memory is exhausted. decimation must be a
    // power of two from 1 to 2^overlapOrder / 2.
    DecimationIQ(int64_t inputRate, int32_t decimation, int32_t fftOrder, int32_t overlapOrder,
                 int32_t oneSided);
    ~DecimationIQ() override;

    bool AddChannel(const std::string& name, int64_t frequency, std::unique_ptr<ChannelSink> sink) override;
    bool AddChannel(const std::string& name, int64_t frequency, std::unique_ptr<ChannelSink> sink,
                    const ChannelFormat& format) override;
    int64_t ProcessBlock(const Ipp32fc* spectrum, int32_t count, bool last) override;
    void SetPosition(int64_t block) override;
    void Abandon() override;
    void Close() override;
    void Report(std::vector<ChannelReport>& out) const override;
    bool HasChannel(const std::string& name) const override;

    int64_t inputRate;
    int64_t outputRate;
    int32_t decimation;
    int32_t fftSize;
    int32_t overlap;
    int32_t discard;
    int32_t oneSided;
    double scale;
    AlignedArray<Ipp32fc> response;
    int32_t subSize;
    AlignedArray<Ipp32fc> work;
    AlignedArray<Ipp16sc> samples16;
    // For channels that are not plain: the mixed floats (made with the
    // first such channel).
    AlignedArray<Ipp32fc> samples32;
    std::vector<Channel> channels;
    int64_t blockCount = 0;
    int64_t producedTotal = 0;
    std::unique_ptr<IfeFFT> ifft;

    // Output samples of every channel before block `block`.
    int64_t OutputStart(int64_t block) const;

    // The edge blocks of a recording of `inputSamples` samples (I/Q pairs,
    // or real values). Head: outputs [0, discard/2), from a block starting
    // overlap/2 before the recording; empty when the first block's wrap
    // reads only its zero padding (a recording of at most N - L/2 input
    // samples). Tail: the final block's tail outputs (its kept range runs
    // past index M - 1 and wraps onto the block's start), from the block at
    // the next position; empty when the final block has no tail.
    EdgeBlock HeadEdge(int64_t inputSamples) const;
    EdgeBlock TailEdge(int64_t inputSamples) const;
    // Writes outputs [block.first, block.end) of every channel from the
    // spectrum of that block (same form as ProcessBlock's). Leaves the
    // block count and the output position alone.
    void ProcessEdge(const Ipp32fc* spectrum, const EdgeBlock& block);
    // ProcessBlock still computes every output, but writes only those in
    // [first, end): the others come from edge blocks. Default: all.
    void SetWrittenOutputs(int64_t first, int64_t end);

private:
    void CloseChannel(Channel& c);
    // Converts n floats of a channel (in place for cf32) and writes them.
    void Emit(Channel& c, Ipp32fc* x, int32_t n);

    Ipp32fc RotationAt(const Channel& c, int64_t start) const;
    int64_t writeFirst_ = 0;
    int64_t writeEnd_ = INT64_MAX;
    int32_t fftOrder_;
    int32_t spectrumBins_;    // bins in a delivered spectrum: N, or N + 1
    int32_t spectrumOrigin_;  // index of bin 0: N/2 (two-sided, natural order), or 0

    std::vector<ChannelReport> closed_;  // reports of channels released by Close
};

// One channel's bins in inverse-FFT order (centre bin first), weighted by the
// response (conjugate-symmetric use of its first half) and the block rotation.
// Bins outside 0..spectrumBins-1 count as zero. Bin b is stored at index
// (b + origin) mod spectrumBins: origin 0 for a spectrum in bin order, N/2
// for a two-sided spectrum in the transform's natural order.
void ExtractBand(const Ipp32fc* spectrum, int32_t spectrumBins, const Ipp32fc* response, Ipp32fc rotation,
                 int32_t startBin, Ipp32fc* dst, int32_t m, int32_t origin = 0);

// src[first .. first+n-1] mixed by the residual offset (oscillator index
// base + k + 1), scaled, truncated toward zero and saturated to int16.
// The sine and cosine are numeric::SinCos (within 1 ULP of the correctly
// rounded ones).
void MixScaleConvert(const Ipp32fc* src, Ipp16sc* dst, int32_t first, int32_t n, double residualOffset,
                     int64_t outputRate, int64_t base, double scale);

}  // namespace ddc
