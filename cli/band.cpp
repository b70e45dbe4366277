/*
 * Finds the whole-number centre frequencies whose band fits the input, in 128-bit integers so that
 * rate times decimation cannot overflow.
 */
#include "cli/band.h"

namespace ddc::cli {
namespace {

__int128 FloorDiv(__int128 a, __int128 b) {  // b > 0
    __int128 q = a / b;
    // Division truncates toward zero: -30 / 8 gives -3, and the floor is -4.
    if (a % b != 0 && a < 0) --q;
    return q;
}
__int128 CeilDiv(__int128 a, __int128 b) { return -FloorDiv(-a, b); }

int64_t Clamp(__int128 v) {
    if (v > INT64_MAX) return INT64_MAX;
    if (v < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(v);
}

}  // namespace

void ExactBandLimits(int64_t rate, bool isIQ, int32_t decimation, int64_t& lo, int64_t& hi) {
    lo = 1;
    hi = 0;
    if (rate <= 0 || decimation <= 0) return;
    const __int128 fs = rate, d = decimation;
    // f - fs / (2 D) >= low edge and f + fs / (2 D) <= fs / 2, times 2 D.
    if (isIQ) {
        lo = Clamp(CeilDiv(fs * (1 - d), 2 * d));
        hi = Clamp(FloorDiv(fs * (d - 1), 2 * d));
    } else {
        // Rate 10, D = 4: 10 / 8 rounds up to 2 and 30 / 8 down to 3.
        lo = Clamp(CeilDiv(fs, 2 * d));
        hi = Clamp(FloorDiv(fs * (d - 1), 2 * d));
    }
}

}  // namespace ddc::cli
