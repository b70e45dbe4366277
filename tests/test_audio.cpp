// The audio chain by its signals: tones through each demodulator, measured
// as a receiver's bench would (levels, SINAD, sideband and stereo rejection).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "audio/chain.h"
#include "audio/filters.h"
#include "platform/numeric.h"

namespace {

using ddc::audio::AudioChain;
using ddc::audio::AudioOptions;
using ddc::audio::Mode;
using C = std::complex<double>;

using ddc::numeric::kPi;

std::vector<Ipp32fc> ToFloat(const std::vector<C>& x) {
    std::vector<Ipp32fc> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = Ipp32fc{static_cast<float>(x[i].real()), static_cast<float>(x[i].imag())};
    return out;
}

// FM with the modulating signal m(t) in Hz of deviation.
template <class F>
std::vector<C> Fm(double rate, double seconds, F deviation, double amplitude = 0.5) {
    const size_t n = static_cast<size_t>(rate * seconds);
    std::vector<C> x(n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        x[i] = std::polar(amplitude, phase);
        phase += 2 * kPi * deviation(i / rate) / rate;
        phase = std::remainder(phase, 2 * kPi);
    }
    return x;
}

void AddNoise(std::vector<C>& x, double power, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, std::sqrt(power / 2));
    for (C& v : x) v += C(g(rng), g(rng));
}

std::vector<float> Demodulate(const std::vector<C>& iq, int64_t iqRate, int64_t audioRate,
                              const AudioOptions& options, double passband, int* channels = nullptr,
                              AudioChain** keep = nullptr) {
    static std::unique_ptr<AudioChain> chain;
    chain.reset(new AudioChain(iqRate, audioRate, options, passband));
    const std::vector<Ipp32fc> in = ToFloat(iq);
    std::vector<float> out;
    // Uneven pieces: the result must not depend on them.
    size_t i = 0, step = 777;
    while (i < in.size()) {
        const size_t n = std::min(step, in.size() - i);
        chain->Push(in.data() + i, static_cast<int32_t>(n), out);
        i += n;
        step = step * 7 % 5003 + 100;
    }
    chain->Finish(out);
    if (channels) *channels = chain->channels();
    if (keep) *keep = chain.get();
    return out;
}

std::vector<double> Channel(const std::vector<float>& frames, int channels, int c, size_t skip) {
    std::vector<double> out;
    for (size_t i = skip * channels + c; i < frames.size(); i += channels) out.push_back(frames[i]);
    return out;
}

// Power of the part of x at f (least squares over the whole window), and
// what is left in lo..hi once that tone is removed (a DFT over the band's
// bins, Hann window).
struct Tone {
    double amplitude;  // of the tone at f
    double sinadDb;    // tone over the rest of lo..hi
};

Tone Measure(const std::vector<double>& x, double rate, double f, double lo = 300, double hi = 3000) {
    const size_t n = x.size();
    double cc = 0, cs = 0;
    for (size_t i = 0; i < n; ++i) {
        cc += x[i] * std::cos(2 * kPi * f * i / rate);
        cs += x[i] * std::sin(2 * kPi * f * i / rate);
    }
    const double a = 2 * cc / n, b = 2 * cs / n;
    std::vector<double> w(n);
    double wsum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double h = 0.5 - 0.5 * std::cos(2 * kPi * i / n);
        w[i] = h * (x[i] - a * std::cos(2 * kPi * f * i / rate) - b * std::sin(2 * kPi * f * i / rate));
        wsum += h * h;
    }
    const double df = rate / n;
    double rest = 0;
    for (size_t k = static_cast<size_t>(std::ceil(lo / df)); k * df <= hi; ++k) {
        // Goertzel: the bin's power without a sine per sample.
        const double coeff = 2 * std::cos(2 * kPi * k / n);
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < n; ++i) {
            const double s0 = w[i] + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double p = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        rest += 2 * p / (wsum * n);  // one-sided power per bin
    }
    const double amp = std::hypot(a, b);
    return Tone{amp, 10 * std::log10((amp * amp / 2) / std::max(rest, 1e-300))};
}

double Db(double v) { return 20 * std::log10(v); }

// ---- band limit ----

