#include "support/model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace model {
namespace {
const double kPi = std::acos(-1.0);
}

namespace {
// One butterfly: x, y <- x + w y, x - w y, with w y as the compiler's complex
// product computes it for finite values ((ac - bd) + (ad + bc)i). Written on
// the parts so they stay in registers: std::complex's copies went through
// the stack and stalled every butterfly on the reload.
inline void Butterfly(cd& x, cd& y, const cd& w) {
    const double a = y.real(), b = y.imag(), c = w.real(), d = w.imag();
    const double vr = a * c - b * d, vi = a * d + b * c;
    const double ur = x.real(), ui = x.imag();
    x = cd(ur + vr, ui + vi);
    y = cd(ur - vr, ui - vi);
}
}  // namespace

// The textbook radix-2 transform, with its butterflies scheduled for the
// caches: every stage up to kInCache points runs on one piece of that size
// before the next piece, and the longer stages go two at a time over groups
// of four points. Each butterfly takes the same operands and twiddle as in
// the stage-by-stage order, so the results are the same bits; only the
// memory traffic of the 2^23 and 2^24 points the oracles need is less.
void Fft(std::vector<cd>& a, int sign) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    auto twiddles = [sign](size_t len) {
        std::vector<cd> tw(len / 2);
        for (size_t k = 0; k < len / 2; ++k) tw[k] = std::polar(1.0, sign * 2 * kPi * k / len);
        return tw;
    };
    constexpr size_t kInCache = size_t{1} << 14;  // 256 KiB of points
    const size_t piece = std::min(n, kInCache);
    std::vector<std::vector<cd>> short_tw;
    for (size_t len = 2; len <= piece; len <<= 1) short_tw.push_back(twiddles(len));
    for (size_t p = 0; p < n; p += piece) {
        size_t stage = 0;
        for (size_t len = 2; len <= piece; len <<= 1, ++stage) {
            const size_t half = len / 2;
            const std::vector<cd>& tw = short_tw[stage];
            for (size_t i = p; i < p + piece; i += len) {
                for (size_t k = 0; k < half; ++k) Butterfly(a[i + k], a[i + k + half], tw[k]);
            }
        }
    }
    size_t len = piece * 2;
    for (; len * 2 <= n; len <<= 2) {
        // Stages len and 2 len together: points i+k, i+k+h, i+k+len, i+k+len+h.
        const size_t half = len / 2;
        const std::vector<cd> tw1 = twiddles(len), tw2 = twiddles(2 * len);
        for (size_t i = 0; i < n; i += 2 * len) {
            for (size_t k = 0; k < half; ++k) {
                cd b0 = a[i + k], b1 = a[i + k + half], b2 = a[i + k + len], b3 = a[i + k + len + half];
                Butterfly(b0, b1, tw1[k]);
                Butterfly(b2, b3, tw1[k]);
                Butterfly(b0, b2, tw2[k]);
                Butterfly(b1, b3, tw2[k + half]);
                a[i + k] = b0;
                a[i + k + half] = b1;
                a[i + k + len] = b2;
                a[i + k + len + half] = b3;
            }
        }
    }
    if (len <= n) {
        const size_t half = len / 2;
        const std::vector<cd> tw = twiddles(len);
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < half; ++k) Butterfly(a[i + k], a[i + k + half], tw[k]);
        }
    }
}

// Hamming-windowed sinc with s + 1 taps, centred on index s / 2. For overlapOrder 10 and
// decimation 64, s is 16 and the centre is tap 8. The centre is handled apart because sin(t) / t
// is 0 / 0 there.
std::vector<double> Taps(int overlapOrder, int decimation) {
    const int s = (1 << overlapOrder) / decimation;
    std::vector<double> taps(s + 1);
    const double x = 1.25;
    for (int j = 0; j <= s; ++j) {
        const int i = j - s / 2;
        const double w = 0.54 - 0.46 * std::cos(2 * kPi * j / s);
        const double t = i * kPi / x;
        const double tap = i == 0 ? 1 / x : std::sin(t) / x / t * w;
        taps[j] = static_cast<float>(tap);
    }
    return taps;
}

