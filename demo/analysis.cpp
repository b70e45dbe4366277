/*
 * Measures level, frequency, density and modulation from arrays of complex samples scaled so that
 * full scale is 1. Spectral figures go through AveragedSpectrum, which windows overlapping
 * segments, transforms each with Fft and fills a Spectrum that the member functions then query.
 * The time-domain estimators work on the samples directly, and WholePeriods picks the length to
 * hand them when a signal is modulated. The functions share no state, so they can be called in any
 * order.
 */
#include "demo/analysis.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "platform/numeric.h"

namespace ddc::cli {
namespace {
using ddc::numeric::kPi;
}

void Fft(std::vector<Complex>& a) {
    const size_t n = a.size();
    // j counts in bit-reversed order by carrying from the top bit down: for n = 8, i = 1, 2, 3
    // gives j = 4, 2, 6. Swapping only when i < j exchanges each pair once; a second swap would
    // undo the first.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // One table of exact twiddles, exp(-2 pi i k / n), shared by every stage.
    std::vector<Complex> twiddle(n / 2);
    for (size_t k = 0; k < n / 2; ++k) {
        double angle = -2 * kPi * static_cast<double>(k) / static_cast<double>(n);
        twiddle[k] = Complex(std::cos(angle), std::sin(angle));
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        // A stage of length len needs exp(-2 pi i k / len), which is entry k * n / len of the full
        // table.
        const size_t stride = n / len;
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < len / 2; ++k) {
                Complex u = a[i + k], v = a[i + k + len / 2] * twiddle[k * stride];
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

double Spectrum::Frequency(size_t k) const {
    return (static_cast<double>(k) - static_cast<double>(size() / 2)) * rate / static_cast<double>(size());
}

size_t Spectrum::Bin(double frequency) const {
    // The clamp comes before the cast because a negative double has no defined conversion to
    // size_t. A frequency of exactly rate/2 rounds to size() and is pulled back to the last bin.
    double k = std::round(frequency / rate * static_cast<double>(size())) + static_cast<double>(size() / 2);
    return static_cast<size_t>(std::clamp(k, 0.0, static_cast<double>(size() - 1)));
}

double Spectrum::Density(size_t k) const {
    // Divides by the bin width, rate / size(), and by the window's noise bandwidth, since each bin
    // collects noise from more than its own width.
    return power[k] * static_cast<double>(size()) / (noiseBandwidthBins * rate);
}

double Spectrum::PeakNear(double frequency, int halfWidth) const {
    // Signed, so that centre - halfWidth may go below zero; bins past either end are skipped, not
    // wrapped round.
    auto centre = static_cast<long>(Bin(frequency));
    double best = 0;
    for (long k = centre - halfWidth; k <= centre + halfWidth; ++k)
        if (k >= 0 && k < static_cast<long>(size())) best = std::max(best, power[static_cast<size_t>(k)]);
    return best;
}

double Spectrum::MeanDensity(double centre, double halfSpan) const {
    double sum = 0;
    size_t count = 0;
    for (size_t k = 0; k < size(); ++k)
        if (std::abs(Frequency(k) - centre) <= halfSpan) {
            sum += Density(k);
            ++count;
        }
    return count ? sum / static_cast<double>(count) : 0;
}

// n must be a power of two, for Fft. With fewer than n samples the result still has n bins, all of
// zero power.
Spectrum AveragedSpectrum(const Complex* x, size_t count, size_t n, double rate, size_t maxSegments) {
    Spectrum s;
    s.rate = rate;
    s.power.assign(n, 0.0);
    std::vector<double> window(n);
    double sum = 0, sumSquares = 0;
    for (size_t i = 0; i < n; ++i) {
        double t = 2 * kPi * static_cast<double>(i) / static_cast<double>(n);
        window[i] = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        sum += window[i];
        sumSquares += window[i] * window[i];
    }
    // For this window the value is about 2.0 bins.
    s.noiseBandwidthBins = static_cast<double>(n) * sumSquares / (sum * sum);
    if (count < n) return s;
    // Segments start every n/2 samples: count = 10240 with n = 4096 gives 6144 / 2048 + 1 = 4.
    size_t segments = (count - n) / (n / 2) + 1;
    size_t used = std::min(segments, maxSegments);
    std::vector<Complex> buffer(n);
    for (size_t seg = 0; seg < used; ++seg) {
        // Spread the segments over the whole record when not all are used.
        size_t index = used == 1 ? 0 : seg * (segments - 1) / (used - 1);
        const Complex* p = x + index * (n / 2);
        for (size_t i = 0; i < n; ++i) buffer[i] = p[i] * window[i];
        Fft(buffer);
        // Moves zero frequency from index 0 to n/2, the order that Frequency and Bin assume.
        for (size_t k = 0; k < n; ++k) s.power[(k + n / 2) % n] += std::norm(buffer[k]);
    }
    // A tone's bin sums to its amplitude times the window's sum, so dividing by the square of that
    // sum makes a unit tone on a bin read 1.
    for (double& p : s.power) p /= static_cast<double>(used) * sum * sum;
    return s;
}

// For rate 1000, frequency 300 and 100 samples, a period is 3.33 samples and at most 29 fit. 29
// and 28 periods miss a whole sample by a third, 27 make exactly 90 steps, and the result is 91
// samples.
size_t WholePeriods(size_t available, double rate, double frequency) {
    const double perPeriod = rate / std::abs(frequency);
    if (available < 2) return available;
    const auto most = static_cast<long>(std::floor(static_cast<double>(available - 1) / perPeriod));
    if (most < 1) return available;
    // The largest number of periods that lands (nearly) on a whole sample.
    long best = most;
    double bestMiss = 1;
    for (long p = most; p >= 1 && p > most - 1000; --p) {
        double length = static_cast<double>(p) * perPeriod;
        double miss = std::abs(length - std::round(length));
        // The small margin keeps the longer span when two candidates miss equally, apart from
        // rounding.
        if (miss < bestMiss - 1e-9) {
            best = p;
            bestMiss = miss;
        }
        if (miss < 1e-6) break;
    }
    return std::min(available, static_cast<size_t>(std::llround(static_cast<double>(best) * perPeriod)) + 1);
}

double MeanFrequency(const Complex* x, size_t count, double rate) {
    // The phase steps telescope to (last phase - first phase): noise enters only
    // at the two ends. (The angle of the summed lag products would be pulled
    // by the correlation of band-limited noise between neighbours.)
    double sum = 0;
    for (size_t i = 1; i < count; ++i) sum += std::arg(x[i] * std::conj(x[i - 1]));
    return count > 1 ? sum / static_cast<double>(count - 1) * rate / (2 * kPi) : 0;
}

double MeanPower(const Complex* x, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) sum += std::norm(x[i]);
    return count ? sum / static_cast<double>(count) : 0;
}

double FmPeakDeviation(const Complex* x, size_t count, double rate, double centre) {
    double sum = 0;
    for (size_t i = 1; i < count; ++i) {
        double f = std::arg(x[i] * std::conj(x[i - 1])) * rate / (2 * kPi) - centre;
        sum += f * f;
    }
    // A sinusoid's peak is sqrt(2) times its RMS.
    return count > 1 ? std::sqrt(2 * sum / static_cast<double>(count - 1)) : 0;
}

// An envelope A(1 + m cos) has mean A and variance A^2 m^2 / 2, so sqrt(2 * variance) / mean gives
// m. Needs at least one sample.
double AmDepth(const Complex* x, size_t count) {
    double sum = 0, sumSquares = 0;
    for (size_t i = 0; i < count; ++i) {
        double e = std::abs(x[i]);
        sum += e;
        sumSquares += e * e;
    }
    double mean = sum / static_cast<double>(count);
    double variance = sumSquares / static_cast<double>(count) - mean * mean;
    return std::sqrt(2 * std::max(variance, 0.0)) / mean;
}

// The floor keeps zero power finite for tables and plots.
double ToDb(double power) { return power > 0 ? 10 * std::log10(power) : -400; }

bool ReadCi16(const std::string& path, std::vector<Complex>& samples) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Bytes after the last whole sample are dropped; an empty file reads as zero samples and still
    // succeeds.
    samples.resize(bytes.size() / 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        const unsigned char* b = &bytes[4 * i];
        // Built byte by byte, so the host's byte order does not matter.
        auto re = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
        auto im = static_cast<int16_t>(static_cast<uint16_t>(b[2] | (b[3] << 8)));
        samples[i] = Complex(re, im) / 32767.0;
    }
    return true;
}

}  // namespace ddc::cli
