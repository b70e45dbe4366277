// The AVX2 forms of the kernels (compiled for AVX2 alone: no fused
// multiply-add); they run only where cpu::Supported(cpu::Isa::Avx2). See
// kernels_internal.h for what this file may include.
#include "channelizer/kernels_internal.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

namespace ddc {
namespace kernels {
namespace detail {
namespace {

using numeric::kTwoPi;

// Four doubles, for the lane templates.
struct LaneAvx2 {
    // The lane templates advance by this many samples and hand the last n mod 4 to the scalar
    // forms.
    static constexpr int32_t kWidth = 4;
    __m256d v;
    static LaneAvx2 Set(double x) { return {_mm256_set1_pd(x)}; }
    // Each index is converted from int64 by itself, so a lane holds what a scalar conversion of
    // that index would give.
    static LaneAvx2 Indices(int64_t first) {
        return {_mm256_setr_pd(static_cast<double>(first), static_cast<double>(first + 1),
                               static_cast<double>(first + 2), static_cast<double>(first + 3))};
    }
    static LaneAvx2 Load(const float* p) { return {_mm256_cvtps_pd(_mm_loadu_ps(p))}; }
    // This is where a result is rounded to float, once per lane, after all the work in double.
    void Store(float* p) const { _mm_storeu_ps(p, _mm256_cvtpd_ps(v)); }
    // As LaneSse2::StoreQuadrant, on four lanes.
    static void StoreQuadrant(LaneAvx2 jd, LaneAvx2 s, LaneAvx2 c, float* sine, float* cosine) {
        const __m128 sf = _mm256_cvtpd_ps(s.v);
        const __m128 cf = _mm256_cvtpd_ps(c.v);
        const __m128i one = _mm_set1_epi32(1);
        const __m128i twoBit = _mm_set1_epi32(2);
        // jd already holds whole numbers, so this conversion changes the type and not the value.
        const __m128i j = _mm256_cvtpd_epi32(jd.v);
        // An odd quadrant exchanges the two: sin(r + pi/2) = cos r, and cos(r + pi/2) = -sin r.
        const __m128 swap = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(j, one), one));
        // Bit 1 of j moves to bit 31, the float's sign: the sine is negated for j mod 4 = 2 or 3.
        // Two's complement makes this hold for negative j too: j = -1 has bits 0 and 1 set and
        // gives -cos r, which is sin(r - pi/2).
        const __m128 sSign = _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(j, twoBit), 30));
        // The cosine is negative for j mod 4 = 1 or 2, exactly where j + 1 has bit 1 set; j = 3
        // gives 4, whose bit 1 is clear.
        const __m128 cSign =
            _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(_mm_add_epi32(j, one), twoBit), 30));
        _mm_storeu_ps(sine, _mm_xor_ps(_mm_blendv_ps(sf, cf, swap), sSign));
        _mm_storeu_ps(cosine, _mm_xor_ps(_mm_blendv_ps(cf, sf, swap), cSign));
    }
};

// One rounded operation each. Merging a product and a sum here would change the low bits against
// the other forms.
inline LaneAvx2 operator+(LaneAvx2 a, LaneAvx2 b) { return {_mm256_add_pd(a.v, b.v)}; }
inline LaneAvx2 operator-(LaneAvx2 a, LaneAvx2 b) { return {_mm256_sub_pd(a.v, b.v)}; }
inline LaneAvx2 operator*(LaneAvx2 a, LaneAvx2 b) { return {_mm256_mul_pd(a.v, b.v)}; }
inline LaneAvx2 operator/(LaneAvx2 a, LaneAvx2 b) { return {_mm256_div_pd(a.v, b.v)}; }

