// The FFT primitives layer and its engines, against a float64 model of the
// same transforms. Written against the layer only, so the suite checks
// whichever backend the build chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpu.h"
#include "platform/numeric.h"
#include "spectral/aligned.h"
#include "spectral/fft.h"
#include "spectral/ipps.h"
#if DDC_FFT_BUILTIN
#include "spectral/fft_builtin.h"
#include "spectral/fft_builtin_twiddle.h"
#endif

namespace {

using cd = std::complex<double>;
using ddc::AlignedArray;
using ddc::IfeCTCFFT;
using ddc::IfeRTCFFT;

using ddc::numeric::kPi;

// Plain complex product (std::complex's handles infinities, slowly).
inline cd Mul(cd a, cd b) {
    return cd(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
}

// Radix-2 decimation in frequency, natural order in, bit-reversed out; the
// recursion keeps the sub-transforms in cache. w[k] = exp(sign 2 pi i k / N).
void DifRecursive(cd* y, size_t n, const cd* w, size_t wStride) {
    if (n == 1) return;
    const size_t h = n / 2;
    for (size_t j = 0; j < h; ++j) {
        const cd a = y[j], b = y[j + h];
        y[j] = a + b;
        y[j + h] = Mul(a - b, w[j * wStride]);
    }
    DifRecursive(y, h, w, 2 * wStride);
    DifRecursive(y + h, h, w, 2 * wStride);
}

// Float64 reference DFT: direct sums for short lengths, radix-2 otherwise.
// sign -1 is the forward transform, +1 the unscaled inverse.
std::vector<cd> ReferenceDft(const std::vector<cd>& x, int sign) {
    const size_t n = x.size();
    std::vector<cd> y(n);
    if (n <= 64) {
        for (size_t k = 0; k < n; ++k) {
            cd s = 0;
            for (size_t t = 0; t < n; ++t) {
                const double a = sign * 2.0 * kPi * static_cast<double>((k * t) % n) / n;
                s += Mul(x[t], cd(std::cos(a), std::sin(a)));
            }
            y[k] = s;
        }
        return y;
    }
    // Twiddles as products of a coarse and a fine table (errors near 1e-16).
    const size_t fine = std::min<size_t>(1024, n);
    std::vector<cd> lo(fine), hi(n / fine);
    for (size_t k = 0; k < fine; ++k) {
        const double a = sign * 2.0 * kPi * static_cast<double>(k) / n;
        lo[k] = cd(std::cos(a), std::sin(a));
    }
    for (size_t k = 0; k < n / fine; ++k) {
        const double a = sign * 2.0 * kPi * static_cast<double>(k * fine) / n;
        hi[k] = cd(std::cos(a), std::sin(a));
    }
    std::vector<cd> w(n / 2);
    for (size_t k = 0; k < n / 2; ++k) w[k] = Mul(hi[k / fine], lo[k % fine]);
    y = x;
    DifRecursive(y.data(), n, w.data(), 1);
    for (size_t i = 1, j = 0; i < n; ++i) {  // j runs through the bit-reversed i
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j |= bit;
        if (i < j) std::swap(y[i], y[j]);
    }
    return y;
}

// Relative RMS distance between a float result and the float64 model.
template <class T>
double RelativeRms(const T* got, const std::vector<cd>& want, size_t count) {
    double num = 0, den = 0;
    for (size_t i = 0; i < count; ++i) {
        const cd g(got[i].re, got[i].im);
        num += std::norm(g - want[i]);
        den += std::norm(want[i]);
    }
    return den == 0 ? std::sqrt(num) : std::sqrt(num / den);
}

// Bound on the relative RMS error of a float FFT of 2^order points: about
// twice what FFTW's single-precision transforms reach (1.2e-7 at 2^10, 2e-7 at
// 2^23). A wrong twiddle, index or scale gives errors far larger.
double Tolerance(int order) { return 1.0e-7 + 1.2e-8 * order; }

std::vector<cd> RandomSignal(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<cd> x(n);
    for (auto& v : x) {
        const float re = u(rng), im = u(rng);
        v = cd(re, im);
    }
    return x;
}

AlignedArray<Ipp32fc> ToFloat(const std::vector<cd>& x) {
    AlignedArray<Ipp32fc> a(ippsMalloc_32fc(static_cast<int>(x.size())));
    for (size_t i = 0; i < x.size(); ++i) {
        a[i].re = static_cast<float>(x[i].real());
        a[i].im = static_cast<float>(x[i].imag());
    }
    return a;
}

std::vector<cd> ToDouble(const Ipp32fc* a, size_t n) {
    std::vector<cd> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = cd(a[i].re, a[i].im);
    return x;
}

bool SameBits(const void* a, const void* b, size_t bytes) { return std::memcmp(a, b, bytes) == 0; }

// A complex specification and its buffers, made through the layer.
struct ComplexSpec {
    AlignedArray<Ipp8u> spec, init, work;
    IppsFFTSpec_C_32fc* s = nullptr;
    explicit ComplexSpec(int order, int flag = IPP_FFT_DIV_INV_BY_N) {
        int specSize = -1, initSize = -1, workSize = -1;
        EXPECT_EQ(ippsFFTGetSize_C_32fc(order, flag, ippAlgHintNone, &specSize, &initSize, &workSize),
                  ippStsNoErr);
        spec.reset(ippsMalloc_8u(std::max(specSize, 1)));
        if (initSize > 0) init.reset(ippsMalloc_8u(initSize));
        if (workSize > 0) work.reset(ippsMalloc_8u(workSize));
        EXPECT_EQ(ippsFFTInit_C_32fc(&s, order, flag, ippAlgHintNone, spec.get(), init.get()), ippStsNoErr);
        init.reset();  // may go once the specification is built
    }
};

struct RealSpec {
    AlignedArray<Ipp8u> spec, init, work;
    IppsFFTSpec_R_32f* s = nullptr;
    explicit RealSpec(int order, int flag = IPP_FFT_DIV_INV_BY_N) {
        int specSize = -1, initSize = -1, workSize = -1;
        EXPECT_EQ(ippsFFTGetSize_R_32f(order, flag, ippAlgHintNone, &specSize, &initSize, &workSize),
                  ippStsNoErr);
        spec.reset(ippsMalloc_8u(std::max(specSize, 1)));
        if (initSize > 0) init.reset(ippsMalloc_8u(initSize));
        if (workSize > 0) work.reset(ippsMalloc_8u(workSize));
        EXPECT_EQ(ippsFFTInit_R_32f(&s, order, flag, ippAlgHintNone, spec.get(), init.get()), ippStsNoErr);
        init.reset();
    }
};

class ComplexOrders : public ::testing::TestWithParam<int> {};

// Forward and inverse, in place and out of place, against the float64 model;
// out-of-place calls leave the source as it was.
TEST_P(ComplexOrders, MatchesFloat64Model) {
    const int order = GetParam();
    const size_t n = size_t{1} << order;
    ComplexSpec cs(order);
    const std::vector<cd> x = RandomSignal(n, 1000u + order);
    const AlignedArray<Ipp32fc> src = ToFloat(x);
    const std::vector<cd> xf = ToDouble(src.get(), n);  // the exact float input
    const std::vector<cd> fwd = ReferenceDft(xf, -1);
    // The inverse at k is the forward at -k.
    std::vector<cd> inv(n);
    for (size_t k = 0; k < n; ++k) inv[k] = fwd[(n - k) % n] / static_cast<double>(n);

    AlignedArray<Ipp32fc> a(ippsMalloc_32fc(static_cast<int>(n)));
    AlignedArray<Ipp32fc> b(ippsMalloc_32fc(static_cast<int>(n)));
    AlignedArray<Ipp32fc> keep(ippsMalloc_32fc(static_cast<int>(n)));
    std::memcpy(keep.get(), src.get(), n * sizeof(Ipp32fc));

    std::memcpy(a.get(), src.get(), n * sizeof(Ipp32fc));
    ASSERT_EQ(ippsFFTFwd_CToC_32fc_I(a.get(), cs.s, cs.work.get()), ippStsNoErr);
    EXPECT_LT(RelativeRms(a.get(), fwd, n), Tolerance(order)) << "forward in place";

    ASSERT_EQ(ippsFFTFwd_CToC_32fc(src.get(), b.get(), cs.s, cs.work.get()), ippStsNoErr);
    EXPECT_LT(RelativeRms(b.get(), fwd, n), Tolerance(order)) << "forward out of place";
    EXPECT_TRUE(SameBits(src.get(), keep.get(), n * sizeof(Ipp32fc))) << "forward changed its source";

    std::memcpy(a.get(), src.get(), n * sizeof(Ipp32fc));
    ASSERT_EQ(ippsFFTInv_CToC_32fc_I(a.get(), cs.s, cs.work.get()), ippStsNoErr);
    EXPECT_LT(RelativeRms(a.get(), inv, n), Tolerance(order)) << "inverse in place";

    ASSERT_EQ(ippsFFTInv_CToC_32fc(src.get(), b.get(), cs.s, cs.work.get()), ippStsNoErr);
    EXPECT_LT(RelativeRms(b.get(), inv, n), Tolerance(order)) << "inverse out of place";
    EXPECT_TRUE(SameBits(src.get(), keep.get(), n * sizeof(Ipp32fc))) << "inverse changed its source";

    // Round trip through both directions returns the input.
    ASSERT_EQ(ippsFFTFwd_CToC_32fc(src.get(), a.get(), cs.s, cs.work.get()), ippStsNoErr);
    ASSERT_EQ(ippsFFTInv_CToC_32fc_I(a.get(), cs.s, cs.work.get()), ippStsNoErr);
    EXPECT_LT(RelativeRms(a.get(), xf, n), 2 * Tolerance(order)) << "round trip";
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, ComplexOrders, ::testing::Range(0, kIppMaxFFTOrder + 1));

// Real signal as floats, and its float64 spectrum bins 0..n/2.
struct RealCase {
    AlignedArray<Ipp32f> x;
    std::vector<cd> bins;
};

RealCase MakeRealCase(int order) {
    const size_t n = size_t{1} << order;
    std::mt19937 rng(2000u + order);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    RealCase c;
    c.x.reset(ippsMalloc_32f(static_cast<int>(n + 2)));
    std::vector<cd> xd(n);
    for (size_t i = 0; i < n; ++i) {
        c.x[i] = u(rng);
        xd[i] = c.x[i];
    }
    const std::vector<cd> full = ReferenceDft(xd, -1);
    c.bins.assign(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n / 2 + 1));
    return c;
}

double RealRelativeRms(const float* got, const std::vector<double>& want, size_t count) {
    double num = 0, den = 0;
    for (size_t i = 0; i < count; ++i) {
        num += (got[i] - want[i]) * (got[i] - want[i]);
        den += want[i] * want[i];
    }
    return den == 0 ? std::sqrt(num) : std::sqrt(num / den);
}

class RealOrders : public ::testing::TestWithParam<int> {};

// CCS spectrum of a real signal: bins 0..n/2 as (re, im), n + 2 floats, with
// exactly zero imaginary parts at bin 0 and bin n/2.
TEST_P(RealOrders, ForwardAndInverseMatchFloat64ModelInCcsLayout) {
    const int order = GetParam();
    const size_t n = size_t{1} << order;
    const size_t bins = n / 2 + 1;
    RealSpec rs(order);
    RealCase c = MakeRealCase(order);
    AlignedArray<Ipp32f> keep(ippsMalloc_32f(static_cast<int>(n)));
    std::memcpy(keep.get(), c.x.get(), n * sizeof(float));

    AlignedArray<Ipp32f> out(ippsMalloc_32f(static_cast<int>(2 * bins)));
    ASSERT_EQ(ippsFFTFwd_RToCCS_32f(c.x.get(), out.get(), rs.s, rs.work.get()), ippStsNoErr);
    EXPECT_TRUE(SameBits(c.x.get(), keep.get(), n * sizeof(float))) << "forward changed its source";
    const auto* outc = reinterpret_cast<const Ipp32fc*>(out.get());
    EXPECT_LT(RelativeRms(outc, c.bins, bins), Tolerance(order)) << "out of place";
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2 * (bins - 1) + 1], 0.0f);

    AlignedArray<Ipp32f> inplace(ippsMalloc_32f(static_cast<int>(n + 2)));
    std::memcpy(inplace.get(), c.x.get(), n * sizeof(float));
    ASSERT_EQ(ippsFFTFwd_RToCCS_32f_I(inplace.get(), rs.s, rs.work.get()), ippStsNoErr);
    EXPECT_LT(RelativeRms(reinterpret_cast<const Ipp32fc*>(inplace.get()), c.bins, bins), Tolerance(order))
        << "in place";
    EXPECT_EQ(inplace[1], 0.0f);
    EXPECT_EQ(inplace[2 * (bins - 1) + 1], 0.0f);

    // The inverse of a CCS spectrum is the real signal; the out-of-place
    // inverse leaves the spectrum as it was.
    // Spectrum: the float64 spectrum of the signal, rounded to float. Its
    // exact inverse is the signal plus the inverse of that rounding, whose
    // relative RMS (about 3.4e-8) is well inside the tolerance.
    AlignedArray<Ipp32f> spec(ippsMalloc_32f(static_cast<int>(2 * bins)));
    for (size_t k = 0; k < bins; ++k) {
        spec[2 * k] = static_cast<float>(c.bins[k].real());
        spec[2 * k + 1] = static_cast<float>(c.bins[k].imag());
    }
    spec[1] = 0.0f;
    spec[2 * bins - 1] = 0.0f;
    std::vector<double> want(c.x.get(), c.x.get() + n);

    AlignedArray<Ipp32f> specKeep(ippsMalloc_32f(static_cast<int>(2 * bins)));
    std::memcpy(specKeep.get(), spec.get(), 2 * bins * sizeof(float));
    AlignedArray<Ipp32f> back(ippsMalloc_32f(static_cast<int>(n)));
    ASSERT_EQ(ippsFFTInv_CCSToR_32f(spec.get(), back.get(), rs.s, rs.work.get()), ippStsNoErr);
    EXPECT_TRUE(SameBits(spec.get(), specKeep.get(), 2 * bins * sizeof(float)))
        << "inverse changed its source";
    EXPECT_LT(RealRelativeRms(back.get(), want, n), Tolerance(order)) << "inverse out of place";

    std::memcpy(inplace.get(), spec.get(), 2 * bins * sizeof(float));
    ASSERT_EQ(ippsFFTInv_CCSToR_32f_I(inplace.get(), rs.s, rs.work.get()), ippStsNoErr);
    EXPECT_LT(RealRelativeRms(inplace.get(), want, n), Tolerance(order)) << "inverse in place";
}