struct BandCase {
    double bw, rate, neighbour;
};
class BandLimit : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandLimit, RippleRejectionAndNoDelay) {
    const BandCase c = GetParam();
    AudioOptions o;
    o.mode = Mode::kNfm;
    o.bandwidth = c.bw;
    AudioChain chain(static_cast<int64_t>(c.rate), static_cast<int64_t>(c.rate), o, 0.4 * c.rate);
    const std::vector<double>& h = chain.bandDesign();
    ASSERT_FALSE(h.empty());
    double lo = 1e9, hi = -1e9;
    for (double f = 0; f <= c.bw / 2; f += c.bw / 400) {
        lo = std::min(lo, Db(ddc::audio::Magnitude(h, f, c.rate)));
        hi = std::max(hi, Db(ddc::audio::Magnitude(h, f, c.rate)));
    }
    EXPECT_LE(hi - lo, 0.1) << "passband ripple";
    // The neighbour, as the channel's rate shows it (aliased), is 60 dB down.
    const double alias = std::fabs(std::remainder(c.neighbour, c.rate));
    for (double f = alias - c.bw / 2; f <= alias + c.bw / 2 && f <= c.rate / 2; f += c.bw / 100)
        EXPECT_LE(Db(ddc::audio::Magnitude(h, f, c.rate)), -60.0) << "at " << f << " Hz";

