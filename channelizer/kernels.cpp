#include "channelizer/kernels.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "channelizer/kernels_internal.h"

#if defined(__x86_64__) || defined(_M_X64)
// SSE2 is part of x86-64: its forms need no target of their own.
#define DDC_KERNELS_X86 1
#include <immintrin.h>
#endif

namespace ddc {
namespace kernels {
namespace detail {

using numeric::kTwoPi;
using numeric::SaturateToInt16;
using namespace numeric::sincos;

namespace {

inline Ipp32fc Multiply(Ipp32fc a, Ipp32fc b) {
    const float rr = a.re * b.re;
    const float ii = a.im * b.im;
    const float ri = a.re * b.im;
    const float ir = a.im * b.re;
    return Ipp32fc{rr - ii, ri + ir};
}

// The oscillator's angle for output index i, as pinned.
inline float Angle(double i, double residualOffset, double outputRate) {
    const double a = ((i * kTwoPi) * residualOffset) / outputRate;
    return static_cast<float>(ReduceAngle(a));
}

inline void AnchoredOne(double t, double a, double sa, double ca, float* u, float* v) {
    const double d = t - a;
    const double z = d * d;
    const double ps = kD2 * z + kD1;
    const double pc = kE2 * z + kE1;
    const double sd = d + (d * z) * ps;
    const double cd = 1.0 + z * pc;
    *u = static_cast<float>(ca * cd - sa * sd);
    *v = static_cast<float>(sa * cd + ca * sd);
}

// The mix of one sample from u' and v', and its conversion.
inline Ipp32fc MixFloatOne(Ipp32fc x, float u, float v) {
    const float ure = u * x.re;
    const float vim = v * x.im;
    const float vre = v * x.re;
    const float uim = u * x.im;
    return Ipp32fc{ure - vim, vre + uim};
}
inline void MixOne(Ipp32fc x, float u, float v, Ipp16sc* out) {
    const Ipp32fc y = MixFloatOne(x, u, v);
    out->re = SaturateToInt16(y.re);
    out->im = SaturateToInt16(y.im);
}

}  // namespace

AnchorTable::AnchorTable() {
    for (int k = -kAnchorMax; k <= kAnchorMax; ++k) {
        const double x = k * kAnchorStep;
        a[k + kAnchorMax] = x;
        numeric::SinCos(x, &s[k + kAnchorMax], &c[k + kAnchorMax]);
    }
}

const AnchorTable& Anchors() {
    static const AnchorTable table;
    return table;
}

void WeightRotateScalar(const Ipp32fc* src, const Ipp32fc* weights, bool reversed, Ipp32fc rotation,
                        Ipp32fc* dst, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        const Ipp32fc x = src != nullptr ? src[k] : Ipp32fc{0.0f, 0.0f};
        Ipp32fc w;
        if (reversed) {
            w = weights[-k];
            w.im = -w.im;
        } else {
            w = weights[k];
        }
        dst[k] = Multiply(Multiply(x, w), rotation);
    }
}

void AnglesScalar(int64_t first, int32_t n, double residualOffset, double outputRate, float* theta) {
    for (int32_t k = 0; k < n; ++k) {
        theta[k] = Angle(static_cast<double>(first + k), residualOffset, outputRate);
    }
}

// A chunk whose angles all need the same reduction (none, or the same whole
// turns t, offset = t * 2pi): theta = (float)(a - offset), as ReduceAngle.
void AnglesOffsetScalar(int64_t first, int32_t n, double residualOffset, double outputRate, double offset,
                        float* theta) {
    for (int32_t k = 0; k < n; ++k) {
        const double i = static_cast<double>(first + k);
        theta[k] = static_cast<float>(((i * kTwoPi) * residualOffset) / outputRate - offset);
    }
}

void SinCosGeneralScalar(const float* theta, int32_t n, float* us, float* vs) {
    for (int32_t k = 0; k < n; ++k) numeric::SinCos(theta[k], &vs[k], &us[k]);
}

void SinCosAnchoredScalar(const float* theta, int32_t n, int anchor, float* us, float* vs) {
    const AnchorTable& t = Anchors();
    for (int32_t k = 0; k < n; ++k) {
        AnchoredOne(theta[k], t.a[anchor], t.s[anchor], t.c[anchor], &us[k], &vs[k]);
    }
}

// u' = (float)((double)u * scale), likewise v'; then the mix and the
// saturating conversion. exactScale: scale is a power of two, so u * (float)scale
// rounds the same exact product once, as the double form does.
void MixConvertScalar(const Ipp32fc* src, const float* us, const float* vs, Ipp16sc* dst, int32_t n,
                      double scale, bool exactScale) {
    const float scaleF = static_cast<float>(scale);
    for (int32_t k = 0; k < n; ++k) {
        const float u = exactScale ? us[k] * scaleF : static_cast<float>(us[k] * scale);
        const float v = exactScale ? vs[k] * scaleF : static_cast<float>(vs[k] * scale);
        MixOne(src[k], u, v, &dst[k]);
    }
}

void MixFloatScalar(const Ipp32fc* src, const float* us, const float* vs, Ipp32fc* dst, int32_t n,
                    double scale, bool exactScale) {
    const float scaleF = static_cast<float>(scale);
    for (int32_t k = 0; k < n; ++k) {
        const float u = exactScale ? us[k] * scaleF : static_cast<float>(us[k] * scale);
        const float v = exactScale ? vs[k] * scaleF : static_cast<float>(vs[k] * scale);
        dst[k] = MixFloatOne(src[k], u, v);
    }
}

namespace {

// The anchor for theta[0..n-1] (monotonic: one run of the oscillator's
// angles between two wraps), or -1 when the run needs the general form:
// some angle farther than kAnchorReach from the anchor, or an anchor other than 0
// with angles nearer to zero than half a step (the sum A + d would then lose
// the relative accuracy of tiny sines).
int AnchorFor(const float* theta, int32_t n) {
    const double first = theta[0], last = theta[n - 1];
    const double mid = theta[n / 2];
    const double kd = ((mid * kInvAnchorStep) + kRoundMagic) - kRoundMagic;
    if (!(kd >= -kAnchorMax && kd <= kAnchorMax)) return -1;  // also not a number
    const int k = static_cast<int>(kd);
    const double a = Anchors().a[k + kAnchorMax];
    if (!(std::fabs(first - a) <= kAnchorReach && std::fabs(last - a) <= kAnchorReach)) return -1;
    if (k != 0) {
        const double lowest = std::fabs(first) < std::fabs(last) ? std::fabs(first) : std::fabs(last);
        if (!(lowest >= 0.5 * kAnchorStep) || (first < 0) != (k < 0) || (last < 0) != (k < 0)) {
            return -1;
        }
    }
    return k + kAnchorMax;
}

// The raw angles a_i are monotonic in i (each step is a product with, or a
// quotient by, a constant, rounded), and so are trunc(a_i / 2pi): when the
// first and the last angle of a chunk are both inside (-2pi, 2pi), or both
// outside with the same whole turns, every angle between is reduced alike.
bool UniformReduction(int64_t first, int32_t n, double residualOffset, double outputRate, double* offset) {
    const double a0 = ((static_cast<double>(first) * kTwoPi) * residualOffset) / outputRate;
    const double a1 = ((static_cast<double>(first + n - 1) * kTwoPi) * residualOffset) / outputRate;
    const bool in0 = a0 < kTwoPi && a0 > -kTwoPi;
    const bool in1 = a1 < kTwoPi && a1 > -kTwoPi;
    if (in0 && in1) {
        *offset = 0.0;
        return true;
    }
    if (in0 || in1) return false;
    const double t0 = std::trunc(a0 / kTwoPi), t1 = std::trunc(a1 / kTwoPi);
    if (!(t0 == t1)) return false;
    *offset = t0 * kTwoPi;
    return true;
}

void SinCosRunsScalar(const float* theta, int32_t n, const int* anchors, float* us, float* vs) {
    for (int32_t r = 0, i = 0; r < n; r += kAnchorRun, ++i) {
        const int32_t len = n - r < kAnchorRun ? n - r : kAnchorRun;
        if (anchors[i] >= 0) {
            SinCosAnchoredScalar(theta + r, len, anchors[i], us + r, vs + r);
        } else {
            SinCosGeneralScalar(theta + r, len, us + r, vs + r);
        }
    }
}

bool IsExactPowerOfTwo(double scale) {
    if (!(scale > 0.0)) return false;
    int e = 0;
    const double m = std::frexp(scale, &e);
    return m == 0.5 && e >= -125 && e <= 127;  // also a normal float
}

// A software pipeline over the chunks: while one chunk gets its sine and
// cosine, the next one gets its angles and the previous one is mixed. Where
// the three fit the combined loop (full chunks, all runs anchored, the next
// chunk reduced alike, a power-of-two scale) it runs them together, so that
// the divisions of the one overlap the multiplications of the others; else
// the passes one by one. Either way every sample gets the same operations.
// Out: Ipp16sc (the conversion, mixConvert) or Ipp32fc (the floats, mixFloat).
template <class Out>
void MixChunks(const MixPasses& passes, const Ipp32fc* src, Out* dst, int32_t n, double residualOffset,
               double outputRate, int64_t base, double scale) {
    constexpr bool kConvert = std::is_same<Out, Ipp16sc>::value;
    const bool exactScale = IsExactPowerOfTwo(scale);
    const auto mix = [&](const Ipp32fc* x, const float* u, const float* v, Out* y, int32_t count) {
        if constexpr (kConvert) {
            passes.mixConvert(x, u, v, y, count, scale, exactScale);
        } else {
            passes.mixFloat(x, u, v, y, count, scale, exactScale);
        }
    };
    float thetas[2][kChunk], us[2][kChunk], vs[2][kChunk];
    int anchors[kChunk / kAnchorRun];
    auto size = [n](int32_t k) { return k >= n ? 0 : (n - k < kChunk ? n - k : kChunk); };
    auto anglesOf = [&](int32_t k, float* theta) {
        double offset = 0.0;
        if (UniformReduction(base + k + 1, size(k), residualOffset, outputRate, &offset)) {
            passes.anglesOffset(base + k + 1, size(k), residualOffset, outputRate, offset, theta);
        } else {
            passes.angles(base + k + 1, size(k), residualOffset, outputRate, theta);
        }
    };
    anglesOf(0, thetas[0]);
    int cur = 0;
    int32_t k = 0;
    for (; k < n; k += kChunk, cur ^= 1) {
        const int32_t c = size(k);
        const float* theta = thetas[cur];
        bool anchored = true;
        for (int32_t r = 0, i = 0; r < c; r += kAnchorRun, ++i) {
            anchors[i] = AnchorFor(theta + r, c - r < kAnchorRun ? c - r : kAnchorRun);
            anchored = anchored && anchors[i] >= 0;
        }
        const int32_t kNext = k + kChunk, kPrev = k - kChunk;
        double offset = 0.0;
        if (kConvert && passes.pipelined != nullptr && anchored && exactScale && c == kChunk &&
            size(kNext) == kChunk && kPrev >= 0 &&
            UniformReduction(base + kNext + 1, kChunk, residualOffset, outputRate, &offset)) {
            if constexpr (kConvert) {
                passes.pipelined(base + kNext + 1, residualOffset, outputRate, offset, thetas[cur ^ 1], theta,
                                 anchors, us[cur], vs[cur], src + kPrev, us[cur ^ 1], vs[cur ^ 1],
                                 dst + kPrev, static_cast<float>(scale));
            }
            continue;
        }
        passes.sinCos(theta, c, anchors, us[cur], vs[cur]);
        if (size(kNext) > 0) anglesOf(kNext, thetas[cur ^ 1]);
        if (kPrev >= 0) mix(src + kPrev, us[cur ^ 1], vs[cur ^ 1], dst + kPrev, kChunk);
    }
    // The last chunk's mix (k - kChunk is the last chunk's start).
    const int32_t kLast = k - kChunk;
    mix(src + kLast, us[cur ^ 1], vs[cur ^ 1], dst + kLast, size(kLast));
}

constexpr MixPasses kScalarPasses{AnglesScalar, AnglesOffsetScalar, SinCosRunsScalar, MixConvertScalar,
                                  nullptr,      MixFloatScalar};

#if DDC_KERNELS_X86

// ---------------------------------------------------------------- SSE2 ---

// Two doubles, for the lane templates (kernels_internal.h).
struct LaneSse2 {
    static constexpr int32_t kWidth = 2;
    __m128d v;
    static LaneSse2 Set(double x) { return {_mm_set1_pd(x)}; }
    static LaneSse2 Indices(int64_t first) {
        return {_mm_setr_pd(static_cast<double>(first), static_cast<double>(first + 1))};
    }
    static LaneSse2 Load(const float* p) {
        return {_mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))))};
    }
    void Store(float* p) const { _mm_storel_pi(reinterpret_cast<__m64*>(p), _mm_cvtpd_ps(v)); }
    // Quadrant j: odd j swaps sine and cosine; the sine is negated when
    // j & 2, the cosine when (j + 1) & 2.
    static void StoreQuadrant(LaneSse2 jd, LaneSse2 s, LaneSse2 c, float* sine, float* cosine) {
        const __m128 sf = _mm_cvtpd_ps(s.v);
        const __m128 cf = _mm_cvtpd_ps(c.v);
        const __m128i one = _mm_set1_epi32(1);
        const __m128i twoBit = _mm_set1_epi32(2);
        const __m128i j = _mm_cvtpd_epi32(jd.v);  // exact: jd is a whole number
        const __m128 swap = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(j, one), one));
        const __m128 sSign = _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(j, twoBit), 30));
        const __m128 cSign =
            _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(_mm_add_epi32(j, one), twoBit), 30));
        const __m128 sv = _mm_or_ps(_mm_and_ps(swap, cf), _mm_andnot_ps(swap, sf));
        const __m128 cv = _mm_or_ps(_mm_and_ps(swap, sf), _mm_andnot_ps(swap, cf));
        _mm_storel_pi(reinterpret_cast<__m64*>(sine), _mm_xor_ps(sv, sSign));
        _mm_storel_pi(reinterpret_cast<__m64*>(cosine), _mm_xor_ps(cv, cSign));
    }
};

