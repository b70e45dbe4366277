#include "channelizer/kernels.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define DDC_KERNELS_X86 1
#include <immintrin.h>
#endif

namespace ddc {
namespace kernels {
namespace {

using numeric::kTwoPi;
using numeric::SaturateToInt16;
using namespace numeric::sincos;

// The anchored form: sin and cos of theta = A + d from those of a nearby
// anchor A = k h (h = 2 pi / 1024; a table holds A's sine and cosine in full
// double precision) and short series of d = theta - A, |d| <= 2h: sine to
// d^5 (truncation below 1e-17 absolute), cosine to d^4 (below 5e-15; it
// multiplies the anchor's cosine in cos theta, which is below |d| + |cos theta|
// where cos theta is near zero, and likewise for the sine). Away from zero
// |sin theta| and |cos theta| of a float theta are at least 1.19e-8 (near
// 3 pi / 2), so the error before the final rounding stays below 0.1 ULP.
constexpr int kAnchorSteps = 1024;            // anchors per turn
constexpr int kAnchorMax = kAnchorSteps + 2;  // |k| up to here: |theta| a little past 2 pi
constexpr double kAnchorStep = kTwoPi / kAnchorSteps;
constexpr double kInvAnchorStep = kAnchorSteps / kTwoPi;
constexpr double kAnchorReach = 2 * kAnchorStep;
constexpr double kD1 = -1.0 / 6.0;
constexpr double kD2 = 1.0 / 120.0;
constexpr double kE1 = -1.0 / 2.0;
constexpr double kE2 = 1.0 / 24.0;

// Runs of angles tried against one anchor.
constexpr int32_t kAnchorRun = 64;

inline Ipp32fc Multiply(Ipp32fc a, Ipp32fc b) {
    const float rr = a.re * b.re;
    const float ii = a.im * b.im;
    const float ri = a.re * b.im;
    const float ir = a.im * b.re;
    return Ipp32fc{rr - ii, ri + ir};
}

struct AnchorTable {
    // Entry k + kAnchorMax: the anchor A = k * kAnchorStep and its sine, cosine.
    double a[2 * kAnchorMax + 1];
    double s[2 * kAnchorMax + 1];
    double c[2 * kAnchorMax + 1];
    AnchorTable() {
        for (int k = -kAnchorMax; k <= kAnchorMax; ++k) {
            const double x = k * kAnchorStep;
            a[k + kAnchorMax] = x;
            numeric::SinCos(x, &s[k + kAnchorMax], &c[k + kAnchorMax]);
        }
    }
};

const AnchorTable& Anchors() {
    static const AnchorTable table;
    return table;
}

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

// The oscillator's angle for output index i, as pinned.
inline float Angle(double i, double residualOffset, double outputRate) {
    const double a = ((i * kTwoPi) * residualOffset) / outputRate;
    return static_cast<float>(ReduceAngle(a));
}

void WeightRotateScalar(const Ipp32fc* src, const Ipp32fc* weights, bool reversed,
                        Ipp32fc rotation, Ipp32fc* dst, int32_t n) {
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

// The oscillator in three passes over chunks of kChunk samples (angles;
// sine and cosine; scale, mix and conversion): each pass is a short loop of
// independent iterations, which the processor overlaps far better than one
// long chain per sample. Every form computes the same values.
constexpr int32_t kChunk = 512;

void AnglesScalar(int64_t first, int32_t n, double residualOffset, double outputRate,
                  float* theta) {
    for (int32_t k = 0; k < n; ++k) {
        theta[k] = Angle(static_cast<double>(first + k), residualOffset, outputRate);
    }
}

// A chunk whose angles all need the same reduction (none, or the same whole
// turns t, offset = t * 2pi): theta = (float)(a - offset), as ReduceAngle.
void AnglesOffsetScalar(int64_t first, int32_t n, double residualOffset, double outputRate,
                        double offset, float* theta) {
    for (int32_t k = 0; k < n; ++k) {
        const double i = static_cast<double>(first + k);
        theta[k] = static_cast<float>(((i * kTwoPi) * residualOffset) / outputRate - offset);
    }
}

// The raw angles a_i are monotonic in i (each step is a product with, or a
// quotient by, a constant, rounded), and so are trunc(a_i / 2pi): when the
// first and the last angle of a chunk are both inside (-2pi, 2pi), or both
// outside with the same whole turns, every angle between is reduced alike.
bool UniformReduction(int64_t first, int32_t n, double residualOffset, double outputRate,
                      double* offset) {
    const double a0 = ((static_cast<double>(first) * kTwoPi) * residualOffset) / outputRate;
    const double a1 =
        ((static_cast<double>(first + n - 1) * kTwoPi) * residualOffset) / outputRate;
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

void SinCosGeneralScalar(const float* theta, int32_t n, float* us, float* vs) {
    for (int32_t k = 0; k < n; ++k) numeric::SinCos(theta[k], &vs[k], &us[k]);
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

void SinCosAnchoredScalar(const float* theta, int32_t n, int anchor, float* us, float* vs) {
    const AnchorTable& t = Anchors();
    for (int32_t k = 0; k < n; ++k) {
        AnchoredOne(theta[k], t.a[anchor], t.s[anchor], t.c[anchor], &us[k], &vs[k]);
    }
}

// The mix and conversion of one sample from u' and v'.
inline void MixOne(Ipp32fc x, float u, float v, Ipp16sc* out) {
    const float ure = u * x.re;
    const float vim = v * x.im;
    const float vre = v * x.re;
    const float uim = u * x.im;
    out->re = SaturateToInt16(ure - vim);
    out->im = SaturateToInt16(vre + uim);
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

// u' = (float)((double)u * scale), likewise v'; then the mix and the
// saturating conversion. exactScale: scale is a power of two, so u * (float)scale
// rounds the same exact product once, as the double form does.
void MixConvertScalar(const Ipp32fc* src, const float* us, const float* vs, Ipp16sc* dst,
                      int32_t n, double scale, bool exactScale) {
    const float scaleF = static_cast<float>(scale);
    for (int32_t k = 0; k < n; ++k) {
        const float u = exactScale ? us[k] * scaleF : static_cast<float>(us[k] * scale);
        const float v = exactScale ? vs[k] * scaleF : static_cast<float>(vs[k] * scale);
        MixOne(src[k], u, v, &dst[k]);
    }
}

struct MixPasses {
    void (*angles)(int64_t, int32_t, double, double, float*);
    void (*anglesOffset)(int64_t, int32_t, double, double, double, float*);
    void (*sinCos)(const float*, int32_t, const int*, float*, float*);
    void (*mixConvert)(const Ipp32fc*, const float*, const float*, Ipp16sc*, int32_t, double, bool);
    // In one loop (see MixChunks; may be null): anglesOffset of the next
    // full chunk, sinCos of this full, anchored one, and mixConvert of the
    // previous full one with a power-of-two scale.
    void (*pipelined)(int64_t, double, double, double, float*, const float*, const int*, float*,
                      float*, const Ipp32fc*, const float*, const float*, Ipp16sc*, float);
};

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
void MixChunks(const MixPasses& passes, const Ipp32fc* src, Ipp16sc* dst, int32_t n,
               double residualOffset, double outputRate, int64_t base, double scale) {
    const bool exactScale = IsExactPowerOfTwo(scale);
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
        if (passes.pipelined != nullptr && anchored && exactScale && c == kChunk &&
            size(kNext) == kChunk && kPrev >= 0 &&
            UniformReduction(base + kNext + 1, kChunk, residualOffset, outputRate, &offset)) {
            passes.pipelined(base + kNext + 1, residualOffset, outputRate, offset,
                             thetas[cur ^ 1], theta, anchors, us[cur], vs[cur], src + kPrev,
                             us[cur ^ 1], vs[cur ^ 1], dst + kPrev, static_cast<float>(scale));
            continue;
        }
        passes.sinCos(theta, c, anchors, us[cur], vs[cur]);
        if (size(kNext) > 0) anglesOf(kNext, thetas[cur ^ 1]);
        if (kPrev >= 0) {
            passes.mixConvert(src + kPrev, us[cur ^ 1], vs[cur ^ 1], dst + kPrev, kChunk, scale,
                              exactScale);
        }
    }
    // The last chunk's mix (k - kChunk is the last chunk's start).
    const int32_t kLast = k - kChunk;
    passes.mixConvert(src + kLast, us[cur ^ 1], vs[cur ^ 1], dst + kLast, size(kLast), scale,
                      exactScale);
}

constexpr MixPasses kScalarPasses{AnglesScalar, AnglesOffsetScalar, SinCosRunsScalar,
                                  MixConvertScalar, nullptr};

#if DDC_KERNELS_X86

// ---------------------------------------------------------------- SSE2 ---

// Two complex products with every partial product rounded: even lanes
// a.re*b.re - a.im*b.im, odd lanes a.im*b.re + a.re*b.im (the sum in either
// order is the same float). bre/bim: b's real / imaginary part in both lanes.
__attribute__((target("sse2"))) inline __m128 MulComplexSse2(__m128 a, __m128 bre, __m128 bim) {
    const __m128 evenSign = _mm_castsi128_ps(_mm_setr_epi32(INT32_MIN, 0, INT32_MIN, 0));
    const __m128 swapped = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 p = _mm_mul_ps(a, bre);
    const __m128 q = _mm_mul_ps(swapped, bim);
    return _mm_add_ps(p, _mm_xor_ps(q, evenSign));  // p - q in even lanes, p + q in odd
}

__attribute__((target("sse2"))) void WeightRotateSse2(const Ipp32fc* src, const Ipp32fc* weights,
                                                      bool reversed, Ipp32fc rotation,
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
        WeightRotateScalar(src != nullptr ? src + k : nullptr, reversed ? weights - k : weights + k,
                           reversed, rotation, dst + k, n - k);
    }
}

__attribute__((target("sse2"))) void AnglesSse2(int64_t first, int32_t n, double residualOffset,
                                                double outputRate, float* theta) {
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

__attribute__((target("sse2"))) void AnglesOffsetSse2(int64_t first, int32_t n,
                                                      double residualOffset, double outputRate,
                                                      double offset, float* theta) {
    const __m128d twoPi = _mm_set1_pd(kTwoPi);
    const __m128d ro = _mm_set1_pd(residualOffset);
    const __m128d rate = _mm_set1_pd(outputRate);
    const __m128d off = _mm_set1_pd(offset);
    const __m128d two = _mm_set1_pd(2.0);
    __m128d index = _mm_setr_pd(static_cast<double>(first), static_cast<double>(first + 1));
    int32_t k = 0;
    for (; k + 2 <= n; k += 2, index = _mm_add_pd(index, two)) {
        const __m128d a = _mm_div_pd(_mm_mul_pd(_mm_mul_pd(index, twoPi), ro), rate);
        _mm_storel_pi(reinterpret_cast<__m64*>(theta + k), _mm_cvtpd_ps(_mm_sub_pd(a, off)));
    }
    if (k < n) AnglesOffsetScalar(first + k, n - k, residualOffset, outputRate, offset, theta + k);
}

__attribute__((target("sse2"))) void SinCosGeneralSse2(const float* theta, int32_t n, float* us,
                                                       float* vs) {
    const __m128d magic = _mm_set1_pd(kRoundMagic);
    const __m128i one = _mm_set1_epi32(1);
    const __m128i twoBit = _mm_set1_epi32(2);
    int32_t k = 0;
    for (; k + 2 <= n; k += 2) {
        const __m128 tf = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(theta + k)));
        const __m128d t = _mm_cvtps_pd(tf);
        const __m128d jd =
            _mm_sub_pd(_mm_add_pd(_mm_mul_pd(t, _mm_set1_pd(kTwoOverPi)), magic), magic);
        const __m128d r = _mm_sub_pd(_mm_sub_pd(t, _mm_mul_pd(jd, _mm_set1_pd(kPio2Hi))),
                                     _mm_mul_pd(jd, _mm_set1_pd(kPio2Lo)));
        const __m128d z = _mm_mul_pd(r, r);
        __m128d ps = _mm_set1_pd(kS5);
        ps = _mm_add_pd(_mm_mul_pd(ps, z), _mm_set1_pd(kS4));
        ps = _mm_add_pd(_mm_mul_pd(ps, z), _mm_set1_pd(kS3));
        ps = _mm_add_pd(_mm_mul_pd(ps, z), _mm_set1_pd(kS2));
        ps = _mm_add_pd(_mm_mul_pd(ps, z), _mm_set1_pd(kS1));
        __m128d pc = _mm_set1_pd(kC6);
        pc = _mm_add_pd(_mm_mul_pd(pc, z), _mm_set1_pd(kC5));
        pc = _mm_add_pd(_mm_mul_pd(pc, z), _mm_set1_pd(kC4));
        pc = _mm_add_pd(_mm_mul_pd(pc, z), _mm_set1_pd(kC3));
        pc = _mm_add_pd(_mm_mul_pd(pc, z), _mm_set1_pd(kC2));
        pc = _mm_add_pd(_mm_mul_pd(pc, z), _mm_set1_pd(kC1));
        const __m128 sf = _mm_cvtpd_ps(_mm_add_pd(r, _mm_mul_pd(_mm_mul_pd(r, z), ps)));
        const __m128 cf = _mm_cvtpd_ps(_mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(z, pc)));
        // Quadrant: j odd swaps sine and cosine; sine is negated when j & 2,
        // cosine when (j + 1) & 2.
        const __m128i j = _mm_cvtpd_epi32(jd);  // exact: jd is a whole number
        const __m128 swap = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(j, one), one));
        const __m128 sSign = _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(j, twoBit), 30));
        const __m128 cSign =
            _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(_mm_add_epi32(j, one), twoBit), 30));
        const __m128 v = _mm_or_ps(_mm_and_ps(swap, cf), _mm_andnot_ps(swap, sf));
        const __m128 u = _mm_or_ps(_mm_and_ps(swap, sf), _mm_andnot_ps(swap, cf));
        _mm_storel_pi(reinterpret_cast<__m64*>(vs + k), _mm_xor_ps(v, sSign));
        _mm_storel_pi(reinterpret_cast<__m64*>(us + k), _mm_xor_ps(u, cSign));
    }
    if (k < n) SinCosGeneralScalar(theta + k, n - k, us + k, vs + k);
}