INSTANTIATE_TEST_SUITE_P(EveryOrder, RealOrders, ::testing::Range(0, kIppMaxFFTOrder + 1));

// Signal-level checks through the engines: a complex tone lands in one bin
// with amplitude n and the tone's phase; an impulse comes back after the
// inverse at its position.
TEST(FftEngines, ToneAndImpulse) {
    for (int order : {3, 10, 16}) {
        const size_t n = size_t{1} << order;
        IfeCTCFFT fft;
        ASSERT_EQ(fft.Init(order, IPP_FFT_DIV_INV_BY_N, ippAlgHintFast), ippStsNoErr);
        AlignedArray<Ipp32fc> a(ippsMalloc_32fc(static_cast<int>(n)));
        AlignedArray<Ipp32fc> b(ippsMalloc_32fc(static_cast<int>(n)));
        const size_t bin = n / 8 + 1;
        const double phase = 0.7;
        for (size_t t = 0; t < n; ++t) {
            const double ang = 2.0 * kPi * static_cast<double>(bin * t % n) / n + phase;
            a[t].re = static_cast<float>(std::cos(ang));
            a[t].im = static_cast<float>(std::sin(ang));
        }
        ASSERT_EQ(fft.Forward(a.get(), b.get()), ippStsNoErr);
        EXPECT_NEAR(std::abs(cd(b[bin].re, b[bin].im)), static_cast<double>(n), 1e-4 * n);
        EXPECT_NEAR(std::arg(cd(b[bin].re, b[bin].im)), phase, 1e-5);
        double leak = 0;
        for (size_t k = 0; k < n; ++k)
            if (k != bin) leak = std::max(leak, std::abs(cd(b[k].re, b[k].im)));
        EXPECT_LT(leak, 1e-4 * n) << "order " << order;

        for (size_t t = 0; t < n; ++t) a[t] = {1.0f, 0.0f};  // spectrum of an impulse at 0
        // Shift it to position p: multiply bin k by exp(-2 pi i k p / n).
        const size_t p = n / 3;
        for (size_t k = 0; k < n; ++k) {
            const double ang = -2.0 * kPi * static_cast<double>(k * p % n) / n;
            a[k].re = static_cast<float>(std::cos(ang));
            a[k].im = static_cast<float>(std::sin(ang));
        }
        ASSERT_EQ(fft.InverseInPlace(a.get()), ippStsNoErr);
        for (size_t t = 0; t < n; ++t) {
            const double want = (t == p) ? 1.0 : 0.0;
            ASSERT_NEAR(a[t].re, want, 1e-5) << "order " << order << " t " << t;
            ASSERT_NEAR(a[t].im, 0.0, 1e-5) << "order " << order << " t " << t;
        }
    }
}

