// What a block whose samples stop short of its transform (the recording's
// final, zero-padded block) sees of a spectrum. Its L valid samples start
// and end abruptly, so every line leaks into a skirt that falls only as the
// square of the distance, L / N times narrower in time and so N / L times
// higher than the whole blocks' own. Predicted from the whole blocks' mean
// spectrum, the skirts can be taken out of the short block's columns.
#pragma once

#include <cstdint>
#include <vector>

namespace ddc::survey {

// The expected power a column `m` columns away receives from a unit of
// power spread evenly over one column, for a transform of `points` points
// holding `valid` samples (a rectangular window of that length, the rest
// zeros) and `perColumn` transform bins per column. Offsets 0 .. circle/2,
// circle = points / perColumn columns round the whole transform (both
// sides of a real one). Sums to 1 over the circle.
std::vector<double> LeakageKernel(int64_t points, int64_t valid, int64_t perColumn);

// The circular convolution of `values` (length a power of two) with the
// symmetric kernel `kernel` (offsets 0 .. size/2), in double precision:
// lines 80 dB over the floor leave no rounding at the floor's level.
std::vector<double> ConvolveCircular(const std::vector<double>& values, const std::vector<double>& kernel);

// Per column of `mean` (the whole blocks' mean power, the band's columns
// from its low edge), the factor that takes the short block's skirts out:
// the mean over the mean seen through the short block's window. For I/Q
// the columns go round the circle; for real input the band's mirror image
// (the negative frequencies) leaks in too.
std::vector<double> ShortBlockCorrection(const std::vector<double>& mean, bool isIQ, int64_t points,
                                         int64_t valid, int64_t perColumn);

}  // namespace ddc::survey