__attribute__((target("sse2"))) inline void SinCosAnchoredSse2(const float* theta, int32_t n, int anchor,
                                                        float* us, float* vs) {
    const AnchorTable& table = Anchors();
    const __m128d a = _mm_set1_pd(table.a[anchor]);
    const __m128d sa = _mm_set1_pd(table.s[anchor]);
    const __m128d ca = _mm_set1_pd(table.c[anchor]);
    int32_t k = 0;
    for (; k + 2 <= n; k += 2) {
        const __m128 tf = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(theta + k)));
        const __m128d d = _mm_sub_pd(_mm_cvtps_pd(tf), a);
        const __m128d z = _mm_mul_pd(d, d);
        const __m128d ps = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(kD2), z), _mm_set1_pd(kD1));
        const __m128d pc = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(kE2), z), _mm_set1_pd(kE1));
        const __m128d sd = _mm_add_pd(d, _mm_mul_pd(_mm_mul_pd(d, z), ps));
        const __m128d cd = _mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(z, pc));
        const __m128d u = _mm_sub_pd(_mm_mul_pd(ca, cd), _mm_mul_pd(sa, sd));
        const __m128d v = _mm_add_pd(_mm_mul_pd(sa, cd), _mm_mul_pd(ca, sd));
        _mm_storel_pi(reinterpret_cast<__m64*>(us + k), _mm_cvtpd_ps(u));
        _mm_storel_pi(reinterpret_cast<__m64*>(vs + k), _mm_cvtpd_ps(v));
    }
    if (k < n) SinCosAnchoredScalar(theta + k, n - k, anchor, us + k, vs + k);
}

