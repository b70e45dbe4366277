// Optional plan tuning of the FFT layer (process-wide, for the command, not
// for the library's exports, which never load anything).
//
// By default every plan is made with FFTW_ESTIMATE: the same plan, and so the
// same output bits, in every process, and no time spent planning. Measured
// plans are faster (a 2^23-point forward transform ~120 ms instead of ~210 ms)
// but take about a minute each to find and differ from process to process. A
// wisdom file fixes them: TuneAndSaveWisdom measures once and saves the
// plans; after LoadWisdom every later engine first asks for a measured plan
// from the wisdom alone (FFTW_WISDOM_ONLY, no measuring), and falls back to
// FFTW_ESTIMATE for transforms the wisdom does not hold. The same wisdom file
// gives the same plans, and the same bits, in every process.
//
// With the built-in backend there are no plans to tune: every call returns
// false and changes nothing.
#pragma once

#include <functional>
#include <vector>

#include "spectral/block_order.h"

namespace ddc {
namespace ipps {

// What TuneAndSaveWisdom plans.
struct TuneOptions {
    // The block transform: complex forward in place, 2^23 points (both
    // producers: real input goes through a half-length complex transform).
    // Below 0: not planned.
    int forwardOrder = kBlockOrder;
    // The channel groups' inverse transforms, complex in place: M = 2^23 / D,
    // orders 6 (D = 131072) to 23 (D = 1). Each costs about as much to plan
    // as it is large: order 23 about a minute, order 19 a few seconds.
    std::vector<int> inverseOrders = {6,  7,  8,  9,  10, 11, 12, 13, 14,
                                      15, 16, 17, 18, 19, 20, 21, 22, kBlockOrder};
    double secondsPerPlan = 0.0;  // FFTW's planning time limit per transform; 0: none
    // Called before each transform is planned: its kind ("forward",
    // "inverse") and order.
    std::function<void(const char* kind, int order)> progress;
};

#if defined(DDC_FFT_FFTW)

// Reads wisdom from path (adding to what the process already has) and makes
// engines created afterwards use it. False, and nothing changed, when the file
// cannot be read or is not FFTW single-precision wisdom.
bool LoadWisdom(const char* path);

// Plans the transforms of options with FFTW_MEASURE (this takes minutes for
// the large orders), writes the process's wisdom to path and, like LoadWisdom,
// makes later engines use it. False when the file cannot be written.
bool TuneAndSaveWisdom(const char* path, const TuneOptions& options = TuneOptions());

// Drops all wisdom: later engines plan with FFTW_ESTIMATE again.
void ForgetWisdom();

// True after a successful LoadWisdom or TuneAndSaveWisdom (until ForgetWisdom).
bool WisdomInUse();

#else

inline bool LoadWisdom(const char*) { return false; }
inline bool TuneAndSaveWisdom(const char*, const TuneOptions& = TuneOptions()) { return false; }
inline void ForgetWisdom() {}
inline bool WisdomInUse() { return false; }

#endif

}  // namespace ipps
}  // namespace ddc