namespace {

template <class T>
std::vector<std::vector<cd>> RunModel(const std::vector<T>& raw, bool isIQ, int64_t sampleRate,
                                      const std::vector<Signal>& signals, Orders o) {
    // Time-domain block and overlap at the input; the groups see bins at the
    // group rate (real input: half the rate and half the factor).
    const int64_t n = int64_t{1} << (o.fftOrder + (isIQ ? 0 : 1));
    const int64_t l = int64_t{1} << (o.overlapOrder + (isIQ ? 0 : 1));
    const int64_t bins = int64_t{1} << o.fftOrder;
    const int64_t total = isIQ ? static_cast<int64_t>(raw.size() / 2) : static_cast<int64_t>(raw.size());
    const double groupRate = isIQ ? double(sampleRate) : double(sampleRate / 2);

    struct Chan {
        int d, m, discard;
        int64_t centre, start;
        double residual, outRate;
        std::vector<cd> response;
        std::vector<cd> out;
    };
    std::vector<Chan> chans;
    for (const Signal& s : signals) {
        Chan c;
        // Example for real input with fftOrder 13, overlapOrder 10 and decimation 128: d = 64, m =
        // 8192 / 64 = 128 and discard = 1024 / 64 = 16.
        c.d = isIQ ? s.decimation : s.decimation / 2;
        c.m = static_cast<int>(bins / c.d);
        c.discard = (1 << o.overlapOrder) / c.d;
        // Integer division: 1000000 / 128 gives 7812, not 7812.5, and the oscillator in sample
        // steps by this value.
        c.outRate = double(static_cast<int64_t>(groupRate) / c.d);
        const double f = double(s.frequency);
        if (isIQ) {
            // I/Q bins are counted from the lowest frequency, so zero sits at bins / 2. With rate
            // 1000000, 8192 bins and frequency 100000, the position 4915.2 is cut to 4915 and the
            // residual is about -24.4, which sample turns away.
            c.centre = static_cast<int64_t>(f / groupRate * bins + bins / 2);
            c.residual = double(c.centre - bins / 2) / bins * groupRate - f;
        } else {
            c.centre = static_cast<int64_t>(f / groupRate * bins);
            c.residual = double(c.centre) / bins * groupRate - f;
        }
        c.start = c.centre - c.m / 2;
        const std::vector<double> taps = Taps(o.overlapOrder, c.d);
        c.response.assign(c.m, cd(0, 0));
        // Holds discard + 1 taps, so m must be greater than discard; the rest of the response
        // stays zero.
        for (size_t j = 0; j < taps.size(); ++j) c.response[j] = taps[j];
        Fft(c.response, -1);
        chans.push_back(std::move(c));
    }

    // Spectrum of the block of n input samples from `begin`, the recording
    // being zero outside [0, total).
    auto spectrumAt = [&](int64_t begin) {
        std::vector<cd> spec(n);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t at = begin + i;
            if (at < 0 || at >= total) continue;
            spec[i] = isIQ ? cd(raw[2 * at], raw[2 * at + 1]) : cd(raw[at], 0);
        }
        Fft(spec, -1);
        return spec;
    };
    // One channel's inverse transform of that block, whose start is
    // `groupBegin` at the group's rate: its phase referred to sample 0.
    auto channelBlock = [&](const Chan& c, const std::vector<cd>& spec, int64_t groupBegin) {
        auto bin = [&](int64_t k) -> cd {
            if (isIQ) {
                if (k < 0 || k >= bins) return 0;
                return spec[(k + bins / 2) % bins];
            }
            if (k < 0 || k > bins) return 0;
            return spec[k];
        };
        // groupBegin can be negative for the head block, and % keeps the sign, hence the second
        // addition. Reducing in integers keeps the angle exact: groupBegin 7168 with 8192 bins
        // gives back = 1024, and centre 4915 then gives 3072 turns, or 0.375 of a cycle.
        const int64_t back = ((-groupBegin) % bins + bins) % bins;
        const int64_t turns = (c.centre % bins) * back % bins;
        const cd rot = std::polar(1.0, 2 * kPi * double(turns) / double(bins));
        std::vector<cd> w(c.m);
        // Puts the channel's centre at index 0. For m = 128, k = 0 reads the centre bin, k = 64
        // reads start and k = 127 the bin just below the centre.
        for (int k = 0; k < c.m; ++k) w[k] = bin(c.start + (k + c.m / 2) % c.m) * c.response[k] * rot;
        Fft(w, +1);
        return w;
    };
    // Output j of a channel from index `from` of w.
    auto sample = [&](const Chan& c, const std::vector<cd>& w, int64_t from, int64_t j) {
        const cd osc = std::polar(1.0, 2 * kPi * double(j + 1) * c.residual / c.outRate);
        // When d divides bins, m * d equals bins, so the two divisions undo the unscaled
        // transforms. Real blocks are twice as long as bins, which makes up for the half of a
        // tone's amplitude lying at negative frequencies.
        return w[from] / double(c.m) * osc / double(c.d);
    };

