#include "audio/filters.h"

#include <cmath>
#include <stdexcept>

namespace ddc {
namespace audio {

namespace {

double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64; ++k) {
        const double t = x / (2.0 * k);
        term *= t * t;
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

}  // namespace

std::vector<double> KaiserLowPass(double pass, double stop, double rate, double attenuationDb) {
    if (!(pass > 0.0 && stop > pass && rate > 0.0)) throw std::invalid_argument("bad low-pass edges");
    const double a = attenuationDb;
    const double beta = a > 50.0 ? 0.1102 * (a - 8.7)
                        : a > 21.0 ? 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0)
                                   : 0.0;
    const double width = 2.0 * M_PI * (stop - pass) / rate;
    int n = static_cast<int>(std::ceil((a - 7.95) / (2.285 * width))) + 1;
    if (n % 2 == 0) ++n;
    const int half = n / 2;
    const double fc = 0.5 * (pass + stop) / rate;  // cycles per sample
    std::vector<double> h(n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const int k = i - half;
        const double x = 2.0 * fc * k;
        const double sinc = k == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        const double r = half == 0 ? 0.0 : static_cast<double>(k) / half;
        const double w = BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / BesselI0(beta);
        h[i] = 2.0 * fc * sinc * w;
        sum += h[i];
    }
    for (double& v : h) v /= sum;
    return h;
}

double Magnitude(const std::vector<double>& taps, double f, double rate) {
    const int half = static_cast<int>(taps.size() / 2);
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < taps.size(); ++i) {
        const double ph = -2.0 * M_PI * f / rate * (static_cast<int>(i) - half);
        re += taps[i] * std::cos(ph);
        im += taps[i] * std::sin(ph);
    }
    return std::hypot(re, im);
}

Fir::Fir(const std::vector<double>& taps, int32_t decimation)
    : half_(static_cast<int32_t>(taps.size() / 2)), decimation_(decimation) {
    if (taps.size() % 2 == 0 || decimation < 1) throw std::invalid_argument("bad FIR");
    taps_.resize(taps.size());
    for (size_t k = 0; k < taps.size(); ++k) taps_[k] = static_cast<float>(taps[taps.size() - 1 - k]);
    buffer_.reserve(taps.size() + 8192);
    buffer_.assign(static_cast<size_t>(half_), Ipp32fc{0.0f, 0.0f});
    start_ = -half_;
}

void Fir::Compact() {
    // Keep what the next output still reads.
    const int64_t keep_from = next_ - half_;
    if (keep_from <= start_) return;
    const size_t drop = static_cast<size_t>(std::min<int64_t>(keep_from - start_,
                                                              static_cast<int64_t>(buffer_.size())));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    start_ += static_cast<int64_t>(drop);
}

int32_t Fir::Push(const Ipp32fc* in, int32_t n, Ipp32fc* out) {
    int32_t produced = 0;
    const int32_t len = static_cast<int32_t>(taps_.size());
    const float* h = taps_.data();
    int32_t i = 0;
    while (i < n) {
        const int32_t piece = std::min<int32_t>(n - i, 8192);
        buffer_.insert(buffer_.end(), in + i, in + i + piece);
        i += piece;
        taken_ += piece;
        const int64_t end = start_ + static_cast<int64_t>(buffer_.size());
        while (next_ + half_ < end) {
            const Ipp32fc* x = buffer_.data() + (next_ - half_ - start_);
            // Four partial sums: a fixed order, and room for the compiler.
            float r[4] = {0, 0, 0, 0}, q[4] = {0, 0, 0, 0};
            int32_t k = 0;
            for (; k + 4 <= len; k += 4)
                for (int l = 0; l < 4; ++l) {
                    r[l] += h[k + l] * x[k + l].re;
                    q[l] += h[k + l] * x[k + l].im;
                }
            for (; k < len; ++k) {
                r[0] += h[k] * x[k].re;
                q[0] += h[k] * x[k].im;
            }
            out[produced++] = Ipp32fc{(r[0] + r[1]) + (r[2] + r[3]), (q[0] + q[1]) + (q[2] + q[3])};
            next_ += decimation_;
        }
        Compact();
    }
    return produced;
}

int32_t Fir::Finish(Ipp32fc* out) {
    const int64_t total = taken_;
    int32_t produced = 0;
    std::vector<Ipp32fc> zeros(static_cast<size_t>(half_) + 1, Ipp32fc{0.0f, 0.0f});
    std::vector<Ipp32fc> tmp(static_cast<size_t>(MaxOutputs(half_ + 1)));
    const int32_t got = Push(zeros.data(), half_ + 1, tmp.data());
    for (int32_t m = 0; m < got; ++m) {
        // outputs whose centre lies before the end only
        const int64_t centre = next_ - static_cast<int64_t>(got - m) * decimation_;
        if (centre < total) out[produced++] = tmp[static_cast<size_t>(m)];
    }
    return produced;
}

}  // namespace audio
}  // namespace ddc
