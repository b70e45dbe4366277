/*
 * Converts complex float samples to interleaved int16, truncated or rounded, or to scaled floats.
 * Convert treats the samples as a flat run of floats and picks one loop by instruction set and
 * conversion. The vector loops handle whole groups and leave the remainder to the per-value
 * functions that the scalar loops use, so both must agree on every value, or a sample's result
 * would depend on its position in the buffer.
 */
#include "channelizer/convert.h"

#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
// On other processors the vector code is left out and Convert has only its scalar switch. The
// target attributes below let each function use its instruction set without compiler flags for the
// whole file.
#define DDC_CONVERT_X86 1
#include <immintrin.h>
#endif

namespace ddc {
namespace {

// Floats, I and Q alike: n samples are 2 n of them.
void TruncateScalar(const float* s, int16_t* d, int32_t floats) {
    for (int32_t k = 0; k < floats; ++k) d[k] = TruncateToInt16(s[k]);
}
void RoundScalar(const float* s, int16_t* d, int32_t floats) {
    for (int32_t k = 0; k < floats; ++k) d[k] = RoundToInt16(s[k]);
}
void FloatScalar(const float* s, float* d, int32_t floats) {
    for (int32_t k = 0; k < floats; ++k) d[k] = ToFloatSample(s[k]);
}

#if DDC_CONVERT_X86

// Above, the clamp keeps the truncation from giving INT32_MIN; below, it
// gives at most -32768 or INT32_MIN, and the pack saturates.
__attribute__((target("sse2"))) inline __m128i TruncateSse2(__m128 v) {
    // The comparison is false only for NaN, so the mask turns NaN into 0 and leaves other values
    // alone. Without it min would return its second operand and NaN would come out as 32767.
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    return _mm_cvttps_epi32(_mm_min_ps(v, _mm_set1_ps(32767.0f)));
}

// Clamped into the int16 range first, so that t +- 1 cannot overflow and
// the pack saturates what rounds to 32768 or -32769.
__attribute__((target("sse2"))) inline __m128i RoundSse2(__m128 v) {
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    v = _mm_max_ps(_mm_min_ps(v, _mm_set1_ps(32767.0f)), _mm_set1_ps(-32768.0f));
    const __m128i t = _mm_cvttps_epi32(v);
    // Rounds halves away from zero: 2.5 gives t = 2, d = 0.5, up = -1 and so 3; -2.5 gives t = -2,
    // d = -0.5, down = -1 and so -3. Adding 0.5 before truncating would be wrong for 0.49999997,
    // whose sum rounds to 1 in single precision.
    const __m128 d = _mm_sub_ps(v, _mm_cvtepi32_ps(t));
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(d, _mm_set1_ps(0.5f)));     // -1 or 0
    const __m128i down = _mm_castps_si128(_mm_cmple_ps(d, _mm_set1_ps(-0.5f)));  // -1 or 0
    return _mm_add_epi32(_mm_sub_epi32(t, up), down);
}

// Op is a template argument, so the compiler can inline it into the loop instead of calling
// through a pointer.
template <__m128i (*Op)(__m128)>
__attribute__((target("sse2"))) void ToInt16Sse2(const float* s, int16_t* d, int32_t floats) {
    int32_t k = 0;
    // Eight floats are four complex samples. Loads and stores are the unaligned forms, so neither
    // pointer needs special alignment.
    for (; k + 8 <= floats; k += 8) {
        const __m128i lo = Op(_mm_loadu_ps(s + k));
        const __m128i hi = Op(_mm_loadu_ps(s + k + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), _mm_packs_epi32(lo, hi));
    }
    for (; k < floats; ++k) {
        // Any Op other than TruncateSse2 gets rounding here, so a further Op needs its own case
        // for the tail.
        d[k] = Op == TruncateSse2 ? TruncateToInt16(s[k]) : RoundToInt16(s[k]);
    }
}

__attribute__((target("sse2"))) void FloatSse2(const float* s, float* d, int32_t floats) {
    const __m128 scale = _mm_set1_ps(kFloatScale);
    int32_t k = 0;
    for (; k + 4 <= floats; k += 4) {
        __m128 v = _mm_loadu_ps(s + k);
        // NaN becomes 0 as in the int16 paths, but no clamp follows: values beyond full scale are
        // only scaled.
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
        _mm_storeu_ps(d + k, _mm_mul_ps(v, scale));
    }
    FloatScalar(s + k, d + k, floats - k);
}

__attribute__((target("avx2"))) inline __m256i TruncateAvx2(__m256 v) {
    v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
    return _mm256_cvttps_epi32(_mm256_min_ps(v, _mm256_set1_ps(32767.0f)));
}

// The same steps as RoundSse2 on eight lanes; a change to one must be made in the other to keep
// their results equal.
__attribute__((target("avx2"))) inline __m256i RoundAvx2(__m256 v) {
    v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
    v = _mm256_max_ps(_mm256_min_ps(v, _mm256_set1_ps(32767.0f)), _mm256_set1_ps(-32768.0f));
    const __m256i t = _mm256_cvttps_epi32(v);
    const __m256 d = _mm256_sub_ps(v, _mm256_cvtepi32_ps(t));
    const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(d, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
    const __m256i down = _mm256_castps_si256(_mm256_cmp_ps(d, _mm256_set1_ps(-0.5f), _CMP_LE_OQ));
    return _mm256_add_epi32(_mm256_sub_epi32(t, up), down);
}

template <__m256i (*Op)(__m256)>
__attribute__((target("avx2"))) void ToInt16Avx2(const float* s, int16_t* d, int32_t floats) {
    int32_t k = 0;
    for (; k + 16 <= floats; k += 16) {
        const __m256i lo = Op(_mm256_loadu_ps(s + k));
        const __m256i hi = Op(_mm256_loadu_ps(s + k + 8));
        // The pack works per 128-bit lane: put the quarters back in order.
        const __m256i packed = _mm256_packs_epi32(lo, hi);
        // The pack leaves the quarters as lo 0-3, hi 0-3, lo 4-7, hi 4-7. Taking quarters 0, 2, 1,
        // 3 restores the input order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + k),
                            _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    // As the float count is even, at most 14 floats, seven samples, are left here.
    for (; k < floats; ++k) {
        d[k] = Op == TruncateAvx2 ? TruncateToInt16(s[k]) : RoundToInt16(s[k]);
    }
}

__attribute__((target("avx2"))) void FloatAvx2(const float* s, float* d, int32_t floats) {
    const __m256 scale = _mm256_set1_ps(kFloatScale);
    int32_t k = 0;
    for (; k + 8 <= floats; k += 8) {
        __m256 v = _mm256_loadu_ps(s + k);
        v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
        _mm256_storeu_ps(d + k, _mm256_mul_ps(v, scale));
    }
    FloatScalar(s + k, d + k, floats - k);
}

#endif  // DDC_CONVERT_X86

}  // namespace

// Truncate and Round share a type because they differ in values, not in layout.
const char* SigmfDatatype(Conversion c) { return c == Conversion::Float ? "cf32_le" : "ci16_le"; }

// The caller provides room in dst: 4 n bytes for Truncate and Round, 8 n for Float. An n of zero
// or less writes nothing.
void Convert(kernels::Isa isa, Conversion c, const Ipp32fc* src, void* dst, int32_t n) {
    if (n <= 0) return;
    const float* s = reinterpret_cast<const float*>(src);
    // The doubled count must fit an int32_t, so n has to stay below 2^30.
    const int32_t floats = 2 * n;
    // Two views of the same destination; only the one that matches c is written through.
    int16_t* d16 = static_cast<int16_t*>(dst);
    float* d32 = static_cast<float*>(dst);
    // An unsupported set drops straight to the scalar loops, not to the next smaller vector set.
    if (!cpu::Supported(isa)) isa = kernels::Isa::Scalar;
#if DDC_CONVERT_X86
    if (isa == kernels::Isa::Avx2) {
        switch (c) {
            case Conversion::Truncate: return ToInt16Avx2<TruncateAvx2>(s, d16, floats);
            case Conversion::Round: return ToInt16Avx2<RoundAvx2>(s, d16, floats);
            case Conversion::Float: return FloatAvx2(s, d32, floats);
        }
    }
    if (isa == kernels::Isa::Sse2) {
        switch (c) {
            case Conversion::Truncate: return ToInt16Sse2<TruncateSse2>(s, d16, floats);
            case Conversion::Round: return ToInt16Sse2<RoundSse2>(s, d16, floats);
            case Conversion::Float: return FloatSse2(s, d32, floats);
        }
    }
#endif
    // Reached for Scalar, for a set without a branch above, and for every call where the vector
    // code is not compiled in.
    switch (c) {
        case Conversion::Truncate: return TruncateScalar(s, d16, floats);
        case Conversion::Round: return RoundScalar(s, d16, floats);
        case Conversion::Float: return FloatScalar(s, d32, floats);
    }
}

void Convert(Conversion c, const Ipp32fc* src, void* dst, int32_t n) {
    Convert(cpu::ChosenIsa(), c, src, dst, n);
}

}  // namespace ddc
