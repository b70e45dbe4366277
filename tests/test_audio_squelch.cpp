// Squelch and transmissions on a synthetic channel: bursts of FM over noise,
// some back to back, at carrier-to-noise ratios from 10 to 30 dB.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "audio/chain.h"
#include "platform/numeric.h"

namespace {

using ddc::audio::AudioChain;
using ddc::audio::AudioOptions;
using ddc::audio::Mode;

using ddc::numeric::kPi;

// Start and length are in seconds. cnDb is the carrier's power over the noise power in 12.5 kHz.
struct Burst {
    double start, length, cnDb;
};

// Noise of power `noise` in the channel's 12.5 kHz (white at 48 kS/s) and the bursts.
std::vector<Ipp32fc> Recording(const std::vector<Burst>& bursts, double seconds, double noise, int64_t rate) {
    std::mt19937 rng(11);
    const double white = noise * static_cast<double>(rate) / 12500.0;
    std::normal_distribution<double> g(0.0, std::sqrt(white / 2));
    const size_t n = static_cast<size_t>(seconds * static_cast<double>(rate));
    std::vector<Ipp32fc> x(n);
    std::vector<double> amp(n, 0.0);
    // For example, 20 dB over 1e-4 is a power of 0.01, so an amplitude of 0.1. Each burst has to
    // end within the recording, as amp holds just n entries.
    for (const Burst& b : bursts)
        for (size_t i = static_cast<size_t>(b.start * rate);
             i < static_cast<size_t>((b.start + b.length) * rate); ++i)
            amp[i] = std::sqrt(noise * std::pow(10.0, b.cnDb / 10));
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        // The phase advances in the gaps too, so the modulation doesn't depend on where the bursts
        // lie.
        phase += 2 * kPi * 2500 * std::sin(2 * kPi * 1000.0 * i / rate) / rate;
        x[i] = Ipp32fc{static_cast<float>(amp[i] * std::cos(phase) + g(rng)),
                       static_cast<float>(amp[i] * std::sin(phase) + g(rng))};
    }
    return x;
}

// Event times are sample indices at 48 kS/s, on the same axis as the audio.
struct Result {
    std::vector<float> audio;
    std::vector<AudioChain::Event> events;
};

// Feeds the chain in blocks of 0.1 s and drains its events after each one, as a streaming caller
// would. The audio of all blocks is appended to one vector.
Result Squelched(const std::vector<Ipp32fc>& x, const ddc::audio::SquelchOptions& sq) {
    AudioOptions o;
    o.mode = Mode::kNfm;
    o.squelch = sq;
    AudioChain chain(48000, 48000, o, 19200);
    Result r;
    for (size_t i = 0; i < x.size(); i += 4800) {
        chain.Push(x.data() + i, static_cast<int32_t>(std::min<size_t>(4800, x.size() - i)), r.audio);
        for (const auto& e : chain.TakeTransmissions()) r.events.push_back(e);
    }
    // Finish can still add audio and end a transmission that was open, so the events are collected
    // once more after it.
    chain.Finish(r.audio);
    for (const auto& e : chain.TakeTransmissions()) r.events.push_back(e);
    return r;
}

// The second close pair is 11.5 to 11.8 s. All other gaps last at least 0.7 s, which the
// longer-hang test depends on.
const std::vector<Burst> kBursts = {
    {1.0, 0.2, 10}, {2.0, 5.0, 30},  {7.3, 1.0, 15},  // back to back: 0.3 s gap
    {9.0, 2.5, 10}, {11.8, 0.5, 20}, {13.0, 3.0, 25}, {17.5, 0.25, 12},
};

// Checks the events against the bursts one by one, then the audio against the events. The hang
// must be the one the chain ran with, since the audio stays open that long after an event's end.
void ExpectFound(const Result& r, double hang, const std::vector<Burst>& bursts = kBursts) {
    ASSERT_EQ(r.events.size(), bursts.size());
    for (size_t k = 0; k < bursts.size(); ++k) {
        const Burst& b = bursts[k];
        EXPECT_NEAR(r.events[k].start / 48000.0, b.start, 0.020) << "burst " << k;
        EXPECT_NEAR(r.events[k].end / 48000.0, b.start + b.length, 0.020) << "burst " << k;
        // The level includes the noise: at 10 dB it is 1e-4 * 11, or -29.6 dBFS.
        EXPECT_NEAR(r.events[k].meanDbfs, 10 * std::log10(1e-4 * (1 + std::pow(10.0, b.cnDb / 10))), 0.5);
    }
    // Silence while closed, audio while open (hang included).
    auto openAt = [&](size_t j) {
        for (const auto& e : r.events)
            if (static_cast<int64_t>(j) >= e.start && static_cast<double>(j) < e.end + hang * 48000 - 240)
                return true;
        return false;
    };
    size_t loudClosed = 0;
    for (size_t j = 0; j < r.audio.size(); ++j) {
        bool inside = false;
        // Widened by 240 samples (5 ms) on both sides, whereas openAt stops 5 ms early at the end.
        // Samples in between may be silent or not, which leaves room for the edges of the gate.
        for (const auto& e : r.events)
            if (static_cast<int64_t>(j) >= e.start - 240 &&
                static_cast<double>(j) < e.end + hang * 48000 + 240)
                inside = true;
        // Closed means exactly zero, not merely quiet. Counting gives one failure message instead
        // of thousands.
        if (!inside && r.audio[j] != 0.0f) ++loudClosed;
        if (openAt(j) && j % 4800 == 100) {
            EXPECT_NE(r.audio[j], 0.0f) << j;
        }
    }
    EXPECT_EQ(loudClosed, 0u);
}

