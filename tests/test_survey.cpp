// The survey's folding and floor on spectra made here: blocks in any order
// give the same arrays, a short burst keeps its level when rows fold, and
// the floor follows a sloping noise under steady carriers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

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

TEST(SurveyTime, UtcRoundTrips) {
    const auto t = ddc::survey::ParseUtc("2026-12-30T21:05:07.25Z");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(ddc::survey::FormatUtc(*t, 2, true), "2026-12-30 21:05:07.25");
    EXPECT_DOUBLE_EQ(*ddc::survey::ParseUtc("2026-12-30T23:05:07.25+02:00"), *t);
    EXPECT_FALSE(ddc::survey::ParseUtc("yesterday").has_value());
    EXPECT_EQ(ddc::survey::FormatHz(433.92e6, 1e4), "433.92 MHz");
}

}  // namespace
