// The spectrum tap: every ordinary block once, inline and on workers, with
// the spectrum the groups channelize (checked against a float64 DFT of the
// block's samples) and, when asked, the block's samples themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/spectrum_tap.h"
#include "support/engine_runs.h"

namespace {

using namespace engineruns;

// What the tap callbacks leave behind for one block. OnSamples and OnSpectrum fill different
// fields of the same entry, and the test reads it once the engine has finished.
struct Seen {
    int calls = 0;
    int32_t bins = 0;
    int32_t count = 0;
    bool last = false;
    std::vector<std::complex<float>> spectrum;
    std::vector<float> samples;
    // Stays -1 unless OnSamples runs, so a block that never got samples differs from one that got
    // zero.
    int64_t sampleCount = -1;
};

class RecordingTap final : public ddc::engine::SpectrumTap {
public:
    explicit RecordingTap(bool wantSamples) : wantSamples_(wantSamples) {}
    bool WantsSamples() const override { return wantSamples_; }
    void OnSamples(int64_t block, const float* samples, int64_t count) override {
        // Blocks may arrive from several workers at once, and looking up a new block inserts into
        // the shared map, so both callbacks hold the lock throughout.
        std::lock_guard<std::mutex> lock(m_);
        Seen& s = seen[block];
        s.samples.assign(samples, samples + count * width);
        s.sampleCount = count;
    }
    void OnSpectrum(int64_t block, const Ipp32fc* spectrum, int32_t bins, int32_t count, bool last) override {
        std::lock_guard<std::mutex> lock(m_);
        Seen& s = seen[block];
        // Counted rather than set: a second delivery would overwrite the other fields unnoticed,
        // but leaves 2 here.
        ++s.calls;
        s.bins = bins;
        s.count = count;
        s.last = last;
        s.spectrum.resize(static_cast<size_t>(bins));
        for (int32_t i = 0; i < bins; ++i)
            s.spectrum[static_cast<size_t>(i)] = {spectrum[i].re, spectrum[i].im};
    }
    std::map<int64_t, Seen> seen;
    // Floats per sample, 2 for I/Q and 1 for real. OnSamples sizes its copy by it, so it must be
    // set before the first Push.
    int64_t width = 2;

private:
    bool wantSamples_;
    std::mutex m_;
};

// Bin k of the block at `start`: the DFT of its samples (zeros past the
// recording), in float64. I/Q: complex samples, natural order; real: the
// real values' one-sided bins.
std::complex<double> Dft(const std::vector<int16_t>& v, bool isIQ, int64_t start, int64_t size, int64_t k) {
    std::complex<double> sum = 0;
    const int64_t width = isIQ ? 2 : 1;
    const int64_t samples = static_cast<int64_t>(v.size()) / width;
    // Stopping at the recording's end equals padding with zeros, since the phase below still
    // divides by the full size.
    for (int64_t n = 0; n < size && start + n < samples; ++n) {
        const size_t at = static_cast<size_t>((start + n) * width);
        const std::complex<double> x =
            isIQ ? std::complex<double>(v[at], v[at + 1]) : std::complex<double>(v[at], 0);
        // Whole turns are removed in integers, before rounding can touch them: for size 4096 and k
        // = n = 4095 the remainder is 1, not an angle of some 4094 turns.
        const double phase = -2.0 * M_PI * static_cast<double>((k * n) % size) / static_cast<double>(size);
        sum += x * std::polar(1.0, phase);
    }
    return sum;
}

struct TapCase {
    const char* label;
    Recording recording;
    int jobs;
    bool wantSamples;
};

class SpectrumTaps : public ::testing::TestWithParam<TapCase> {};

TEST_P(SpectrumTaps, SeeEveryBlockOnceWithTheGroupsSpectrum) {
    const TapCase& c = GetParam();
    const Recording& r = c.recording;
    const std::vector<int16_t> v = Noise(r.values, 29);
    const int64_t width = r.isIQ ? 2 : 1;
    const int64_t samples = r.values / width;

    // Without a tap, and with one: the channels' bytes do not change.
    auto plain = EngineFor(r, c.jobs);
    auto plainBuffers = AddChannels(*plain, r);
    ASSERT_TRUE(plain->Push(v.data(), v.size()).ok());
    ASSERT_TRUE(plain->Finish().ok());

    // Declared before the engine that keeps its address, so it is destroyed after it.
    RecordingTap tap(c.wantSamples);
    tap.width = width;
    auto e = EngineFor(r, c.jobs);
    auto buffers = AddChannels(*e, r);
    e->SetSpectrumTap(&tap);
    ASSERT_TRUE(e->Push(v.data(), v.size()).ok());
    ASSERT_TRUE(e->Finish().ok());
    ExpectSame(Take(buffers), Take(plainBuffers), "with a tap");

    const ddc::BlockGeometry& g = e->geometry();
    const int64_t blocks = g.BlockCount(samples);
    // The map holds distinct block numbers, so a skipped block shows here and a repeated one in
    // calls.
    ASSERT_EQ(static_cast<int64_t>(tap.seen.size()), blocks);
    const int64_t points = g.size;  // the transform's length in input samples
    for (const auto& [block, s] : tap.seen) {
        SCOPED_TRACE("block " + std::to_string(block));
        EXPECT_EQ(s.calls, 1);
        EXPECT_EQ(s.last, block == blocks - 1);
        EXPECT_EQ(s.bins, r.isIQ ? g.size : g.size / 2 + 1);
        const int64_t start = g.BlockStart(block);
        // A block reaching past the recording's end holds only the samples that are left.
        const int64_t valid = std::min(g.size, samples - start);
        // For real input the count is half the real values, rounded down: 2001 values would give
        // 1000.
        EXPECT_EQ(s.count, r.isIQ ? valid : valid / 2);
        // A few bins against the float64 DFT: zero frequency, the first,
        // one in the middle, the highest.
        double scale = 0;
        // The sum of absolute values bounds every bin's magnitude, so the tolerance follows the
        // block's level; the small constant covers a near-silent block.
        for (int64_t n = 0; n < valid * width; ++n) scale += std::abs(double(v[size_t(start * width + n)]));
        for (int64_t k : {int64_t{0}, int64_t{1}, int64_t{s.bins / 2 - 3}, int64_t{s.bins - 1}}) {
            const std::complex<double> want = Dft(v, r.isIQ, start, points, k);
            const std::complex<double> got(s.spectrum[size_t(k)].real(), s.spectrum[size_t(k)].imag());
            EXPECT_LE(std::abs(got - want), 1e-5 * scale + 1e-3) << "bin " << k;
        }
        if (c.wantSamples) {
            // Fatal on mismatch, because the loop below indexes the stored samples up to this
            // length.
            ASSERT_EQ(s.sampleCount, valid);
            for (int64_t n = 0; n < valid * width; ++n) {
                // Every int16 value is exact in a float, so no tolerance is needed.
                ASSERT_EQ(s.samples[size_t(n)], float(v[size_t(start * width + n)])) << "value " << n;
            }
        } else {
            EXPECT_EQ(s.sampleCount, -1) << "samples only when asked for";
        }
    }
}

// 16872 I/Q samples, stored as 33744 values; the 1000 extra keep the length off a multiple of
// 3968.
const Recording kTapIq{"iq", true, 10000000, 2 * (4 * 3968 + 1000), {{"a", 1234567, 8}, {"b", -200000, 64}}};
const Recording kTapReal{"real", false, 20000000, 3 * 7936 + 2001, {{"a", 5000001, 16}}};

// Sample delivery is crossed with the other settings: I/Q, real, inline and three workers each run
// once with it and once without.
INSTANTIATE_TEST_SUITE_P(Modes, SpectrumTaps,
                         ::testing::Values(TapCase{"iq_inline", kTapIq, 1, false},
                                           TapCase{"iq_three_workers", kTapIq, 3, true},
                                           TapCase{"real_inline", kTapReal, 1, true},
                                           TapCase{"real_three_workers", kTapReal, 3, false}),
                         [](const ::testing::TestParamInfo<TapCase>& i) {
                             return std::string(i.param.label);
                         });

}  // namespace