    // A passband tone comes out where it went in (the delay compensated).
    ddc::audio::Fir fir(h, 1);
    const int n = 4000;
    std::vector<Ipp32fc> in(n), out(n + 8);
    for (int i = 0; i < n; ++i)
        in[i] = Ipp32fc{static_cast<float>(std::cos(2 * kPi * 1000 * i / c.rate)),
                        static_cast<float>(std::sin(2 * kPi * 1000 * i / c.rate))};
    int got = fir.Push(in.data(), n, out.data());
    got += fir.Finish(out.data() + got);
    ASSERT_EQ(got, n);
    for (int i = fir.half(); i < n - fir.half(); i += 97) {
        EXPECT_NEAR(out[i].re, in[i].re, 1e-3) << i;
        EXPECT_NEAR(out[i].im, in[i].im, 1e-3) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, BandLimit,
                         ::testing::Values(BandCase{12.5e3, 48e3, 25e3}, BandCase{12.5e3, 48e3, -25e3},
                                           BandCase{25e3, 96e3, 50e3}, BandCase{2.7e3, 12e3, 8e3}));

TEST(BandLimit, SkippedWhereTheChannelIsNarrower) {
    AudioOptions o;
    o.mode = Mode::kNfm;
    AudioChain chain(48000, 48000, o, 6000.0);
    EXPECT_EQ(chain.bandTaps(), 0);
}

TEST(Fir, DecimatingKeepsTheImpulseInPlace) {
    const std::vector<double> h = ddc::audio::KaiserLowPass(2000, 4000, 48000, 70);
    ddc::audio::Fir fir(h, 5);
    std::vector<Ipp32fc> in(1000, Ipp32fc{0, 0}), out(300);
    in[500] = Ipp32fc{1, 0};
    int got = fir.Push(in.data(), 1000, out.data());
    got += fir.Finish(out.data() + got);
    ASSERT_EQ(got, 200);  // every m with 5 m < 1000
    int peak = 0;
    for (int m = 0; m < got; ++m)
        if (std::fabs(out[m].re) > std::fabs(out[peak].re)) peak = m;
    EXPECT_EQ(peak, 100);
}

TEST(RealFir, TheConvolutionInAnyPieces) {
    // Against a float64 convolution with zeros beyond both ends, the same
    // bits whatever the pieces, as many outputs as inputs.
    const std::vector<double> h = ddc::audio::KaiserLowPass(2400, 2800, 16000, 70);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(3001);
    for (float& v : x) v = u(rng);
    auto run = [&](size_t step) {
        ddc::audio::RealFir fir(h);
        std::vector<float> out(x.size() + 8);
        int32_t got = 0;
        for (size_t i = 0; i < x.size(); i += step) {
            const int32_t n = static_cast<int32_t>(std::min(step, x.size() - i));
            const int32_t m = fir.Push(x.data() + i, n, out.data() + got);
            EXPECT_LE(m, n);
            got += m;
        }
        got += fir.Finish(out.data() + got);
        out.resize(static_cast<size_t>(got));
        return out;
    };
    const std::vector<float> whole = run(x.size());
    ASSERT_EQ(whole.size(), x.size());
    const int half = static_cast<int>(h.size() / 2);
    for (int m = 0; m < static_cast<int>(x.size()); m += 7) {
        double want = 0;
        for (int k = 0; k < static_cast<int>(h.size()); ++k) {
            const int i = m + half - k;
            if (i >= 0 && i < static_cast<int>(x.size()))
                want += h[static_cast<size_t>(k)] * x[static_cast<size_t>(i)];
        }
        ASSERT_NEAR(whole[static_cast<size_t>(m)], want, 2e-6) << "output " << m;
    }
    for (size_t step : {1, 3, 97, 1000}) EXPECT_TRUE(run(step) == whole) << "pieces of " << step;
}

// ---- demodulators ----

TEST(Nfm, ToneAtItsLevelAndClean) {
    AudioOptions o;
    o.mode = Mode::kNfm;
    auto iq = Fm(48000, 1.2, [](double t) { return 2500 * std::sin(2 * kPi * 1000 * t); });
    const std::vector<float> a = Demodulate(iq, 48000, 48000, o, 19200);
    ASSERT_EQ(a.size(), iq.size());
    const Tone t = Measure(Channel(a, 1, 0, 4800), 48000, 1000);
    EXPECT_NEAR(Db(t.amplitude), -6.02, 0.1);  // the nominal deviation at -6 dBFS
    EXPECT_GT(t.sinadDb, 50);
}

TEST(Nfm, DemodulatedAtAThirdOfTheAudioRate) {
    // A 16 kS/s channel (its own band +-6.4 kHz) interpolated to 48 kS/s audio.
    AudioOptions o;
    o.mode = Mode::kNfm;
    auto iq = Fm(16000, 1.2, [](double t) { return 2500 * std::sin(2 * kPi * 1000 * t); });
    const std::vector<float> a = Demodulate(iq, 16000, 48000, o, 6400);
    ASSERT_EQ(a.size(), 3 * iq.size());
    const Tone t = Measure(Channel(a, 1, 0, 4800), 48000, 1000, 300, 8000);
    EXPECT_NEAR(Db(t.amplitude), -6.02, 0.1);
    EXPECT_GT(t.sinadDb, 50);  // the images above 9.6 kHz gone, nothing below
}

TEST(Nfm, NoisyChannelBeatsTheOpenChannel) {
    // C/N 10 dB in 12.5 kHz at 48 kS/s: the band limit is what keeps the
    // discriminator above its threshold.
    auto iq = Fm(48000, 1.2, [](double t) { return 2500 * std::sin(2 * kPi * 1000 * t); });
    AddNoise(iq, 0.25 / 10 * 48000 / 12500, 7);
    AudioOptions o;
    o.mode = Mode::kNfm;
    const Tone limited = Measure(Channel(Demodulate(iq, 48000, 48000, o, 19200), 1, 0, 4800), 48000, 1000);
    o.bandwidth = 38000;
    const Tone open = Measure(Channel(Demodulate(iq, 48000, 48000, o, 19200), 1, 0, 4800), 48000, 1000);
    EXPECT_GT(limited.sinadDb, open.sinadDb + 3) << limited.sinadDb << " vs " << open.sinadDb;
}

TEST(Am, LevelWithAndWithoutAgc) {
    const double rate = 48000;
    std::vector<C> iq(static_cast<size_t>(rate * 1.5));
    for (size_t i = 0; i < iq.size(); ++i)
        iq[i] = C(0.2 * (1 + 0.5 * std::cos(2 * kPi * 1000 * i / rate)), 0) * std::polar(1.0, 0.3);
    AudioOptions o;
    o.mode = Mode::kAm;
    Tone t = Measure(Channel(Demodulate(iq, 48000, 24000, o, 19200), 1, 0, 12000), 24000, 1000);
    EXPECT_NEAR(t.amplitude, 0.25, 0.005);  // half of full modulation's 0.5
    EXPECT_GT(t.sinadDb, 50);
    o.agc = false;
    t = Measure(Channel(Demodulate(iq, 48000, 24000, o, 19200), 1, 0, 12000), 24000, 1000);
    EXPECT_NEAR(t.amplitude, 0.1, 0.002);  // carrier 0.2 x 50 %
}

TEST(Am, ACarrierKeyingUpOverNoiseStaysNearFullScale) {
    // 0.5 s of noise, then a carrier 40 dB over it: the AGC's mean still holds
    // the noise's level as the carrier arrives.
    const double rate = 48000;
    std::vector<C> iq(static_cast<size_t>(rate * 1.5));
    for (size_t i = iq.size() / 3; i < iq.size(); ++i)
        iq[i] = C(0.2 * (1 + 0.5 * std::cos(2 * kPi * 1000 * i / rate)), 0);
    AddNoise(iq, 0.04 * 1e-4, 3);
    AudioOptions o;
    o.mode = Mode::kAm;
    const std::vector<float> a = Demodulate(iq, 48000, 48000, o, 19200);
    float peak = 0;
    for (float v : a) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, 2.0f);  // +6 dBFS; the mean alone gave about C/N times full scale
    const Tone t = Measure(Channel(a, 1, 0, 48000), 48000, 1000);
    EXPECT_NEAR(t.amplitude, 0.25, 0.01);  // the steady carrier's level is unchanged
}