// Truncation of 4 floats to int32 for a saturating pack to int16 (a value
// that is not a number gives 0). Below, the pack saturates: the truncation
// gives at most -32768, or INT32_MIN out of range. Above, the clamp to 32767
// keeps it from giving INT32_MIN too.
__attribute__((target("sse2"))) inline __m128i SaturateSse2(__m128 v) {
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    return _mm_cvttps_epi32(_mm_min_ps(v, _mm_set1_ps(32767.0f)));
}

__attribute__((target("sse2"))) inline __m128 ScaleSse2(__m128 u, __m128d scale, __m128 scaleF,
                                                      bool exactScale) {
    if (exactScale) return _mm_mul_ps(u, scaleF);
    const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(u), scale));
    const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(u, u)), scale));
    return _mm_movelh_ps(lo, hi);
}

__attribute__((target("sse2"))) void MixConvertSse2(const Ipp32fc* src, const float* us,
                                                    const float* vs, Ipp16sc* dst, int32_t n,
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
            out[h] = SaturateSse2(
                _mm_add_ps(_mm_mul_ps(uu, x), _mm_xor_ps(_mm_mul_ps(vv, xs), evenSign)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&dst[k]), _mm_packs_epi32(out[0], out[1]));
    }
    if (k < n) MixConvertScalar(src + k, us + k, vs + k, dst + k, n - k, scale, exactScale);
}

