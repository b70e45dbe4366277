// Per-block channelization: overlap-save fast convolution with decimation in
// the frequency domain. The arithmetic order is pinned (single precision,
// each product rounded, no fused multiply-add; see channelizer/kernels.h) so
// that the output is reproducible bit for bit.
#include <algorithm>
#include <cmath>

#include "channelizer/convert.h"
#include "channelizer/decimation.h"
#include "channelizer/kernels.h"
#include "platform/numeric.h"

namespace ddc {
namespace {

using numeric::kTwoPi;

// Where the bins of one run of k come from: a run of consecutive bins
// startBin.. of the two-sided (or one-sided) spectrum, split where it leaves
// the spectrum (zeros) and where the stored order wraps round (origin).
struct Gather {
    const Ipp32fc* spectrum;
    int32_t bins;
    int32_t origin;
    const Ipp32fc* response;
    Ipp32fc rotation;
    Ipp32fc* dst;

    // k = k0 .. k0+count-1 take bins b0 .. b0+count-1; weights response[k]
    // (forward) or conj(response[m - k]) (reversed, wk0 = response + m - k0).
    void Run(int32_t k0, int32_t count, int64_t b0, const Ipp32fc* wk0, bool reversed) const {
        while (count > 0) {
            const Ipp32fc* src = nullptr;
            int64_t len = count;
            if (b0 < 0) {
                len = std::min<int64_t>(len, -b0);
            } else if (b0 >= bins) {
                // beyond the last bin: zeros to the end
            } else {
                int64_t index = b0 + origin;
                if (index >= bins) index -= bins;
                len = std::min<int64_t>(len, std::min<int64_t>(bins - b0, bins - index));
                src = spectrum + index;
            }
            const int32_t n = static_cast<int32_t>(len);
            kernels::WeightRotate(src, wk0, reversed, rotation, dst + k0, n);
            k0 += n;
            b0 += n;
            wk0 = reversed ? wk0 - n : wk0 + n;
            count -= n;
        }
    }
};

}  // namespace

void ExtractBand(const Ipp32fc* spectrum, int32_t spectrumBins, const Ipp32fc* response, Ipp32fc rotation,
                 int32_t startBin, Ipp32fc* dst, int32_t m, int32_t origin) {
    // Inverse-FFT order: k < m/2 takes bins startBin + m/2 + k, k >= m/2 bins
    // startBin + k - m/2; weights response[k] up to k = m/2, conjugates of the
    // first half read backwards above.
    const int32_t half = m / 2;
    const Gather g{spectrum, spectrumBins, origin, response, rotation, dst};
    g.Run(0, half, int64_t{startBin} + half, response, false);
    g.Run(half, 1, startBin, response + half, false);
    g.Run(half + 1, m - half - 1, int64_t{startBin} + 1, response + (m - half - 1), true);
}

void MixScaleConvert(const Ipp32fc* src, Ipp16sc* dst, int32_t first, int32_t n, double residualOffset,
                     int64_t outputRate, int64_t base, double scale) {
    kernels::MixScaleConvert(src + first, dst, n, residualOffset, static_cast<double>(outputRate), base,
                             scale);
}

void DecimationIQ::Emit(Channel& c, Ipp32fc* x, int32_t n) {
    if (n <= 0 || c.closed || !c.sink->status().ok()) return;
    void* out = c.conversion == Conversion::Float ? static_cast<void*>(x) : samples16.get();
    Convert(c.conversion, x, out, n);
    c.sink->Write(out, static_cast<size_t>(n) * SampleBytes(c.conversion));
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
    // Every output is computed as always (the same calls, so the same bits);
    // those that edge blocks give are not written from here.
    const int64_t keepFrom = std::max(producedTotal, writeFirst_);
    const int64_t keep = std::min(producedTotal + produced + tail, writeEnd_) - keepFrom;
    // The inverse transform is unscaled: its 1/M joins the 1/D of the output
    // scale. Both are powers of two, so the products are the same floats.
    const double outScale = scale / static_cast<double>(m);

    for (Channel& c : channels) {
        double phi = ((c.centerBin * kTwoPi) * overlap) / fftSize * static_cast<double>(blockCount);
        if (!(phi < kTwoPi && phi > -kTwoPi)) {
            // The same angle from whole numbers: centerBin * L * blockCount mod N.
            const int64_t step = (static_cast<int64_t>(c.centerBin) * overlap) % fftSize;
            const int64_t turns = (step * (blockCount % fftSize)) % fftSize;
            phi = (static_cast<double>(turns) * kTwoPi) / fftSize;
        }
        // Our own sine and cosine: the same rotation with every C library.
        double cosPhi = 1.0, sinPhi = 0.0;
        numeric::SinCos(phi, &sinPhi, &cosPhi);
        const Ipp32fc rotation{static_cast<float>(cosPhi), static_cast<float>(sinPhi)};
        ExtractBand(spectrum, spectrumBins_, response.get(), rotation, c.startBin, work.get(), m,
                    spectrumOrigin_);
        ifft->InverseInPlace(work.get());
        if (c.conversion != Conversion::Truncate) {
            if (c.closed) continue;
            // The floats first; then the conversion.
            kernels::MixScale(work.get() + skip, samples32.get(), produced, c.residualOffset,
                              static_cast<double>(outputRate), producedTotal, outScale);
            if (tail > 0) {
                kernels::MixScale(work.get(), samples32.get() + produced, tail, c.residualOffset,
                                  static_cast<double>(outputRate), producedTotal + produced, outScale);
            }
            // Only the outputs that edge blocks do not give, as below.
            if (keep > 0) Emit(c, samples32.get() + (keepFrom - producedTotal), static_cast<int32_t>(keep));
            if (bytes == 0) CloseChannel(c);
            continue;
        }
        MixScaleConvert(work.get(), samples16.get(), skip, produced, c.residualOffset, outputRate,
                        producedTotal, outScale);
        if (tail > 0) {
            MixScaleConvert(work.get(), samples16.get() + produced, 0, tail, c.residualOffset, outputRate,
                            producedTotal + produced, outScale);
        }
        if (bytes == 0) {
            CloseChannel(c);
            continue;
        }
        // A failed output takes nothing more: it stays a clean prefix.
        if (!c.closed && c.sink->status().ok() && keep > 0) {
            c.sink->Write(samples16.get() + (keepFrom - producedTotal), 4 * static_cast<size_t>(keep));
        }
    }
    producedTotal += produced;
    blockCount += 1;
    return produced;
}

Ipp32fc DecimationIQ::RotationAt(const Channel& c, int64_t start) const {
    // Brings the block's mixing phase back to input sample 0: e^(i phi),
    // phi = 2 pi centerBin (-start) / N, from whole numbers modulo N. The
    // two-sided bin numbers' offset of N/2 adds a whole turn for an even
    // start.
    const int64_t n = fftSize;
    const int64_t back = ((-start) % n + n) % n;
    const int64_t turns = (static_cast<int64_t>(c.centerBin) % n + n) % n * back % n;
    const double phi = (static_cast<double>(turns) * kTwoPi) / static_cast<double>(n);
    double cosPhi = 1.0, sinPhi = 0.0;
    numeric::SinCos(phi, &sinPhi, &cosPhi);
    return Ipp32fc{static_cast<float>(cosPhi), static_cast<float>(sinPhi)};
}

void DecimationIQ::ProcessEdge(const Ipp32fc* spectrum, const EdgeBlock& block) {
    const int32_t m = subSize;
    // Index of output `first` in this block's transform (start is a
    // multiple of D): the range must lie in the clean part, discard .. M-1.
    const int64_t index = block.first - block.start / decimation + discard / 2;
    const int64_t n = block.end - block.first;
    if (n <= 0 || index < discard || index + n > m) return;
    const double outScale = scale / static_cast<double>(m);
    for (Channel& c : channels) {
        if (c.closed || !c.sink->status().ok()) continue;
        ExtractBand(spectrum, spectrumBins_, response.get(), RotationAt(c, block.start), c.startBin,
                    work.get(), m, spectrumOrigin_);
        ifft->InverseInPlace(work.get());
        if (c.conversion != Conversion::Truncate) {
            kernels::MixScale(work.get() + index, samples32.get(), static_cast<int32_t>(n), c.residualOffset,
                              static_cast<double>(outputRate), block.first, outScale);
            Emit(c, samples32.get(), static_cast<int32_t>(n));
            continue;
        }
        MixScaleConvert(work.get(), samples16.get(), static_cast<int32_t>(index), static_cast<int32_t>(n),
                        c.residualOffset, outputRate, block.first, outScale);
        c.sink->Write(samples16.get(), 4 * static_cast<size_t>(n));
    }
}

}  // namespace ddc