TEST(FftEngines, RealToneInCcsBins) {
    const int order = 12;
    const size_t n = size_t{1} << order;
    IfeRTCFFT fft;
    ASSERT_EQ(fft.Init(order, IPP_FFT_DIV_INV_BY_N, ippAlgHintFast), ippStsNoErr);
    AlignedArray<Ipp32f> x(ippsMalloc_32f(static_cast<int>(n + 2)));
    AlignedArray<Ipp32f> y(ippsMalloc_32f(static_cast<int>(n + 2)));
    const size_t bin = 100;
    for (size_t t = 0; t < n; ++t)
        x[t] = static_cast<float>(std::cos(2.0 * kPi * static_cast<double>(bin * t % n) / n));
    ASSERT_EQ(fft.Forward(x.get(), y.get()), ippStsNoErr);
    EXPECT_NEAR(y[2 * bin], n / 2.0, 1e-3 * n);
    EXPECT_NEAR(y[2 * bin + 1], 0.0, 1e-3 * n);
    EXPECT_NEAR(y[0], 0.0, 1e-3 * n);
    ASSERT_EQ(fft.InverseInPlace(y.get()), ippStsNoErr);
    for (size_t t = 0; t < n; ++t) ASSERT_NEAR(y[t], x[t], 1e-5) << t;
}

