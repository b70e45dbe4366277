// A demodulated signal's audio sink settings, from its plan: the one place
// that says them, for the whole run (behind its engine) and for the join of
// a segmented run (over the parts' samples), so that both make the same
// files.
#pragma once

#include "audio/audio_sink.h"
#include "run/run.h"

namespace ddc::cli {

// The rate of the samples a signal's own sink takes (S/s): @RATE, which the
// engine's resampler makes, or the factor's rate.
double SinkRate(const PlannedSignal& s);

#ifdef DDC_HAVE_AUDIO_FILES
// Everything but `outputs`, which the caller gives.
ddc::audio::AudioSinkOptions AudioSinkOptionsFor(const RunPlan& plan, const PlannedSignal& s);
#endif

}  // namespace ddc::cli
