/*
 * Drives the two block-transform producers, one for I/Q pairs and one for real values, and checks
 * what they hand to their sink. Samples go in through Process in chunks. Full blocks, which
 * overlap by 2^overlapOrder samples, come out as spectra during that call, and Flush then delivers
 * the zero-padded remainder marked last. Expected spectra come from model::Fft in double
 * precision, which has its own test at the end against tones of known bins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <complex>
#include <vector>

#include "spectral/producers.h"
#include "support/model.h"

namespace {

struct Call {
    std::vector<Ipp32fc> bins;
    // New input held by the block in I/Q pairs, with the carried overlap included and the zero
    // padding left out. The real producer reports half its number of real values, rounded down.
    int32_t count;
    bool last;
};

// Records every sink call with a copy of its bins.
struct Recorder {
    std::vector<Call> calls;
    // The sink is given no bin count, so the test must set this to the spectrum's length: N for
    // I/Q, N / 2 + 1 for real input. Anything larger would read past the producer's bins.
    size_t binsPerCall;
    // The returned function keeps a pointer to this Recorder, which must therefore stay in place
    // and outlive the producer's last sink call.
    ddc::SpectrumSink Sink() {
        return [this](const Ipp32fc* s, int32_t count, bool last) {
            calls.push_back(Call{std::vector<Ipp32fc>(s, s + binsPerCall), count, last});
        };
    }
};

// Since 7919 is odd, the sequence visits all 65536 int16 values before repeating. The subtraction
// wraps in size_t and the cast keeps the low 16 bits: i = 0 gives -32768, i = 1 gives -24849.
std::vector<int16_t> Ramp(size_t values) {
    std::vector<int16_t> v(values);
    for (size_t i = 0; i < values; ++i) v[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
    return v;
}

// Stricter than comparing floats: +0 and -0 count as different, so chunking may not change even
// the sign of a zero.
bool SameBits(const std::vector<Ipp32fc>& a, const std::vector<Ipp32fc>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Ipp32fc)) == 0;
}

// Full-size producers: the counts the run relies on.
TEST(IQProcess, CountsAtFullSize) {
    struct Case {
        int64_t pairs;
        std::vector<std::pair<int32_t, bool>> calls;
    };
    // With N = 8388608 and L = 262144, blocks start 8126464 pairs apart. An input of exactly N
    // still leaves its last L pairs as overlap, so Flush reports 262144; N + 8126464 = 16515072
    // pairs fill exactly two blocks.
    const std::vector<Case> cases = {
        {0, {{0, true}}},
        {8388607, {{8388607, true}}},
        {8388608, {{8388608, false}, {262144, true}}},
        {16515072, {{8388608, false}, {8388608, false}, {262144, true}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int32_t, bool>> seen;
        // Only counts are kept here, as copying the bins would take 64 MiB per block.
        ddc::IQProcess p(23, 18,
                         [&](const Ipp32fc*, int32_t count, bool last) { seen.emplace_back(count, last); });
        std::vector<int16_t> data(2 * static_cast<size_t>(c.pairs), 1);
        // With 0 pairs the loop body does not run, so that case tests Flush without any earlier
        // Process.
        for (int64_t at = 0; at < c.pairs; at += 16777216) {
            p.Process(data.data() + 2 * at, static_cast<int32_t>(std::min<int64_t>(16777216, c.pairs - at)));
        }
        p.Flush();
        EXPECT_EQ(seen, c.calls) << "pairs " << c.pairs;
    }
}

TEST(RealProcess, CountsAtFullSize) {
    std::vector<std::pair<int32_t, bool>> seen;
    ddc::RealProcess p(24, 19,
                       [&](const Ipp32fc*, int32_t count, bool last) { seen.emplace_back(count, last); });
    std::vector<int16_t> data(16777217, 3);
    p.Process(data.data(), static_cast<int32_t>(data.size()));
    // One block of 2^24 values is out; its 524288 overlap values and the one extra value remain.
    // Flush halves 524289 to 262144.
    EXPECT_EQ(p.fill, 524289);
    p.Flush();
    const std::vector<std::pair<int32_t, bool>> expected = {{8388608, false}, {262144, true}};
    EXPECT_EQ(seen, expected);
}

TEST(IQProcess, EmptyInputGivesOneZeroBlock) {
    Recorder r{{}, 1u << 10};
    ddc::IQProcess p(10, 5, r.Sink());
    p.Process(static_cast<const Ipp16s*>(nullptr), 0);  // a chunk of 0 changes nothing
    EXPECT_TRUE(r.calls.empty());
    p.Flush();
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].count, 0);
    EXPECT_TRUE(r.calls[0].last);
    for (const Ipp32fc& b : r.calls[0].bins) ASSERT_TRUE(b.re == 0 && b.im == 0);
}

TEST(IQProcess, ConstantInputIsAllAtZeroFrequency) {
    const int n = 1 << 12;
    Recorder r{{}, static_cast<size_t>(n)};
    ddc::IQProcess p(12, 7, r.Sink());
    std::vector<int16_t> data;
    for (int i = 0; i < n; ++i) {
        data.push_back(300);
        data.push_back(-200);
    }
    p.Process(data.data(), n);
    // The block is delivered by Process as soon as it fills, without a Flush.
    ASSERT_EQ(r.calls.size(), 1u);
    const auto& bins = r.calls[0].bins;  // natural order: zero frequency at index 0
    // The transform is unscaled, so the sum is 300 * 4096 = 1228800. Neighbouring floats there are
    // 0.125 apart, so this tolerance demands the exact value.
    EXPECT_NEAR(bins[0].re, 300.0 * n, 1e-3);
    EXPECT_NEAR(bins[0].im, -200.0 * n, 1e-3);
    for (int k = 1; k < n; ++k) {
        ASSERT_LT(std::abs(std::complex<float>(bins[k].re, bins[k].im)), 1e-2) << "bin " << k;
    }
}

// Spectra against a float64 DFT of the same blocks, and the same spectra
// whatever the chunking.
TEST(IQProcess, SpectraMatchModelAndChunking) {
    const int order = 11, overlapOrder = 6;
    const int n = 1 << order, l = 1 << overlapOrder;
    const int64_t pairs = 3 * n + 77;
    const std::vector<int16_t> data = Ramp(2 * pairs);

    auto feed = [&](std::vector<int64_t> chunks) {
        Recorder r{{}, static_cast<size_t>(n)};
        ddc::IQProcess p(order, overlapOrder, r.Sink());
        int64_t at = 0;
        for (int64_t c : chunks) {
            p.Process(data.data() + 2 * at, static_cast<int32_t>(c));
            at += c;
        }
        // Feeds whatever the listed chunks left over; they must not add up to more than pairs. An
        // empty list gives a single call.
        p.Process(data.data() + 2 * at, static_cast<int32_t>(pairs - at));
        p.Flush();
        return r.calls;
    };
    const auto whole = feed({});
    const auto byOverlap = feed({l, 5 * l, 2 * l, 17 * l});
    const auto ragged = feed({1, 2, 3, 1000, 2047, 2049, 5});
    // Full blocks: (6221 - 2048) / 1984 + 1 = 3. Flush adds the fourth call, which starts at pair
    // 5952 and holds 269 pairs.
    const int64_t k = (pairs - n) / (n - l) + 1;
    ASSERT_EQ(whole.size(), static_cast<size_t>(k + 1));
    for (const auto* other : {&byOverlap, &ragged}) {
        ASSERT_EQ(other->size(), whole.size());
        for (size_t b = 0; b < whole.size(); ++b) {
            EXPECT_EQ((*other)[b].count, whole[b].count);
            EXPECT_EQ((*other)[b].last, whole[b].last);
            EXPECT_TRUE(SameBits((*other)[b].bins, whole[b].bins)) << "block " << b;
        }
    }
    for (size_t b = 0; b < whole.size(); ++b) {
        std::vector<model::cd> x(n);
        double energy = 0;
        for (int i = 0; i < n; ++i) {
            const int64_t s = static_cast<int64_t>(b) * (n - l) + i;
            // Entries past the end of the input stay zero, matching the padding of the flushed
            // block.
            if (s < pairs) x[i] = model::cd(data[2 * s], data[2 * s + 1]);
            energy += std::norm(x[i]);
        }
        model::Fft(x, -1);
        // By Parseval, sqrt(energy * n) is the root of the summed squares of all bins, so the
        // permitted error scales with the whole spectrum and a bin near zero is not held to its
        // own size.
        const double tol = 1e-5 * std::sqrt(energy * n);
        for (int i = 0; i < n; ++i) {
            const model::cd want = x[i];  // the transform's natural order
            const model::cd got(whole[b].bins[i].re, whole[b].bins[i].im);
            ASSERT_LT(std::abs(got - want), tol) << "block " << b << " index " << i;
        }
    }
}

TEST(RealProcess, SpectraMatchModel) {
    const int order = 12, overlapOrder = 7;
    const int n = 1 << order, l = 1 << overlapOrder;
    const std::vector<int16_t> data = Ramp(2 * n + 11);
    // Bins above n / 2 are conjugates of those below for real input, so n / 2 + 1 are enough.
    Recorder r{{}, static_cast<size_t>(n / 2 + 1)};
    ddc::RealProcess p(order, overlapOrder, r.Sink());
    p.Process(data.data(), static_cast<int32_t>(data.size()));
    p.Flush();
    ASSERT_EQ(r.calls.size(), 3u);
    // Two full blocks advance 2 * 3968 = 7936 values, leaving 267 of the 8203, and 267 / 2 gives
    // 133.
    EXPECT_EQ(r.calls[2].count, (static_cast<int32_t>(data.size()) - 2 * (n - l)) / 2);
    for (size_t b = 0; b < r.calls.size(); ++b) {
        std::vector<model::cd> x(n);
        double energy = 0;
        for (int i = 0; i < n; ++i) {
            const size_t s = b * (n - l) + i;
            if (s < data.size()) x[i] = data[s];
            energy += std::norm(x[i]);
        }
        model::Fft(x, -1);
        const double tol = 1e-5 * std::sqrt(energy * n);
        for (int k = 0; k <= n / 2; ++k) {
            const model::cd got(r.calls[b].bins[k].re, r.calls[b].bins[k].im);
            ASSERT_LT(std::abs(got - x[k]), tol) << "block " << b << " bin " << k;
        }
        // For real input the zero-frequency and n / 2 bins are plain and alternating sums of real
        // values, so their imaginary parts must be exactly zero, not merely small.
        EXPECT_EQ(r.calls[b].bins[0].im, 0.0f);
        EXPECT_EQ(r.calls[b].bins[n / 2].im, 0.0f);
    }
}

}  // namespace

// The float64 model's own transform, at the lengths where its schedule
// changes (in-cache pieces of 2^14, then stages two at a time, then one
// left over): tones at whole bins come out as n times their amplitudes and
// nothing else, and the inverse brings the input back n times.
TEST(ModelFft, TonesLandOnTheirBinsAtEveryScheduleLength) {
    using cd = std::complex<double>;
    const double pi = std::acos(-1.0);
    for (int order : {4, 14, 15, 16, 17}) {
        const size_t n = size_t{1} << order;
        const struct {
            size_t bin;
            cd amplitude;
        } tones[] = {{1, {0.5, -0.25}}, {n / 2 + 3, {-1.0, 0.75}}, {n - 1, {0.125, 2.0}}};
        std::vector<cd> x(n);
        // Reducing bin * t modulo n in integers keeps the angle below one turn, so the reference
        // tones do not lose precision at large t. The product reaches about 2^34 at order 17 and
        // needs a 64-bit size_t.
        for (size_t t = 0; t < n; ++t)
            for (const auto& tone : tones)
                x[t] += tone.amplitude * std::polar(1.0, 2 * pi * double(tone.bin * t % n) / double(n));
        // Fft works in place; x is kept for the round-trip comparison.
        std::vector<cd> y = x;
        model::Fft(y, -1);
        double worst = 0;
        for (size_t k = 0; k < n; ++k) {
            // Bins without a tone expect zero, so leakage counts towards worst as much as a wrong
            // amplitude does.
            cd want = 0;
            for (const auto& tone : tones)
                if (tone.bin == k) want += tone.amplitude * double(n);
            worst = std::max(worst, std::abs(y[k] - want));
        }
        EXPECT_LT(worst, 1e-9 * double(n)) << "2^" << order;
        model::Fft(y, +1);
        worst = 0;
        for (size_t t = 0; t < n; ++t) worst = std::max(worst, std::abs(y[t] / double(n) - x[t]));
        EXPECT_LT(worst, 1e-11) << "2^" << order;
    }
}
