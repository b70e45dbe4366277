// Inner loops of the per-block channelization, with a portable scalar form
// and SSE2 / AVX2 forms; the forms without an instruction set run the one
// the library chose (cpu::ChosenIsa). Every form performs the same IEEE
// operations in the same order (no fused multiply-add anywhere), so all of
// them give the same bits on every machine and operating system.
#pragma once

#include <cstdint>

#include "platform/cpu.h"
#include "platform/numeric.h"
#include "spectral/ipps.h"

namespace ddc {
namespace kernels {

using cpu::Isa;

// dst[k] = (x[k] * w[k]) * rotation for k in 0..n-1, each product in single
// precision with every partial product rounded:
//   x[k] = src[k], or 0 when src is null (bins outside the spectrum);
//   w[k] = weights[k] when !reversed, else conj(weights[-k]) (weights points
//   at the element for k = 0 and the run goes down the array).
void WeightRotate(const Ipp32fc* src, const Ipp32fc* weights, bool reversed, Ipp32fc rotation, Ipp32fc* dst,
                  int32_t n);
void WeightRotate(Isa isa, const Ipp32fc* src, const Ipp32fc* weights, bool reversed, Ipp32fc rotation,
                  Ipp32fc* dst, int32_t n);

// For k in 0..n-1, i = base + k + 1:
//   theta = (float) ReduceAngle(((i * 2pi) * residualOffset) / outputRate)   (double)
//   u = cos(theta), v = sin(theta)                               (SinCosRun below)
//   u' = (float)((double)u * scale), v' likewise
//   dst[k] = saturate(trunc(u' x.re - v' x.im)), saturate(trunc(v' x.re + u' x.im))
void MixScaleConvert(const Ipp32fc* src, Ipp16sc* dst, int32_t n, double residualOffset, double outputRate,
                     int64_t base, double scale);
void MixScaleConvert(Isa isa, const Ipp32fc* src, Ipp16sc* dst, int32_t n, double residualOffset,
                     double outputRate, int64_t base, double scale);

// MixScaleConvert with the floats kept: dst[k] = (u' x.re - v' x.im,
// v' x.re + u' x.im), the values MixScaleConvert truncates.
void MixScale(const Ipp32fc* src, Ipp32fc* dst, int32_t n, double residualOffset, double outputRate,
              int64_t base, double scale);
void MixScale(Isa isa, const Ipp32fc* src, Ipp32fc* dst, int32_t n, double residualOffset, double outputRate,
              int64_t base, double scale);

// Whole cycles removed toward zero; unchanged inside (-2pi, 2pi).
double ReduceAngle(double a);

// Sine and cosine of the oscillator's angles (|theta| <= 2pi, monotonic
// between wraps), as MixScaleConvert computes them, also within 1 ULP of the
// correctly rounded values. Runs of 64 angles that stay within one step of
// an anchor A = k 2pi/1024 (and away from zero unless A = 0) take
// sin(A + d) = sin A cos d + cos A sin d with A's sine and cosine from a table
// in full double precision and short series of d = theta - A, all in double
// (error before rounding below 1e-2 ULP); other runs take numeric::SinCos.
void SinCosRun(Isa isa, const float* theta, int32_t n, float* sine, float* cosine);

}  // namespace kernels
}  // namespace ddc