// Multiplies four interleaved complex values by b, whose parts come already doubled over each (re,
// im) pair. The swapped copy supplies the cross terms, and addsub subtracts in the even floats and
// adds in the odd ones: (a.re bre - a.im bim, a.im bre + a.re bim).
inline __m256 MulComplexAvx2(__m256 a, __m256 bre, __m256 bim) {
    const __m256 swapped = _mm256_permute_ps(a, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm256_addsub_ps(_mm256_mul_ps(a, bre), _mm256_mul_ps(swapped, bim));
}

// Angles for the indices first to first + n - 1, each reduced on its own as ReduceAngle does and
// then rounded to float.
void AnglesAvx2(int64_t first, int32_t n, double residualOffset, double outputRate, float* theta) {
    const __m256d twoPi = _mm256_set1_pd(kTwoPi);
    const __m256d negTwoPi = _mm256_set1_pd(-kTwoPi);
    const __m256d ro = _mm256_set1_pd(residualOffset);
    const __m256d rate = _mm256_set1_pd(outputRate);
    const __m256d four = _mm256_set1_pd(4.0);
    const __m256d invTwoPi = _mm256_set1_pd(1.0 / kTwoPi);
    // All bits but the sign, so an AND with it gives the absolute value.
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    const __m256d relMargin = _mm256_set1_pd(0x1.0p-50);
    __m256d index = _mm256_setr_pd(static_cast<double>(first), static_cast<double>(first + 1),
                                   static_cast<double>(first + 2), static_cast<double>(first + 3));
    int32_t k = 0;
    // Adding 4 to whole numbers is exact below 2^53, so the running index equals a fresh
    // conversion of first + k.
    for (; k + 4 <= n; k += 4, index = _mm256_add_pd(index, four)) {
        // The order of the two products and the division is part of the result; regrouping
        // constant factors would round differently.
        __m256d a = _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(index, twoPi), ro), rate);
        const __m256d inside =
            _mm256_and_pd(_mm256_cmp_pd(a, twoPi, _CMP_LT_OQ), _mm256_cmp_pd(a, negTwoPi, _CMP_GT_OQ));
        // 15 means all four lanes are already within one turn, and the reduction is skipped.
        if (_mm256_movemask_pd(inside) != 15) {
            // The turns trunc(a / 2pi) from a product instead of a division:
            // the two quotients differ by at most 3 units in their last place,
            // so where the product lies farther than 2^-50 of itself from a
            // whole number both truncate alike. Elsewhere: the division.
            __m256d q = _mm256_mul_pd(a, invTwoPi);
            const __m256d nearest = _mm256_round_pd(q, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            const __m256d gap = _mm256_and_pd(_mm256_sub_pd(q, nearest), absMask);
            const __m256d margin = _mm256_mul_pd(_mm256_and_pd(q, absMask), relMargin);
            // Lanes already inside count as clear, since the blend below keeps their angle
            // whatever q is. Without that, an angle of 0 (gap 0, margin 0) would force the
            // division.
            const __m256d clear = _mm256_or_pd(_mm256_cmp_pd(gap, margin, _CMP_GT_OQ), inside);
            // One doubtful lane sends all four through the division; the clear ones truncate to
            // the same turn either way.
            if (_mm256_movemask_pd(clear) != 15) q = _mm256_div_pd(a, twoPi);
            // Truncation keeps the sign of the angle: -7 gives q of about -1.11, t = -1 and a
            // reduced angle of about -0.717.
            const __m256d t = _mm256_round_pd(q, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            a = _mm256_blendv_pd(_mm256_sub_pd(a, _mm256_mul_pd(t, twoPi)), a, inside);
        }
        _mm_storeu_ps(theta + k, _mm256_cvtpd_ps(a));
    }
    if (k < n) AnglesScalar(first + k, n - k, residualOffset, outputRate, theta + k);
}

// The mix and conversion of four samples from u' and v' (scaled).
inline void MixFourAvx2(__m128 u, __m128 v, const Ipp32fc* src, Ipp16sc* dst) {
    // Doubles each factor over the real and imaginary float of its sample. The casts below leave
    // the upper half undefined, which is harmless because the indices stop at 3.
    const __m256i pairIndex = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256 uu = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(u), pairIndex);
    const __m256 vv = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(v), pairIndex);
    const __m256 x = _mm256_loadu_ps(&src->re);
    const __m256 xs = _mm256_permute_ps(x, _MM_SHUFFLE(2, 3, 0, 1));
    // even: u'*re - v'*im, odd: u'*im + v'*re
    __m256 y = _mm256_addsub_ps(_mm256_mul_ps(uu, x), _mm256_mul_ps(vv, xs));
    // Not a number gives 0; below, the pack saturates (the truncation gives
    // at most -32768, or INT32_MIN out of range); above, the clamp keeps the
    // truncation from giving INT32_MIN too.
    y = _mm256_and_ps(y, _mm256_cmp_ps(y, y, _CMP_ORD_Q));
    // The mask above has to come first: with one operand not a number this minimum returns the
    // second, which would turn it into 32767 instead of 0.
    y = _mm256_min_ps(y, _mm256_set1_ps(32767.0f));
    const __m256i w = _mm256_cvttps_epi32(y);
    // Packing the two 128-bit halves keeps the samples in order; a 256-bit pack would interleave
    // them by halves.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_packs_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
}

