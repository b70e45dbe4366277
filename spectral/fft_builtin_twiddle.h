// Twiddle factors of the built-in FFT, computed in double precision without
// the C library: every platform then rounds the very same double values to
// float, so the tables, and with them the transform's output bits, do not
// depend on the host's libm.
#pragma once

#include <cstdint>

#include "platform/numeric.h"

namespace ddc {
namespace fftb {

// exp(-2 pi i k / n) for a power of two n and any k, reduced by integer
// symmetry to an angle t in [0, pi/4]; sinCos(t, &sine, &cosine) gives the
// rest (a parameter so that a test can put another routine in its place).
template <class SinCosFn>
inline void TwiddleFrom(SinCosFn sinCos, uint64_t k, uint64_t n, double* re, double* im) {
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
    const uint64_t m = (oct & 1) ? eighth - r : r;
    double s, c;
    sinCos(numeric::kTwoPi * static_cast<double>(m) / static_cast<double>(n), &s, &c);
    // (cos a, sin a) from the reduced pair, by octant.
    double ca, sa;
    switch (oct) {
        case 0:
            ca = c;
            sa = s;
            break;
        case 1:
            ca = s;
            sa = c;
            break;
        case 2:
            ca = -s;
            sa = c;
            break;
        case 3:
            ca = -c;
            sa = s;
            break;
        case 4:
            ca = -c;
            sa = -s;
            break;
        case 5:
            ca = -s;
            sa = -c;
            break;
        case 6:
            ca = s;
            sa = -c;
            break;
        default:
            ca = c;
            sa = -s;
            break;
    }
    *re = ca;
    *im = -sa;
}

inline void Twiddle(uint64_t k, uint64_t n, double* re, double* im) {
    TwiddleFrom([](double t, double* s, double* c) { numeric::SinCos(t, s, c); }, k, n, re, im);
}

}  // namespace fftb
}  // namespace ddc