inline LaneSse2 operator+(LaneSse2 a, LaneSse2 b) { return {_mm_add_pd(a.v, b.v)}; }
inline LaneSse2 operator-(LaneSse2 a, LaneSse2 b) { return {_mm_sub_pd(a.v, b.v)}; }
inline LaneSse2 operator*(LaneSse2 a, LaneSse2 b) { return {_mm_mul_pd(a.v, b.v)}; }
inline LaneSse2 operator/(LaneSse2 a, LaneSse2 b) { return {_mm_div_pd(a.v, b.v)}; }

// Two complex products with every partial product rounded: even lanes
// a.re*b.re - a.im*b.im, odd lanes a.im*b.re + a.re*b.im (the sum in either
// order is the same float). bre/bim: b's real / imaginary part in both lanes.
inline __m128 MulComplexSse2(__m128 a, __m128 bre, __m128 bim) {
    const __m128 evenSign = _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, 0, INT32_MIN, 0));
    const __m128 swapped = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 p = _mm_mul_ps(a, bre);
    const __m128 q = _mm_mul_ps(swapped, bim);
    return _mm_add_ps(p, _mm_xor_ps(q, evenSign));  // p - q in even lanes, p + q in odd
}

void WeightRotateSse2(const Ipp32fc* src, const Ipp32fc* weights, bool reversed, Ipp32fc rotation,
                      Ipp32fc* dst, int32_t n) {
    const __m128 rre = _mm_set1_ps(rotation.re);
    const __m128 rim = _mm_set1_ps(rotation.im);
    const __m128 oddSign = _mm_castsi128_ps(_mm_setr_epi32(0, INT32_MIN, 0, INT32_MIN));
    int32_t k = 0;
    for (; k + 2 <= n; k += 2) {
        const __m128 x = src != nullptr ? _mm_loadu_ps(&src[k].re) : _mm_setzero_ps();
        __m128 w;
        if (reversed) {
            // weights[-k - 1], weights[-k]: swap the two, conjugate.
            w = _mm_loadu_ps(&weights[-k - 1].re);
            w = _mm_xor_ps(_mm_shuffle_ps(w, w, _MM_SHUFFLE(1, 0, 3, 2)), oddSign);
        } else {
            w = _mm_loadu_ps(&weights[k].re);
        }
        const __m128 wre = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 wim = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128 p = MulComplexSse2(x, wre, wim);
        _mm_storeu_ps(&dst[k].re, MulComplexSse2(p, rre, rim));
    }
    if (k < n) {
        WeightRotateScalar(src != nullptr ? src + k : nullptr, reversed ? weights - k : weights + k, reversed,
                           rotation, dst + k, n - k);
    }
}

