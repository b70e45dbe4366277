// Per-block channelization: overlap-save fast convolution with decimation in
// the frequency domain. The arithmetic order below is pinned (single
// precision, each product rounded, no fused multiply-add) so that the output
// is reproducible bit for bit.
#include <cmath>
#include <cstdio>

#include "channelizer/decimation.h"

namespace ddc {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Removes whole cycles (toward zero): unchanged below one cycle, and later
// angles keep the accuracy of the first instead of losing it to float rounding.
inline double ReduceAngle(double a) {
    if (a < kTwoPi && a > -kTwoPi) return a;
    return a - std::trunc(a / kTwoPi) * kTwoPi;
}

inline Ipp32fc Multiply(Ipp32fc a, Ipp32fc b) {
    const float rr = a.re * b.re;
    const float ii = a.im * b.im;
    const float ri = a.re * b.im;
    const float ir = a.im * b.re;
    return Ipp32fc{rr - ii, ri + ir};
}

inline Ipp32fc Weight(const Ipp32fc* response, int32_t k, int32_t m) {
    if (k <= m / 2) return response[k];
    const Ipp32fc w = response[m - k];
    return Ipp32fc{w.re, -w.im};
}

}  // namespace

void ExtractBand(const Ipp32fc* spectrum, int32_t spectrumBins, const Ipp32fc* response,
                 Ipp32fc rotation, int32_t startBin, Ipp32fc* dst, int32_t m) {
    const int32_t half = m / 2;
    const bool inside = startBin >= 0 && static_cast<int64_t>(startBin) + m <= spectrumBins;
    for (int32_t k = 0; k < m; ++k) {
        const int32_t bin = startBin + ((k + half) % m);
        Ipp32fc x{0.0f, 0.0f};
        if (inside || (bin >= 0 && bin < spectrumBins)) x = spectrum[bin];
        dst[k] = Multiply(Multiply(x, Weight(response, k, m)), rotation);
    }
}

void MixScaleConvert(const Ipp32fc* src, Ipp16sc* dst, int32_t first, int32_t n,
                     double residualOffset, int64_t outputRate, int64_t base, double scale) {
    const double rate = static_cast<double>(outputRate);
    for (int32_t k = 0; k < n; ++k) {
        const int64_t i = base + k + 1;
        const double angle = ((static_cast<double>(i) * kTwoPi) * residualOffset) / rate;
        const float theta = static_cast<float>(ReduceAngle(angle));
        const float u = std::cos(theta);
        const float v = std::sin(theta);
        const float us = static_cast<float>(static_cast<double>(u) * scale);
        const float vs = static_cast<float>(static_cast<double>(v) * scale);
        const Ipp32fc x = src[first + k];
        const float ure = us * x.re;
        const float vim = vs * x.im;
        const float vre = vs * x.re;
        const float uim = us * x.im;
        dst[k].re = SaturateToInt16(ure - vim);
        dst[k].im = SaturateToInt16(vre + uim);
    }
}

int64_t DecimationIQ::ProcessBlock(const Ipp32fc* spectrum, int32_t count, bool last) {
    const int32_t m = subSize;
    const int32_t skip = blockCount == 0 ? discard / 2 : discard;
    int32_t produced = count / decimation - skip + (last ? discard / 2 : 0);
    int32_t tail = 0;
    if (skip + produced > m) {
        tail = skip + produced - m;
        produced = m - skip;
    }
    const size_t bytes = 4 * static_cast<size_t>(produced + tail);

    for (Channel& c : channels) {
        double phi = ((c.centerBin * kTwoPi) * overlap) / fftSize * static_cast<double>(blockCount);
        if (!(phi < kTwoPi && phi > -kTwoPi)) {
            // The same angle from whole numbers: centerBin * L * blockCount mod N.
            const int64_t step = (static_cast<int64_t>(c.centerBin) * overlap) % fftSize;
            const int64_t turns = (step * (blockCount % fftSize)) % fftSize;
            phi = (static_cast<double>(turns) * kTwoPi) / fftSize;
        }
        const Ipp32fc rotation{static_cast<float>(std::cos(phi)), static_cast<float>(std::sin(phi))};
        ExtractBand(spectrum, spectrumBins_, response.get(), rotation, c.startBin, work.get(), m);
        ifft->InverseInPlace(work.get());
        MixScaleConvert(work.get(), samples16.get(), skip, produced, c.residualOffset, outputRate,
                        producedTotal, scale);
        if (tail > 0) {
            MixScaleConvert(work.get(), samples16.get() + produced, 0, tail, c.residualOffset,
                            outputRate, producedTotal + produced, scale);
        }
        if (bytes == 0) {
            CloseChannel(c);
            continue;
        }
        if (c.failed || c.file == nullptr) continue;  // keep the file a clean prefix
        const size_t written = std::fwrite(samples16.get(), 1, bytes, c.file);
        c.samplesWritten += static_cast<int64_t>(written / 4);
        if (written != bytes) c.failed = true;
    }
    producedTotal += produced;
    blockCount += 1;
    return produced;
}

}  // namespace ddc
