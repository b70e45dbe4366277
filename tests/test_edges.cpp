// The recording's two ends come out as if it were surrounded by zeros: the
// first outputs do not see the first block's end through the circular wrap,
// nor the last outputs of a nearly full final block that block's start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "channelizer/decimation.h"
#include "engine/engine.h"
#include "engine/sinks.h"
#include "support/files.h"
#include "support/model.h"

namespace {

using ddc::engine::Engine;
using ddc::engine::MemorySink;
using Samples = std::vector<int16_t>;  // interleaved I/Q output

constexpr int64_t kN = int64_t{1} << 23;  // block (I/Q pairs; real: twice as many values)
constexpr int64_t kL = int64_t{1} << 18;  // overlap
constexpr int64_t kAdvance = kN - kL;
// The logic of the ends (where the impulses go, every factor) on short
// blocks: order 14, blocks of 16384 pairs, the overlap 512.
constexpr int32_t kSmallOrder = 14;
constexpr int64_t kSN = int64_t{1} << kSmallOrder;
constexpr int64_t kSL = kSN >> 5;
constexpr int64_t kSAdvance = kSN - kSL;

struct Channel {
    int64_t frequency;
    int32_t decimation;  // the host's factor
};

// Every channel's output of one whole run through the engine.
std::vector<Samples> Convert(const std::vector<int16_t>& raw, bool isIQ, int64_t rate,
                             const std::vector<Channel>& channels, int32_t order = ddc::kBlockOrder) {
    Engine engine({rate, isIQ, 0, order});
    std::vector<MemorySink::Buffer> buffers;
    for (size_t i = 0; i < channels.size(); ++i) {
        auto buffer = std::make_shared<std::vector<unsigned char>>();
        buffers.push_back(buffer);
        ddc::engine::ChannelRequest q;
        q.name = "c" + std::to_string(i);
        q.frequency = channels[i].frequency;
        q.decimation = channels[i].decimation;
        q.sink = [buffer](ddc::Status&) { return std::make_unique<MemorySink>(buffer); };
        EXPECT_TRUE(engine.AddChannel(std::move(q)).ok()) << "channel " << i;
    }
    EXPECT_TRUE(engine.Push(raw.data(), raw.size()).ok());
    EXPECT_TRUE(engine.Finish().ok());
    std::vector<Samples> out;
    for (const auto& b : buffers) {
        Samples s(b->size() / 2);
        std::copy_n(reinterpret_cast<const int16_t*>(b->data()), s.size(), s.data());
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<int16_t> Noise(int64_t values, uint32_t seed) {
    std::vector<int16_t> v(static_cast<size_t>(values));
    uint32_t x = seed;
    for (auto& s : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s = static_cast<int16_t>(static_cast<int32_t>(x % 20001) - 10000);
    }
    return v;
}

// Worked numbers, D = 8 (I/Q) and host factor 16 (real, group factor 8):
// M = 1048576, discard = 32768. The head exists once the recording has a
// sample in the first block's last L/2 (N - L/2 = 8257536); the tail once
// the final block's count reaches 8257544.
TEST(EdgeBlocks, WhereTheEdgesAre) {
    struct Case {
        bool isIQ;
        int64_t samples;  // input samples: pairs, or real values
        bool head;
        int64_t tailStart, tailFirst, tailEnd;  // tailEnd 0: no tail
    };
    const Case cases[] = {
        {true, 0, false, 0, 0, 0},
        {true, 8257536, false, 0, 0, 0},
        {true, 8257537, true, 0, 0, 0},
        {true, 8257543, true, 0, 0, 0},
        {true, 8257544, true, kAdvance, 1032192, 1032193},
        {true, 8388607, true, kAdvance, 1032192, 1048575},
        {true, 8388608, true, 0, 0, 0},  // a full block: the final one holds the overlap only
        {true, kAdvance + 8388607, true, 2 * kAdvance, 2048000, 2064383},
        {false, 2 * 8257536, false, 0, 0, 0},
        {false, 2 * 8257536 + 1, true, 0, 0, 0},  // one odd real value in the wrap
        {false, 2 * 8257544 + 1, true, kAdvance, 1032192, 1032193},
    };
    ddc::DecimationIQ iq(16000000, 8, 23, 18, 0);
    ddc::DecimationIQ real(16000000, 8, 23, 18, 1);
    for (const Case& c : cases) {
        const ddc::DecimationIQ& g = c.isIQ ? iq : real;
        const ddc::EdgeBlock head = g.HeadEdge(c.samples);
        EXPECT_EQ(!head.empty(), c.head) << c.samples;
        if (c.head) {
            EXPECT_EQ(head.start, -131072);
            EXPECT_EQ(head.first, 0);
            EXPECT_EQ(head.end, 16384);
        }
        const ddc::EdgeBlock tail = g.TailEdge(c.samples);
        EXPECT_EQ(tail.empty(), c.tailEnd == 0) << c.samples;
        if (c.tailEnd != 0) {
            EXPECT_EQ(tail.start, c.tailStart) << c.samples;
            EXPECT_EQ(tail.first, c.tailFirst) << c.samples;
            EXPECT_EQ(tail.end, c.tailEnd) << c.samples;
        }
    }
}

// Impulses of 30000 placed where the circular wrap would carry them to the
// other end (one channel at the centre of the band, factor 8; real input at
// a quarter of the rate, factor 16): every output away from an impulse stays
// within 1 LSB of zero, each impulse peaks where it is, the length is
// floor(T / D).
struct Impulses {
    const char* label;
    bool isIQ;
    int64_t samples;  // input samples
    std::vector<int64_t> at;
};
void PrintTo(const Impulses& c, std::ostream* os) { *os << c.label; }

class EdgeImpulses : public ::testing::TestWithParam<Impulses> {};

TEST_P(EdgeImpulses, StayWhereTheyAre) {
    const Impulses& c = GetParam();
    const int64_t width = c.isIQ ? 2 : 1;
    const int32_t d = c.isIQ ? 8 : 16;
    std::vector<int16_t> raw(static_cast<size_t>(c.samples * width), 0);
    for (int64_t p : c.at) raw[static_cast<size_t>(p * width)] = 30000;
    const Samples out = c.isIQ ? Convert(raw, true, 16000000, {{0, 8}}, kSmallOrder)[0]
                               : Convert(raw, false, 32000000, {{8000000, 16}}, kSmallOrder)[0];
    // The filter's reach: half the discarded outputs (the wrap would carry
    // an impulse a whole block's outputs away).
    const int64_t reach = (kSL / 8) / 2;
    const int64_t total = c.samples / d;
    ASSERT_EQ(static_cast<int64_t>(out.size()), 2 * total);
    int64_t worst = 0, worstAt = -1;
    for (int64_t j = 0; j < total; ++j) {
        bool near = false;
        for (int64_t p : c.at) near = near || std::llabs(j - p / d) <= reach;
        const int64_t v = std::max(std::abs(out[2 * j]), std::abs(out[2 * j + 1]));
        if (!near && v > worst) {
            worst = v;
            worstAt = j;
        }
    }
    EXPECT_LE(worst, 1) << "output " << worstAt << " of " << total;
    for (int64_t p : c.at) {
        const int64_t j = p / d;
        EXPECT_NEAR(std::hypot(out[2 * j], out[2 * j + 1]), 3000, 2) << "impulse at " << p;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EdgeImpulses,
    ::testing::Values(
        // The first block's last L/2 samples, and just past the first block.
        Impulses{"iq_first_block_end_16", true, kSN + kSN / 2, {kSN - 16}},
        Impulses{"iq_first_block_end_200", true, kSN + kSN / 2, {kSN - 200}},
        Impulses{"iq_past_first_block_200", true, kSN + kSN / 2, {kSN + 200}},
        // 200 samples into the final block, which is nearly full: its tail
        // would wrap onto it.
        Impulses{"iq_last_block_start", true, kSAdvance + kSN - 100, {kSAdvance + 200}},
        // One block, nearly full: its end would reach its first outputs.
        Impulses{"iq_short_end", true, kSN - 100, {kSN - 296}},
        // Impulses inside the head and the tail.
        Impulses{"iq_in_head", true, kSN + kSN / 2, {64}},
        Impulses{"iq_in_tail", true, kSAdvance + kSN - 100, {kSAdvance + kSN - 184}},
        Impulses{"real_first_block_end_32", false, 3 * kSN, {2 * kSN - 32}},
        Impulses{"real_first_block_end_400", false, 3 * kSN, {2 * kSN - 400}},
        Impulses{"real_last_block_start", false, 2 * kSAdvance + 2 * kSN - 200, {2 * kSAdvance + 400}},
        Impulses{"real_short_end", false, 2 * kSN - 200, {2 * kSN - 608}},
        Impulses{"real_in_head", false, 3 * kSN, {128}},
        Impulses{"real_in_tail", false, 2 * kSAdvance + 2 * kSN - 200, {2 * kSAdvance + 2 * kSN - 368}}),
    [](const ::testing::TestParamInfo<Impulses>& i) { return std::string(i.param.label); });

// Tones that run to the file's ends against the float64 model of the
// conversion with the recording surrounded by zeros; the head and the tail
// are each a few thousand samples of the tones' onset and decay.
TEST(EdgeBlocks, TonesToTheEndsMatchTheModel) {
    const int64_t rate = 10000000;
    const int64_t pairs = kAdvance + kN - 1000;  // head, and a tail for every factor here
    const auto raw =
        testfiles::Tones(pairs, rate, {{1234567.3, 9000}, {-3000000, 12000}, {4100000, 3000}}, 100.0, 5);
    const std::vector<model::Signal> sigs = {{1234567, 8}, {-2000000, 2}, {4100000, 256}, {1234567, 4096}};
    std::vector<Channel> channels;
    for (const auto& s : sigs) channels.push_back({s.frequency, s.decimation});
    const auto got = Convert(raw, true, rate, channels);
    const auto want = model::Run(raw, true, rate, sigs);
    for (size_t i = 0; i < sigs.size(); ++i) {
        EXPECT_EQ(static_cast<int64_t>(got[i].size() / 2), pairs / sigs[i].decimation) << i;
        EXPECT_LE(model::MaxErrorLsb(got[i], want[i]), 1.0) << "signal " << i;
    }
}

TEST(EdgeBlocks, RealTonesToTheEndsMatchTheModel) {
    const int64_t rate = 20000000;
    const int64_t values = 2 * kN - 2000;  // one block: head and tail
    std::vector<int16_t> raw(static_cast<size_t>(values));
    const double pi = std::acos(-1.0);
    for (int64_t n = 0; n < values; ++n) {
        raw[n] =
            static_cast<int16_t>(std::lround(12000 * std::cos(2 * pi * std::fmod(3333333.3 * n / rate, 1.0)) +
                                             5000 * std::cos(2 * pi * std::fmod(7000000.0 * n / rate, 1.0))));
    }
    const std::vector<model::Signal> sigs = {{3333333, 16}, {7000000, 64}, {5000000, 2}};
    std::vector<Channel> channels;
    for (const auto& s : sigs) channels.push_back({s.frequency, s.decimation});
    const auto got = Convert(raw, false, rate, channels);
    const auto want = model::Run(raw, false, rate, sigs);
    for (size_t i = 0; i < sigs.size(); ++i) {
        EXPECT_EQ(static_cast<int64_t>(got[i].size() / 2), values / sigs[i].decimation) << i;
        EXPECT_LE(model::MaxErrorLsb(got[i], want[i]), 1.0) << "signal " << i;
    }
}

// Every factor: the head equals what an ordinary first block gives for the
// recording preceded by L/2 zeros (its outputs shifted by discard/2, turned
// by the mixing phase of those L/2 samples), and the whole output equals
// the start of the output of the recording followed by zeros, where the
// tail comes from an ordinary block.
struct Kind {
    const char* label;
    bool isIQ;
    int64_t rate;
    int64_t values;  // int16 values of the recording
};
void PrintTo(const Kind& k, std::ostream* os) { *os << k.label; }

class EdgesOfEveryFactor : public ::testing::TestWithParam<Kind> {};

TEST_P(EdgesOfEveryFactor, AreThoseOfZerosAround) {
    const Kind& k = GetParam();
    const int64_t width = k.isIQ ? 2 : 1;
    const int64_t samples = k.values / width;
    const std::vector<int16_t> raw = Noise(k.values, 31);
    // The recording followed by a block of zeros, and preceded by L/2 zeros.
    std::vector<int16_t> after(raw);
    after.resize(raw.size() + static_cast<size_t>(width * kSN), 0);
    const int64_t zeros = (k.isIQ ? kSL : 2 * kSL) / 2;
    std::vector<int16_t> before(static_cast<size_t>(zeros * width), 0);
    before.insert(before.end(), raw.begin(), raw.end());

    const double pi = std::acos(-1.0);
    const int32_t smallest = k.isIQ ? 1 : 2, largest = k.isIQ ? int32_t(kSL / 2) : int32_t(kSL);
    // Two runs, so that the largest groups are not all held at once.
    for (int32_t lo : {smallest, 4 * smallest}) {
        const int32_t hi = lo == smallest ? 2 * smallest : largest;
        std::vector<Channel> channels;
        for (int32_t d = lo; d <= hi; d *= 2) {
            // The only band of the smallest factor is the middle one.
            const int64_t centre = k.isIQ ? 0 : k.rate / 4;
            channels.push_back({d == smallest ? centre : centre + 1234567, d});
        }
        const auto got = Convert(raw, k.isIQ, k.rate, channels, kSmallOrder);
        const auto zerosAfter = Convert(after, k.isIQ, k.rate, channels, kSmallOrder);
        const auto zerosBefore = Convert(before, k.isIQ, k.rate, channels, kSmallOrder);
        for (size_t i = 0; i < channels.size(); ++i) {
            const int32_t d = channels[i].decimation;
            const Samples& x = got[i];
            const int64_t total = samples / d;
            ASSERT_EQ(static_cast<int64_t>(x.size()), 2 * total) << "D " << d;
            int worstAfter = 0;
            for (int64_t j = 0; j < 2 * total; ++j) {
                worstAfter = std::max(worstAfter, std::abs(x[j] - zerosAfter[i][j]));
            }
            EXPECT_LE(worstAfter, 1) << "followed by zeros, D " << d;
            // Delayed by `zeros` samples, the output is turned by
            // exp(-2 pi i f zeros / rate); truncation of both sides leaves
            // up to 2 sqrt 2.
            const int64_t shift = zeros / d;
            const double a =
                -2 * pi * std::fmod(double(channels[i].frequency) * double(zeros) / double(k.rate), 1.0);
            const std::complex<double> turn = std::polar(1.0, -a);
            double worstBefore = 0;
            for (int64_t j = 0; j < std::max<int64_t>(1, shift); ++j) {
                const std::complex<double> y(zerosBefore[i][2 * (j + shift)],
                                             zerosBefore[i][2 * (j + shift) + 1]);
                worstBefore =
                    std::max(worstBefore, std::abs(std::complex<double>(x[2 * j], x[2 * j + 1]) - y * turn));
            }
            EXPECT_LE(worstBefore, 3.0) << "preceded by zeros, D " << d;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EdgesOfEveryFactor,
                         ::testing::Values(Kind{"iq", true, 16777216, 2 * (kSAdvance + kSN - 8)},
                                           Kind{"real", false, 33554432, 2 * kSAdvance + 2 * kSN - 16}),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.label); });

}  // namespace
