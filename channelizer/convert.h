// The last step of a channel: its mixed and scaled samples (floats on the
// int16 scale) into the output's sample type. Three conversions:
//   Truncate  ci16: toward zero, saturated, not-a-number -> 0 (the four
//             exports' bits)
//   Round     ci16: to nearest, ties away from zero, saturated, NaN -> 0
//   Float     cf32: value / 32768 (int16 full scale -> +-1.0), NaN -> 0,
//             nothing else changed
// Scalar, SSE2 and AVX2 forms give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channelizer/kernels.h"
#include "spectral/ipps.h"

namespace ddc {

enum class Conversion { Truncate, Round, Float };

// Bytes of one output sample (an I/Q pair).
inline size_t SampleBytes(Conversion c) { return c == Conversion::Float ? 8 : 4; }

// SigMF data type of the output: ci16_le or cf32_le.
const char* SigmfDatatype(Conversion c);

inline int16_t TruncateToInt16(float v) {
    if (!(v == v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int16_t>(static_cast<int32_t>(v));
}

// v - trunc(v) is exact in float, so the tie test is too (v + 0.5 would
// round 0.49999997 up).
inline int16_t RoundToInt16(float v) {
    if (!(v == v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    const int32_t t = static_cast<int32_t>(v);
    const float d = v - static_cast<float>(t);
    return static_cast<int16_t>(t + (d >= 0.5f ? 1 : 0) - (d <= -0.5f ? 1 : 0));
}

constexpr float kFloatScale = 1.0f / 32768.0f;  // a power of two: exact

inline float ToFloatSample(float v) { return v == v ? v * kFloatScale : 0.0f; }

// n samples of src into dst: Ipp16sc for Truncate and Round, Ipp32fc for
// Float (dst may then be src).
void Convert(Conversion c, const Ipp32fc* src, void* dst, int32_t n);
void Convert(kernels::Isa isa, Conversion c, const Ipp32fc* src, void* dst, int32_t n);

}  // namespace ddc
