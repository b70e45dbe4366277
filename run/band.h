// The band test on the host's own rate: a channel fits when its whole band,
// centre +- rate / (2 D), lies inside the input's band (-rate/2 .. rate/2
// for I/Q, 0 .. rate/2 for real input). The library's test is as exact on
// the rate its groups run at, which for real input is rate / 2 truncated:
// for an odd real rate its edge is that of rate - 1, and this one is the
// input's own.
#pragma once

#include <cstdint>

namespace ddc::cli {

// The centre frequencies that fit, lo .. hi (lo > hi: none), for a sample
// rate (pairs or values per second), kind and the host's factor D.
void ExactBandLimits(int64_t rate, bool isIQ, int32_t decimation, int64_t& lo, int64_t& hi);

}  // namespace ddc::cli
