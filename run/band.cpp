#include "run/band.h"

#include "platform/numeric.h"

namespace ddc::cli {
namespace {

using numeric::CeilDiv;
using numeric::FloorDiv;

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
        lo = Clamp(CeilDiv(fs, 2 * d));
        hi = Clamp(FloorDiv(fs * (d - 1), 2 * d));
    }
}

}  // namespace ddc::cli
