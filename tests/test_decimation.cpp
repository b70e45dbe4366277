/*
 * Pins the channelizer's arithmetic to worked numbers: where a channel's band lands in the
 * spectrum, how many outputs a run of blocks gives, and how samples are mixed and cut to int16.
 * Groups are handed spectra directly, without a forward transform, so the length checks can use
 * zeros. Placement yields a start bin and a residual offset; the gather takes such a start bin and
 * the mixer such a residual, and the three are tested apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "channelizer/decimation.h"
#include "converter/converter.h"
#include "platform/numeric.h"
#include "support/files.h"
#include "support/sinks.h"

namespace {

using testfiles::TempDir;

TEST(Placement, WorkedExamples) {
    struct Case {
        int64_t rate;
        int32_t d;
        bool oneSided;
        int64_t f;
        bool fits;
        int32_t centre, start;
        double residual;
    };
    // A channel takes 2^23 / d bins, which must all lie inside the spectrum. In the first row
    // 1234567 Hz is 1035629.86 bins above the middle bin 4194304, so the centre is 5229933 and the
    // start 524288 lower. One-sided spectra count from 0 Hz: 1000000 Hz is bin 1677721.6, rounded
    // down to 1677721.
    const std::vector<Case> cases = {
        {10000000, 8, false, 1234567, true, 5229933, 4705645, -1.0267181396484375},
        {10000000, 8, false, -4375000, true, 524288, 0, 0.0},
        {10000000, 8, false, 4375000, true, 7864320, 7340032, 0.0},
        {10000000, 8, false, 4375001, false, 0, 0, 0},
        {10000000, 8, false, -4375001, false, 0, 0, 0},
        {5000000, 4, true, 1000000, true, 1677721, 629145, -0.35762786865234375},
        {5000000, 4, true, 625000, true, 1048576, 0, 0.0},
        {5000000, 4, true, 624999, false, 0, 0, 0},
        {5000000, 4, true, 4375001, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const ddc::Placement p = ddc::PlaceChannel(c.rate, c.d, 23, c.oneSided, c.f);
        EXPECT_EQ(p.fits, c.fits) << c.f;
        if (!c.fits) continue;
        EXPECT_EQ(p.centerBin, c.centre) << c.f;
        EXPECT_EQ(p.startBin, c.start) << c.f;
        // Exact equality can be asked for because the bin width, 10000000 / 2^23 = 78125 / 65536,
        // is a binary fraction.
        EXPECT_EQ(p.residualOffset, c.residual) << c.f;
    }
    // At 4375000 the window ends exactly at the last bin.
    EXPECT_EQ(ddc::PlaceChannel(10000000, 8, 23, false, 4375000).startBin + 1048576 - 1, 8388607);
}

TEST(Placement, ResidualBetweenMinusOneBinAndZero) {
    const double binWidth = 10000000.0 / 8388608;
    // The centre is rounded down for negative frequencies too; truncation toward zero would make
    // their residuals positive.
    for (int64_t f = -4000000; f <= 4000000; f += 123457) {
        const ddc::Placement p = ddc::PlaceChannel(10000000, 8, 23, false, f);
        ASSERT_TRUE(p.fits);
        EXPECT_LE(p.residualOffset, 0.0) << f;
        EXPECT_GT(p.residualOffset, -binWidth) << f;
    }
}

TEST(Placement, NoOverflowForAnyFrequency) {
    const int64_t big = std::numeric_limits<int64_t>::max();
    // -big - 1 is the smallest int64_t, whose negation would overflow, and f times 2^23 does not
    // fit in 64 bits for these values.
    for (int64_t f : {big, -big - 1, big / 2, -(big / 2)}) {
        EXPECT_FALSE(ddc::PlaceChannel(10000000, 8, 23, false, f).fits) << f;
        EXPECT_FALSE(ddc::PlaceChannel(10000000, 8, 23, true, f).fits) << f;
        EXPECT_FALSE(ddc::PlaceChannel(big, 1, 23, false, f).fits && (f == big || f == -big - 1));
    }
    // A rate below the factor gives an output rate of 0: nothing fits.
    EXPECT_FALSE(ddc::PlaceChannel(7, 8, 23, false, 0).fits);
}

// Output length of one channel for T input samples, fed as the producer
// schedules its blocks (zero spectra: only the bookkeeping matters).
int64_t OutputSamples(bool isIQ, int32_t hostFactor, int64_t t) {
    TempDir dir;
    const int64_t rate = 10000000;
    // For real input the group counts pairs of values, so half the rate and half the host's factor
    // give the same output rate. 2500000 is the middle of the 0 to 5000000 band, where even a
    // group factor of 1 fits.
    ddc::DecimationIQ g(isIQ ? rate : rate / 2, isIQ ? hostFactor : hostFactor / 2, 23, 18, isIQ ? 0 : 1);
    EXPECT_TRUE(g.AddChannel("ch", isIQ ? 0 : 2500000, testfiles::FileSinkAt(dir / "ch")));
    const int64_t n = isIQ ? 8388608 : 16777216, l = isIQ ? 262144 : 524288;
    // A real transform of 16777216 values has 8388609 bins, one more than an I/Q block.
    std::vector<Ipp32fc> zeros(8388609, Ipp32fc{0, 0});
    int64_t fill = t;
    if (t >= n) {
        // k blocks are full and not final, each advancing by n - l; the final one holds the
        // remaining l to n - 1 samples. For I/Q with t = 16515072, k = 2 and fill = 16515072 -
        // 16252928 = 262144, the overlap alone; one sample fewer gives k = 1 and fill = 8388607.
        const int64_t k = (t - n) / (n - l) + 1;
        for (int64_t b = 0; b < k; ++b) g.ProcessBlock(zeros.data(), 8388608, false);
        fill = t - k * (n - l);
    }
    // The count is in pairs, so halving drops an odd last real value: 524289 becomes 262144.
    g.ProcessBlock(zeros.data(), static_cast<int32_t>(isIQ ? fill : fill / 2), true);
    g.Close();
    return testfiles::SizeOf(dir / "ch") / 4;
}

TEST(Bookkeeping, OutputLengthIsFloorOfInputOverFactor) {
    struct Case {
        bool isIQ;
        int32_t d;
        int64_t t;
        int64_t out;
    };
    const std::vector<Case> cases = {
        {true, 8, 0, 0},
        {true, 8, 7, 0},
        {true, 8, 8, 1},
        {true, 8, 8388607, 1048575},
        {true, 8, 8388608, 1048576},
        {true, 8, 16515071, 2064383},
        {true, 8, 16515072, 2064384},
        {true, 1, 8388607, 8388607},
        {true, 1, 16515073, 16515073},
        {true, 131072, 131071, 0},
        {true, 131072, 24641536, 188},
        {false, 2, 1, 0},
        {false, 2, 16777217, 8388608},
        {false, 8, 33030145, 4128768},
        {false, 8, 16777216, 2097152},
        {false, 262144, 40000000, 152},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutputSamples(c.isIQ, c.d, c.t), c.out)
            << (c.isIQ ? "I/Q" : "real") << " D " << c.d << " T " << c.t;
    }
}

TEST(Group, EmptyGroupStillCountsBlocks) {
    TempDir dir;
    ddc::DecimationIQ g(10000000, 8, 23, 18, 0);
    std::vector<Ipp32fc> zeros(8388608, Ipp32fc{0, 0});
    // The discard is 262144 / 8 = 32768 outputs. The first block gives up only half of it, 1048576
    // - 16384; the next gives up all of it, which leaves the advance over the factor, 8126464 / 8.
    EXPECT_EQ(g.ProcessBlock(zeros.data(), 8388608, false), 1032192);
    EXPECT_EQ(g.ProcessBlock(zeros.data(), 8388608, false), 1015808);
    EXPECT_EQ(g.blockCount, 2);
    EXPECT_EQ(g.producedTotal, 1032192 + 1015808);
}

TEST(Group, CloseReleasesEverythingAndIsIdempotent) {
    TempDir dir;
    ddc::DecimationIQ g(10000000, 8, 23, 18, 0);
    ASSERT_TRUE(g.AddChannel("a", 1000, testfiles::FileSinkAt(dir / "a")));
    EXPECT_EQ(g.channels[0].sink->label(), dir / "a");
    g.Close();
    g.Close();
    EXPECT_TRUE(g.channels.empty());
    EXPECT_EQ(g.ifft, nullptr);
    EXPECT_EQ(g.response, nullptr);
    EXPECT_EQ(g.work, nullptr);
    EXPECT_EQ(g.samples16, nullptr);
    std::vector<ddc::ChannelReport> reports;
    g.Report(reports);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].name, "a");
    EXPECT_FALSE(reports[0].failed);
}

TEST(Group, ChannelWithoutAnOutputIsARefusal) {
    ddc::DecimationIQ g(10000000, 8, 23, 18, 0);
    EXPECT_FALSE(g.AddChannel("a", 0, nullptr));
    EXPECT_TRUE(g.channels.empty());
}

TEST(Saturation, TruncatesTowardZeroAndClamps) {
    struct Case {
        float v;
        int16_t out;
    };
    // 3e9 is beyond int32_t as well, so a plain cast before the clamp would be undefined. NaN
    // compares false with both limits and needs a result of its own.
    for (const Case& c :
         {Case{32768.7f, 32767}, Case{40000.0f, 32767}, Case{-40000.0f, -32768}, Case{32766.9f, 32766},
          Case{-32768.9f, -32768}, Case{-1.9f, -1}, Case{1.9f, 1}, Case{3e9f, 32767}, Case{-3e9f, -32768},
          Case{std::numeric_limits<float>::quiet_NaN(), 0},
          Case{std::numeric_limits<float>::infinity(), 32767}}) {
        EXPECT_EQ(ddc::numeric::SaturateToInt16(c.v), c.out) << c.v;
    }
    // Through the mixer: scale 1, no offset.
    std::vector<Ipp32fc> src = {{40000.0f, -40000.0f}, {100.5f, -100.5f}};
    std::vector<Ipp16sc> dst(2);
    ddc::MixScaleConvert(src.data(), dst.data(), 0, 2, 0.0, 1000, 0, 1.0);
    EXPECT_EQ(dst[0].re, 32767);
    EXPECT_EQ(dst[0].im, -32768);
    EXPECT_EQ(dst[1].re, 100);
    EXPECT_EQ(dst[1].im, -100);
}

// The oscillator keeps its phase on long runs: at a late index the result is
// that of the angle reduced in double precision.
TEST(Oscillator, LongRunsKeepPhase) {
    const double residual = -1.0267181396484375;
    const int64_t rate = 1250000;
    const int64_t base = int64_t{3} << 31;  // far past the first cycles
    std::vector<Ipp32fc> src(1, Ipp32fc{30000.0f, 0.0f});
    std::vector<Ipp16sc> dst(1);
    ddc::MixScaleConvert(src.data(), dst.data(), 0, 1, residual, rate, base, 1.0);
    const double pi = std::acos(-1.0);
    // The first sample is turned by base + 1 steps, not base. That is about 5292 cycles here, of
    // which only the fraction matters.
    const double cycles = std::fmod(static_cast<double>(base + 1) * residual / rate, 1.0);
    const double a = 2 * pi * cycles;
    // Truncation loses up to 1; the other 0.01 allows for rounding in the mixer.
    EXPECT_NEAR(dst[0].re, 30000.0 * std::cos(a), 1.01);
    EXPECT_NEAR(dst[0].im, 30000.0 * std::sin(a), 1.01);
}

TEST(ExtractBand, WindowPastTheEdgeReadsZeros) {
    // The band test keeps windows inside the spectrum; the gather does not
    // rely on it: a window that starts 3 bins before the last reads zeros there.
    const int32_t m = 1048576;
    struct {
        int32_t startBin;
    } p{8388608 - m + 3};
    // A spectrum that is exactly the real bins, followed by poison that must not be read.
    std::vector<Ipp32fc> spectrum(8388608 + 16, Ipp32fc{std::nanf(""), std::nanf("")});
    // NaN survives the multiplication by response and scale, so a bin read just past the end would
    // show up in dst.
    for (int i = 0; i < 8388608; ++i) spectrum[i] = Ipp32fc{1.0f, 0.0f};
    std::vector<Ipp32fc> response(m, Ipp32fc{1.0f, 0.0f});
    std::vector<Ipp32fc> dst(m);
    ddc::ExtractBand(spectrum.data(), 8388608, response.data(), Ipp32fc{1.0f, 0.0f}, p.startBin, dst.data(),
                     m);
    int zeros = 0;
    for (int k = 0; k < m; ++k) {
        ASSERT_FALSE(std::isnan(dst[k].re)) << k;
        if (dst[k].re == 0.0f) ++zeros;
    }
    // The window ends at bin 8388611, 3 past the end. Counting the zeros leaves open where in dst
    // they lie.
    EXPECT_EQ(zeros, p.startBin + m - 8388608);
}

}  // namespace
