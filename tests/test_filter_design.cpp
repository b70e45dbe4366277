/*
 * Pins the decimation low-pass stage by stage: the Hamming window, the windowed sinc taps padded
 * with zeros to the transform size, and the frequency response. The size comes back through the
 * last argument, so it is read after the call. The sum of the taps ties the stages together, since
 * bin 0 of the response must equal it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "channelizer/filter_design.h"

namespace {

TEST(HammingWindow, SmallLengths) {
    EXPECT_EQ(ddc::HammingWindow(1), nullptr);
    EXPECT_EQ(ddc::HammingWindow(2), nullptr);
    struct Case {
        int n;
        std::vector<double> w;
    };
    for (const Case& c : {Case{3, {0.08, 1.0, 0.08}}, Case{4, {0.08, 0.77, 0.77, 0.08}},
                          Case{5, {0.08, 0.54, 1.0, 0.54, 0.08}}}) {
        auto w = ddc::HammingWindow(c.n);
        ASSERT_NE(w, nullptr);
        for (int i = 0; i < c.n; ++i) {
            EXPECT_NEAR(w[i], c.w[i], 1e-15) << "n " << c.n << " i " << i;
            EXPECT_EQ(w[i], w[c.n - 1 - i]) << "exact symmetry, n " << c.n << " i " << i;
        }
    }
    EXPECT_EQ(ddc::HammingWindow(5)[2], 1.0);  // the centre is set, not computed
}

TEST(DecimationFilter, TapsForFactor8) {
    int size = 0;
    auto taps = ddc::DecimationFilterTaps(18, 23, 8, 1.25, size);
    ASSERT_EQ(size, 1048576);
    // The taps fill elements 0 to 32768, which puts the middle one at 16384. Its value is 1 / 1.25
    // = 0.8, and its neighbours sit near sin(0.8 pi) / pi = 0.1871.
    const int centre = 16384;
    EXPECT_EQ(taps[centre].re, 0.8f);
    EXPECT_EQ(taps[centre - 1].re, 0.18709786f);
    EXPECT_EQ(taps[centre + 1].re, 0.18709786f);
    // The sinc is zero where 0.8 k is a whole number: k = 5 gives sin(4 pi) = 0, up to rounding.
    for (int k : {5, 10, 15}) {
        EXPECT_NEAR(taps[centre + k].re, 0.0, 1e-16) << k;
        EXPECT_NEAR(taps[centre - k].re, 0.0, 1e-16) << k;
    }
    double sum = 0;
    for (int j = 0; j < size; ++j) {
        EXPECT_EQ(taps[j].im, 0.0f) << j;
        if (j > 32768) {
            ASSERT_EQ(taps[j].re, 0.0f) << "beyond the taps, element " << j;
        }
        sum += taps[j].re;
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);

    int size2 = 0;
    auto response = ddc::DesignDecimationFilter(18, 23, 8, 1.25, size2);
    ASSERT_EQ(size2, size);
    // Bin 0 of the unscaled transform is the sum of the taps; the response is
    // conjugate-symmetric because the taps are real.
    EXPECT_NEAR(response[0].re, sum, 1e-4);
    EXPECT_NEAR(response[0].im, 0.0, 1e-4);
    EXPECT_NEAR(response[1000].re, response[size - 1000].re, 1e-5);
    EXPECT_NEAR(response[1000].im, -response[size - 1000].im, 1e-5);
}

TEST(DecimationFilter, SizesAcrossFactors) {
    struct Case {
        int d, size;
    };
    // The sizes are 2^23 / D: 8388608 / 8 = 1048576 and 8388608 / 131072 = 64.
    for (const Case& c : {Case{1, 8388608}, Case{8, 1048576}, Case{131072, 64}}) {
        int size = 0;
        auto r = ddc::DesignDecimationFilter(18, 23, c.d, 1.25, size);
        EXPECT_EQ(size, c.size) << "D " << c.d;
        // Unit gain at zero frequency within the design's drift.
        EXPECT_NEAR(r[0].re, 1.0, c.d <= 128 ? 2e-5 : 0.2) << "D " << c.d;
    }
}

}  // namespace