// The runs of one chunk in one call: anchors[r] for theta[r * kAnchorRun ..].
__attribute__((target("sse2"))) void SinCosRunsSse2(const float* theta, int32_t n, const int* anchors,
                                                    float* us, float* vs) {
    for (int32_t r = 0, i = 0; r < n; r += kAnchorRun, ++i) {
        const int32_t len = n - r < kAnchorRun ? n - r : kAnchorRun;
        if (anchors[i] >= 0) {
            SinCosAnchoredSse2(theta + r, len, anchors[i], us + r, vs + r);
        } else {
            SinCosGeneralSse2(theta + r, len, us + r, vs + r);
        }
    }
}

constexpr MixPasses kSse2Passes{AnglesSse2, AnglesOffsetSse2, SinCosRunsSse2, MixConvertSse2,
                                nullptr};

// ---------------------------------------------------------------- AVX2 ---

__attribute__((target("avx2"))) inline __m256 MulComplexAvx2(__m256 a, __m256 bre, __m256 bim) {
    const __m256 swapped = _mm256_permute_ps(a, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm256_addsub_ps(_mm256_mul_ps(a, bre), _mm256_mul_ps(swapped, bim));
}

__attribute__((target("avx2"))) void WeightRotateAvx2(const Ipp32fc* src, const Ipp32fc* weights,
                                                      bool reversed, Ipp32fc rotation,
                                                      Ipp32fc* dst, int32_t n) {
    const __m256 rre = _mm256_set1_ps(rotation.re);
    const __m256 rim = _mm256_set1_ps(rotation.im);
    const __m256 oddSign = _mm256_castsi256_ps(
        _mm256_setr_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN));
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256 x = src != nullptr ? _mm256_loadu_ps(&src[k].re) : _mm256_setzero_ps();
        __m256 w;
        if (reversed) {
            // weights[-k - 3 .. -k] reversed, conjugated.
            const __m256d raw = _mm256_castps_pd(_mm256_loadu_ps(&weights[-k - 3].re));
            w = _mm256_xor_ps(_mm256_castpd_ps(_mm256_permute4x64_pd(raw, _MM_SHUFFLE(0, 1, 2, 3))),
                              oddSign);
        } else {
            w = _mm256_loadu_ps(&weights[k].re);
        }
        const __m256 p = MulComplexAvx2(x, _mm256_moveldup_ps(w), _mm256_movehdup_ps(w));
        _mm256_storeu_ps(&dst[k].re, MulComplexAvx2(p, rre, rim));
    }
    if (k < n) {
        WeightRotateScalar(src != nullptr ? src + k : nullptr, reversed ? weights - k : weights + k,
                           reversed, rotation, dst + k, n - k);
    }
}