struct SidebandCase {
    Mode mode;
    double toneHz;  // offset from the carrier
    bool wanted;
};
class Sideband : public ::testing::TestWithParam<SidebandCase> {};

TEST_P(Sideband, OppositeSidebandFiftyDbDown) {
    const SidebandCase c = GetParam();
    const double rate = 48000;
    std::vector<C> iq(static_cast<size_t>(rate * 1.2));
    for (size_t i = 0; i < iq.size(); ++i) iq[i] = std::polar(0.1, 2 * kPi * c.toneHz * i / rate);
    AudioOptions o;
    o.mode = c.mode;
    o.agc = false;
    const Tone t =
        Measure(Channel(Demodulate(iq, 48000, 48000, o, 19200), 1, 0, 4800), rate, std::fabs(c.toneHz));
    if (c.wanted)
        EXPECT_NEAR(Db(t.amplitude / 0.1), 0.0, 0.1);
    else
        EXPECT_LT(Db(t.amplitude / 0.1), -50.0);
}

INSTANTIATE_TEST_SUITE_P(
    Tones, Sideband,
    ::testing::Values(SidebandCase{Mode::kUsb, 1000, true}, SidebandCase{Mode::kUsb, -1000, false},
                      SidebandCase{Mode::kUsb, -300, false}, SidebandCase{Mode::kLsb, -1000, true},
                      SidebandCase{Mode::kLsb, 1000, false}, SidebandCase{Mode::kUsb, 2500, true}));

TEST(Cw, ToneAtTheBfo) {
    const double rate = 12000;
    std::vector<C> iq(static_cast<size_t>(rate * 2));
    for (size_t i = 0; i < iq.size(); ++i) iq[i] = std::polar(0.05, 2 * kPi * 20.0 * i / rate + 1.0);
    AddNoise(iq, 1e-5, 3);
    for (double bfo : {700.0, 550.0}) {
        AudioOptions o;
        o.mode = Mode::kCw;
        o.bfo = bfo;
        const std::vector<double> a = Channel(Demodulate(iq, 12000, 12000, o, 4800), 1, 0, 2400);
        // The strongest least-squares tone: on a 1 Hz grid, then 0.02 Hz.
        double best = 0, bestAmp = 0;
        for (double step : {1.0, 0.02}) {
            const double from = step == 1.0 ? bfo - 50 : best - 1, to = step == 1.0 ? bfo + 50 : best + 1;
            for (double f = from; f <= to; f += step) {
                const double amp = Measure(a, rate, f, 100, 99).amplitude;
                if (amp > bestAmp) {
                    bestAmp = amp;
                    best = f;
                }
            }
        }
        EXPECT_NEAR(best, bfo + 20.0, 1.0);    // the carrier's offset moves the tone with it
        EXPECT_NEAR(Db(bestAmp), -6.02, 0.5);  // AGC
    }
}