// exactScale may be set where a float product equals the double product rounded to float. That
// holds, short of overflow and underflow, when the scale is itself a float: two 24-bit
// significands multiply exactly within a double's 53 bits.
void MixConvertAvx2(const Ipp32fc* src, const float* us, const float* vs, Ipp16sc* dst, int32_t n,
                    double scale, bool exactScale) {
    const __m256d sc = _mm256_set1_pd(scale);
    const __m128 scF = _mm_set1_ps(static_cast<float>(scale));
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        __m128 u = _mm_loadu_ps(us + k);
        __m128 v = _mm_loadu_ps(vs + k);
        if (exactScale) {
            u = _mm_mul_ps(u, scF);
            v = _mm_mul_ps(v, scF);
        } else {
            u = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(u), sc));
            v = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(v), sc));
        }
        MixFourAvx2(u, v, src + k, dst + k);
    }
    if (k < n) MixConvertScalar(src + k, us + k, vs + k, dst + k, n - k, scale, exactScale);
}

// MixConvertAvx2 with the floats stored.
void MixFloatAvx2(const Ipp32fc* src, const float* us, const float* vs, Ipp32fc* dst, int32_t n, double scale,
                  bool exactScale) {
    const __m256d sc = _mm256_set1_pd(scale);
    const __m128 scF = _mm_set1_ps(static_cast<float>(scale));
    const __m256i pairIndex = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        __m128 u = _mm_loadu_ps(us + k);
        __m128 v = _mm_loadu_ps(vs + k);
        if (exactScale) {
            u = _mm_mul_ps(u, scF);
            v = _mm_mul_ps(v, scF);
        } else {
            u = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(u), sc));
            v = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(v), sc));
        }
        const __m256 uu = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(u), pairIndex);
        const __m256 vv = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(v), pairIndex);
        const __m256 x = _mm256_loadu_ps(&src[k].re);
        const __m256 xs = _mm256_permute_ps(x, _MM_SHUFFLE(2, 3, 0, 1));
        // The same products and sums as in MixFourAvx2, stored without its mask, clamp or
        // truncation, so values out of int16 range and not-a-numbers pass through.
        _mm256_storeu_ps(&dst[k].re, _mm256_addsub_ps(_mm256_mul_ps(uu, x), _mm256_mul_ps(vv, xs)));
    }
    if (k < n) MixFloatScalar(src + k, us + k, vs + k, dst + k, n - k, scale, exactScale);
}