void AnglesSse2(int64_t first, int32_t n, double residualOffset, double outputRate, float* theta) {
    const __m128d twoPi = _mm_set1_pd(kTwoPi);
    const __m128d negTwoPi = _mm_set1_pd(-kTwoPi);
    const __m128d ro = _mm_set1_pd(residualOffset);
    const __m128d rate = _mm_set1_pd(outputRate);
    const __m128d truncLimit = _mm_set1_pd(2147483647.0);
    const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
    const __m128d two = _mm_set1_pd(2.0);
    __m128d index = _mm_setr_pd(static_cast<double>(first), static_cast<double>(first + 1));
    int32_t k = 0;
    for (; k + 2 <= n; k += 2, index = _mm_add_pd(index, two)) {
        __m128d a = _mm_div_pd(_mm_mul_pd(_mm_mul_pd(index, twoPi), ro), rate);
        const __m128d inside = _mm_and_pd(_mm_cmplt_pd(a, twoPi), _mm_cmpgt_pd(a, negTwoPi));
        if (_mm_movemask_pd(inside) != 3) {
            const __m128d q = _mm_div_pd(a, twoPi);
            if (_mm_movemask_pd(_mm_cmplt_pd(_mm_and_pd(q, absMask), truncLimit)) != 3) {
                // Beyond 2^31 turns the int32 truncation does not reach.
                AnglesScalar(first + k, 2, residualOffset, outputRate, theta + k);
                continue;
            }
            const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(q));
            const __m128d reduced = _mm_sub_pd(a, _mm_mul_pd(t, twoPi));
            a = _mm_or_pd(_mm_and_pd(inside, a), _mm_andnot_pd(inside, reduced));
        }
        _mm_storel_pi(reinterpret_cast<__m64*>(theta + k), _mm_cvtpd_ps(a));
    }
    if (k < n) AnglesScalar(first + k, n - k, residualOffset, outputRate, theta + k);
}