struct DeemphCase {
    double tau, f;
};
class Deemphasis : public ::testing::TestWithParam<DeemphCase> {};

TEST_P(Deemphasis, FollowsTheCurve) {
    const DeemphCase c = GetParam();
    const double rate = 288000;
    const double dev = 7500;  // small: the curve, not the level, is under test
    auto iq = Fm(rate, 0.6, [&](double t) { return dev * std::sin(2 * kPi * c.f * t); });
    AudioOptions o;
    o.mode = Mode::kWfmMono;
    o.deemphasis = c.tau;
    const std::vector<double> a = Channel(Demodulate(iq, 288000, 48000, o, 115200), 1, 0, 4800);
    const Tone t = Measure(a, 48000, c.f, 100, 101);
    const double expect = 0.5 * dev / 75e3 / std::sqrt(1 + std::pow(2 * kPi * c.f * c.tau, 2));
    EXPECT_NEAR(Db(t.amplitude / expect), 0.0, 0.5) << c.f << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Curves, Deemphasis,
                         ::testing::Values(DeemphCase{75e-6, 100}, DeemphCase{75e-6, 1000},
                                           DeemphCase{75e-6, 2122}, DeemphCase{75e-6, 5000},
                                           DeemphCase{75e-6, 10000}, DeemphCase{75e-6, 15000},
                                           DeemphCase{50e-6, 100}, DeemphCase{50e-6, 3183},
                                           DeemphCase{50e-6, 8000}, DeemphCase{50e-6, 15000}));

// nfm's audio response: with de-emphasis the curve of the one-pole at the
// I/Q rate and the voice low-pass (flat to 2.4 kHz, 70 dB down from 2.8 kHz;
// a 25 kHz channel 3.0 / 3.4 kHz), wherever it runs (at the I/Q rate below
// the audio rate, at the audio rate below the I/Q rate); without, flat.
struct VoiceCase {
    int64_t iq, audio;
    double bw, tau, f;
    bool pass;
};
class VoiceBand : public ::testing::TestWithParam<VoiceCase> {};

TEST_P(VoiceBand, DeemphasisThenTheVoiceLowPass) {
    const VoiceCase c = GetParam();
    const double dev = 1000;
    auto iq = Fm(static_cast<double>(c.iq), 0.6, [&](double t) { return dev * std::sin(2 * kPi * c.f * t); });
    AudioOptions o;
    o.mode = Mode::kNfm;
    o.bandwidth = c.bw;
    o.deemphasis = c.tau;
    AudioChain* chain = nullptr;
    const auto a = Demodulate(iq, c.iq, c.audio, o, 0.4 * c.iq, nullptr, &chain);
    EXPECT_EQ(chain->voiceTaps() > 0, c.tau > 0);
    const Tone t = Measure(Channel(a, 1, 0, static_cast<size_t>(c.audio / 10)), static_cast<double>(c.audio),
                           c.f, 100, 101);
    // The bilinear one-pole's own response at the I/Q rate.
    double curve = 1.0;
    if (c.tau > 0) {
        const double k = std::tan(0.5 / (c.tau * c.iq)), b = k / (1 + k), p = (1 - k) / (1 + k);
        const C z = std::polar(1.0, -2 * kPi * c.f / c.iq);
        curve = std::abs(b * (1.0 + z) / (1.0 - p * z));
    }
    const double rel = Db(t.amplitude / (0.5 * dev / (c.bw / 5) * curve));
    if (c.pass)
        EXPECT_NEAR(rel, 0.0, 0.05) << c.f << " Hz";
    else
        EXPECT_LT(rel, -60.0) << c.f << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Plans, VoiceBand,
                         ::testing::Values(VoiceCase{16000, 48000, 12500, 75e-6, 1000, true},
                                           VoiceCase{16000, 48000, 12500, 75e-6, 2400, true},
                                           VoiceCase{16000, 48000, 12500, 75e-6, 2800, false},
                                           VoiceCase{16000, 48000, 12500, 75e-6, 4000, false},
                                           VoiceCase{48000, 16000, 12500, 750e-6, 2400, true},
                                           VoiceCase{48000, 16000, 12500, 75e-6, 3000, false},
                                           VoiceCase{32000, 32000, 25000, 75e-6, 3000, true},
                                           VoiceCase{32000, 32000, 25000, 75e-6, 3400, false},
                                           VoiceCase{16000, 48000, 12500, 0.0, 2800, true},
                                           VoiceCase{16000, 48000, 12500, 0.0, 5000, true}));