// Handles exactly kChunk samples and has no tail: 512 / 64 = 8 runs of 16 steps each. Within a
// step thetaNext is stored before theta is read and us before usPrev is read, so the buffers of
// the neighbouring chunks must be distinct.
void PipelinedAvx2(int64_t firstNext, double residualOffset, double outputRate, double offset,
                   float* thetaNext, const float* theta, const int* anchors, float* us, float* vs,
                   const Ipp32fc* srcPrev, const float* usPrev, const float* vsPrev, Ipp16sc* dstPrev,
                   float scale) {
    using L = LaneAvx2;
    const AnchorTable& table = Anchors();
    const L twoPi = L::Set(kTwoPi);
    const L ro = L::Set(residualOffset);
    const L rate = L::Set(outputRate);
    const L off = L::Set(offset);
    const L four = L::Set(4.0);
    const __m128 scF = _mm_set1_ps(scale);
    L index = L::Indices(firstNext);
    for (int32_t r = 0; r < kChunk / kAnchorRun; ++r) {
        // The entry is used as a table index unchecked, so all eight must be nonnegative; the
        // general form for a negative entry exists in SinCosRunsLanes and not here.
        const L a = L::Set(table.a[anchors[r]]);
        const L sa = L::Set(table.s[anchors[r]]);
        const L ca = L::Set(table.c[anchors[r]]);
        for (int32_t k = r * kAnchorRun; k < (r + 1) * kAnchorRun; k += 4) {
            // AnglesOffsetLanes on the next chunk, SinCosAnchoredLanes on this
            // one, MixConvertAvx2 (exact scale) on the previous one.
            AngleLanes(index, twoPi, ro, rate, off).Store(thetaNext + k);
            index = index + four;
            AnchoredLanes(theta + k, a, sa, ca, us + k, vs + k);
            MixFourAvx2(_mm_mul_ps(_mm_loadu_ps(usPrev + k), scF), _mm_mul_ps(_mm_loadu_ps(vsPrev + k), scF),
                        srcPrev + k, dstPrev + k);
        }
    }
}

}  // namespace

void WeightRotateAvx2(const Ipp32fc* src, const Ipp32fc* weights, bool reversed, Ipp32fc rotation,
                      Ipp32fc* dst, int32_t n) {
    const __m256 rre = _mm256_set1_ps(rotation.re);
    const __m256 rim = _mm256_set1_ps(rotation.im);
    // Flips the sign of the odd floats, the imaginary parts, which conjugates the weights.
    const __m256 oddSign =
        _mm256_castsi256_ps(_mm256_setr_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN));
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256 x = src != nullptr ? _mm256_loadu_ps(&src[k].re) : _mm256_setzero_ps();
        __m256 w;
        if (reversed) {
            // weights[-k - 3 .. -k] reversed, conjugated.
            const __m256d raw = _mm256_castps_pd(_mm256_loadu_ps(&weights[-k - 3].re));
            // Each complex value moves as one 64-bit unit. For k = 0 the load covers weights[-3]
            // to weights[0], and lane 0 receives conj(weights[0]).
            w = _mm256_xor_ps(_mm256_castpd_ps(_mm256_permute4x64_pd(raw, _MM_SHUFFLE(0, 1, 2, 3))), oddSign);
        } else {
            w = _mm256_loadu_ps(&weights[k].re);
        }
        const __m256 p = MulComplexAvx2(x, _mm256_moveldup_ps(w), _mm256_movehdup_ps(w));
        // The rotation multiplies the already rounded x * w; folding it into the weight first
        // would give other bits.
        _mm256_storeu_ps(&dst[k].re, MulComplexAvx2(p, rre, rim));
    }
    // The tail's k = 0 is this run's k, so reversed weights step down while the rest step up, and
    // a null src stays null instead of being offset.
    if (k < n) {
        WeightRotateScalar(src != nullptr ? src + k : nullptr, reversed ? weights - k : weights + k, reversed,
                           rotation, dst + k, n - k);
    }
}

// The entries follow the field order of MixPasses. Most of these functions have internal linkage,
// and this table is how code outside reaches them.
extern const MixPasses kAvx2Passes{
    AnglesAvx2,  AnglesOffsetLanes<LaneAvx2>, SinCosRunsLanes<LaneAvx2>, MixConvertAvx2, PipelinedAvx2,
    MixFloatAvx2};

}  // namespace detail
}  // namespace kernels
}  // namespace ddc

#endif  // x86-64
