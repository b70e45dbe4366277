// The survey's folding and floor on spectra made here: blocks in any order
// give the same arrays, a short burst keeps its level when rows fold, and
// the floor follows a sloping noise under steady carriers. Then recordings
// through the engine at a small block order whose final block is short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "survey/picture.h"
#include "survey/survey.h"

namespace {

using ddc::survey::SurveyOptions;
using ddc::survey::SurveyResult;
using ddc::survey::SurveyTap;

constexpr int32_t kBins = 4096;  // a small I/Q spectrum: 64 bins per column of 64

// Block b's spectrum: unit noise-like power everywhere, and in block
// `burst` a strong line in column 10 (bins in the transform's order:
// column 10 of 64 is 10/64 of the way up from -rate/2).
std::vector<Ipp32fc> Block(int64_t b, int64_t burst) {
    std::vector<Ipp32fc> s(kBins);
    std::mt19937 rng(static_cast<uint32_t>(b + 1));
    std::normal_distribution<float> n(0, 1);
    for (Ipp32fc& x : s) x = {n(rng) * 1000, n(rng) * 1000};
    if (b == burst) {
        const int32_t shifted = 10 * (kBins / 64) + 5;
        s[static_cast<size_t>((shifted + kBins / 2) % kBins)] = {3e6f, 0};
    }
    return s;
}

SurveyResult Fold(const std::vector<int64_t>& order, int64_t burst, int32_t maxRows) {
    SurveyOptions o;
    o.columns = 64;
    o.maxRows = maxRows;
    SurveyTap tap(1000000, true, o);
    for (int64_t b : order) {
        const std::vector<Ipp32fc> s = Block(b, burst);
        tap.OnSpectrum(b, s.data(), kBins, kBins, b == static_cast<int64_t>(order.size()) - 1);
    }
    return tap.Finish();
}

TEST(SurveyFold, BlocksInAnyOrderGiveTheSameArrays) {
    std::vector<int64_t> inOrder(9);
    for (int64_t b = 0; b < 9; ++b) inOrder[static_cast<size_t>(b)] = b;
    std::vector<int64_t> shuffled = {3, 0, 2, 1, 8, 5, 4, 7, 6};
    const SurveyResult a = Fold(inOrder, 5, 4), b = Fold(shuffled, 5, 4);
    EXPECT_EQ(a.rows, b.rows);
    EXPECT_TRUE(a.rowMean == b.rowMean);
    EXPECT_TRUE(a.rowPeak == b.rowPeak);
    EXPECT_TRUE(a.mean == b.mean);
    EXPECT_TRUE(a.peak == b.peak);
}

TEST(SurveyFold, AShortBurstKeepsItsLevelWhenRowsFold) {
    std::vector<int64_t> order(9);
    for (int64_t b = 0; b < 9; ++b) order[static_cast<size_t>(b)] = b;
    const SurveyResult r = Fold(order, 5, 4);
    ASSERT_LE(r.rows, 4);                         // nine blocks folded into at most four rows
    const SurveyResult single = Fold({5}, 5, 4);  // the burst's block alone: its level
    const float burst = single.rowPeak[10];
    float peak = 0, mean = 0;
    for (int32_t row = 0; row < r.rows; ++row) {
        peak = std::max(peak, r.rowPeak[static_cast<size_t>(row) * 64 + 10]);
        mean = std::max(mean, r.rowMean[static_cast<size_t>(row) * 64 + 10]);
    }
    EXPECT_FLOAT_EQ(peak, burst);   // the peak is kept
    EXPECT_LT(mean, burst / 1.5f);  // the mean is diluted by its row's other blocks
    EXPECT_GT(burst, 100 * r.floor[10]);
}

TEST(SurveyFloor, FollowsASlopeUnderSteadyCarriers) {
    // 40 rows of 1024 columns: noise rising 10 dB across the band, steady
    // carriers 30 dB up in every 50th column.
    const int32_t rows = 40, cols = 1024;
    std::vector<float> m(static_cast<size_t>(rows) * cols);
    std::mt19937 rng(3);
    std::exponential_distribution<float> e(1);
    auto level = [&](int32_t c) { return std::pow(10.0f, static_cast<float>(c) / cols); };
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            m[static_cast<size_t>(r) * cols + c] =
                level(c) * (c % 50 == 7 ? 1000.0f : 0.9f + 0.2f * e(rng) / 1.0f);
    const std::vector<float> floor = ddc::survey::NoiseFloor(m, rows, cols);
    for (int32_t c = 60; c < cols - 60; c += 10)
        EXPECT_NEAR(10 * std::log10(floor[static_cast<size_t>(c)] / level(c)), 0.0, 1.0) << "column " << c;
}

// A recording through the engine (blocks of 2^17, 128 columns of 7.8 kHz
// at 1 MS/s, 1024 bins a column as the command's): three whole blocks and
// a final one of a sixteenth of a block, as a recording that ends just past
// a block does. Six steady carriers 55 dB over the floor of a column;
// `burst`: a seventh, 37 dB over it, only in the second half of the final
// short block (its first half is also the end of the block before). The final block's samples start and stop abruptly, so its
// spectrum holds skirts round every carrier that the whole blocks' do not.
struct ShortTail {
    static constexpr int32_t kOrder = 17;
    static constexpr int64_t kRate = 1000000;
    static constexpr int64_t kAdvance = (int64_t{1} << kOrder) - (int64_t{1} << (kOrder - 5));
    static constexpr int64_t kTail = int64_t{1} << (kOrder - 4);
    static constexpr int64_t kSamples = 3 * kAdvance + kTail;
    static constexpr double kCarriers[6] = {-401e3, -288.3e3, -97.1e3, 61.7e3, 203.9e3, 377.2e3};
    static constexpr double kBurst = -180.4e3;
    static constexpr int32_t kColumns = 128;

