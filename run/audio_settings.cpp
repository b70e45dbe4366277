#include "run/audio_settings.h"

namespace ddc::cli {

double SinkRate(const PlannedSignal& s) {
    return s.spec.outputRate > 0 ? static_cast<double>(s.spec.outputRate)
                                 : static_cast<double>(s.plan.outputRate);
}

#ifdef DDC_HAVE_AUDIO_FILES
ddc::audio::AudioSinkOptions AudioSinkOptionsFor(const RunPlan& plan, const PlannedSignal& s) {
    ddc::audio::AudioSinkOptions o;
    o.directory = plan.outputDir;
    o.name = s.spec.name;
    ddc::audio::ParseAudioFormat(plan.audioFormat, o.format);
    o.iqRate = s.iqRate;
    o.audioRate = s.audioRate;
    o.channelPassband = 0.4 * SinkRate(s);  // the half-width the channel's own filter passes
    o.chain = s.spec.audio;
    o.rfHz = static_cast<double>(s.offset);
    if (plan.sigmf && plan.sigmf->centreInteger)
        o.rfHz = static_cast<double>(*plan.sigmf->centreInteger + s.offset);
    o.split = plan.split;
    if (plan.sigmf && plan.sigmf->datetime) o.datetime = *plan.sigmf->datetime;
    return o;
}
#endif

}  // namespace ddc::cli
