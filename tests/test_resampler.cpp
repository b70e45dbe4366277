#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "channelizer/decimation.h"
#include "channelizer/resampler.h"
#include "engine/engine.h"
#include "engine/sinks.h"
#include "platform/numeric.h"
#include "spectral/producers.h"
#include "support/files.h"

namespace {

using ddc::numeric::kTwoPi;
constexpr int32_t kMaxIq = 131072;

using Samples = std::vector<Ipp32fc>;

// Runs the whole stream through: pushes of the given sizes in turn, then
// Finish to floor(T P / Q) outputs in small pieces.
Samples Resample(ddc::Resampler& r, const Samples& in, const std::vector<int32_t>& pushes) {
    Samples out;
    Samples buf;
    size_t at = 0;
    for (size_t i = 0; at < in.size(); ++i) {
        const int32_t n = static_cast<int32_t>(
            std::min<size_t>(static_cast<size_t>(pushes[i % pushes.size()]), in.size() - at));
        buf.resize(static_cast<size_t>(r.MaxOutputs(n)));
        const int32_t got = r.Push(in.data() + at, n, buf.data());
        EXPECT_LE(got, r.MaxOutputs(n));
        out.insert(out.end(), buf.begin(), buf.begin() + got);
        at += static_cast<size_t>(n);
    }
    const int64_t total = ddc::ResampledCount(static_cast<int64_t>(in.size()), r.up(), r.down());
    buf.resize(100);
    for (int32_t got; (got = r.Finish(total, buf.data(), 100)) > 0;) {
        out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    return out;
}

Samples Tone(double frequency, double rate, double amplitude, int64_t n) {
    Samples s(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) {
        const double a = kTwoPi * frequency * static_cast<double>(k) / rate;
        s[k] =
            Ipp32fc{static_cast<float>(amplitude * std::cos(a)), static_cast<float>(amplitude * std::sin(a))};
    }
    return s;
}

struct Rates {
    int64_t rate;                  // of the recording
    int64_t output;                // the requested rate
    int32_t decimation, up, down;  // what PlanRate must choose
    bool interpolated;
};

void PrintTo(const Rates& c, std::ostream* os) { *os << c.rate << " -> @" << c.output; }

class ResamplerRates : public ::testing::TestWithParam<Rates> {
protected:
    void SetUp() override {
        const Rates& c = GetParam();
        ASSERT_TRUE(ddc::PlanRate(c.rate, c.output, 1, kMaxIq, plan));
        ASSERT_EQ(plan.decimation, c.decimation);
        ASSERT_EQ(plan.up, c.up);
        ASSERT_EQ(plan.down, c.down);
        channelRate = static_cast<double>(c.rate) / plan.decimation;
        outRate = static_cast<double>(c.output);
        // The promises hold about the lower rate: the output's when
        // decimating, the channel's when up-sampling.
        band = std::min(channelRate, outRate);
        // About 12000 outputs, and the edges (the window's reach) left out
        // of the measurements.
        inputs = ddc::ResampledCount(12000, plan.down, plan.up);
    }

    // A tone through the resampler: the output's mean level (dB re the
    // input's) in its interior, and the worst error against the ideal tone
    // sampled at j / RATE (relative to the amplitude).
    void Measure(double frequency, double* levelDb, double* worstError, double* measuredHz) {
        ddc::Resampler r(plan.up, plan.down);
        EXPECT_EQ(r.interpolated(), GetParam().interpolated);
        const double amplitude = 1000.0;
        const Samples out = Resample(r, Tone(frequency, channelRate, amplitude, inputs), {4099});
        ASSERT_EQ(static_cast<int64_t>(out.size()), ddc::ResampledCount(inputs, plan.up, plan.down));
        // The window's reach, in outputs (more than its taps when up-sampled).
        const size_t edge =
            static_cast<size_t>(r.taps()) * static_cast<size_t>((plan.up + plan.down - 1) / plan.down);
        double power = 0.0, worst = 0.0;
        std::complex<double> turn = 0.0;
        for (size_t j = edge; j + edge < out.size(); ++j) {
            const std::complex<double> y(out[j].re, out[j].im);
            const double a = kTwoPi * frequency * static_cast<double>(j) / outRate;
            const std::complex<double> ideal = std::polar(amplitude, a);
            worst = std::max(worst, std::abs(y - ideal) / amplitude);
            power += std::norm(y);
            const std::complex<double> y1(out[j + 1].re, out[j + 1].im);
            turn += y1 * std::conj(y);
        }
        *levelDb =
            10.0 * std::log10(power / static_cast<double>(out.size() - 2 * edge) / (amplitude * amplitude));
        *worstError = worst;
        *measuredHz = std::arg(turn) / kTwoPi * outRate;
    }

    ddc::RatePlan plan;
    double channelRate = 0, outRate = 0, band = 0;
    int64_t inputs = 0;
};

// A tone inside the passband comes out at its frequency and level, at the
// right time: output j stands for input time j / RATE.
TEST_P(ResamplerRates, ToneKeepsFrequencyLevelAndTime) {
    const double f = 0.1234 * band;
    double level = 0, worst = 0, hz = 0;
    Measure(f, &level, &worst, &hz);
    EXPECT_NEAR(hz, f, 0.01);
    EXPECT_NEAR(level, 0.0, 0.1);
    EXPECT_LT(worst, 2e-3) << "against the ideal tone at j / RATE";
}

TEST_P(ResamplerRates, PassbandIsFlat) {
    double lo = 1e9, hi = -1e9;
    for (double x = -0.4; x <= 0.4001; x += 0.05) {
        double level = 0, worst = 0, hz = 0;
        Measure(x * band, &level, &worst, &hz);
        lo = std::min(lo, level);
        hi = std::max(hi, level);
        EXPECT_LT(worst, 0.012) << "at " << x << " of the lower rate";
    }
    EXPECT_LT(hi - lo, 0.1);
    EXPECT_LT(std::fabs(hi), 0.05);
    EXPECT_LT(std::fabs(lo), 0.05);
}

// Tones from the stopband edge to the channel's Nyquist frequency, both
// sides: each would alias into the output band.
TEST_P(ResamplerRates, RejectsWhatWouldAlias) {
    if (plan.up > plan.down) GTEST_SKIP() << "up-sampled: nothing above the output's band comes in";
    const double top = 0.5 * channelRate;
    const double bottom = 0.5 * outRate;
    for (int k = 0; k <= 6; ++k) {
        const double f = bottom + (top - bottom) * (k == 0 ? 0.001 : k / 6.0 - 0.001);
        for (double sign : {1.0, -1.0}) {
            double level = 0, worst = 0, hz = 0;
            Measure(sign * f, &level, &worst, &hz);
            EXPECT_LT(level, -ddc::kStopbandDb) << "tone at " << sign * f / outRate << " of RATE";
        }
    }
}

// Up-sampled: a tone anywhere in the channel's band, from its passband to
// its edge, leaves its images (f + k * rate, folded into the output's band)
// at least the stopband's depth below it.
TEST_P(ResamplerRates, RejectsTheImagesOfAnUpSampledTone) {
    if (plan.up < plan.down) GTEST_SKIP() << "decimated: no images";
    for (double x : {-0.499, -0.45, -0.3, 0.1, 0.4, 0.45, 0.499}) {
        const double f = x * channelRate;
        ddc::Resampler r(plan.up, plan.down);
        const Samples out = Resample(r, Tone(f, channelRate, 1000.0, inputs), {4099});
        const size_t edge =
            static_cast<size_t>(r.taps()) * static_cast<size_t>((plan.up + plan.down - 1) / plan.down);
        auto level = [&](double hz) {  // of the component at hz, dB re the tone's amplitude
            std::complex<double> sum = 0.0;
            for (size_t j = edge; j + edge < out.size(); ++j)
                sum += std::complex<double>(out[j].re, out[j].im) *
                       std::polar(1.0, -kTwoPi * hz * static_cast<double>(j) / outRate);
            return 20.0 * std::log10(std::abs(sum) / static_cast<double>(out.size() - 2 * edge) / 1000.0);
        };
        if (std::fabs(x) <= 0.4) {
            EXPECT_NEAR(level(f), 0.0, 0.05) << "tone at " << x << " of the channel's rate";
        }
        for (int k : {-2, -1, 1, 2}) {
            double image = f + k * channelRate;
            image -= outRate * std::round(image / outRate);           // folded into +-RATE / 2
            if (std::fabs(image - f) < 0.02 * channelRate) continue;  // the tone itself
            // Taps at the window's reach leak near the band's edge: the
            // measurement leaves a margin against the tone's own skirt.
            EXPECT_LT(level(image), -ddc::kStopbandDb) << "image " << k << " of a tone at " << x;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResamplerRates,
    ::testing::Values(Rates{2400000, 48000, 32, 16, 25, false}, Rates{2400000, 250000, 8, 5, 6, false},
                      Rates{2400000, 1000000, 2, 5, 6, false}, Rates{20000000, 2000000, 8, 4, 5, false},
                      Rates{20000000, 44100, 256, 1764, 3125, false},
                      Rates{10000000, 48000, 128, 384, 625, false},
                      // P above the tabulated phases: interpolated between them.
                      Rates{10000000, 48001, 128, 48001, 78125, true},
                      // Just above half the channel's rate: the widest step.
                      Rates{1000000, 62501, 8, 62501, 125000, true},
                      // Below rate / Dmax: a ratio near the smallest, 1/8.
                      Rates{20000000, 20, 131072, 2048, 15625, false},
                      // Above the input's rate: up-sampled (2 MS/s for a decoder
                      // that wants 2.4), up to four times, and a P above the
                      // tabulated phases.
                      Rates{2000000, 2400000, 1, 6, 5, false}, Rates{2000000, 8000000, 1, 4, 1, false},
                      Rates{1000003, 1200000, 1, 1200000, 1000003, true}),
    [](const ::testing::TestParamInfo<Rates>& i) {
        return std::to_string(i.param.rate) + "_at_" + std::to_string(i.param.output);
    });

TEST(Resampler, PlanWorkedNumbers) {
    ddc::RatePlan p;
    ASSERT_TRUE(ddc::PlanRate(20000000, 2000000, 1, kMaxIq, p));
    EXPECT_EQ(p.decimation, 8);
    ASSERT_TRUE(ddc::PlanRate(20000000, 2500000, 1, kMaxIq, p));  // a power of two exactly
    EXPECT_EQ(p.decimation, 8);
    EXPECT_EQ(p.up, 1);
    EXPECT_EQ(p.down, 1);
    ASSERT_TRUE(ddc::PlanRate(20000000, 20000000, 1, kMaxIq, p));
    EXPECT_EQ(p.decimation, 1);
    ASSERT_TRUE(ddc::PlanRate(20000000, 20000000 / 2, 2, 262144, p));  // real input: D >= 2
    EXPECT_EQ(p.decimation, 2);
    // Above rate / Dmin: the smallest factor, up-sampled, up to four times.
    ASSERT_TRUE(ddc::PlanRate(20000000, 10000001, 2, 262144, p));
    EXPECT_EQ(p.decimation, 2);
    EXPECT_EQ(p.up, 10000001);
    EXPECT_EQ(p.down, 10000000);
    ASSERT_TRUE(ddc::PlanRate(20000000, 80000000, 1, kMaxIq, p));
    EXPECT_EQ(p.decimation, 1);
    EXPECT_EQ(p.up, 4);
    EXPECT_EQ(p.down, 1);
    EXPECT_FALSE(ddc::PlanRate(20000000, 80000001, 1, kMaxIq, p));
    EXPECT_FALSE(ddc::PlanRate(20000000, 40000001, 2, 262144, p));
    EXPECT_FALSE(ddc::PlanRate(20000000, 0, 1, kMaxIq, p));
    // Below rate / Dmax: the largest factor, then a ratio under 1/2, down to 1/8.
    ASSERT_TRUE(ddc::PlanRate(20000000, 50, 1, kMaxIq, p));
    EXPECT_EQ(p.decimation, kMaxIq);
    EXPECT_EQ(p.up * 20000000, 50 * kMaxIq * p.down);
    ASSERT_TRUE(ddc::PlanRate(20000000, 20, 1, kMaxIq, p));  // 152.6 / 20 < 8
    EXPECT_FALSE(ddc::PlanRate(20000000, 19, 1, kMaxIq, p));
    EXPECT_FALSE(ddc::PlanRate(int64_t{1} << 40, 1, 1, kMaxIq, p));
    // A rate that does not divide: 1000003 / 2^k never reduces.
    ASSERT_TRUE(ddc::PlanRate(1000003, 48000, 1, kMaxIq, p));
    EXPECT_EQ(p.decimation, 16);
    EXPECT_EQ(p.up, 768000);
    EXPECT_EQ(p.down, 1000003);
    // Terms beyond 31 bits are refused.
    EXPECT_FALSE(ddc::PlanRate(int64_t{1} << 40, (int64_t{1} << 39) - 1, 1, kMaxIq, p));
}

TEST(Resampler, CountsWithoutOverflow) {
    EXPECT_EQ(ddc::ResampledCount(0, 16, 25), 0);
    EXPECT_EQ(ddc::ResampledCount(24, 16, 25), 15);
    EXPECT_EQ(ddc::ResampledCount(25, 16, 25), 16);
    const int64_t big = int64_t{1} << 50;
    const int64_t p = 2147483646, q = 2147483647;
    EXPECT_EQ(ddc::ResampledCount(big, p, q), big - (big + q - 1) / q);
}

TEST(Resampler, RefusesRatiosOutsideTheDesign) {
    EXPECT_NO_THROW(ddc::Resampler(5, 4));  // up-sampling
    EXPECT_NO_THROW(ddc::Resampler(4, 1));
    EXPECT_THROW(ddc::Resampler(9, 2), std::invalid_argument);  // above 4
    EXPECT_THROW(ddc::Resampler(2, 4), std::invalid_argument);  // not in lowest terms
    EXPECT_THROW(ddc::Resampler(0, 4), std::invalid_argument);
    EXPECT_THROW(ddc::Resampler(1, int64_t{1} << 31), std::invalid_argument);
    EXPECT_THROW(ddc::Resampler(1, 9), std::invalid_argument);  // below 1/8
    EXPECT_NO_THROW(ddc::Resampler(1, 8));
    EXPECT_THROW(ddc::Resampler(1, 1), std::invalid_argument);  // nothing to do
    EXPECT_NO_THROW(ddc::Resampler(1, 2));
}

// The same bits whatever the pushes and whatever the instruction set, and
// exactly floor(T P / Q) outputs for every length, the shortest included.
TEST(Resampler, StreamingAndInstructionSetsGiveTheSameBits) {
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 1000.0f);
    Samples in(50000);
    for (auto& s : in) s = Ipp32fc{noise(rng), noise(rng)};
    for (auto pq : {std::pair<int64_t, int64_t>{16, 25}, {1764, 3125}, {48001, 78125}}) {
        ddc::Resampler whole(pq.first, pq.second);
        const Samples a = Resample(whole, in, {static_cast<int32_t>(in.size())});
        ASSERT_EQ(static_cast<int64_t>(a.size()),
                  ddc::ResampledCount(static_cast<int64_t>(in.size()), pq.first, pq.second));
        for (auto isa : {ddc::kernels::Isa::Scalar, ddc::kernels::Isa::Sse2, ddc::kernels::Isa::Avx2}) {
            if (!ddc::cpu::Supported(isa)) continue;
            ddc::Resampler pieces(pq.first, pq.second, isa);
            const Samples b = Resample(pieces, in, {1, 7, 0, 8193, 333, 20000});
            ASSERT_EQ(a.size(), b.size());
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(Ipp32fc)), 0)
                << pq.first << "/" << pq.second << " " << ddc::cpu::Name(isa);
        }
    }
    for (int64_t t : {0, 1, 2, 24, 25, 26, 1000}) {
        ddc::Resampler r(16, 25);
        const Samples in2(in.begin(), in.begin() + t);
        EXPECT_EQ(static_cast<int64_t>(Resample(r, in2, {5}).size()), ddc::ResampledCount(t, 16, 25)) << t;
    }
}

TEST(Resampler, TotalOfARecording) {
    // floor(T P / (Q D)) for T inputs, against the plain formula.
    for (int64_t t : {0, 1, 7, 31, 32, 33, 1000003, 123456789}) {
        for (int32_t d : {1, 8, 32, 131072}) {
            const int64_t want =
                static_cast<int64_t>((static_cast<__int128>(t) * 16) / (static_cast<__int128>(25) * d));
            EXPECT_EQ(ddc::ResampledTotal(t, d, 16, 25), want) << t << " / " << d;
        }
    }
    const int64_t t = int64_t{1} << 45;
    EXPECT_EQ(ddc::ResampledTotal(t, 131072, 2147483646, 2147483647),
              static_cast<int64_t>((static_cast<__int128>(t) * 2147483646) /
                                   (static_cast<__int128>(2147483647) * 131072)));
}

// A resampled channel of a group (small blocks, through its ResamplingSink)
// is the group's own cf32 output run through a resampler alone, bit for
// bit, with floor(T RATE / rate) samples; a tone comes out at its frequency
// and level.
TEST(ResampledChannel, IsTheGroupOutputResampled) {
    const int fftOrder = 14, overlapOrder = 9;
    const int64_t rate = 2400000;
    const int32_t d = 32;               // 75 kS/s
    const int64_t up = 16, down = 25;   // @48k
    const double tone = 1000.0 + 7.25;  // Hz from the channel's centre
    const int64_t centre = 300000;
    for (int64_t pairs : {int64_t{6} * (1 << 14) + 4321, int64_t{5000}, int64_t{33}}) {
        const std::vector<int16_t> raw = testfiles::Tones(
            pairs, static_cast<double>(rate), {{static_cast<double>(centre) + tone, 9000}}, 30.0, 3);
        ddc::DecimationIQ g(rate, d, fftOrder, overlapOrder, 0);
        auto plain = std::make_shared<std::vector<unsigned char>>();
        auto resampled = std::make_shared<std::vector<unsigned char>>();
        ddc::ChannelFormat f;
        f.conversion = ddc::Conversion::Float;
        ASSERT_TRUE(g.AddChannel("plain", centre, std::make_unique<ddc::engine::MemorySink>(plain), f));
        // The resampled channels: cf32 from the group into a ResamplingSink;
        // the second shares the filter, not the state.
        auto filter = std::make_shared<const ddc::ResamplerFilter>(up, down);
        auto twin = std::make_shared<std::vector<unsigned char>>();
        std::vector<ddc::ResamplingSink*> wrappers;
        for (auto [name, buffer] : {std::pair{"at48k", resampled}, std::pair{"twin", twin}}) {
            auto w = std::make_unique<ddc::ResamplingSink>(std::make_unique<ddc::engine::MemorySink>(buffer),
                                                           filter, ddc::Conversion::Float);
            wrappers.push_back(w.get());
            ASSERT_TRUE(g.AddChannel(name, centre, std::move(w), f));
        }
        ddc::IQProcess p(fftOrder, overlapOrder,
                         [&](const Ipp32fc* s, int32_t count, bool last) { g.ProcessBlock(s, count, last); });
        p.Process(raw.data(), static_cast<int32_t>(pairs));
        p.Flush();
        for (ddc::ResamplingSink* w : wrappers) w->SetTotal(ddc::ResampledTotal(pairs, d, up, down));
        g.Close();

        Samples group(plain->size() / 8);
        std::memcpy(group.data(), plain->data(), plain->size());
        ASSERT_EQ(static_cast<int64_t>(group.size()), pairs / d);
        ddc::Resampler alone(up, down);
        Samples want = Resample(alone, group, {777});
        // The group counts from the recording's length, not from its own output.
        const int64_t total = ddc::ResampledTotal(pairs, d, up, down);
        Samples tail(static_cast<size_t>(total) + 10);
        const int32_t more = alone.Finish(total, tail.data(), static_cast<int32_t>(tail.size()));
        want.insert(want.end(), tail.begin(), tail.begin() + more);
        ASSERT_EQ(static_cast<int64_t>(want.size()), total);
        ASSERT_EQ(resampled->size(), want.size() * 8) << pairs;
        EXPECT_TRUE(want.empty() || std::memcmp(resampled->data(), want.data(), resampled->size()) == 0)
            << pairs;
        EXPECT_TRUE(*twin == *resampled) << pairs;

        if (pairs < 100000) continue;
        // The tone at 48 kS/s: frequency and level (amplitude 9000 of 32768).
        std::complex<double> turn = 0.0;
        double power = 0.0;
        const size_t edge = 200;
        for (size_t j = edge; j + edge + 1 < want.size(); ++j) {
            const std::complex<double> y(want[j].re, want[j].im), y1(want[j + 1].re, want[j + 1].im);
            turn += y1 * std::conj(y);
            power += std::norm(y);
        }
        EXPECT_NEAR(std::arg(turn) / kTwoPi * 48000.0, tone, 0.01);
        const double level = 10 * std::log10(power / (want.size() - 2 * edge - 1));
        EXPECT_NEAR(level, 20 * std::log10(9000.0 / 32768.0), 0.1);
    }
}

// Through the engine, edge blocks and all: the resampled channel is the
// engine's own cf32 output of the channel resampled alone, bit for bit.
TEST(ResampledChannel, EngineOutputIsItsChannelResampled) {
    const int64_t rate = 2400000, pairs = (int64_t{1} << 23) + 123457;
    const int32_t d = 32;
    const std::vector<int16_t> raw =
        testfiles::Tones(pairs, static_cast<double>(rate), {{301007.25, 9000}, {350000.0, 3000}}, 30.0, 5);
    ddc::engine::Engine e(rate, true);
    auto plain = std::make_shared<std::vector<unsigned char>>();
    auto at48k = std::make_shared<std::vector<unsigned char>>();
    for (auto [buffer, outputRate] : {std::pair{plain, int64_t{0}}, std::pair{at48k, int64_t{48000}}}) {
        ddc::engine::ChannelRequest q;
        q.name = outputRate ? "r" : "p";
        q.frequency = 300000;
        q.decimation = d;
        q.conversion = ddc::Conversion::Float;
        q.outputRate = outputRate;
        q.sink = [b = buffer](ddc::Status&) { return std::make_unique<ddc::engine::MemorySink>(b); };
        ASSERT_TRUE(e.AddChannel(std::move(q)).ok());
    }
    ASSERT_TRUE(e.Push(raw.data(), raw.size()).ok());
    ASSERT_TRUE(e.Finish().ok());

    Samples channel(plain->size() / 8);
    std::memcpy(channel.data(), plain->data(), plain->size());
    ASSERT_EQ(static_cast<int64_t>(channel.size()), pairs / d);
    ddc::Resampler alone(16, 25);
    Samples want = Resample(alone, channel, {65536});
    const int64_t total = ddc::ResampledTotal(pairs, d, 16, 25);
    Samples tail(64);
    for (int32_t got; (got = alone.Finish(total, tail.data(), 64)) > 0;) {
        want.insert(want.end(), tail.begin(), tail.begin() + got);
    }
    ASSERT_EQ(static_cast<int64_t>(want.size()), pairs * 48000 / rate);
    ASSERT_EQ(at48k->size(), want.size() * 8);
    EXPECT_EQ(std::memcmp(at48k->data(), want.data(), at48k->size()), 0);
}

// Through the engine: a rate becomes a resampled channel; what cannot be
// reached, or a part of a recording, is refused before any output exists.
TEST(ResampledChannel, EngineTakesARateAndRefusesWhatItCannotReach) {
    ddc::engine::Engine e(2400000, true);
    int made = 0;
    auto request = [&](const char* name, int32_t d, int64_t outputRate) {
        ddc::engine::ChannelRequest q;
        q.name = name;
        q.frequency = 0;
        q.decimation = d;
        q.outputRate = outputRate;
        q.conversion = ddc::Conversion::Round;
        q.sink = [&made](ddc::Status&) {
            ++made;
            return std::make_unique<ddc::engine::MemorySink>(std::make_shared<std::vector<unsigned char>>());
        };
        return q;
    };
    EXPECT_EQ(e.AddChannel(request("high", 32, 300001)).code, ddc::Status::Code::Refused);  // above 4 x 75000
    EXPECT_EQ(made, 0);
    ASSERT_TRUE(e.AddChannel(request("a", 32, 48000)).ok());
    ASSERT_TRUE(e.AddChannel(request("b", 32, 75000)).ok());  // the group's rate: no resampler
    EXPECT_EQ(made, 2);
    EXPECT_EQ(e.SetBlockRange(int64_t{1} << 26, 1, -1).code, ddc::Status::Code::Refused);
    const std::vector<int16_t> raw(2 * 100000, 5);
    ASSERT_TRUE(e.Push(raw.data(), raw.size()).ok());
    ASSERT_TRUE(e.Finish().ok());
    ASSERT_EQ(e.Reports().size(), 2u);
    EXPECT_EQ(e.Reports()[0].samplesWritten, int64_t{100000} * 48000 / 2400000);
    EXPECT_EQ(e.Reports()[1].samplesWritten, 100000 / 32);

    ddc::engine::Engine part(2400000, true);
    ASSERT_TRUE(part.SetBlockRange(int64_t{1} << 26, 2, 4).ok());
    EXPECT_EQ(part.AddChannel(request("c", 32, 48000)).code, ddc::Status::Code::Refused);
    ASSERT_TRUE(part.AddChannel(request("d", 32, 75000)).ok());
}

}  // namespace