// Truncation of 4 floats to int32 for a saturating pack to int16 (a value
// that is not a number gives 0). Below, the pack saturates: the truncation
// gives at most -32768, or INT32_MIN out of range. Above, the clamp to 32767
// keeps it from giving INT32_MIN too.
inline __m128i SaturateSse2(__m128 v) {
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    return _mm_cvttps_epi32(_mm_min_ps(v, _mm_set1_ps(32767.0f)));
}

inline __m128 ScaleSse2(__m128 u, __m128d scale, __m128 scaleF, bool exactScale) {
    if (exactScale) return _mm_mul_ps(u, scaleF);
    const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(u), scale));
    const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(u, u)), scale));
    return _mm_movelh_ps(lo, hi);
}

void MixConvertSse2(const Ipp32fc* src, const float* us, const float* vs, Ipp16sc* dst, int32_t n,
                    double scale, bool exactScale) {
    const __m128 evenSign = _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, 0, INT32_MIN, 0));
    const __m128d sc = _mm_set1_pd(scale);
    const __m128 scF = _mm_set1_ps(static_cast<float>(scale));
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 u = ScaleSse2(_mm_loadu_ps(us + k), sc, scF, exactScale);
        const __m128 v = ScaleSse2(_mm_loadu_ps(vs + k), sc, scF, exactScale);
        __m128i out[2];
        for (int h = 0; h < 2; ++h) {
            const __m128 uu = h == 0 ? _mm_unpacklo_ps(u, u) : _mm_unpackhi_ps(u, u);
            const __m128 vv = h == 0 ? _mm_unpacklo_ps(v, v) : _mm_unpackhi_ps(v, v);
            const __m128 x = _mm_loadu_ps(&src[k + 2 * h].re);
            const __m128 xs = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
            // even: u'*re - v'*im, odd: u'*im + v'*re
            out[h] = SaturateSse2(_mm_add_ps(_mm_mul_ps(uu, x), _mm_xor_ps(_mm_mul_ps(vv, xs), evenSign)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&dst[k]), _mm_packs_epi32(out[0], out[1]));
    }
    if (k < n) MixConvertScalar(src + k, us + k, vs + k, dst + k, n - k, scale, exactScale);
}

