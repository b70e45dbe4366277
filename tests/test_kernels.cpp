// The per-block kernels against reference forms of the pinned arithmetic:
// bit for bit where the kernels only reorganise it (every instruction set,
// the gather from the natural-order spectrum, the 1/M folded into the
// oscillator's scale), within 1 ULP where the sine and cosine are our own.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "channelizer/decimation.h"
#include "channelizer/kernels.h"
#include "spectral/real_forward.h"
#include "support/model.h"

namespace {

using ddc::cpu::Isa;

using ddc::numeric::kTwoPi;

std::vector<Isa> SupportedIsas() {
    std::vector<Isa> out;
    for (Isa isa : {Isa::Scalar, Isa::Sse2, Isa::Avx2}) {
        if (ddc::cpu::Supported(isa)) out.push_back(isa);
    }
    return out;
}

std::vector<Ipp32fc> Random(size_t n, float amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<Ipp32fc> v(n);
    for (Ipp32fc& x : v) x = Ipp32fc{u(rng), u(rng)};
    return v;
}

template <class T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// ---- The pinned gather, as first written: bin order, one bin at a time.

Ipp32fc RefMultiply(Ipp32fc a, Ipp32fc b) {
    const float rr = a.re * b.re, ii = a.im * b.im, ri = a.re * b.im, ir = a.im * b.re;
    return Ipp32fc{rr - ii, ri + ir};
}

void RefExtractBand(const std::vector<Ipp32fc>& binOrder, const Ipp32fc* response, Ipp32fc rot,
                    int32_t startBin, Ipp32fc* dst, int32_t m) {
    const int32_t bins = static_cast<int32_t>(binOrder.size());
    for (int32_t k = 0; k < m; ++k) {
        const int32_t bin = startBin + ((k + m / 2) % m);
        Ipp32fc x{0.0f, 0.0f};
        if (bin >= 0 && bin < bins) x = binOrder[bin];
        Ipp32fc w = k <= m / 2 ? response[k] : response[m - k];
        if (k > m / 2) w.im = -w.im;
        dst[k] = RefMultiply(RefMultiply(x, w), rot);
    }
}

TEST(Kernels, WeightRotateIsTheSameOnEveryInstructionSet) {
    const auto src = Random(203, 1e5f, 1);
    const auto w = Random(203, 1.0f, 2);
    const Ipp32fc rot{0.6f, -0.8f};
    for (bool reversed : {false, true}) {
        for (bool zeros : {false, true}) {
            for (int32_t n : {1, 3, 4, 7, 64, 201}) {
                const Ipp32fc* weights = reversed ? w.data() + 202 : w.data();
                std::vector<Ipp32fc> want(n), got(n);
                ddc::kernels::WeightRotate(Isa::Scalar, zeros ? nullptr : src.data(), weights, reversed, rot,
                                           want.data(), n);
                for (int32_t k = 0; k < n; ++k) {  // the pinned product, directly
                    const Ipp32fc x = zeros ? Ipp32fc{0.0f, 0.0f} : src[k];
                    Ipp32fc wk = reversed ? weights[-k] : weights[k];
                    if (reversed) wk.im = -wk.im;
                    const Ipp32fc r = RefMultiply(RefMultiply(x, wk), rot);
                    ASSERT_EQ(std::memcmp(&r, &want[k], sizeof r), 0) << k;
                }
                for (Isa isa : SupportedIsas()) {
                    ddc::kernels::WeightRotate(isa, zeros ? nullptr : src.data(), weights, reversed, rot,
                                               got.data(), n);
                    EXPECT_TRUE(SameBytes(got, want))
                        << ddc::cpu::Name(isa) << " reversed " << reversed << " n " << n;
                }
            }
        }
    }
}

// The natural-order two-sided spectrum (bin b at (b + N/2) mod N) and the
// one-sided one give exactly the bins of the pinned gather, for windows
// inside, across zero frequency (where the natural order wraps) and past
// either edge.
TEST(Kernels, ExtractBandFromNaturalOrderMatchesThePinnedGather) {
    const int32_t n = 1 << 12;
    const auto natural = Random(n, 1e6f, 3);
    std::vector<Ipp32fc> binOrder(n);
    for (int32_t b = 0; b < n; ++b) binOrder[b] = natural[(b + n / 2) % n];
    const auto oneSided = Random(n + 1, 1e6f, 4);
    for (int32_t m : {64, 512}) {
        const auto response = Random(m, 1.0f, 5);
        for (int32_t start :
             {-m + 1, -m / 2, -3, 0, 17, n / 2 - m / 2, n / 2 - 5, n / 2, n - m, n - m / 2 + 1, n - 1}) {
            std::vector<Ipp32fc> want(m), got(m);
            RefExtractBand(binOrder, response.data(), Ipp32fc{0.28f, 0.96f}, start, want.data(), m);
            ddc::ExtractBand(natural.data(), n, response.data(), Ipp32fc{0.28f, 0.96f}, start, got.data(), m,
                             n / 2);
            EXPECT_TRUE(SameBytes(got, want)) << "two-sided, m " << m << " start " << start;
            RefExtractBand(oneSided, response.data(), Ipp32fc{0.28f, 0.96f}, start, want.data(), m);
            ddc::ExtractBand(oneSided.data(), n + 1, response.data(), Ipp32fc{0.28f, 0.96f}, start,
                             got.data(), m, 0);
            EXPECT_TRUE(SameBytes(got, want)) << "one-sided, m " << m << " start " << start;
        }
    }
}

// ---- The oscillator.

// Oscillator cases: residual offset, output rate, first index. Steps from
// 1e-6 to 0.1 rad per sample (anchored runs and general ones), angles before
// and after the reduction starts, wraps inside chunks, no offset at all.
struct Osc {
    double residual;
    double rate;
    int64_t base;
};
const std::vector<Osc> kOscillators = {
    {-1.0267181396484375, 1250000.0, 0},
    {-1.0267181396484375, 1250000.0, 1000000},
    {0.7236328125, 78125.0, 0},
    {0.7236328125, 78125.0, 537},
    {2.384185791015625, 625000.0, int64_t{3} << 31},
    {-9000.0, 156250.0, 12345},  // large steps: every run general
    {0.30517578125, 9765.0, 4096},
    {1e-9, 1250000.0, 0},  // angles close to zero
    {0.0, 1250000.0, 77},
};

std::vector<float> PinnedAngles(const Osc& o, int32_t n) {
    std::vector<float> theta(n);
    for (int32_t k = 0; k < n; ++k) {
        const double i = static_cast<double>(o.base + k + 1);
        theta[k] = static_cast<float>(ddc::kernels::ReduceAngle(((i * kTwoPi) * o.residual) / o.rate));
    }
    return theta;
}

TEST(Kernels, SinCosRunWithinOneUlpAndTheSameOnEveryInstructionSet) {
    const int32_t n = 20000;
    for (const Osc& o : kOscillators) {
        const std::vector<float> theta = PinnedAngles(o, n);
        std::vector<float> s0(n), c0(n), s(n), c(n);
        ddc::kernels::SinCosRun(Isa::Scalar, theta.data(), n, s0.data(), c0.data());
        double worst = 0;
        for (int32_t k = 0; k < n; ++k) {
            worst = std::max({worst, model::UlpError(s0[k], std::sin(static_cast<double>(theta[k]))),
                              model::UlpError(c0[k], std::cos(static_cast<double>(theta[k])))});
        }
        EXPECT_LE(worst, 1.0) << "residual " << o.residual << " rate " << o.rate;
        for (Isa isa : SupportedIsas()) {
            ddc::kernels::SinCosRun(isa, theta.data(), n, s.data(), c.data());
            EXPECT_TRUE(SameBytes(s, s0) && SameBytes(c, c0)) << ddc::cpu::Name(isa);
        }
    }
}

// MixScaleConvert on unscaled inverse-FFT output with scale 1/(D M) gives the
// bytes of the pinned form: the pinned angles, u' = (float)((double)u / D) on
// the sine and cosine above, and the samples divided by M first.
TEST(Kernels, MixScaleConvertIsThePinnedFormWithTheScaleFolded) {
    const int32_t n = 3000, d = 16, m = 1 << 19;
    auto x = Random(n, 3e10f, 7);
    x[5] = Ipp32fc{std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()};
    x[6] = Ipp32fc{1e30f, -1e30f};
    for (const Osc& o : kOscillators) {
        const std::vector<float> theta = PinnedAngles(o, n);
        std::vector<float> s(n), c(n);
        ddc::kernels::SinCosRun(Isa::Scalar, theta.data(), n, s.data(), c.data());
        std::vector<Ipp16sc> want(n), got(n);
        for (int32_t k = 0; k < n; ++k) {
            const float us = static_cast<float>(static_cast<double>(c[k]) * (1.0 / d));
            const float vs = static_cast<float>(static_cast<double>(s[k]) * (1.0 / d));
            const Ipp32fc xm{x[k].re / m, x[k].im / m};  // the inverse's own 1/M
            const float ure = us * xm.re, vim = vs * xm.im, vre = vs * xm.re, uim = us * xm.im;
            want[k] =
                Ipp16sc{ddc::numeric::SaturateToInt16(ure - vim), ddc::numeric::SaturateToInt16(vre + uim)};
        }
        for (Isa isa : SupportedIsas()) {
            ddc::kernels::MixScaleConvert(isa, x.data(), got.data(), n, o.residual, o.rate, o.base,
                                          1.0 / (static_cast<double>(d) * m));
            EXPECT_TRUE(SameBytes(got, want))
                << ddc::cpu::Name(isa) << " residual " << o.residual << " base " << o.base;
        }
    }
}

// A scale that is not a power of two takes the double-precision form of
// u' = (float)((double)u * scale) on every instruction set.
TEST(Kernels, MixScaleConvertWithAnyScaleIsTheSameOnEveryInstructionSet) {
    const int32_t n = 1001;
    const auto x = Random(n, 1e5f, 8);
    for (double scale : {1.0 / 3.0, 0.1, 1.0, 0x1.0p-23}) {
        const Osc o = kOscillators[1];
        std::vector<Ipp16sc> want(n), got(n);
        ddc::kernels::MixScaleConvert(Isa::Scalar, x.data(), want.data(), n, o.residual, o.rate, o.base,
                                      scale);
        const std::vector<float> theta = PinnedAngles(o, n);
        std::vector<float> s(n), c(n);
        ddc::kernels::SinCosRun(Isa::Scalar, theta.data(), n, s.data(), c.data());
        for (int32_t k = 0; k < n; k += 97) {
            const float us = static_cast<float>(static_cast<double>(c[k]) * scale);
            const float vs = static_cast<float>(static_cast<double>(s[k]) * scale);
            ASSERT_EQ(want[k].re, ddc::numeric::SaturateToInt16(us * x[k].re - vs * x[k].im)) << k;
            ASSERT_EQ(want[k].im, ddc::numeric::SaturateToInt16(vs * x[k].re + us * x[k].im)) << k;
        }
        for (Isa isa : SupportedIsas()) {
            ddc::kernels::MixScaleConvert(isa, x.data(), got.data(), n, o.residual, o.rate, o.base, scale);
            EXPECT_TRUE(SameBytes(got, want)) << ddc::cpu::Name(isa) << " scale " << scale;
        }
    }
}

// ---- The real transform through a half-length complex one.

TEST(Kernels, RealForwardMatchesTheDftAtSmallOrders) {
    for (int order : {2, 3, 4, 5, 8, 11}) {
        const int32_t n = 1 << order;
        std::vector<float> data(n + 2);
        std::vector<model::cd> x(n);
        std::mt19937 rng(static_cast<unsigned>(order));
        std::uniform_int_distribution<int> u(-32768, 32767);
        double energy = 0;
        for (int32_t i = 0; i < n; ++i) {
            data[i] = static_cast<float>(u(rng));
            x[i] = data[i];
            energy += data[i] * data[i];
        }
        ddc::AlignedArray<Ipp32f> a(ippsMalloc_32f(n + 2));
        std::memcpy(a.get(), data.data(), sizeof(float) * n);
        ddc::RealForward fft(order);
        fft.Transform(a.get());
        model::Fft(x, -1);
        const double tol = 1e-6 * std::sqrt(energy * n);
        for (int32_t k = 0; k <= n / 2; ++k) {
            EXPECT_NEAR(a[2 * k], x[k].real(), tol) << "order " << order << " bin " << k;
            EXPECT_NEAR(a[2 * k + 1], x[k].imag(), tol) << "order " << order << " bin " << k;
        }
        EXPECT_EQ(a[1], 0.0f);
        EXPECT_EQ(a[n + 1], 0.0f);
    }
}

}  // namespace
