/*
 * Designs Kaiser-windowed low-pass filters and runs them over streams of samples: decimating or
 * plain on complex pairs, plain on real samples, and interpolating on complex pairs. Each runner
 * keeps a sliding buffer_ whose first element has absolute position start_, while next_ is the
 * position of the next output. Leading zeros put output 0 on input 0, so the filter delay is
 * already compensated. Push appends input, computes each output whose window is complete and
 * discards what no later window reads. Finish supplies zeros for the last windows and ends the
 * stream.
 */
#include "audio/filters.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ddc {
namespace audio {

namespace {

// Sums the power series of the modified Bessel function of order 0. Terms shrink quickly once k
// passes x/2, and the loop ends when one no longer changes the sum at double precision.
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
    // Written as a negated condition so that NaN edges are refused too. Equal edges would make the
    // length estimate below divide by zero.
    if (!(pass > 0.0 && stop > pass && rate > 0.0)) throw std::invalid_argument("bad low-pass edges");
    const double a = attenuationDb;
    const double beta = a > 50.0   ? 0.1102 * (a - 8.7)
                        : a > 21.0 ? 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0)
                                   : 0.0;
    const double width = 2.0 * M_PI * (stop - pass) / rate;
    // Kaiser's length estimate: a narrower transition costs proportionally more taps. For 70 dB,
    // 2400 to 2800 Hz at 48 kHz: width = 0.0524, 62.05 / 0.1196 = 518.6, so n = 520, made odd to
    // 521.
    int n = static_cast<int>(std::ceil((a - 7.95) / (2.285 * width))) + 1;
    // An odd length puts the centre on a tap, which makes the delay a whole number of samples. The
    // filter classes below refuse even lengths.
    if (n % 2 == 0) ++n;
    const int half = n / 2;
    // The cutoff lies midway between the edges, where the response is about -6 dB: 2600 Hz for
    // edges at 2400 and 2800 Hz.
    const double fc = 0.5 * (pass + stop) / rate;  // cycles per sample
    std::vector<double> h(n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const int k = i - half;
        const double x = 2.0 * fc * k;
        const double sinc = k == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        // A single tap has half = 0 and would divide by zero; it gets the window's centre value
        // instead.
        const double r = half == 0 ? 0.0 : static_cast<double>(k) / half;
        const double w = BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / BesselI0(beta);
        h[i] = 2.0 * fc * sinc * w;
        sum += h[i];
    }
    // Scales the taps to sum to 1, so a constant input passes with its level unchanged.
    for (double& v : h) v /= sum;
    return h;
}

// Linear gain at f, not dB. Phases are taken from the centre tap, so for symmetric taps the
// imaginary parts cancel and the result is free of the delay.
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
    // Stored in reverse so that the window, oldest sample first, can be multiplied straight
    // through.
    for (size_t k = 0; k < taps.size(); ++k) taps_[k] = static_cast<float>(taps[taps.size() - 1 - k]);
    // Rounded up to a multiple of four complex samples, the step of the inner loop: 521 taps
    // become 524, the last three being zero.
    padded_ = static_cast<int32_t>((taps.size() + 3) / 4 * 4);
    pairs_.assign(static_cast<size_t>(2 * padded_), 0.0f);
    // Each tap is stored twice, side by side, to match the interleaved re and im floats of the
    // samples.
    for (size_t k = 0; k < taps.size(); ++k) pairs_[2 * k] = pairs_[2 * k + 1] = taps_[k];
    buffer_.reserve(static_cast<size_t>(padded_) + 8192);
    buffer_.assign(static_cast<size_t>(half_), Ipp32fc{0.0f, 0.0f});
    start_ = -half_;
}

void Fir::Compact() {
    // Keep what the next output still reads.
    const int64_t keep_from = next_ - half_;
    if (keep_from <= start_) return;
    // With a large decimation the next window can begin beyond the data held. Half 2, decimation
    // 10, three inputs: the buffer spans -2..2 and the next window starts at 8, so all five are
    // dropped and start_ becomes 3; the rest goes as it arrives.
    const size_t drop =
        static_cast<size_t>(std::min<int64_t>(keep_from - start_, static_cast<int64_t>(buffer_.size())));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    start_ += static_cast<int64_t>(drop);
}

int32_t Fir::Push(const Ipp32fc* in, int32_t n, Ipp32fc* out) {
    int32_t produced = 0;
    const int32_t len2 = 2 * padded_;
    const float* h = pairs_.data();
    int32_t i = 0;
    while (i < n) {
        const int32_t piece = std::min<int32_t>(n - i, 8192);
        // The padded taps read up to padded_ - taps() zeros past the
        // window: keep that many samples' room beyond the data.
        buffer_.insert(buffer_.end(), in + i, in + i + piece);
        i += piece;
        taken_ += piece;
        const int64_t end = start_ + static_cast<int64_t>(buffer_.size());
        const size_t pad = static_cast<size_t>(padded_ - static_cast<int32_t>(taps_.size()));
        buffer_.resize(buffer_.size() + pad, Ipp32fc{0.0f, 0.0f});
        // An output needs half_ samples after its centre. `end` was taken before the padding, so
        // the padding zeros never count as input.
        while (next_ + half_ < end) {
            const float* x = &buffer_[static_cast<size_t>(next_ - half_ - start_)].re;
            // Eight partial sums over (re, im) lanes in a fixed order: SSE2
            // and the scalar form give the same bits.
            float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
#if defined(__SSE2__)
            __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps();
            for (int32_t k = 0; k < len2; k += 8) {
                a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(h + k), _mm_loadu_ps(x + k)));
                a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(h + k + 4), _mm_loadu_ps(x + k + 4)));
            }
            _mm_storeu_ps(acc, a0);
            _mm_storeu_ps(acc + 4, a1);