// Broadcast stereo: 90 % programme, 10 % pilot, L-R on sin(2 w t).
std::vector<C> Stereo(double rate, double seconds, double left, double right, bool pilot) {
    return Fm(rate, seconds, [=](double t) {
        const double l = left * std::sin(2 * kPi * 1000 * t), r = right * std::sin(2 * kPi * 1000 * t);
        const double w = 2 * kPi * 19000 * t;
        return 75e3 * (0.9 * ((l + r) / 2 + (l - r) / 2 * std::sin(2 * w)) + (pilot ? 0.1 * std::sin(w) : 0));
    });
}

TEST(Wfm, StereoSeparation) {
    AudioOptions o;
    o.mode = Mode::kWfm;
    o.deemphasis = 0;
    for (int side = 0; side < 2; ++side) {
        int ch = 0;
        const auto a =
            Demodulate(Stereo(288000, 1.0, side == 0, side == 1, true), 288000, 48000, o, 115200, &ch);
        ASSERT_EQ(ch, 2);
        const double wanted = Measure(Channel(a, 2, side, 24000), 48000, 1000, 100, 101).amplitude;
        const double other = Measure(Channel(a, 2, 1 - side, 24000), 48000, 1000, 100, 101).amplitude;
        EXPECT_NEAR(wanted, 0.45, 0.02);
        EXPECT_LT(Db(other / wanted), -30.0) << "side " << side;
    }
}

TEST(Wfm, NoPilotGivesMonoOnBoth) {
    AudioOptions o;
    o.mode = Mode::kWfm;
    AudioChain* chain = nullptr;
    int ch = 0;
    const auto a = Demodulate(Stereo(288000, 0.5, 1, 0, false), 288000, 48000, o, 115200, &ch, &chain);
    EXPECT_FALSE(chain->pilotLocked());
    for (size_t i = 0; i + 1 < a.size(); i += 2) ASSERT_EQ(a[i], a[i + 1]);
}

// Near threshold (C/N 10 dB in 200 kHz) the noise now and then cancels the
// carrier and the discriminator slips by 2 pi: a click. Above threshold the
// SINAD follows the C/N one for one, so with the same noise 10 dB up the
// tone's SINAD is 10 dB down; a click or two in the second costs several dB
// more (these seeds click through a plain discriminator).
class WfmThreshold : public ::testing::TestWithParam<unsigned> {};

TEST_P(WfmThreshold, ClicksAreSuppressed) {
    const double rate = 288000, seconds = 1.2;
    const auto clean = Fm(rate, seconds, [](double t) { return 37.5e3 * std::sin(2 * kPi * 1000 * t); });
    AudioOptions o;
    o.mode = Mode::kWfmMono;
    double sinad[2];
    for (int k = 0; k < 2; ++k) {
        const double cn = k == 0 ? 20 : 10;
        auto iq = clean;
        AddNoise(iq, 0.25 / std::pow(10, cn / 10) * rate / 200e3, GetParam());
        sinad[k] =
            Measure(Channel(Demodulate(iq, 288000, 48000, o, 144000), 1, 0, 9600), 48000, 1000).sinadDb;
    }
    EXPECT_GT(sinad[1], sinad[0] - 10.8) << "20 dB: " << sinad[0] << ", 10 dB: " << sinad[1];
}

INSTANTIATE_TEST_SUITE_P(Seeds, WfmThreshold, ::testing::Values(2u, 4u));

struct RateCase {
    Mode mode;
    int64_t iq, audio;
};
class Rates : public ::testing::TestWithParam<RateCase> {};

