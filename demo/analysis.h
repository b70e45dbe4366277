// Signal analysis for the demo's checks: an FFT, averaged spectra and
// estimators of frequency, level, FM deviation and AM depth. Double precision
// throughout; nothing here is on the library's path.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ddc::cli {

using Complex = std::complex<double>;

// In-place forward DFT, X[k] = sum x[n] exp(-2 pi i k n / N); N a power of two.
void Fft(std::vector<Complex>& a);

// Averaged power spectrum (Welch, Blackman-Harris window, half overlap),
// ordered from -rate/2 to rate/2. power[k] reads a tone's power directly
// (a full-scale complex tone gives 1); density() gives power per unit of
// frequency, for noise.
struct Spectrum {
    std::vector<double> power;
    double rate = 0;
    double noiseBandwidthBins = 1;  // the window's equivalent noise bandwidth

    size_t size() const { return power.size(); }
    double Frequency(size_t k) const;
    size_t Bin(double frequency) const;  // nearest bin, clamped
    double Density(size_t k) const;
    // The largest power within +-halfWidth bins of frequency.
    double PeakNear(double frequency, int halfWidth) const;
    // Mean density over |f - centre| <= halfSpan.
    double MeanDensity(double centre, double halfSpan) const;
};
Spectrum AveragedSpectrum(const Complex* x, size_t count, size_t fftSize, double rate, size_t maxSegments);

// The longest count of samples <= available whose count - 1 steps span
// (nearly) whole periods of a tone at frequency: a modulated carrier's mean
// frequency is then unbiased by the modulation's phase at the ends.
size_t WholePeriods(size_t available, double rate, double frequency);

// Mean frequency: the mean phase step between neighbouring samples (each
// step must stay within +-pi).
double MeanFrequency(const Complex* x, size_t count, double rate);
double MeanPower(const Complex* x, size_t count);
// Peak deviation of a sinusoidally modulated FM signal around centre.
double FmPeakDeviation(const Complex* x, size_t count, double rate, double centre);
// Modulation depth of a sinusoidally modulated AM signal.
double AmDepth(const Complex* x, size_t count);

double ToDb(double power);

// Reads a file of complex little-endian int16 samples, scaled so 32767 is 1.
bool ReadCi16(const std::string& path, std::vector<Complex>& samples);

}  // namespace ddc::cli