__attribute__((target("avx2"))) void AnglesAvx2(int64_t first, int32_t n, double residualOffset,
                                                double outputRate, float* theta) {
    const __m256d twoPi = _mm256_set1_pd(kTwoPi);
    const __m256d negTwoPi = _mm256_set1_pd(-kTwoPi);
    const __m256d ro = _mm256_set1_pd(residualOffset);
    const __m256d rate = _mm256_set1_pd(outputRate);
    const __m256d four = _mm256_set1_pd(4.0);
    const __m256d invTwoPi = _mm256_set1_pd(1.0 / kTwoPi);
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    const __m256d relMargin = _mm256_set1_pd(0x1.0p-50);
    __m256d index = _mm256_setr_pd(static_cast<double>(first), static_cast<double>(first + 1),
                                   static_cast<double>(first + 2), static_cast<double>(first + 3));
    int32_t k = 0;
    for (; k + 4 <= n; k += 4, index = _mm256_add_pd(index, four)) {
        __m256d a = _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(index, twoPi), ro), rate);
        const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(a, twoPi, _CMP_LT_OQ),
                                             _mm256_cmp_pd(a, negTwoPi, _CMP_GT_OQ));
        if (_mm256_movemask_pd(inside) != 15) {
            // The turns trunc(a / 2pi) from a product instead of a division:
            // the two quotients differ by at most 3 units in their last place,
            // so where the product lies farther than 2^-50 of itself from a
            // whole number both truncate alike. Elsewhere: the division.
            __m256d q = _mm256_mul_pd(a, invTwoPi);
            const __m256d nearest = _mm256_round_pd(q, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            const __m256d gap = _mm256_and_pd(_mm256_sub_pd(q, nearest), absMask);
            const __m256d margin = _mm256_mul_pd(_mm256_and_pd(q, absMask), relMargin);
            const __m256d clear = _mm256_or_pd(_mm256_cmp_pd(gap, margin, _CMP_GT_OQ), inside);
            if (_mm256_movemask_pd(clear) != 15) q = _mm256_div_pd(a, twoPi);
            const __m256d t = _mm256_round_pd(q, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            a = _mm256_blendv_pd(_mm256_sub_pd(a, _mm256_mul_pd(t, twoPi)), a, inside);
        }
        _mm_storeu_ps(theta + k, _mm256_cvtpd_ps(a));
    }
    if (k < n) AnglesScalar(first + k, n - k, residualOffset, outputRate, theta + k);
}