// IPP_FFT_NODIV_BY_ANY: the inverse is not divided by the length.
TEST(FftLayer, NoDivLeavesInverseUnscaled) {
    const int order = 9;
    const size_t n = size_t{1} << order;
    ComplexSpec cs(order, IPP_FFT_NODIV_BY_ANY);
    RealSpec rs(order, IPP_FFT_NODIV_BY_ANY);
    const AlignedArray<Ipp32fc> src = ToFloat(RandomSignal(n, 7));
    AlignedArray<Ipp32fc> a(ippsMalloc_32fc(static_cast<int>(n)));
    ASSERT_EQ(ippsFFTFwd_CToC_32fc(src.get(), a.get(), cs.s, cs.work.get()), ippStsNoErr);
    ASSERT_EQ(ippsFFTInv_CToC_32fc_I(a.get(), cs.s, cs.work.get()), ippStsNoErr);
    for (size_t i = 0; i < n; ++i) {
        ASSERT_NEAR(a[i].re, n * src[i].re, 1e-3) << i;
        ASSERT_NEAR(a[i].im, n * src[i].im, 1e-3) << i;
    }
    AlignedArray<Ipp32f> r(ippsMalloc_32f(static_cast<int>(n + 2)));
    for (size_t i = 0; i < n; ++i) r[i] = src[i].re;
    ASSERT_EQ(ippsFFTFwd_RToCCS_32f_I(r.get(), rs.s, rs.work.get()), ippStsNoErr);
    ASSERT_EQ(ippsFFTInv_CCSToR_32f_I(r.get(), rs.s, rs.work.get()), ippStsNoErr);
    for (size_t i = 0; i < n; ++i) ASSERT_NEAR(r[i], n * src[i].re, 1e-3) << i;
}

// Same input, same bits: twice on one specification, on a second
// specification, and on two threads at once with a specification each.
TEST(FftLayer, DeterministicAcrossCallsSpecsAndThreads) {
    for (int order : {6, 11, 17, 20}) {
        const size_t n = size_t{1} << order;
        const AlignedArray<Ipp32fc> src = ToFloat(RandomSignal(n, 99));
        ComplexSpec first(order), second(order);
        AlignedArray<Ipp32fc> a(ippsMalloc_32fc(static_cast<int>(n)));
        AlignedArray<Ipp32fc> b(ippsMalloc_32fc(static_cast<int>(n)));
        ASSERT_EQ(ippsFFTFwd_CToC_32fc(src.get(), a.get(), first.s, first.work.get()), ippStsNoErr);
        ASSERT_EQ(ippsFFTFwd_CToC_32fc(src.get(), b.get(), first.s, first.work.get()), ippStsNoErr);
        EXPECT_TRUE(SameBits(a.get(), b.get(), n * sizeof(Ipp32fc))) << "order " << order;
        ASSERT_EQ(ippsFFTFwd_CToC_32fc(src.get(), b.get(), second.s, second.work.get()), ippStsNoErr);
        EXPECT_TRUE(SameBits(a.get(), b.get(), n * sizeof(Ipp32fc))) << "order " << order;

        AlignedArray<Ipp32fc> t1(ippsMalloc_32fc(static_cast<int>(n)));
        AlignedArray<Ipp32fc> t2(ippsMalloc_32fc(static_cast<int>(n)));
        auto run = [&](ComplexSpec* cs, Ipp32fc* out) {
            for (int rep = 0; rep < 3; ++rep) {
                std::memcpy(out, src.get(), n * sizeof(Ipp32fc));
                ippsFFTInv_CToC_32fc_I(out, cs->s, cs->work.get());
                ippsFFTFwd_CToC_32fc_I(out, cs->s, cs->work.get());
            }
        };
        std::thread th1(run, &first, t1.get());
        std::thread th2(run, &second, t2.get());
        th1.join();
        th2.join();
        EXPECT_TRUE(SameBits(t1.get(), t2.get(), n * sizeof(Ipp32fc))) << "order " << order;
        run(&first, a.get());
        EXPECT_TRUE(SameBits(a.get(), t1.get(), n * sizeof(Ipp32fc))) << "order " << order;
    }
}