#else
            for (int32_t k = 0; k < len2; k += 8)
                for (int l = 0; l < 8; ++l) acc[l] += h[k + l] * x[k + l];
#endif
            // Even lanes hold re products and odd lanes im products, since samples and doubled
            // taps are both interleaved.
            out[produced++] =
                Ipp32fc{(acc[0] + acc[2]) + (acc[4] + acc[6]), (acc[1] + acc[3]) + (acc[5] + acc[7])};
            next_ += decimation_;
        }
        // The padding has to go before the next piece is appended, or its zeros would become part
        // of the signal.
        buffer_.resize(buffer_.size() - pad);
        Compact();
    }
    return produced;
}

int32_t Fir::Finish(Ipp32fc* out) {
    // Saved first because Push counts the flushing zeros in taken_ as well.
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

RealFir::RealFir(const std::vector<double>& taps) : half_(static_cast<int32_t>(taps.size() / 2)) {
    if (taps.size() % 2 == 0) throw std::invalid_argument("bad FIR");
    taps_.resize(taps.size());
    for (size_t k = 0; k < taps.size(); ++k) taps_[k] = static_cast<float>(taps[taps.size() - 1 - k]);
    buffer_.reserve(taps.size() + 8192);
    buffer_.assign(static_cast<size_t>(half_), 0.0f);
    start_ = -half_;
}

int32_t RealFir::Produce(float* out) {
    const int64_t end = start_ + static_cast<int64_t>(buffer_.size());
    const int32_t n = static_cast<int32_t>(taps_.size());
    const float* h = taps_.data();
    int32_t produced = 0;
    // Computes four neighbouring outputs together, as long as the last of the four has its whole
    // window.
    while (next_ + 3 + half_ < end) {
        const float* x = &buffer_[static_cast<size_t>(next_ - half_ - start_)];
#if defined(__SSE2__)
        __m128 acc = _mm_setzero_ps();
        // One tap is applied to four adjacent windows at a time. The highest sample read is next_
        // + half_ + 3, which the loop condition has shown to be present, so no padding is needed
        // here.
        for (int32_t k = 0; k < n; ++k)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(h[k]), _mm_loadu_ps(x + k)));
        _mm_storeu_ps(out + produced, acc);
#else
        float acc[4] = {0, 0, 0, 0};
        for (int32_t k = 0; k < n; ++k)
            for (int j = 0; j < 4; ++j) acc[j] += h[k] * x[k + j];
        for (int j = 0; j < 4; ++j) out[produced + j] = acc[j];
#endif
        produced += 4;
        next_ += 4;
    }
    // The remaining zero to three outputs, one by one, adding the taps in the same order as the
    // grouped loop.
    while (next_ + half_ < end) {
        const float* x = &buffer_[static_cast<size_t>(next_ - half_ - start_)];
        float acc = 0.0f;
        for (int32_t k = 0; k < n; ++k) acc += h[k] * x[k];
        out[produced++] = acc;
        ++next_;
    }
    const int64_t keep = next_ - half_;  // what the next output reads first
    // No bound on the buffer size is needed: next_ advances only past complete windows, so the new
    // start cannot lie beyond the data.
    if (keep > start_) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(keep - start_));
        start_ = keep;
    }
    return produced;
}

int32_t RealFir::Push(const float* in, int32_t n, float* out) {
    int32_t produced = 0;
    for (int32_t i = 0; i < n;) {
        // Pieces of 8192 on top of the samples carried over stay within the capacity reserved in
        // the constructor.
        const int32_t piece = std::min<int32_t>(n - i, 8192);
        buffer_.insert(buffer_.end(), in + i, in + i + piece);
        taken_ += piece;
        i += piece;
        produced += Produce(out + produced);
    }
    return produced;
}

int32_t RealFir::Finish(float* out) {
    buffer_.insert(buffer_.end(), static_cast<size_t>(half_), 0.0f);
    // Taken before Produce moves next_. The zeros were inserted directly and not counted in
    // taken_, so this is the number of real inputs still without an output.
    const int64_t owed = taken_ - next_;
    const int32_t got = Produce(out);
    return static_cast<int32_t>(std::min<int64_t>(got, owed));
}

