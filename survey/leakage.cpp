#include "survey/leakage.h"

#include <algorithm>
#include <cmath>

namespace ddc::survey {
namespace {

const double kPi = std::acos(-1.0);

// In place on split real and imaginary parts, length a power of two;
// inverse unscaled.
void Fft(std::vector<double>& re, std::vector<double>& im, bool inverse) {
    const size_t n = re.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    // The twiddles of the last stage, each from its own angle (no drift);
    // every earlier stage takes every (n / len)-th of them.
    std::vector<double> wr(n / 2), wi(n / 2);
    for (size_t k = 0; k < n / 2; ++k) {
        const double a = (inverse ? 2 : -2) * kPi * static_cast<double>(k) / static_cast<double>(n);
        wr[k] = std::cos(a);
        wi[k] = std::sin(a);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const size_t half = len / 2, stride = n / len;
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < half; ++k) {
                const size_t p = i + k, q = p + half;
                const double tr = wr[k * stride], ti = wi[k * stride];
                const double vr = re[q] * tr - im[q] * ti, vi = re[q] * ti + im[q] * tr;
                re[q] = re[p] - vr;
                im[q] = im[p] - vi;
                re[p] += vr;
                im[p] += vi;
            }
        }
    }
}

}  // namespace

std::vector<double> LeakageKernel(int64_t points, int64_t valid, int64_t perColumn) {
    const double M = static_cast<double>(points), L = static_cast<double>(valid);
    const int64_t per = std::max<int64_t>(1, perColumn);
    const int64_t circle = points / per;
    std::vector<double> k(static_cast<size_t>(circle / 2 + 1), 0.0);
    // The window's power at bin offset d (|DFT of L ones|^2), over M L:
    // it sums to 1 over the M bins.
    auto bin = [&](double d) {
        const double s = std::sin(kPi * d / M);
        if (std::abs(s) < 1e-300) return L / M;
        const double t = std::sin(kPi * d * L / M);
        return t * t / (s * s) / (M * L);
    };
    // A column m away gathers bins d = m per + u from a source spread over
    // a column: the bins' powers weighed by the triangle (per - |u|) / per.
    auto exact = [&](int64_t m, int64_t step) {
        double sum = 0, weights = 0;
        for (int64_t u = -(per - 1); u <= per - 1; u += step) {
            const double w = static_cast<double>(per - std::abs(u)) / static_cast<double>(per);
            sum += w * bin(static_cast<double>(m * per + u));
            weights += w;
        }
        return sum * static_cast<double>(per) / weights;
    };
    // Periods of the window's ripple across one column: with two or more
    // the ripple averages to a half and the triangle's sum has a closed
    // form (second differences of the log of the sine).
    const double ripples = static_cast<double>(per) * L / M;
    if (ripples >= 2) {
        const double c = (M / kPi) * (M / kPi) / (2 * M * L * static_cast<double>(per));
        auto logSin = [&](double d) { return std::log(std::sin(kPi * d / M)); };
        for (int64_t m = 0; m <= circle / 2; ++m) {
            if (m < 2) {
                k[static_cast<size_t>(m)] = exact(m, 1);
                continue;
            }
            const double x = static_cast<double>(m * per), p = static_cast<double>(per);
            k[static_cast<size_t>(m)] = c * (2 * logSin(x) - logSin(x + p) - logSin(x - p));
        }
    } else {
        // A slow ripple: sample it (32 points a period at least) and the
        // triangle (8 points a side at least).
        const int64_t step = std::max<int64_t>(
            1, std::min<int64_t>(per / 8, static_cast<int64_t>(M / (32 * std::max(1.0, L)))));
        for (int64_t m = 0; m <= circle / 2; ++m) k[static_cast<size_t>(m)] = exact(m, step);
    }
    return k;
}

std::vector<double> ConvolveCircular(const std::vector<double>& values, const std::vector<double>& kernel) {
    const size_t n = values.size();
    std::vector<double> ar(values), ai(n, 0.0), br(n), bi(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const size_t off = std::min(i, n - i);
        br[i] = off < kernel.size() ? kernel[off] : 0.0;
    }
    Fft(ar, ai, false);
    Fft(br, bi, false);
    for (size_t i = 0; i < n; ++i) {
        const double r = ar[i] * br[i] - ai[i] * bi[i], m = ar[i] * bi[i] + ai[i] * br[i];
        ar[i] = r;
        ai[i] = m;
    }
    Fft(ar, ai, true);
    for (double& v : ar) v /= static_cast<double>(n);
    return ar;
}

std::vector<double> ShortBlockCorrection(const std::vector<double>& mean, bool isIQ, int64_t points,
                                         int64_t valid, int64_t perColumn) {
    const size_t c = mean.size();
    std::vector<double> circle(isIQ ? c : 2 * c);
    for (size_t i = 0; i < c; ++i) {
        circle[i] = mean[i];
        if (!isIQ) circle[2 * c - 1 - i] = mean[i];  // the mirror image, below 0 Hz
    }
    const std::vector<double> seen = ConvolveCircular(circle, LeakageKernel(points, valid, perColumn));
    std::vector<double> factor(c, 1.0);
    for (size_t i = 0; i < c; ++i)
        if (seen[i] > 0 && mean[i] > 0) factor[i] = mean[i] / seen[i];
    return factor;
}

}  // namespace ddc::survey
