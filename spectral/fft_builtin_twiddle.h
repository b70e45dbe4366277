// Twiddle factors of the built-in FFT, computed in double precision without
// the C library: every platform then rounds the very same double values to
// float, so the tables, and with them the transform's output bits, do not
// depend on the host's libm.
#pragma once

#include <cstdint>

namespace ddc {
namespace fftb {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// sin and cos of x for |x| <= pi/4 by their Taylor series (the first omitted
// terms are below 1e-19), evaluated by Horner's rule.
inline void SinCosSmall(double x, double* s, double* c) {
    const double x2 = x * x;
    double ps = 1.0 / 355687428096000.0;   // 1/17!
    ps = ps * -x2 + 1.0 / 1307674368000.0;  // 1/15!
    ps = ps * -x2 + 1.0 / 6227020800.0;     // 1/13!
    ps = ps * -x2 + 1.0 / 39916800.0;       // 1/11!
    ps = ps * -x2 + 1.0 / 362880.0;         // 1/9!
    ps = ps * -x2 + 1.0 / 5040.0;           // 1/7!
    ps = ps * -x2 + 1.0 / 120.0;            // 1/5!
    ps = ps * -x2 + 1.0 / 6.0;              // 1/3!
    ps = ps * -x2 + 1.0;
    double pc = 1.0 / 6402373705728000.0;  // 1/18!
    pc = pc * -x2 + 1.0 / 20922789888000.0;  // 1/16!
    pc = pc * -x2 + 1.0 / 87178291200.0;     // 1/14!
    pc = pc * -x2 + 1.0 / 479001600.0;       // 1/12!
    pc = pc * -x2 + 1.0 / 3628800.0;         // 1/10!
    pc = pc * -x2 + 1.0 / 40320.0;           // 1/8!
    pc = pc * -x2 + 1.0 / 720.0;             // 1/6!
    pc = pc * -x2 + 1.0 / 24.0;              // 1/4!
    pc = pc * -x2 + 1.0 / 2.0;               // 1/2!
    pc = pc * -x2 + 1.0;
    *s = x * ps;
    *c = pc;
}

// exp(-2 pi i k / n) for a power of two n and any k, reduced by integer
// symmetry to an angle in [0, pi/4] so that the series stays accurate.
inline void Twiddle(uint64_t k, uint64_t n, double* re, double* im) {
    k &= n - 1;
    if (n < 8) {
        // n is 1, 2 or 4: the values are exact.
        const uint64_t q = (k * 4) / n;  // quarter turn, k*4 is a multiple of n
        static const double kRe[4] = {1.0, 0.0, -1.0, 0.0};
        static const double kIm[4] = {0.0, -1.0, 0.0, 1.0};
        *re = kRe[q];
        *im = kIm[q];
        return;
    }
    const uint64_t eighth = n / 8;
    const uint64_t oct = k / eighth;  // 0..7
    const uint64_t r = k % eighth;
    // Angle a = 2 pi k / n = oct * pi/4 + t, t in [0, pi/4).
    // In odd octants use the mirror: t' = pi/4 - t keeps the argument small.
    double s, c;
    if (oct & 1) {
        SinCosSmall(kTwoPi * static_cast<double>(eighth - r) / static_cast<double>(n), &s, &c);
    } else {
        SinCosSmall(kTwoPi * static_cast<double>(r) / static_cast<double>(n), &s, &c);
    }
    // (cos a, sin a) from the reduced pair, by octant.
    double ca, sa;
    switch (oct) {
        case 0: ca = c; sa = s; break;
        case 1: ca = s; sa = c; break;
        case 2: ca = -s; sa = c; break;
        case 3: ca = -c; sa = s; break;
        case 4: ca = -c; sa = -s; break;
        case 5: ca = -s; sa = -c; break;
        case 6: ca = s; sa = -c; break;
        default: ca = c; sa = -s; break;
    }
    *re = ca;
    *im = -sa;
}

}  // namespace fftb
}  // namespace ddc