    static SurveyResult Survey(bool burst, int jobs = 0) {
        std::vector<int16_t> iq(static_cast<size_t>(2 * kSamples));
        std::mt19937 rng(11);
        std::normal_distribution<double> noise(0, 30);
        const double pi = std::acos(-1.0);
        for (int64_t n = 0; n < kSamples; ++n) {
            double re = noise(rng), im = noise(rng);
            for (double f : kCarriers) {
                re += 2000 * std::cos(2 * pi * f * n / kRate + f);
                im += 2000 * std::sin(2 * pi * f * n / kRate + f);
            }
            if (burst && n >= 3 * kAdvance + kTail / 2) {  // past the whole block's overlap
                re += 300 * std::cos(2 * pi * kBurst * n / kRate);
                im += 300 * std::sin(2 * pi * kBurst * n / kRate);
            }
            iq[static_cast<size_t>(2 * n)] = static_cast<int16_t>(std::lround(re));
            iq[static_cast<size_t>(2 * n + 1)] = static_cast<int16_t>(std::lround(im));
        }
        SurveyOptions o;
        o.columns = kColumns;
        o.blockOrder = kOrder;
        SurveyTap tap(kRate, true, o);
        ddc::engine::EngineOptions e;
        e.sampleRate = kRate;
        e.order = kOrder;
        e.jobs = jobs;
        ddc::engine::Engine engine(e);
        engine.SetSpectrumTap(&tap);
        EXPECT_TRUE(engine.Push(iq.data(), iq.size()).ok());
        EXPECT_TRUE(engine.Finish().ok());
        return tap.Finish();
    }
};

TEST(SurveyShortFinalBlock, ItsSkirtsAreNoSignals) {
    const SurveyResult r = ShortTail::Survey(false);
    ASSERT_EQ(r.rows, 4);
    std::vector<double> found;
    for (const ddc::survey::Detection& d : r.detections) found.push_back(d.centre);
    ASSERT_EQ(found.size(), 6u) << ::testing::PrintToString(found);
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_NEAR(found[i], ShortTail::kCarriers[i], 100);
        EXPECT_NEAR(r.detections[i].fraction, 1.0, 1e-9);  // present in every row, the short one too
        EXPECT_NEAR(r.detections[i].last, static_cast<double>(ShortTail::kSamples) / ShortTail::kRate, 1e-9);
    }
    // Off the carriers' own and next columns, the final row stands no more
    // than a few dB over the whole rows (its skirts stood 10 to 20 dB over
    // them). What remains is the skirts' own spread: they follow the
    // carriers' sum at the block's two edges, not their mean power.
    const size_t c = ShortTail::kColumns, last = static_cast<size_t>(r.rows - 1) * c;
    for (size_t k = 0; k < c; ++k) {
        bool beside = false;
        for (double f : ShortTail::kCarriers)
            beside |= std::abs(r.ColumnHz(static_cast<int32_t>(k)) - f) < 1.5 * r.columnHz;
        if (beside) continue;
        const double whole = (r.rowMean[k] + r.rowMean[k + c] + r.rowMean[k + 2 * c]) / 3;
        EXPECT_LT(10 * std::log10(r.rowMean[last + k] / whole), 5.0)
            << "column " << k << " at " << r.ColumnHz(static_cast<int32_t>(k)) << " Hz";
    }
}

