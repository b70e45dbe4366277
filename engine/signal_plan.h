// A signal's plan: what the engine (and AddSignal) would do with one
// channel, computed without side effects, for the checks before a run and
// the dry run.
#pragma once

#include <cstdint>

namespace ddc {

struct SignalPlan {
    bool factorAdmissible = false;  // a power of two in the range for this input kind
    bool fits = false;              // the band lies inside the input band
    int64_t outputRate = 0;         // group input rate / group factor
    int64_t groupInputRate = 0;     // fs (I/Q) or fs / 2 (real)
    int32_t groupDecimation = 0;    // D (I/Q) or D / 2 (real)
    int32_t centerBin = 0;
    int32_t startBin = 0;
    double residualOffset = 0.0;
    int64_t minFrequency = 0;  // admissible centre frequencies for this factor
    int64_t maxFrequency = 0;
};
SignalPlan PlanSignal(int64_t sampleRate, bool isIQ, int64_t frequency, int32_t decimation);

}  // namespace ddc