    const int64_t width = isIQ ? 1 : 2;  // input samples per group sample
    int64_t lastBegin = 0;
    std::vector<int> tails(chans.size(), 0);
    for (int64_t begin = 0;; begin += n - l) {
        // A block ending exactly at total is not the last; another one follows with l valid
        // samples to flush the filter.
        const bool last = begin + n > total;
        const int64_t valid = std::min<int64_t>(n, std::max<int64_t>(0, total - begin));
        const std::vector<cd> spec = spectrumAt(begin);
        const int64_t count = isIQ ? valid : valid / 2;
        for (size_t ci = 0; ci < chans.size(); ++ci) {
            Chan& c = chans[ci];
            // The first block skips just the filter's delay, and the last one adds it back. For
            // I/Q input with n = total = 8192, l = 1024 and d = 64, the blocks give 128 - 8 = 120
            // and 16 - 16 + 8 = 8 outputs, 128 in all.
            const int skip = begin == 0 ? c.discard / 2 : c.discard;
            int produced = static_cast<int>(count / c.d) - skip + (last ? c.discard / 2 : 0);
            int tail = 0;
            if (skip + produced > c.m) {
                tail = skip + produced - c.m;
                produced = c.m - skip;
            }
            const std::vector<cd> w = channelBlock(c, spec, begin / width);
            for (int k = 0; k < produced; ++k) c.out.push_back(sample(c, w, skip + k, int64_t(c.out.size())));
            // The inverse transform is periodic, so outputs past its end continue from index 0.
            for (int k = 0; k < tail; ++k) c.out.push_back(sample(c, w, k, int64_t(c.out.size())));
            if (last) tails[ci] = tail;
        }
        if (last) {
            lastBegin = begin;
            break;
        }
    }
    if (o.zerosOutside) {
        // Head: from the block at -L/2, output j is index discard + j.
        if (total > n - l / 2) {
            // The first block's head outputs wrap around to its last l / 2 samples. If the
            // recording ends before those, they are already zero and the head needs no second
            // computation.
            const std::vector<cd> spec = spectrumAt(-l / 2);
            for (Chan& c : chans) {
                const std::vector<cd> w = channelBlock(c, spec, -l / 2 / width);
                for (int j = 0; j < c.discard / 2; ++j) c.out[j] = sample(c, w, c.discard + j, j);
            }
        }
        // Tail: from the block after the final one, the first tail output is
        // index discard.
        const int64_t next = lastBegin + n - l;
        const bool any = std::any_of(tails.begin(), tails.end(), [](int t) { return t > 0; });
        if (any) {
            const std::vector<cd> spec = spectrumAt(next);
            for (size_t ci = 0; ci < chans.size(); ++ci) {
                Chan& c = chans[ci];
                if (tails[ci] <= 0) continue;
                const std::vector<cd> w = channelBlock(c, spec, next / width);
                const int64_t first = int64_t(c.out.size()) - tails[ci];
                for (int k = 0; k < tails[ci]; ++k) c.out[first + k] = sample(c, w, c.discard + k, first + k);
            }
        }
    }
    std::vector<std::vector<cd>> outs;
    for (Chan& c : chans) outs.push_back(std::move(c.out));
    return outs;
}

}  // namespace

std::vector<std::vector<cd>> Run(const std::vector<int16_t>& raw, bool isIQ, int64_t sampleRate,
                                 const std::vector<Signal>& signals, Orders orders) {
    return RunModel(raw, isIQ, sampleRate, signals, orders);
}

std::vector<std::vector<cd>> Run(const std::vector<double>& raw, bool isIQ, int64_t sampleRate,
                                 const std::vector<Signal>& signals, Orders orders) {
    return RunModel(raw, isIQ, sampleRate, signals, orders);
}

double MaxErrorLsb(const std::vector<int16_t>& iq, const std::vector<cd>& expected) {
    // A length mismatch gives infinity, so it fails whatever tolerance the caller uses.
    if (iq.size() != 2 * expected.size()) return std::numeric_limits<double>::infinity();
    // The library truncates toward zero and saturates; compare with the model
    // converted the same way.
    auto convert = [](double v) { return std::trunc(std::min(32767.0, std::max(-32768.0, v))); };
    double worst = 0;
    for (size_t j = 0; j < expected.size(); ++j) {
        worst = std::max(worst, std::abs(iq[2 * j] - convert(expected[j].real())));
        worst = std::max(worst, std::abs(iq[2 * j + 1] - convert(expected[j].imag())));
    }
    return worst;
}

double UlpError(float got, double exact) {
    const float rounded = static_cast<float>(exact);
    if (got == rounded) return 0.0;
    const float ulp =
        std::nextafter(std::fabs(rounded), std::numeric_limits<float>::infinity()) - std::fabs(rounded);
    return std::fabs(static_cast<double>(got) - static_cast<double>(rounded)) / ulp;
}

}  // namespace model