TEST(Squelch, AutoFindsEveryTransmissionOnce) {
    const auto x = Recording(kBursts, 20.0, 1e-4, 48000);
    ddc::audio::SquelchOptions sq;
    sq.enabled = true;
    const Result r = Squelched(x, sq);
    ExpectFound(r, sq.hang);
    // The closed stretches are filled with silence, not dropped, so audio and input stay aligned.
    ASSERT_EQ(r.audio.size(), x.size());
}

TEST(Squelch, AutoFollowsTheFloorNotAConstant) {
    // The same bursts 30 dB lower with the noise: the same transmissions.
    auto x = Recording(kBursts, 20.0, 1e-4, 48000);
    // 0.0316228 is 10^(-30/20), so the noise in the channel falls from -40 to -70 dBFS.
    for (Ipp32fc& v : x) v = Ipp32fc{v.re * 0.0316228f, v.im * 0.0316228f};
    ddc::audio::SquelchOptions sq;
    sq.enabled = true;
    const Result r = Squelched(x, sq);
    ASSERT_EQ(r.events.size(), kBursts.size());
    for (size_t k = 0; k < kBursts.size(); ++k)
        EXPECT_NEAR(r.events[k].start / 48000.0, kBursts[k].start, 0.020) << k;
}

TEST(Squelch, LevelOpensOnlyAboveIt) {
    const auto x = Recording(kBursts, 20.0, 1e-4, 48000);
    ddc::audio::SquelchOptions sq;
    sq.enabled = true;
    sq.automatic = false;
    // The bursts of 30, 25 and 20 dB lie at about -10, -15 and -20 dBFS, and the next one, 15 dB,
    // at -25.
    sq.levelDbfs = -22.0;  // noise -40 dBFS: the 20 dB and stronger bursts alone
    const Result r = Squelched(x, sq);
    std::vector<double> starts;
    for (const auto& e : r.events) starts.push_back(e.start / 48000.0);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_NEAR(starts[0], 2.0, 0.02);
    EXPECT_NEAR(starts[1], 11.8, 0.02);
    EXPECT_NEAR(starts[2], 13.0, 0.02);
}

TEST(Squelch, LongerHangJoinsTheBackToBackPair) {
    const auto x = Recording(kBursts, 20.0, 1e-4, 48000);
    ddc::audio::SquelchOptions sq;
    sq.enabled = true;
    sq.hang = 0.5;
    const Result r = Squelched(x, sq);
    // Seven bursts become five events. The next shortest gap, 0.7 s, is longer than the 0.5 s
    // hang.
    EXPECT_EQ(r.events.size(), kBursts.size() - 2);  // both 0.3 s gaps bridged
}

// The floor's start and a busy channel: a recording that begins inside a
// transmission, and one where transmissions hold the channel 93 % of the
// time for longer than the floor's window.
struct Busy {
    const char* name;
    std::vector<Burst> bursts;
    double seconds;
};

// Even bursts are 15 dB and odd ones 25 dB over the noise. The gap runs from the end of one burst
// to the start of the next.
std::vector<Burst> BackToBack(double from, int count, double length, double gap) {
    std::vector<Burst> b;
    for (int k = 0; k < count; ++k) b.push_back({from + k * (length + gap), length, k % 2 ? 25.0 : 15.0});
    return b;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Busy.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const Busy& b, std::ostream* os) { *os << b.name; }

class SquelchStart : public ::testing::TestWithParam<Busy> {};

TEST_P(SquelchStart, FindsEveryTransmission) {
    const Busy& c = GetParam();
    const auto x = Recording(c.bursts, c.seconds, 1e-4, 48000);
    ddc::audio::SquelchOptions sq;
    sq.enabled = true;
    const Result r = Squelched(x, sq);
    ExpectFound(r, sq.hang, c.bursts);
    ASSERT_EQ(r.audio.size(), x.size());
}

// All three recordings open with a burst at 0.0 s, so no stretch of bare noise comes first. In the
// last, nine bursts spaced 4.3 s apart end at 38.4 s, which leaves 0.5 s of noise.
INSTANTIATE_TEST_SUITE_P(
    Floor, SquelchStart,
    ::testing::Values(Busy{"BeginsInside", {{0.0, 3.0, 20}, {4.0, 1.0, 10}, {6.0, 0.5, 30}}, 8.0},
                      Busy{"ShorterThanTheLookAhead", {{0.0, 1.5, 12}, {2.0, 0.3, 20}}, 3.0},
                      Busy{"BusyMostOfTheTime", BackToBack(0.0, 9, 4.0, 0.3), 38.9}),
    [](const ::testing::TestParamInfo<Busy>& i) { return std::string(i.param.name); });

}  // namespace
