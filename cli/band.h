// The band test in exact arithmetic: a channel fits when its whole band,
// centre +- rate / (2 D), lies inside the input's band (-rate/2 .. rate/2
// for I/Q, 0 .. rate/2 for real input). The library's test truncates
// rate / D / 2, which admits bands that cross the edge when the rate is not
// a multiple of 2 D (at rate 2, real, D = 2, the band 0 +- 0.5 at 0 Hz).
#pragma once

#include <cstdint>

namespace ddc::cli {

// The centre frequencies that fit, lo .. hi (lo > hi: none), for a sample
// rate (pairs or values per second), kind and the host's factor D.
void ExactBandLimits(int64_t rate, bool isIQ, int32_t decimation, int64_t& lo, int64_t& hi);

}  // namespace ddc::cli