// MixConvertSse2 with the floats stored.
void MixFloatSse2(const Ipp32fc* src, const float* us, const float* vs, Ipp32fc* dst, int32_t n, double scale,
                  bool exactScale) {
    const __m128 evenSign = _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, 0, INT32_MIN, 0));
    const __m128d sc = _mm_set1_pd(scale);
    const __m128 scF = _mm_set1_ps(static_cast<float>(scale));
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 u = ScaleSse2(_mm_loadu_ps(us + k), sc, scF, exactScale);
        const __m128 v = ScaleSse2(_mm_loadu_ps(vs + k), sc, scF, exactScale);
        for (int h = 0; h < 2; ++h) {
            const __m128 uu = h == 0 ? _mm_unpacklo_ps(u, u) : _mm_unpackhi_ps(u, u);
            const __m128 vv = h == 0 ? _mm_unpacklo_ps(v, v) : _mm_unpackhi_ps(v, v);
            const __m128 x = _mm_loadu_ps(&src[k + 2 * h].re);
            const __m128 xs = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
            _mm_storeu_ps(&dst[k + 2 * h].re,
                          _mm_add_ps(_mm_mul_ps(uu, x), _mm_xor_ps(_mm_mul_ps(vv, xs), evenSign)));
        }
    }
    if (k < n) MixFloatScalar(src + k, us + k, vs + k, dst + k, n - k, scale, exactScale);
}