__attribute__((target("avx2"))) void AnglesOffsetAvx2(int64_t first, int32_t n,
                                                      double residualOffset, double outputRate,
                                                      double offset, float* theta) {
    const __m256d twoPi = _mm256_set1_pd(kTwoPi);
    const __m256d ro = _mm256_set1_pd(residualOffset);
    const __m256d rate = _mm256_set1_pd(outputRate);
    const __m256d off = _mm256_set1_pd(offset);
    const __m256d four = _mm256_set1_pd(4.0);
    __m256d index = _mm256_setr_pd(static_cast<double>(first), static_cast<double>(first + 1),
                                   static_cast<double>(first + 2), static_cast<double>(first + 3));
    int32_t k = 0;
    for (; k + 4 <= n; k += 4, index = _mm256_add_pd(index, four)) {
        const __m256d a = _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(index, twoPi), ro), rate);
        _mm_storeu_ps(theta + k, _mm256_cvtpd_ps(_mm256_sub_pd(a, off)));
    }
    if (k < n) AnglesOffsetScalar(first + k, n - k, residualOffset, outputRate, offset, theta + k);
}

__attribute__((target("avx2"))) void SinCosGeneralAvx2(const float* theta, int32_t n, float* us,
                                                       float* vs) {
    const __m256d magic = _mm256_set1_pd(kRoundMagic);
    const __m128i one = _mm_set1_epi32(1);
    const __m128i twoBit = _mm_set1_epi32(2);
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d td = _mm256_cvtps_pd(_mm_loadu_ps(theta + k));
        // As SinCosGeneralSse2, on four lanes.
        const __m256d jd = _mm256_sub_pd(
            _mm256_add_pd(_mm256_mul_pd(td, _mm256_set1_pd(kTwoOverPi)), magic), magic);
        const __m256d r = _mm256_sub_pd(_mm256_sub_pd(td, _mm256_mul_pd(jd, _mm256_set1_pd(kPio2Hi))),
                                        _mm256_mul_pd(jd, _mm256_set1_pd(kPio2Lo)));
        const __m256d z = _mm256_mul_pd(r, r);
        __m256d ps = _mm256_set1_pd(kS5);
        ps = _mm256_add_pd(_mm256_mul_pd(ps, z), _mm256_set1_pd(kS4));
        ps = _mm256_add_pd(_mm256_mul_pd(ps, z), _mm256_set1_pd(kS3));
        ps = _mm256_add_pd(_mm256_mul_pd(ps, z), _mm256_set1_pd(kS2));
        ps = _mm256_add_pd(_mm256_mul_pd(ps, z), _mm256_set1_pd(kS1));
        __m256d pc = _mm256_set1_pd(kC6);
        pc = _mm256_add_pd(_mm256_mul_pd(pc, z), _mm256_set1_pd(kC5));
        pc = _mm256_add_pd(_mm256_mul_pd(pc, z), _mm256_set1_pd(kC4));
        pc = _mm256_add_pd(_mm256_mul_pd(pc, z), _mm256_set1_pd(kC3));
        pc = _mm256_add_pd(_mm256_mul_pd(pc, z), _mm256_set1_pd(kC2));
        pc = _mm256_add_pd(_mm256_mul_pd(pc, z), _mm256_set1_pd(kC1));
        const __m128 sf = _mm256_cvtpd_ps(_mm256_add_pd(r, _mm256_mul_pd(_mm256_mul_pd(r, z), ps)));
        const __m128 cf = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(z, pc)));
        const __m128i j = _mm256_cvtpd_epi32(jd);
        const __m128 swap = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(j, one), one));
        const __m128 sSign = _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(j, twoBit), 30));
        const __m128 cSign =
            _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(_mm_add_epi32(j, one), twoBit), 30));
        _mm_storeu_ps(vs + k, _mm_xor_ps(_mm_blendv_ps(sf, cf, swap), sSign));
        _mm_storeu_ps(us + k, _mm_xor_ps(_mm_blendv_ps(cf, sf, swap), cSign));
    }
    if (k < n) SinCosGeneralScalar(theta + k, n - k, us + k, vs + k);
}

