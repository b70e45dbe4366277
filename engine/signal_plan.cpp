/*
 * Works out where one channel would land in the input band, in steps that depend on each other: an
 * early return leaves the later fields at their defaults.
 */
#include "engine/signal_plan.h"

#include "channelizer/decimation.h"
#include "channelizer/geometry.h"
#include "engine/engine.h"

namespace ddc {

using engine::IsAdmissibleFactor;

SignalPlan PlanSignal(int64_t sampleRate, bool isIQ, int64_t frequency, int32_t decimation) {
    SignalPlan plan;
    plan.factorAdmissible = IsAdmissibleFactor(isIQ, decimation);
    if (!plan.factorAdmissible || sampleRate <= 0) return plan;
    // Real input is planned at half the rate and half the factor, which keeps the output rate:
    // 48000 / 8 and 24000 / 4 are both 6000.
    plan.groupInputRate = isIQ ? sampleRate : sampleRate / 2;
    plan.groupDecimation = isIQ ? decimation : decimation / 2;
    plan.outputRate = plan.groupInputRate / plan.groupDecimation;
    BandLimits(plan.groupInputRate, plan.groupDecimation, !isIQ, plan.minFrequency, plan.maxFrequency);
    if (plan.outputRate == 0) {  // rate below the factor: nothing to place
        // A minimum above the maximum is an empty range: no frequency lies in it.
        plan.minFrequency = 1;
        plan.maxFrequency = 0;
        return plan;
    }
    const Placement p =
        PlaceChannel(plan.groupInputRate, plan.groupDecimation, kBlockOrder, !isIQ, frequency);
    plan.fits = p.fits;
    plan.centerBin = p.centerBin;
    plan.startBin = p.startBin;
    plan.residualOffset = p.residualOffset;
    return plan;
}

}  // namespace ddc