TEST(FftLayer, StatusesForBadArguments) {
    int s = 0, i = 0, w = 0;
    for (int order : {-1, int{kIppMaxFFTOrder} + 1, 31}) {
        EXPECT_EQ(ippsFFTGetSize_C_32fc(order, IPP_FFT_DIV_INV_BY_N, 0, &s, &i, &w), ippStsFftOrderErr);
        EXPECT_EQ(ippsFFTGetSize_R_32f(order, IPP_FFT_DIV_INV_BY_N, 0, &s, &i, &w), ippStsFftOrderErr);
    }
    for (int flag : {0, int{IPP_FFT_DIV_FWD_BY_N}, int{IPP_FFT_DIV_BY_SQRTN}, 3, 16}) {
        EXPECT_EQ(ippsFFTGetSize_C_32fc(5, flag, 0, &s, &i, &w), ippStsFftFlagErr) << flag;
        EXPECT_EQ(ippsFFTGetSize_R_32f(5, flag, 0, &s, &i, &w), ippStsFftFlagErr) << flag;
    }
    EXPECT_EQ(ippsFFTGetSize_C_32fc(5, IPP_FFT_DIV_INV_BY_N, 0, nullptr, &i, &w), ippStsNullPtrErr);
    EXPECT_EQ(ippsFFTGetSize_R_32f(5, IPP_FFT_DIV_INV_BY_N, 0, &s, &i, nullptr), ippStsNullPtrErr);

    ASSERT_EQ(ippsFFTGetSize_C_32fc(5, IPP_FFT_DIV_INV_BY_N, 0, &s, &i, &w), ippStsNoErr);
    AlignedArray<Ipp8u> mem(ippsMalloc_8u(std::max(s, 1)));
    IppsFFTSpec_C_32fc* cspec = nullptr;
    EXPECT_EQ(ippsFFTInit_C_32fc(&cspec, 25, IPP_FFT_DIV_INV_BY_N, 0, mem.get(), nullptr), ippStsFftOrderErr);
    EXPECT_EQ(ippsFFTInit_C_32fc(&cspec, 5, 0, 0, mem.get(), nullptr), ippStsFftFlagErr);
    EXPECT_EQ(ippsFFTInit_C_32fc(nullptr, 5, IPP_FFT_DIV_INV_BY_N, 0, mem.get(), nullptr), ippStsNullPtrErr);
    EXPECT_EQ(ippsFFTInit_C_32fc(&cspec, 5, IPP_FFT_DIV_INV_BY_N, 0, nullptr, nullptr), ippStsNullPtrErr);

    ComplexSpec cs(5);
    RealSpec rs(5);
    AlignedArray<Ipp32fc> a(ippsMalloc_32fc(32));
    AlignedArray<Ipp32f> r(ippsMalloc_32f(34));
    EXPECT_EQ(ippsFFTFwd_CToC_32fc_I(nullptr, cs.s, cs.work.get()), ippStsNullPtrErr);
    EXPECT_EQ(ippsFFTInv_CToC_32fc_I(a.get(), nullptr, cs.work.get()), ippStsNullPtrErr);
    EXPECT_EQ(ippsFFTFwd_CToC_32fc(nullptr, a.get(), cs.s, cs.work.get()), ippStsNullPtrErr);
    EXPECT_EQ(ippsFFTInv_CToC_32fc(a.get(), nullptr, cs.s, cs.work.get()), ippStsNullPtrErr);
    EXPECT_EQ(ippsFFTFwd_RToCCS_32f(nullptr, r.get(), rs.s, rs.work.get()), ippStsNullPtrErr);
    EXPECT_EQ(ippsFFTFwd_RToCCS_32f_I(r.get(), nullptr, rs.work.get()), ippStsNullPtrErr);
    EXPECT_EQ(ippsFFTInv_CCSToR_32f(r.get(), nullptr, rs.s, rs.work.get()), ippStsNullPtrErr);
    EXPECT_EQ(ippsFFTInv_CCSToR_32f_I(nullptr, rs.s, rs.work.get()), ippStsNullPtrErr);

    // Arrays off the allocator's alignment are refused, and so is a missing
    // work buffer that the size query asked for.
    for (int order : {5, 12}) {
        ComplexSpec c(order);
        RealSpec re(order);
        const int n = 1 << order;
        AlignedArray<Ipp8u> raw(ippsMalloc_8u(8 * n + 64));
        auto* off = reinterpret_cast<Ipp32fc*>(raw.get() + 8);
        EXPECT_EQ(ippsFFTFwd_CToC_32fc_I(off, c.s, c.work.get()), ippStsMisalignedBuf) << order;
        EXPECT_EQ(ippsFFTInv_CCSToR_32f_I(reinterpret_cast<Ipp32f*>(off), re.s, re.work.get()),
                  ippStsMisalignedBuf)
            << order;
        int specSize = 0, initSize = 0, workSize = 0;
        ASSERT_EQ(ippsFFTGetSize_C_32fc(order, IPP_FFT_DIV_INV_BY_N, 0, &specSize, &initSize, &workSize),
                  ippStsNoErr);
        AlignedArray<Ipp32fc> d(ippsMalloc_32fc(n));
        for (int k = 0; k < n; ++k) d[k] = {1.0f, 0.0f};
        EXPECT_EQ(ippsFFTFwd_CToC_32fc_I(d.get(), c.s, nullptr),
                  workSize > 0 ? ippStsNullPtrErr : ippStsNoErr)
            << order;
    }

    IfeCTCFFT engine;
    EXPECT_EQ(engine.Init(kIppMaxFFTOrder + 1, IPP_FFT_DIV_INV_BY_N, ippAlgHintFast), ippStsFftOrderErr);
    IfeRTCFFT rengine;
    EXPECT_EQ(rengine.Init(4, IPP_FFT_DIV_FWD_BY_N, ippAlgHintFast), ippStsFftFlagErr);
}