TEST_P(Rates, FrameCountAndTiming) {
    // An AM carrier keyed on at a known instant: the audio's step is there.
    const RateCase c = GetParam();
    const double on = 0.3;
    std::vector<C> iq(static_cast<size_t>(c.iq * 0.6));
    for (size_t i = 0; i < iq.size(); ++i) iq[i] = i >= on * c.iq ? C(0.3, 0) : C(0, 0);
    AudioOptions o;
    o.mode = c.mode;
    o.agc = false;
    const auto a = Demodulate(iq, c.iq, c.audio, o, 0.4 * c.iq);
    ASSERT_EQ(static_cast<int64_t>(a.size()), static_cast<int64_t>(iq.size()) * c.audio / c.iq);
    // Where the step crosses half its height.
    size_t k = 0;
    while (k < a.size() && a[k] < 0.15) ++k;
    EXPECT_NEAR(k / static_cast<double>(c.audio), on, 0.0005);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, Rates,
    ::testing::Values(RateCase{Mode::kAm, 48000, 48000}, RateCase{Mode::kAm, 96000, 48000},
                      RateCase{Mode::kAm, 62500, 16000}, RateCase{Mode::kAm, 50000, 44100},
                      RateCase{Mode::kAm, 16000, 48000}, RateCase{Mode::kAm, 12000, 96000}));

}  // namespace

// ---- band-limited I/Q ----

#include "audio/band_limit.h"

namespace {

class Collect final : public ddc::ChannelSink {
public:
    bool Write(const void* data, size_t bytes) override {
        const auto* p = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), p, p + bytes);
        return true;
    }
    ddc::Status Close() override { return status_; }
    const ddc::Status& status() const override { return status_; }
    int64_t bytesWritten() const override { return static_cast<int64_t>(bytes_.size()); }
    const std::string& label() const override { return label_; }
    std::vector<unsigned char> bytes_;
    ddc::Status status_;
    std::string label_ = "memory";
};

TEST(BandLimitSink, KeepsTheBandAndEverySample) {
    // 12.5 kHz at 48 kS/s: a tone in the band passes, one at 20 kHz does not.
    const std::vector<double> taps = ddc::audio::BandLimitTaps(12500, 48000, 19200);
    ASSERT_FALSE(taps.empty());
    EXPECT_TRUE(ddc::audio::BandLimitTaps(12500, 48000, 6000).empty());
    for (auto conversion : {ddc::Conversion::Float, ddc::Conversion::Round}) {
        auto out = std::make_unique<Collect>();
        Collect* seen = out.get();
        ddc::audio::BandLimitSink sink(std::move(out), taps, conversion);
        const int n = 48000;
        std::vector<Ipp32fc> x(n);
        for (int i = 0; i < n; ++i)
            x[i] = Ipp32fc{static_cast<float>(0.25 * std::cos(2 * kPi * 3000.0 * i / 48000) +
                                              0.25 * std::cos(2 * kPi * 20000.0 * i / 48000)),
                           static_cast<float>(0.25 * std::sin(2 * kPi * 3000.0 * i / 48000) +
                                              0.25 * std::sin(2 * kPi * 20000.0 * i / 48000))};
        for (int i = 0; i < n; i += 1000) ASSERT_TRUE(sink.Write(x.data() + i, 1000 * sizeof(Ipp32fc)));
        ASSERT_TRUE(sink.Close().ok());
        const size_t bytes = ddc::SampleBytes(conversion);
        ASSERT_EQ(seen->bytes_.size(), n * bytes);
        std::vector<double> re(n);
        for (int i = 0; i < n; ++i) {
            if (conversion == ddc::Conversion::Float) {
                float v;
                std::memcpy(&v, seen->bytes_.data() + i * 8, 4);
                re[i] = v;
            } else {
                int16_t v;
                std::memcpy(&v, seen->bytes_.data() + i * 4, 2);
                re[i] = v / 32768.0;
            }
        }
        std::vector<double> mid(re.begin() + 4800, re.end() - 4800);
        EXPECT_NEAR(Measure(mid, 48000, 3000, 100, 99).amplitude, 0.25, 0.001);
        EXPECT_LT(Db(Measure(mid, 48000, 20000, 100, 99).amplitude / 0.25), -60);
    }
}

}  // namespace