TEST(SurveyShortFinalBlock, ABurstOnlyThereIsFoundForItsTime) {
    const SurveyResult r = ShortTail::Survey(true, 3);
    ASSERT_EQ(r.detections.size(), 7u);
    const ddc::survey::Detection* burst = nullptr;
    for (const ddc::survey::Detection& d : r.detections)
        if (std::abs(d.centre - ShortTail::kBurst) < 1000) burst = &d;
    ASSERT_NE(burst, nullptr);
    // Present in the final row only, which weighs for its samples (a
    // sixteenth of a block), not for a quarter of the recording.
    EXPECT_NEAR(burst->fraction, static_cast<double>(ShortTail::kTail) / ShortTail::kSamples, 1e-9);
    EXPECT_NEAR(burst->first, 3.0 * ShortTail::kAdvance / ShortTail::kRate, 1e-9);
    EXPECT_GT(burst->peakDb, 20);
}

// A recording shorter than a block: its one block of 3000 samples gives a
// column of 1024 (1 kHz at 1 MS/s) three independent estimates, so noise
// alone spreads several dB round its mean; only the tone is a signal.
TEST(SurveyShortFinalBlock, ARecordingShorterThanABlockHoldsOnlyItsTone) {
    std::vector<int16_t> iq(6000);
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 100);
    for (size_t n = 0; n < 3000; ++n) {
        iq[2 * n] = static_cast<int16_t>(std::lround(noise(rng) + 2000 * std::cos(0.9 * n)));
        iq[2 * n + 1] = static_cast<int16_t>(std::lround(noise(rng) + 2000 * std::sin(0.9 * n)));
    }
    SurveyOptions o;
    o.columns = 1024;
    o.blockOrder = 17;
    SurveyTap tap(1000000, true, o);
    ddc::engine::EngineOptions e;
    e.sampleRate = 1000000;
    e.order = 17;
    ddc::engine::Engine engine(e);
    engine.SetSpectrumTap(&tap);
    ASSERT_TRUE(engine.Push(iq.data(), iq.size()).ok());
    ASSERT_TRUE(engine.Finish().ok());
    const SurveyResult r = tap.Finish();
    ASSERT_EQ(r.detections.size(), 1u);
    EXPECT_NEAR(r.detections[0].centre, 0.9 / (2 * std::acos(-1.0)) * 1e6, 1000);
}

TEST(SurveyTime, UtcRoundTrips) {
    const auto t = ddc::survey::ParseUtc("2026-12-30T21:05:07.25Z");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(ddc::survey::FormatUtc(*t, 2, true), "2026-12-30 21:05:07.25");
    EXPECT_DOUBLE_EQ(*ddc::survey::ParseUtc("2026-12-30T23:05:07.25+02:00"), *t);
    EXPECT_FALSE(ddc::survey::ParseUtc("yesterday").has_value());
    EXPECT_EQ(ddc::survey::FormatHz(433.92e6, 1e4), "433.92 MHz");
}

}  // namespace
