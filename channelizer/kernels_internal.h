// Internals of the kernels shared by kernels.cpp (the scalar and SSE2 forms,
// the dispatch) and kernels_avx2.cpp (the AVX2 forms, compiled for AVX2): the
// oscillator's constants and anchor table, its passes, the scalar forms the
// vector ones finish with, and the oscillator's vector passes written once
// over a lane type.
//
// kernels_avx2.cpp is compiled with -mavx2: whatever inline code of a header
// it uses could be emitted there with AVX2 instructions and then be picked by
// the linker for the whole library. So this header holds no inline function
// but the lane templates, which have internal linkage, and the scalar code
// they call is defined out of line in kernels.cpp.
#pragma once

#include <cstdint>

#include "platform/numeric.h"
#include "spectral/ipps.h"

namespace ddc {
namespace kernels {
namespace detail {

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
constexpr double kAnchorStep = numeric::kTwoPi / kAnchorSteps;
constexpr double kInvAnchorStep = kAnchorSteps / numeric::kTwoPi;
constexpr double kAnchorReach = 2 * kAnchorStep;
constexpr double kD1 = -1.0 / 6.0;
constexpr double kD2 = 1.0 / 120.0;
constexpr double kE1 = -1.0 / 2.0;
constexpr double kE2 = 1.0 / 24.0;

// Runs of angles tried against one anchor.
constexpr int32_t kAnchorRun = 64;

// The oscillator in three passes over chunks of kChunk samples (angles;
// sine and cosine; scale, mix and conversion): each pass is a short loop of
// independent iterations, which the processor overlaps far better than one
// long chain per sample. Every form computes the same values.
constexpr int32_t kChunk = 512;

struct AnchorTable {
    // Entry k + kAnchorMax: the anchor A = k * kAnchorStep and its sine, cosine.
    double a[2 * kAnchorMax + 1];
    double s[2 * kAnchorMax + 1];
    double c[2 * kAnchorMax + 1];
    AnchorTable();
};

const AnchorTable& Anchors();

struct MixPasses {
    void (*angles)(int64_t, int32_t, double, double, float*);
    void (*anglesOffset)(int64_t, int32_t, double, double, double, float*);
    void (*sinCos)(const float*, int32_t, const int*, float*, float*);
    void (*mixConvert)(const Ipp32fc*, const float*, const float*, Ipp16sc*, int32_t, double, bool);
    // In one loop (see MixChunks; may be null): anglesOffset of the next
    // full chunk, sinCos of this full, anchored one, and mixConvert of the
    // previous full one with a power-of-two scale.
    void (*pipelined)(int64_t, double, double, double, float*, const float*, const int*, float*, float*,
                      const Ipp32fc*, const float*, const float*, Ipp16sc*, float);
    // mixConvert with the floats kept (MixScale).
    void (*mixFloat)(const Ipp32fc*, const float*, const float*, Ipp32fc*, int32_t, double, bool);
};

// The scalar forms (kernels.cpp), which the vector forms finish with.
void WeightRotateScalar(const Ipp32fc* src, const Ipp32fc* weights, bool reversed, Ipp32fc rotation,
                        Ipp32fc* dst, int32_t n);
void AnglesScalar(int64_t first, int32_t n, double residualOffset, double outputRate, float* theta);
void AnglesOffsetScalar(int64_t first, int32_t n, double residualOffset, double outputRate, double offset,
                        float* theta);
void SinCosGeneralScalar(const float* theta, int32_t n, float* us, float* vs);
void SinCosAnchoredScalar(const float* theta, int32_t n, int anchor, float* us, float* vs);
void MixConvertScalar(const Ipp32fc* src, const float* us, const float* vs, Ipp16sc* dst, int32_t n,
                      double scale, bool exactScale);
void MixFloatScalar(const Ipp32fc* src, const float* us, const float* vs, Ipp32fc* dst, int32_t n,
                    double scale, bool exactScale);

// The AVX2 forms (kernels_avx2.cpp); only where cpu::Supported(cpu::Isa::Avx2).
void WeightRotateAvx2(const Ipp32fc* src, const Ipp32fc* weights, bool reversed, Ipp32fc rotation,
                      Ipp32fc* dst, int32_t n);
extern const MixPasses kAvx2Passes;

// ---------------------------------------------------- the lane templates ---
//
// A lane type L holds L::kWidth doubles in one vector register and has
//   L::Set(x)            x in every lane
//   L::Indices(first)    first, first + 1, ... (each converted from int64)
//   L::Load(p)           kWidth floats from p, widened
//   l.Store(p)           rounded to float, kWidth floats to p
//   + - * /              lane by lane, one IEEE operation each
//   L::StoreQuadrant(jd, s, c, sine, cosine): the float sine and cosine of
//                        the angle j * pi/2 + r from s = sin r, c = cos r
//                        (rounded to float), as numeric::SinCos does it.
// With every operation one IEEE operation (and no fused multiply-add), an
// instantiation for any lane type computes what the scalar form does.
namespace {

// theta = (float)(a - offset), the whole chunk reduced alike (AnglesOffsetScalar).
template <class L>
inline L AngleLanes(L index, L twoPi, L residualOffset, L outputRate, L offset) {
    return (((index * twoPi) * residualOffset) / outputRate) - offset;
}

template <class L>
void AnglesOffsetLanes(int64_t first, int32_t n, double residualOffset, double outputRate, double offset,
                       float* theta) {
    const L twoPi = L::Set(numeric::kTwoPi);
    const L ro = L::Set(residualOffset);
    const L rate = L::Set(outputRate);
    const L off = L::Set(offset);
    const L step = L::Set(static_cast<double>(L::kWidth));
    L index = L::Indices(first);
    int32_t k = 0;
    for (; k + L::kWidth <= n; k += L::kWidth, index = index + step) {
        AngleLanes(index, twoPi, ro, rate, off).Store(theta + k);
    }
    if (k < n) AnglesOffsetScalar(first + k, n - k, residualOffset, outputRate, offset, theta + k);
}

// numeric::SinCos of kWidth angles.
template <class L>
void SinCosGeneralLanes(const float* theta, int32_t n, float* us, float* vs) {
    using namespace numeric::sincos;
    const L magic = L::Set(kRoundMagic);
    int32_t k = 0;
    for (; k + L::kWidth <= n; k += L::kWidth) {
        const L t = L::Load(theta + k);
        const L jd = ((t * L::Set(kTwoOverPi)) + magic) - magic;
        const L r = (t - jd * L::Set(kPio2Hi)) - jd * L::Set(kPio2Lo);
        const L z = r * r;
        L ps = L::Set(kS5);
        ps = ps * z + L::Set(kS4);
        ps = ps * z + L::Set(kS3);
        ps = ps * z + L::Set(kS2);
        ps = ps * z + L::Set(kS1);
        L pc = L::Set(kC6);
        pc = pc * z + L::Set(kC5);
        pc = pc * z + L::Set(kC4);
        pc = pc * z + L::Set(kC3);
        pc = pc * z + L::Set(kC2);
        pc = pc * z + L::Set(kC1);
        L::StoreQuadrant(jd, r + (r * z) * ps, L::Set(1.0) + z * pc, vs + k, us + k);
    }
    if (k < n) SinCosGeneralScalar(theta + k, n - k, us + k, vs + k);
}

// kWidth angles near the anchor a (sine sa, cosine ca), as AnchoredOne.
template <class L>
inline void AnchoredLanes(const float* theta, L a, L sa, L ca, float* us, float* vs) {
    const L d = L::Load(theta) - a;
    const L z = d * d;
    const L ps = L::Set(kD2) * z + L::Set(kD1);
    const L pc = L::Set(kE2) * z + L::Set(kE1);
    const L sd = d + (d * z) * ps;
    const L cd = L::Set(1.0) + z * pc;
    (ca * cd - sa * sd).Store(us);
    (sa * cd + ca * sd).Store(vs);
}

template <class L>
void SinCosAnchoredLanes(const float* theta, int32_t n, int anchor, float* us, float* vs) {
    const AnchorTable& table = Anchors();
    const L a = L::Set(table.a[anchor]);
    const L sa = L::Set(table.s[anchor]);
    const L ca = L::Set(table.c[anchor]);
    int32_t k = 0;
    for (; k + L::kWidth <= n; k += L::kWidth) AnchoredLanes(theta + k, a, sa, ca, us + k, vs + k);
    if (k < n) SinCosAnchoredScalar(theta + k, n - k, anchor, us + k, vs + k);
}

// The runs of one chunk in one call: anchors[r] for theta[r * kAnchorRun ..].
template <class L>
void SinCosRunsLanes(const float* theta, int32_t n, const int* anchors, float* us, float* vs) {
    for (int32_t r = 0, i = 0; r < n; r += kAnchorRun, ++i) {
        const int32_t len = n - r < kAnchorRun ? n - r : kAnchorRun;
        if (anchors[i] >= 0) {
            SinCosAnchoredLanes<L>(theta + r, len, anchors[i], us + r, vs + r);
        } else {
            SinCosGeneralLanes<L>(theta + r, len, us + r, vs + r);
        }
    }
}

}  // namespace
}  // namespace detail
}  // namespace kernels
}  // namespace ddc
