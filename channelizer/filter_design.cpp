/*
 * Builds a decimation group's frequency response: Hamming-windowed sinc taps at the output rate,
 * zero-padded to M points and transformed in place. The taps are real, so the spectrum is
 * conjugate-symmetric, which lets ExtractBand read only its first half.
 */
#include "channelizer/filter_design.h"

#include <cmath>
#include <new>

#include "platform/numeric.h"
#include "spectral/fft.h"

namespace ddc {
namespace {
using numeric::kPi;
using numeric::kTwoPi;
}  // namespace

// Returns null for n <= 2. For n = 5 the weights are 0.08, 0.54, 1, 0.54, 0.08, the second half
// mirrored from the first.
std::unique_ptr<double[]> HammingWindow(int n) {
    if (n <= 2) return nullptr;
    std::unique_ptr<double[]> w(new double[static_cast<size_t>(n)]);
    const int half = n / 2;
    for (int i = 0; i < half; ++i) {
        w[i] = 0.54 - 0.46 * std::cos(kTwoPi * i / (n - 1));
    }
    int next = half;
    if (n % 2 == 1) {
        w[(n - 1) / 2] = 1.0;
        next = (n - 1) / 2 + 1;
    }
    for (int k = next; k < n; ++k) w[k] = w[n - 1 - k];
    return w;
}

AlignedArray<Ipp32fc> DecimationFilterTaps(int overlapOrder, int fftOrder, int decimation, double oversample,
                                           int& responseSize) {
    // With orders 4 and 6 and decimation 2, span is 8 and responseSize 32: nine taps, then zeros.
    const int32_t span = (int32_t{1} << overlapOrder) / decimation;
    responseSize = span << (fftOrder - overlapOrder);
    AlignedArray<Ipp32fc> response(ippsMalloc_32fc(responseSize));
    if (response == nullptr) throw std::bad_alloc();
    ippsZero_32fc(response.get(), responseSize);

    std::unique_ptr<double[]> window = HammingWindow(span + 1);
    if (window == nullptr) throw std::bad_alloc();  // span < 2: factor outside the design
    // The peak at span/2 delays the output by that many samples, which ProcessBlock skips in its
    // first block as discard/2.
    const int32_t centre = span / 2;
    for (int32_t j = 0; j <= span; ++j) {
        const int32_t i = j - centre;
        double tap;
        if (i == 0) {
            // The sinc's limit, avoiding 0/0; the window is 1 here.
            tap = 1.0 / oversample;
        } else {
            const double t = i * kPi / oversample;
            tap = std::sin(t) * (1.0 / oversample) / t * window[j];
        }
        response[j].re = static_cast<float>(tap);
    }
    return response;
}

AlignedArray<Ipp32fc> DesignDecimationFilter(int overlapOrder, int fftOrder, int decimation,
                                             double oversample, int& responseSize) {
    AlignedArray<Ipp32fc> response =
        DecimationFilterTaps(overlapOrder, fftOrder, decimation, oversample, responseSize);
    const int order = static_cast<int>(std::log2(static_cast<float>(responseSize)));
    IfeCTCFFT fft;
    // This flag leaves the forward transform unscaled, so passband gain stays near 1.
    if (fft.Init(order, IPP_FFT_DIV_INV_BY_N, ippAlgHintFast) != ippStsNoErr) throw std::bad_alloc();
    fft.ForwardInPlace(response.get());
    return response;
}

}  // namespace ddc