#if DDC_FFT_BUILTIN
// Bytes past the work size GetSize gave, filled with a pattern that no
// kernel may overwrite: the work areas of the long lengths (column buffer,
// block twiddles, panels) must all be counted in it.
constexpr size_t kWorkGuard = 4096;

AlignedArray<Ipp8u> GuardedWork(int workSize) {
    AlignedArray<Ipp8u> work(ippsMalloc_8u(workSize + static_cast<int>(kWorkGuard)));
    std::memset(work.get() + workSize, 0xA5, kWorkGuard);
    return work;
}

bool GuardIntact(const Ipp8u* work, int workSize) {
    for (size_t i = 0; i < kWorkGuard; ++i)
        if (work[workSize + i] != 0xA5) return false;
    return true;
}

// The built-in backend carries two kernel sets; the CPU picks one, so run
// both here on lengths that take each of its paths: the short radix-2 path,
// natural-order leaves, one and two column levels with a bit reversal, and
// the first level through panels (2^22 and up; 2^23 is the next test's).
TEST(BuiltinFft, BothInstructionSetsMatchFloat64Model) {
    std::vector<ddc::cpu::Isa> sets = {ddc::cpu::Isa::Sse2};
    if (ddc::cpu::Supported(ddc::cpu::Isa::Avx2)) sets.push_back(ddc::cpu::Isa::Avx2);
    for (ddc::cpu::Isa isa : sets) {
        for (int order : {0, 5, 6, 9, 13, 16, 17, 18, 19, 21, 22}) {
            const size_t n = size_t{1} << order;
            int specSize = 0, initSize = 0, workSize = 0;
            ASSERT_EQ(ippsFFTGetSize_C_32fc(order, IPP_FFT_DIV_INV_BY_N, 0, &specSize, &initSize, &workSize),
                      ippStsNoErr);
            AlignedArray<Ipp8u> mem(ippsMalloc_8u(std::max(specSize, 1)));
            AlignedArray<Ipp8u> work = GuardedWork(workSize);
            IppsFFTSpec_C_32fc* spec = nullptr;
            ASSERT_EQ(ddc::fftb::InitComplexSpec(&spec, order, IPP_FFT_DIV_INV_BY_N, mem.get(), isa),
                      ippStsNoErr);
            const std::string name = ddc::fftb::KernelName(spec);
            const AlignedArray<Ipp32fc> src = ToFloat(RandomSignal(n, 300u + order));
            const std::vector<cd> xf = ToDouble(src.get(), n);
            const std::vector<cd> fwd = ReferenceDft(xf, -1);
            AlignedArray<Ipp32fc> a(ippsMalloc_32fc(static_cast<int>(n)));
            ASSERT_EQ(ippsFFTFwd_CToC_32fc(src.get(), a.get(), spec, work.get()), ippStsNoErr);
            EXPECT_LT(RelativeRms(a.get(), fwd, n), Tolerance(order)) << name << " order " << order;
            std::memcpy(a.get(), src.get(), n * sizeof(Ipp32fc));
            ASSERT_EQ(ippsFFTInv_CToC_32fc_I(a.get(), spec, work.get()), ippStsNoErr);
            std::vector<cd> inv(n);
            for (size_t k = 0; k < n; ++k) inv[k] = fwd[(n - k) % n] / static_cast<double>(n);
            EXPECT_LT(RelativeRms(a.get(), inv, n), Tolerance(order)) << name << " order " << order;
            EXPECT_TRUE(GuardIntact(work.get(), workSize)) << name << " order " << order;
        }
        for (int order : {3, 7, 8, 14, 17, 20, 23}) {
            const size_t n = size_t{1} << order;
            const size_t bins = n / 2 + 1;
            int specSize = 0, initSize = 0, workSize = 0;
            ASSERT_EQ(ippsFFTGetSize_R_32f(order, IPP_FFT_DIV_INV_BY_N, 0, &specSize, &initSize, &workSize),
                      ippStsNoErr);
            AlignedArray<Ipp8u> mem(ippsMalloc_8u(std::max(specSize, 1)));
            AlignedArray<Ipp8u> work = GuardedWork(workSize);
            IppsFFTSpec_R_32f* spec = nullptr;
            ASSERT_EQ(ddc::fftb::InitRealSpec(&spec, order, IPP_FFT_DIV_INV_BY_N, mem.get(), isa),
                      ippStsNoErr);
            const std::string name = ddc::fftb::KernelName(spec);
            RealCase c = MakeRealCase(order);
            AlignedArray<Ipp32f> y(ippsMalloc_32f(static_cast<int>(n + 2)));
            ASSERT_EQ(ippsFFTFwd_RToCCS_32f(c.x.get(), y.get(), spec, work.get()), ippStsNoErr);
            EXPECT_LT(RelativeRms(reinterpret_cast<const Ipp32fc*>(y.get()), c.bins, bins), Tolerance(order))
                << name << " order " << order;
            ASSERT_EQ(ippsFFTInv_CCSToR_32f_I(y.get(), spec, work.get()), ippStsNoErr);
            std::vector<double> want(c.x.get(), c.x.get() + n);
            EXPECT_LT(RealRelativeRms(y.get(), want, n), 2 * Tolerance(order)) << name << " order " << order;
            EXPECT_TRUE(GuardIntact(work.get(), workSize)) << name << " order " << order;
        }
    }
}