Interpolator::Interpolator(const std::vector<double>& taps, int32_t factor)
    : factor_(factor), half_(static_cast<int32_t>(taps.size() / 2)) {
    if (taps.size() % 2 == 0 || factor < 1) throw std::invalid_argument("bad interpolator");
    const int32_t n = static_cast<int32_t>(taps.size());
    // Output j reads inputs m with t = j + half - m L in 0..n-1. With
    // p = (j + half) mod L and mTop = (j + half - p) / L, tap index
    // t = p + (mTop - m) L; phase p's i-th tap (oldest first) multiplies
    // input mTop - K + 1 + i.
    const int32_t k = (n + factor - 1) / factor;
    // Rounded up to a multiple of four for the eight-float steps in Produce: 41 taps at factor 3
    // give k = 14, stored as 16. Positions past the real taps are filled with zero.
    phaseTaps_ = (k + 3) / 4 * 4;
    phases_.assign(static_cast<size_t>(factor) * static_cast<size_t>(2 * phaseTaps_), 0.0f);
    for (int32_t p = 0; p < factor; ++p)
        for (int32_t i = 0; i < phaseTaps_; ++i) {
            const int32_t back = phaseTaps_ - 1 - i;  // mTop - m
            const int32_t t = p + back * factor;
            // Each output uses one tap in every `factor`, whose sum is only about 1/factor; the
            // multiplication restores the gain to about 1.
            const float h = t < n ? static_cast<float>(taps[static_cast<size_t>(t)] * factor) : 0.0f;
            float* dst = &phases_[(static_cast<size_t>(p) * phaseTaps_ + i) * 2];
            dst[0] = dst[1] = h;
        }
    buffer_.reserve(static_cast<size_t>(phaseTaps_) + 8192);
    buffer_.assign(static_cast<size_t>(phaseTaps_ - 1), Ipp32fc{0.0f, 0.0f});
    // The window ending at input 0 starts at this position, so the earliest outputs read zeros
    // before the stream and not outside the buffer.
    start_ = -(phaseTaps_ - 1);
}

int32_t Interpolator::Produce(Ipp32fc* out, int64_t limit) {
    int32_t produced = 0;
    const int64_t end = start_ + static_cast<int64_t>(buffer_.size());
    const int32_t len2 = 2 * phaseTaps_;
    while (next_ < limit) {
        // Half 20, factor 3, 16 taps per phase: output 0 has pos = 20, p = 2, top = 6 and reads
        // inputs -9 to 6. Input 0 meets tap 2 + 6 * 3 = 20, the centre, which aligns output 0 with
        // input 0.
        const int64_t pos = next_ + half_;
        const int64_t p = pos % factor_;
        const int64_t top = (pos - p) / factor_;
        // The newest input this output needs has not arrived; next_ stays put and the next call
        // resumes here.
        if (top >= end) break;
        const float* x = &buffer_[static_cast<size_t>(top - phaseTaps_ + 1 - start_)].re;
        const float* h = &phases_[static_cast<size_t>(p) * static_cast<size_t>(len2)];
        float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
#if defined(__SSE2__)
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps();
        for (int32_t k = 0; k < len2; k += 8) {
            a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(h + k), _mm_loadu_ps(x + k)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(h + k + 4), _mm_loadu_ps(x + k + 4)));
        }
        _mm_storeu_ps(acc, a0);
        _mm_storeu_ps(acc + 4, a1);
#else
        for (int32_t k = 0; k < len2; k += 8)
            for (int l = 0; l < 8; ++l) acc[l] += h[k + l] * x[k + l];
#endif
        out[produced++] =
            Ipp32fc{(acc[0] + acc[2]) + (acc[4] + acc[6]), (acc[1] + acc[3]) + (acc[5] + acc[7])};
        ++next_;
    }
    // Keep what the next output reads.
    const int64_t keep = (next_ + half_) / factor_ - phaseTaps_ + 1;
    if (keep > start_) {
        const size_t drop =
            static_cast<size_t>(std::min<int64_t>(keep - start_, static_cast<int64_t>(buffer_.size())));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
        start_ += static_cast<int64_t>(drop);
    }
    return produced;
}

int32_t Interpolator::Push(const Ipp32fc* in, int32_t n, Ipp32fc* out) {
    int32_t produced = 0;
    for (int32_t i = 0; i < n;) {
        const int32_t piece = std::min<int32_t>(n - i, 4096);
        buffer_.insert(buffer_.end(), in + i, in + i + piece);
        taken_ += piece;
        i += piece;
        // Up to `factor` outputs come from each input, so out needs that much room. No limit
        // applies because the total is unknown until Finish.
        produced += Produce(out + produced, INT64_MAX);
    }
    return produced;
}

int32_t Interpolator::Finish(int64_t total, Ipp32fc* out) {
    // Enough zeros for the last output when total is at most inputs times factor: its newest input
    // then lies no more than half_ / factor_ past the end of the data. `total` counts outputs from
    // the start of the stream, not those still due.
    const int32_t zeros = half_ / factor_ + 2;
    buffer_.insert(buffer_.end(), static_cast<size_t>(zeros), Ipp32fc{0.0f, 0.0f});
    return Produce(out, total);
}

}  // namespace audio
}  // namespace ddc
