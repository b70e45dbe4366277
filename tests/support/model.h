// A float64 model of the whole conversion, written independently of the
// library's code, for comparing outputs in LSB. Block orders are parameters so
// that small blocks can stand in for the real 2^23 ones.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace model {

using cd = std::complex<double>;

// In-place radix-2 DFT of a power-of-two length; sign -1 forward, +1 inverse;
// unscaled.
void Fft(std::vector<cd>& a, int sign);

// Filter taps as the library stores them (double design, rounded to float).
std::vector<double> Taps(int overlapOrder, int decimation);

struct Signal {
    int64_t frequency;
    int32_t decimation;  // the host's factor
};

struct Orders {
    int fftOrder = 23;      // spectrum bins per block
    int overlapOrder = 18;  // overlap, at the group's input rate
    // The recording's ends as if it were surrounded by zeros: the first
    // outputs from a block starting L/2 before the recording, a nearly full
    // final block's wrapped last outputs from the block after it (the
    // engine's edge blocks). False: every output from the ordinary blocks,
    // with their circular wrap (the groups alone).
    bool zerosOutside = true;
};

// Output samples of every signal, before conversion to int16.
// raw: interleaved I/Q pairs (isIQ) or real values.
std::vector<std::vector<cd>> Run(const std::vector<int16_t>& raw, bool isIQ, int64_t sampleRate,
                                 const std::vector<Signal>& signals, Orders orders = {});
// The same from values at the int16 scale that need not be integers (float input).
std::vector<std::vector<cd>> Run(const std::vector<double>& raw, bool isIQ, int64_t sampleRate,
                                 const std::vector<Signal>& signals, Orders orders = {});

// Largest |library - model| over both components, in LSB, with the model
// truncated and saturated as the library converts; infinity on a length mismatch.
double MaxErrorLsb(const std::vector<int16_t>& iq, const std::vector<cd>& expected);

// Distance of got from the correctly rounded value of exact, in units in the
// last place of that float.
double UlpError(float got, double exact);

}  // namespace model