__attribute__((target("avx2"))) inline void SinCosAnchoredAvx2(const float* theta, int32_t n, int anchor,
                                                        float* us, float* vs) {
    const AnchorTable& table = Anchors();
    const __m256d a = _mm256_set1_pd(table.a[anchor]);
    const __m256d sa = _mm256_set1_pd(table.s[anchor]);
    const __m256d ca = _mm256_set1_pd(table.c[anchor]);
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256d d = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(theta + k)), a);
        const __m256d z = _mm256_mul_pd(d, d);
        const __m256d ps = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(kD2), z), _mm256_set1_pd(kD1));
        const __m256d pc = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(kE2), z), _mm256_set1_pd(kE1));
        const __m256d sd = _mm256_add_pd(d, _mm256_mul_pd(_mm256_mul_pd(d, z), ps));
        const __m256d cd = _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(z, pc));
        const __m256d u = _mm256_sub_pd(_mm256_mul_pd(ca, cd), _mm256_mul_pd(sa, sd));
        const __m256d v = _mm256_add_pd(_mm256_mul_pd(sa, cd), _mm256_mul_pd(ca, sd));
        _mm_storeu_ps(us + k, _mm256_cvtpd_ps(u));
        _mm_storeu_ps(vs + k, _mm256_cvtpd_ps(v));
    }
    if (k < n) SinCosAnchoredScalar(theta + k, n - k, anchor, us + k, vs + k);
}

__attribute__((target("avx2"))) void MixConvertAvx2(const Ipp32fc* src, const float* us,
                                                    const float* vs, Ipp16sc* dst, int32_t n,
                                                    double scale, bool exactScale) {
    const __m256i pairIndex = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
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
        const __m256 uu = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(u), pairIndex);
        const __m256 vv = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(v), pairIndex);
        const __m256 x = _mm256_loadu_ps(&src[k].re);
        const __m256 xs = _mm256_permute_ps(x, _MM_SHUFFLE(2, 3, 0, 1));
        // even: u'*re - v'*im, odd: u'*im + v'*re
        __m256 y = _mm256_addsub_ps(_mm256_mul_ps(uu, x), _mm256_mul_ps(vv, xs));
        y = _mm256_and_ps(y, _mm256_cmp_ps(y, y, _CMP_ORD_Q));
        y = _mm256_min_ps(y, _mm256_set1_ps(32767.0f));
        const __m256i w = _mm256_cvttps_epi32(y);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&dst[k]),
                         _mm_packs_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
    }
    if (k < n) MixConvertScalar(src + k, us + k, vs + k, dst + k, n - k, scale, exactScale);
}

// The runs of one chunk in one call: anchors[r] for theta[r * kAnchorRun ..].
__attribute__((target("avx2"))) void SinCosRunsAvx2(const float* theta, int32_t n, const int* anchors,
                                                    float* us, float* vs) {
    for (int32_t r = 0, i = 0; r < n; r += kAnchorRun, ++i) {
        const int32_t len = n - r < kAnchorRun ? n - r : kAnchorRun;
        if (anchors[i] >= 0) {
            SinCosAnchoredAvx2(theta + r, len, anchors[i], us + r, vs + r);
        } else {
            SinCosGeneralAvx2(theta + r, len, us + r, vs + r);
        }
    }
}

