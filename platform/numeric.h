// Numeric helpers every layer shares: the circle constants, one sine/cosine
// of a float and one of a double, and the saturating conversion to int16.
// All of it is plain IEEE arithmetic (no C library call, no fused
// multiply-add), so the same inputs give the same bits on every machine,
// compiler and C library.
#pragma once

#include <cstdint>

namespace ddc {
namespace numeric {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;  // doubling is exact: the nearest double to 2 pi
constexpr double kHalfPi = 0.5 * kPi;
static_assert(kTwoPi == 6.283185307179586, "the literal the pinned angles were written with");

// The pieces of SinCos below, for the vector forms of the same evaluation
// (channelizer/kernels.cpp), which must round exactly as the scalar form.
namespace sincos {
// Cody-Waite split of pi/2: the first 33 bits, so that j * kPio2Hi is exact
// for |j| < 2^20, and the rest.
constexpr double kPio2Hi = 1.57079632673412561417e+00;
constexpr double kPio2Lo = 6.07710050650619224932e-11;
constexpr double kTwoOverPi = 6.36619772367581382433e-01;
// Adding and subtracting 1.5 * 2^52 rounds to the nearest integer (ties to
// even) with plain additions, the same on every instruction set.
constexpr double kRoundMagic = 6755399441055744.0;
// Taylor coefficients of sine (degree 11) and cosine (degree 12): on
// |r| <= pi/4 the truncation error is below 1e-11 and 1e-12 relative.
constexpr double kS1 = -1.0 / 6.0;
constexpr double kS2 = 1.0 / 120.0;
constexpr double kS3 = -1.0 / 5040.0;
constexpr double kS4 = 1.0 / 362880.0;
constexpr double kS5 = -1.0 / 39916800.0;
constexpr double kC1 = -1.0 / 2.0;
constexpr double kC2 = 1.0 / 24.0;
constexpr double kC3 = -1.0 / 720.0;
constexpr double kC4 = 1.0 / 40320.0;
constexpr double kC5 = -1.0 / 3628800.0;
constexpr double kC6 = 1.0 / 479001600.0;
}  // namespace sincos

// Sine and cosine of a float, within 1 ULP of the correctly rounded value
// (the error before the final rounding is below 1e-3 ULP): reduction by
// pi/2 in double precision (Cody-Waite, two parts) and Taylor polynomials
// in double on [-pi/4, pi/4]. Accurate for |theta| up to 2^20.
inline void SinCos(float theta, float* sine, float* cosine) {
    using namespace sincos;
    const double t = static_cast<double>(theta);
    const double jd = ((t * kTwoOverPi) + kRoundMagic) - kRoundMagic;
    const double r = (t - jd * kPio2Hi) - jd * kPio2Lo;
    const double z = r * r;
    double ps = kS5;
    ps = ps * z + kS4;
    ps = ps * z + kS3;
    ps = ps * z + kS2;
    ps = ps * z + kS1;
    double pc = kC6;
    pc = pc * z + kC5;
    pc = pc * z + kC4;
    pc = pc * z + kC3;
    pc = pc * z + kC2;
    pc = pc * z + kC1;
    const float s = static_cast<float>(r + (r * z) * ps);
    const float c = static_cast<float>(1.0 + z * pc);
    // Quadrant j: odd j swaps sine and cosine; the sine is negated when
    // j & 2, the cosine when (j + 1) & 2.
    const int32_t j = static_cast<int32_t>(jd);
    float sv = (j & 1) ? c : s;
    float cv = (j & 1) ? s : c;
    if (j & 2) sv = -sv;
    if ((j + 1) & 2) cv = -cv;
    *sine = sv;
    *cosine = cv;
}

// Sine and cosine of a double, |x| up to 2^20, to about 2e-16 relative, or
// 1e-24 absolute where the result is near zero: the same reduction, then
// Taylor series to the 25th power summed from the smallest terms up. For
// tables made once (FFT twiddles, oscillator anchors) and per-block phases.
void SinCos(double x, double* sine, double* cosine);

// v truncated toward zero and clamped to int16; not a number gives 0.
inline int16_t SaturateToInt16(float v) {
    if (!(v == v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int16_t>(static_cast<int32_t>(v));
}

// Floor and ceiling of a / b for b > 0, in 128 bits (band edges of any
// 64-bit rate and factor, exactly).
inline __int128 FloorDiv(__int128 a, __int128 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
inline __int128 CeilDiv(__int128 a, __int128 b) { return -FloorDiv(-a, b); }

}  // namespace numeric
}  // namespace ddc