// 2^23 points, the one length whose row pass finishes in natural order by
// swapping tiles between groups of rows instead of a bit reversal: forward
// out of place and the scaled inverse in place (the swaps apply the 1/N),
// on both kernel sets. A tile left out or swapped with the wrong partner
// moves 8 KiB of bins and shows far above the tolerance.
TEST(BuiltinFft, LongestRowPassMatchesFloat64Model) {
    constexpr int kOrder = 23;
    const size_t n = size_t{1} << kOrder;
    const AlignedArray<Ipp32fc> src = ToFloat(RandomSignal(n, 2323));
    const std::vector<cd> fwd = ReferenceDft(ToDouble(src.get(), n), -1);
    std::vector<cd> inv(n);
    for (size_t k = 0; k < n; ++k) inv[k] = fwd[(n - k) % n] / static_cast<double>(n);
    std::vector<ddc::cpu::Isa> sets = {ddc::cpu::Isa::Sse2};
    if (ddc::cpu::Supported(ddc::cpu::Isa::Avx2)) sets.push_back(ddc::cpu::Isa::Avx2);
    for (ddc::cpu::Isa isa : sets) {
        int specSize = 0, initSize = 0, workSize = 0;
        ASSERT_EQ(ippsFFTGetSize_C_32fc(kOrder, IPP_FFT_DIV_INV_BY_N, 0, &specSize, &initSize, &workSize),
                  ippStsNoErr);
        AlignedArray<Ipp8u> mem(ippsMalloc_8u(specSize));
        AlignedArray<Ipp8u> work = GuardedWork(workSize);
        IppsFFTSpec_C_32fc* spec = nullptr;
        ASSERT_EQ(ddc::fftb::InitComplexSpec(&spec, kOrder, IPP_FFT_DIV_INV_BY_N, mem.get(), isa),
                  ippStsNoErr);
        const std::string name = ddc::fftb::KernelName(spec);
        AlignedArray<Ipp32fc> a(ippsMalloc_32fc(static_cast<int>(n)));
        ASSERT_EQ(ippsFFTFwd_CToC_32fc(src.get(), a.get(), spec, work.get()), ippStsNoErr);
        EXPECT_LT(RelativeRms(a.get(), fwd, n), Tolerance(kOrder)) << name;
        std::memcpy(a.get(), src.get(), n * sizeof(Ipp32fc));
        ASSERT_EQ(ippsFFTInv_CToC_32fc_I(a.get(), spec, work.get()), ippStsNoErr);
        EXPECT_LT(RelativeRms(a.get(), inv, n), Tolerance(kOrder)) << name;
        EXPECT_TRUE(GuardIntact(work.get(), workSize)) << name;
    }
}