constexpr MixPasses kSse2Passes{
    AnglesSse2,  AnglesOffsetLanes<LaneSse2>, SinCosRunsLanes<LaneSse2>, MixConvertSse2, nullptr,
    MixFloatSse2};

#endif  // DDC_KERNELS_X86

const MixPasses& PassesFor(Isa isa) {
#if DDC_KERNELS_X86
    if (isa == Isa::Avx2) return kAvx2Passes;
    if (isa == Isa::Sse2) return kSse2Passes;
#endif
    (void)isa;
    return kScalarPasses;
}

}  // namespace
}  // namespace detail

using namespace detail;

double ReduceAngle(double a) {
    if (a < kTwoPi && a > -kTwoPi) return a;
    return a - std::trunc(a / kTwoPi) * kTwoPi;
}

void SinCosRun(Isa isa, const float* theta, int32_t n, float* sine, float* cosine) {
    const MixPasses& passes = PassesFor(isa);
    for (int32_t r = 0; r < n; r += kAnchorRun) {
        const int32_t len = n - r < kAnchorRun ? n - r : kAnchorRun;
        const int anchor = AnchorFor(theta + r, len);
        passes.sinCos(theta + r, len, &anchor, cosine + r, sine + r);
    }
}

void WeightRotate(Isa isa, const Ipp32fc* src, const Ipp32fc* weights, bool reversed, Ipp32fc rotation,
                  Ipp32fc* dst, int32_t n) {
    if (n <= 0) return;
#if DDC_KERNELS_X86
    if (isa == Isa::Avx2) return WeightRotateAvx2(src, weights, reversed, rotation, dst, n);
    if (isa == Isa::Sse2) return WeightRotateSse2(src, weights, reversed, rotation, dst, n);
#endif
    WeightRotateScalar(src, weights, reversed, rotation, dst, n);
}

void WeightRotate(const Ipp32fc* src, const Ipp32fc* weights, bool reversed, Ipp32fc rotation, Ipp32fc* dst,
                  int32_t n) {
    WeightRotate(cpu::ChosenIsa(), src, weights, reversed, rotation, dst, n);
}

void MixScaleConvert(Isa isa, const Ipp32fc* src, Ipp16sc* dst, int32_t n, double residualOffset,
                     double outputRate, int64_t base, double scale) {
    if (n <= 0) return;
    MixChunks(PassesFor(isa), src, dst, n, residualOffset, outputRate, base, scale);
}

void MixScaleConvert(const Ipp32fc* src, Ipp16sc* dst, int32_t n, double residualOffset, double outputRate,
                     int64_t base, double scale) {
    MixScaleConvert(cpu::ChosenIsa(), src, dst, n, residualOffset, outputRate, base, scale);
}

void MixScale(Isa isa, const Ipp32fc* src, Ipp32fc* dst, int32_t n, double residualOffset, double outputRate,
              int64_t base, double scale) {
    if (n <= 0) return;
    MixChunks(PassesFor(isa), src, dst, n, residualOffset, outputRate, base, scale);
}

void MixScale(const Ipp32fc* src, Ipp32fc* dst, int32_t n, double residualOffset, double outputRate,
              int64_t base, double scale) {
    MixScale(cpu::ChosenIsa(), src, dst, n, residualOffset, outputRate, base, scale);
}

}  // namespace kernels
}  // namespace ddc
