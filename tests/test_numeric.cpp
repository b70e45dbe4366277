// The numeric helpers: the sine and cosine against the C library (within
// 1 ULP for floats, a few ULP of a double), the saturation at its edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "platform/numeric.h"
#include "support/model.h"

namespace {

using ddc::numeric::kTwoPi;
using ddc::numeric::SaturateToInt16;
using ddc::numeric::SinCos;

TEST(Numeric, FloatSinCosWithinOneUlpOverTheOscillatorsRange) {
    std::vector<float> args;
    for (int k = -4; k <= 4; ++k) {  // the neighbours of every multiple of pi/2
        float x = static_cast<float>(k * kTwoPi / 4);
        for (int j = 0; j < 200; ++j) x = std::nextafter(x, -10.0f);
        for (int j = 0; j < 400; ++j) args.push_back(x = std::nextafter(x, 10.0f));
    }
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> u(-6.2831855f, 6.2831855f);
    for (int j = 0; j < 2000000; ++j) args.push_back(u(rng));
    for (float x : {0.0f, -0.0f, 1e-30f, -1e-38f, 1e-45f, 6.2831855f, -6.2831855f}) args.push_back(x);
    double worst = 0;
    for (float x : args) {
        float s = 0, c = 0;
        SinCos(x, &s, &c);
        worst = std::max({worst, model::UlpError(s, std::sin(static_cast<double>(x))),
                          model::UlpError(c, std::cos(static_cast<double>(x)))});
    }
    EXPECT_LE(worst, 1.0);
}

// The double form (twiddles, oscillator anchors, block rotation) against the
// C library's: a few units in the last place of a double, or 1e-24 absolute
// (the two-part pi/2 of the reduction) where the result is near zero.
TEST(Numeric, DoubleSinCosAgreesWithTheCLibrary) {
#if defined(_WIN32)
    // msvcrt's sin and cos reduce their argument with the x87 unit's short
    // pi: near a zero of the result they are the inaccurate party (cos of the
    // double nearest pi/2 is off by 2e-21). Only compare the bulk there.
    const double nearZero = 1e-19;
#else
    const double nearZero = 1e-24;
#endif
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-2 * kTwoPi, 2 * kTwoPi);
    std::vector<double> args = {0.0, -0.0, 1e-300, 1e-9, kTwoPi / 4, kTwoPi / 2, kTwoPi, -kTwoPi};
    for (int j = 0; j < 200000; ++j) args.push_back(u(rng));
    for (double x : args) {
        double s = 0, c = 0;
        SinCos(x, &s, &c);
        const double es = std::sin(x), ec = std::cos(x);
        ASSERT_LE(std::fabs(s - es), 4 * std::numeric_limits<double>::epsilon() * std::fabs(es) + nearZero)
            << x;
        ASSERT_LE(std::fabs(c - ec), 4 * std::numeric_limits<double>::epsilon() * std::fabs(ec) + nearZero)
            << x;
    }
}

TEST(Numeric, SaturationTruncatesTowardZeroAndClamps) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float v;
        int16_t out;
    };
    const Case cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {0.99f, 0},
        {-0.99f, 0},
        {1.5f, 1},
        {-1.5f, -1},
        {32766.99f, 32766},
        {32767.0f, 32767},
        {32767.5f, 32767},
        {1e9f, 32767},
        {inf, 32767},
        {-32767.99f, -32767},
        {-32768.0f, -32768},
        {-32768.9f, -32768},
        {-1e30f, -32768},
        {-inf, -32768},
        {nan, 0},
        {-nan, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(SaturateToInt16(c.v), c.out) << c.v;
}

}  // namespace