// The built-in specification needs no cleanup and takes memory from anywhere:
// at an odd offset it gives the same bits as in allocator memory.
TEST(BuiltinFft, SpecificationMemoryNeedNotBeAligned) {
    for (int order : {4, 12, 20}) {
        const int n = 1 << order;
        ComplexSpec aligned(order);
        int specSize = 0, initSize = 0, workSize = 0;
        ASSERT_EQ(ippsFFTGetSize_C_32fc(order, IPP_FFT_DIV_INV_BY_N, 0, &specSize, &initSize, &workSize),
                  ippStsNoErr);
        std::vector<Ipp8u> mem(static_cast<size_t>(specSize) + 8);
        IppsFFTSpec_C_32fc* spec = nullptr;
        ASSERT_EQ(ippsFFTInit_C_32fc(&spec, order, IPP_FFT_DIV_INV_BY_N, 0, mem.data() + 3, nullptr),
                  ippStsNoErr);
        const AlignedArray<Ipp32fc> src = ToFloat(RandomSignal(n, 77));
        AlignedArray<Ipp32fc> a(ippsMalloc_32fc(n)), b(ippsMalloc_32fc(n));
        ASSERT_EQ(ippsFFTFwd_CToC_32fc(src.get(), a.get(), aligned.s, aligned.work.get()), ippStsNoErr);
        ASSERT_EQ(ippsFFTFwd_CToC_32fc(src.get(), b.get(), spec, aligned.work.get()), ippStsNoErr);
        EXPECT_TRUE(SameBits(a.get(), b.get(), n * sizeof(Ipp32fc))) << order;
    }
}
// The twiddles' former sine and cosine (Taylor series to x^18 by Horner's
// rule, for |x| <= pi/4), from before they came from numeric::SinCos. Their
// doubles differ in the last bit for about one argument in five, yet every
// float the kernels read is the same: rounded once from a table, or from the
// product of two double tables. Both are checked here for every length, so
// the transforms keep every output bit.
void FormerSinCos(double x, double* s, double* c) {
    // 1/17!, 1/15!, ..., 1/3!, 1 and 1/18!, 1/16!, ..., 1/2!, 1 (exact
    // factorials; the quotients rounded as the literals were).
    const double sine[] = {1.0 / 355687428096000.0,
                           1.0 / 1307674368000.0,
                           1.0 / 6227020800.0,
                           1.0 / 39916800.0,
                           1.0 / 362880.0,
                           1.0 / 5040.0,
                           1.0 / 120.0,
                           1.0 / 6.0,
                           1.0};
    const double cosine[] = {1.0 / 6402373705728000.0,
                             1.0 / 20922789888000.0,
                             1.0 / 87178291200.0,
                             1.0 / 479001600.0,
                             1.0 / 3628800.0,
                             1.0 / 40320.0,
                             1.0 / 720.0,
                             1.0 / 24.0,
                             1.0 / 2.0,
                             1.0};
    const double x2 = x * x;
    double ps = sine[0], pc = cosine[0];
    for (size_t i = 1; i < std::size(sine); ++i) ps = ps * -x2 + sine[i];
    for (size_t i = 1; i < std::size(cosine); ++i) pc = pc * -x2 + cosine[i];
    *s = x * ps;
    *c = pc;
}

TEST(BuiltinFft, TwiddlesRoundAsWithTheirFormerSineAndCosine) {
    // Every reduced angle 2 pi m / n, m <= n / 8, n = 2^3 .. 2^24 (odd m
    // suffice above 2^3: m / n with even m is an angle of n / 2, to the bit).
    for (int e = 3; e <= kIppMaxFFTOrder; ++e) {
        const uint64_t n = uint64_t{1} << e;
        for (uint64_t m = e == 3 ? 0 : 1; m <= n / 8; m += e == 3 ? 1 : 2) {
            const double t = ddc::numeric::kTwoPi * static_cast<double>(m) / static_cast<double>(n);
            double s0, c0, s1, c1;
            FormerSinCos(t, &s0, &c0);
            ddc::numeric::SinCos(t, &s1, &c1);
            ASSERT_EQ(static_cast<float>(s0), static_cast<float>(s1)) << m << " / " << n;
            ASSERT_EQ(static_cast<float>(c0), static_cast<float>(c1)) << m << " / " << n;
        }
    }
    // The products hi * lo of the two-level double tables, rounded to float,
    // as BuildLevel and BuildRealPlan lay the tables out.
    auto product = [](bool former, uint64_t a, uint64_t b, uint64_t n, float out[2]) {
        double hr, hm, lr, lm;
        if (former) {
            ddc::fftb::TwiddleFrom(FormerSinCos, a, n, &hr, &hm);
            ddc::fftb::TwiddleFrom(FormerSinCos, b, n, &lr, &lm);
        } else {
            ddc::fftb::Twiddle(a, n, &hr, &hm);
            ddc::fftb::Twiddle(b, n, &lr, &lm);
        }
        out[0] = static_cast<float>(hr * lr - hm * lm);
        out[1] = static_cast<float>(hr * lm + hm * lr);
    };
    auto same = [&](uint64_t a, uint64_t b, uint64_t n) {
        float p0[2], p1[2];
        product(true, a, b, n, p0);
        product(false, a, b, n, p1);
        return p0[0] == p1[0] && p0[1] == p1[1];
    };
    // Levels of 2^18 points and more: rows 2^col, blocks of eight columns,
    // block b = hi[b >> 4] * lo[b & 15], row p's exponent times rev(p) (all
    // row numbers, in another order).
    for (int order = 18; order <= kIppMaxFFTOrder; ++order) {
        const int col = order > 18 ? order - 15 : 9;
        const uint64_t len = uint64_t{1} << order, rows = uint64_t{1} << col;
        const uint64_t blocks = (len >> col) / 8;
        for (uint64_t r = 0; r < rows; ++r) {
            for (uint64_t b = 0; b < blocks; ++b) {
                ASSERT_TRUE(same(r * 8 * ((b >> 4) << 4), r * 8 * (b & 15), len))
                    << order << " row " << r << " block " << b;
            }
        }
    }
    // The real split of 2^order points: w^(8b) = hi[b >> loLog2] * lo[b & ...].
    for (int order = 7; order <= kIppMaxFFTOrder; ++order) {
        const uint64_t n = uint64_t{1} << order;
        const uint64_t blocks = n / 32;
        int blockBits = 0;
        while ((uint64_t{1} << blockBits) < blocks) ++blockBits;
        const uint64_t mask = (uint64_t{1} << ((blockBits + 1) / 2)) - 1;
        for (uint64_t b = 0; b < blocks; ++b) {
            ASSERT_TRUE(same(8 * (b & ~mask), 8 * (b & mask), n)) << order << " block " << b;
        }
    }
}
#endif

}  // namespace