__attribute__((target("avx2"))) void PipelinedAvx2(int64_t firstNext, double residualOffset,
                                                   double outputRate, double offset,
                                                   float* thetaNext, const float* theta,
                                                   const int* anchors, float* us, float* vs,
                                                   const Ipp32fc* srcPrev, const float* usPrev,
                                                   const float* vsPrev, Ipp16sc* dstPrev,
                                                   float scale) {
    const AnchorTable& table = Anchors();
    const __m256d twoPi = _mm256_set1_pd(kTwoPi);
    const __m256d ro = _mm256_set1_pd(residualOffset);
    const __m256d rate = _mm256_set1_pd(outputRate);
    const __m256d off = _mm256_set1_pd(offset);
    const __m256d four = _mm256_set1_pd(4.0);
    const __m128 scF = _mm_set1_ps(scale);
    const __m256i pairIndex = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    __m256d index =
        _mm256_setr_pd(static_cast<double>(firstNext), static_cast<double>(firstNext + 1),
                       static_cast<double>(firstNext + 2), static_cast<double>(firstNext + 3));
    for (int32_t r = 0; r < kChunk / kAnchorRun; ++r) {
        const __m256d a = _mm256_set1_pd(table.a[anchors[r]]);
        const __m256d sa = _mm256_set1_pd(table.s[anchors[r]]);
        const __m256d ca = _mm256_set1_pd(table.c[anchors[r]]);
        for (int32_t k = r * kAnchorRun; k < (r + 1) * kAnchorRun; k += 4) {
            // As AnglesOffsetAvx2, on the next chunk.
            const __m256d angle = _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(index, twoPi), ro), rate);
            _mm_storeu_ps(thetaNext + k, _mm256_cvtpd_ps(_mm256_sub_pd(angle, off)));
            index = _mm256_add_pd(index, four);
            // As SinCosAnchoredAvx2, on this one.
            const __m256d d = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(theta + k)), a);
            const __m256d z = _mm256_mul_pd(d, d);
            const __m256d ps = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(kD2), z), _mm256_set1_pd(kD1));
            const __m256d pc = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(kE2), z), _mm256_set1_pd(kE1));
            const __m256d sd = _mm256_add_pd(d, _mm256_mul_pd(_mm256_mul_pd(d, z), ps));
            const __m256d cd = _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(z, pc));
            const __m256d u = _mm256_sub_pd(_mm256_mul_pd(ca, cd), _mm256_mul_pd(sa, sd));
            const __m256d v = _mm256_add_pd(_mm256_mul_pd(sa, cd), _mm256_mul_pd(ca, sd));
            _mm_storeu_ps(us + k, _mm256_cvtpd_ps(u));
            _mm_storeu_ps(vs + k, _mm256_cvtpd_ps(v));
            // As MixConvertAvx2 (exact scale), on the previous one.
            const __m128 up = _mm_mul_ps(_mm_loadu_ps(usPrev + k), scF);
            const __m128 vp = _mm_mul_ps(_mm_loadu_ps(vsPrev + k), scF);
            const __m256 uu = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(up), pairIndex);
            const __m256 vv = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(vp), pairIndex);
            const __m256 x = _mm256_loadu_ps(&srcPrev[k].re);
            const __m256 xs = _mm256_permute_ps(x, _MM_SHUFFLE(2, 3, 0, 1));
            __m256 y = _mm256_addsub_ps(_mm256_mul_ps(uu, x), _mm256_mul_ps(vv, xs));
            y = _mm256_and_ps(y, _mm256_cmp_ps(y, y, _CMP_ORD_Q));
            y = _mm256_min_ps(y, _mm256_set1_ps(32767.0f));
            const __m256i w = _mm256_cvttps_epi32(y);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&dstPrev[k]),
                             _mm_packs_epi32(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
        }
    }
}

constexpr MixPasses kAvx2Passes{AnglesAvx2, AnglesOffsetAvx2, SinCosRunsAvx2, MixConvertAvx2,
                                PipelinedAvx2};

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

void WeightRotate(Isa isa, const Ipp32fc* src, const Ipp32fc* weights, bool reversed,
                  Ipp32fc rotation, Ipp32fc* dst, int32_t n) {
    if (n <= 0) return;
#if DDC_KERNELS_X86
    if (isa == Isa::Avx2) return WeightRotateAvx2(src, weights, reversed, rotation, dst, n);
    if (isa == Isa::Sse2) return WeightRotateSse2(src, weights, reversed, rotation, dst, n);
#endif
    WeightRotateScalar(src, weights, reversed, rotation, dst, n);
}

void WeightRotate(const Ipp32fc* src, const Ipp32fc* weights, bool reversed, Ipp32fc rotation,
                  Ipp32fc* dst, int32_t n) {
    WeightRotate(cpu::ChosenIsa(), src, weights, reversed, rotation, dst, n);
}

void MixScaleConvert(Isa isa, const Ipp32fc* src, Ipp16sc* dst, int32_t n, double residualOffset,
                     double outputRate, int64_t base, double scale) {
    if (n <= 0) return;
    MixChunks(PassesFor(isa), src, dst, n, residualOffset, outputRate, base, scale);
}

void MixScaleConvert(const Ipp32fc* src, Ipp16sc* dst, int32_t n, double residualOffset,
                     double outputRate, int64_t base, double scale) {
    MixScaleConvert(cpu::ChosenIsa(), src, dst, n, residualOffset, outputRate, base, scale);
}

}  // namespace kernels
}  // namespace ddc
