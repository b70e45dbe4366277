// The signals step of `ddc run`: every signal parsed, planned and checked.
#include <map>

#include <algorithm>
#include <cmath>

#include "run/band.h"
#include "text/names.h"
#include "run/output_format.h"
#include "run/run_steps.h"

namespace ddc::cli {
namespace {

std::string KindName(bool isIQ) { return isIQ ? "I/Q" : "real"; }

// The band check, once the factor is admissible: the library's test, which
// truncates rate / D / 2, and the exact one, so that no band crosses the
// input's edge (empty when both pass).
std::string BandProblem(const RunPlan& plan, const PlannedSignal& s, int64_t centre) {
    // The library's limits and the exact ones can differ by a rounding step, so both are
    // consulted. An offset passes only when plan.fits is set and it also lies inside the exact
    // limits, both ends included.
    int64_t exactLo = 0, exactHi = 0;
    ExactBandLimits(plan.rate, plan.isIQ, s.spec.decimation, exactLo, exactHi);
    if (s.plan.fits && s.offset >= exactLo && s.offset <= exactHi) return "";
    // The range offered in the message is the overlap of both tests: the larger minimum and the
    // smaller maximum. Were the limits -100 .. 100 and -99 .. 99, the user would be told -99 ..
    // 99, which meets both.
    const int64_t minFrequency = std::max(s.plan.minFrequency, exactLo);
    const int64_t maxFrequency = std::min(s.plan.maxFrequency, exactHi);
    const int64_t half = s.plan.outputRate / 2;
    // Real input spans 0 to half its rate, I/Q input both sides of zero: at a rate of 1000000, 0
    // .. 500000 against -500000 .. 500000. Adding centre puts the printed limits on the same scale
    // as the frequency the user gave.
    const int64_t low = plan.isIQ ? -(plan.rate / 2) : 0;
    const int64_t high = plan.rate / 2;
    const std::string where = plan.absolute ? " (RF)" : "";
    std::string text = "signal '" + s.spec.name + "': the band " + std::to_string(s.spec.frequency) + " +- " +
                       std::to_string(half) + " lies outside the input's " + std::to_string(centre + low) +
                       " .. " + std::to_string(centre + high) + where + ": ";
    // Beyond the whole input's band an offset is most likely an RF frequency.
    const std::string hint =
        !plan.absolute && (s.spec.frequency > high || s.spec.frequency < low)
            ? " (frequencies are offsets from the recording's centre; for an RF frequency "
              "give --absolute, which needs a SigMF recording's core:frequency)"
            : "";
    // An overlap with its minimum above its maximum is empty. Printed as a range it would offer
    // limits that no centre meets, so the message names the factor instead.
    if (minFrequency > maxFrequency)
        return text + "no centre frequency fits decimation " + std::to_string(s.spec.decimation) + hint;
    return text + "with decimation " + std::to_string(s.spec.decimation) + " the centre must lie from " +
           std::to_string(centre + minFrequency) + " to " + std::to_string(centre + maxFrequency) + where +
           hint;
}

}  // namespace

// audioRate must be above zero, since it is a divisor here; CheckSignals calls this only in that
// case. Just the lowered rates are tried on the planner. A multiple, or audioRate itself, is
// returned untried, and CheckSignals runs PlanOutputRate on the result and reports a refusal.
int64_t ChannelRateForAudio(const SignalSpec& spec, int64_t audioRate, int64_t inputRate, bool isIQ) {
    const double bw = spec.bandwidth > 0 ? spec.bandwidth : ddc::audio::DefaultBandwidth(spec.audio.mode);
    const double needed = ddc::audio::MinimumIqRate(spec.audio.mode, bw);
    // Rounding up keeps the channel from falling short of the band: a need of 100000 S/s with
    // audio at 48000 gives ceil(2.08) = 3, a channel at 144000. A need at or below the audio rate
    // gives 1.
    const int64_t k =
        std::max<int64_t>(1, static_cast<int64_t>(std::ceil(needed / static_cast<double>(audioRate))));
    if (k > 1) return audioRate * k;
    // A narrow mode runs its channel at the audio rate / L (L up to 8) where
    // that still holds its band: the channel's own filter then limits the
    // band, and the demodulator runs at the lower rate.
    for (int64_t l = 8; l > 1; --l) {
        // Counting down from 8 makes the first hit the lowest usable rate. With audio at 48000 and
        // a need of 10000, L = 8, 6 and 5 give 6000, 8000 and 9600, all too low, 7 does not divide
        // evenly, and 4 gives 12000, taken if the planner accepts it.
        SignalSpec probe = spec;
        probe.outputRate = audioRate / l;
        ddc::RatePlan rp;
        std::string ignore;
        if (audioRate % l == 0 && static_cast<double>(probe.outputRate) >= needed &&
            PlanOutputRate(probe, inputRate, isIQ, rp, ignore))
            return probe.outputRate;
    }
    return audioRate;
}

// The order of the texts is kept, and one that fails leaves no gap, so positions in the result
// count parsed signals only.
std::vector<SignalSpec> ParseSignals(const std::vector<std::string>& texts, Problems& problems) {
    std::vector<SignalSpec> specs;
    for (const std::string& text : texts) {
        SignalSpec spec;
        std::string why;
        if (ParseSignalSpec(text, spec, why))
            specs.push_back(spec);
        else
            problems.push_back(why);
    }
    return specs;
}

// A signal with problems still gets its entry in plan.signals, in the order of specs. Checks that
// need no input run first; rates, factor and band wait for plan.inputKnown, so without it offset
// and the planned rates keep their initial values.
void CheckSignals(const std::vector<SignalSpec>& specs, int64_t centre, RunPlan& plan) {
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < specs.size(); ++i) {
        PlannedSignal s;
        s.spec = specs[i];
        const std::string who = "signal '" + s.spec.name + "'";
        if (!ddc::IsPlainFileName(s.spec.name))
            s.problems.push_back(who +
                                 ": the name must be a plain file name (not empty, not '.' or '..', without "
                                 "'/', '\\' or NUL), since it names the output file");
        else if (const std::string why = NameProblem(s.spec.name); !why.empty())
            s.problems.push_back(who + ": " + why +
                                 ": it names the output file and appears in messages and metadata");
        if (s.spec.demodulated && !plan.audioAvailable)
            s.problems.push_back(who + ": this ddc was built without libsndfile: no audio files");
        // Splitting relies on the squelch to tell one transmission from the next, so a demodulated
        // signal without one is refused here. Plain I/Q signals are not held to this.
        if (plan.split && s.spec.demodulated && !s.spec.audio.squelch.enabled)
            s.problems.push_back(
                who + ": --split needs a squelch to find the transmissions: add :sq=auto or :sq=LEVELdBFS");
        // emplace leaves an existing entry alone, so each repeat is reported against the first
        // use. For the names a, b, a, a the messages say signals 1 and 3, then 1 and 4, counted
        // from one.
        auto [it, fresh] = seen.emplace(s.spec.name, i);
        if (!fresh)
            s.problems.push_back(who + " is given twice (signals " + std::to_string(it->second + 1) +
                                 " and " + std::to_string(i + 1) +
                                 "): names must be unique, since they name the output files");
        // The difference of two int64_t values may not fit in one: 9e18 minus -9e18 is 1.8e19,
        // beyond the limit of about 9.2e18. It is taken in 128 bits and narrowed only after the
        // range test.
        const __int128 offset = static_cast<__int128>(s.spec.frequency) - centre;
        if (offset > INT64_MAX || offset < INT64_MIN) {
            s.problems.push_back(who + ": the frequency is too far from the centre");
        } else if (plan.inputKnown) {
            s.offset = static_cast<int64_t>(offset);
            std::string rateProblem;
            // A mode: the audio rate is RATE, the channel's I/Q rate the
            // smallest multiple of it that holds the mode's band.
            double needed = 0.0;
            if (s.spec.demodulated) {
                const double bw =
                    s.spec.bandwidth > 0 ? s.spec.bandwidth : ddc::audio::DefaultBandwidth(s.spec.audio.mode);
                needed = ddc::audio::MinimumIqRate(s.spec.audio.mode, bw);
                if (s.spec.outputRate > 0) {
                    // The rate the user asked for moves to audioRate, and spec.outputRate then
                    // becomes the channel's I/Q rate. From here on the planner and the later
                    // checks see the channel rate, not the audio rate.
                    s.audioRate = s.spec.outputRate;
                    s.iqRate = ChannelRateForAudio(s.spec, s.audioRate, plan.rate, plan.isIQ);
                    s.spec.outputRate = s.iqRate;
                }
            }
            // NAME:FREQ:@RATE: the factor follows from the rate.
            if (s.spec.outputRate > 0 &&
                PlanOutputRate(s.spec, plan.rate, plan.isIQ, s.resample, rateProblem))
                s.spec.decimation = s.resample.decimation;
            // This also runs when PlanOutputRate has refused and the decimation was never set; its
            // result is then not reported, because rateProblem takes precedence below.
            s.plan = ddc::PlanSignal(plan.rate, plan.isIQ, s.offset, s.spec.decimation);
            // In int16 terms, whatever the input's format; -1 when unknown.
            const int64_t samples = InputSamples(plan);
            // The count is handed over as int16 bytes, four per I/Q pair and two per real value:
            // 1000 pairs count as 4000. The unknown marker -1 must bypass the multiplication, or
            // it would turn into a meaningless size.
            s.expectedSamples = samples < 0 ? -1
                                            : OutputSamples(samples * (plan.isIQ ? 4 : 2), plan.isIQ,
                                                            s.spec.decimation, s.resample);
            if (s.spec.demodulated && rateProblem.empty() && s.spec.outputRate == 0 &&
                s.plan.factorAdmissible) {
                // NAME:FREQ:D:MODE: audio at the channel's own rate, a whole number.
                const int64_t d = plan.isIQ ? s.spec.decimation : s.spec.decimation / 2;
                // At 2048000 S/s of I/Q, D = 32 gives 64000; real input halves the divisor to 16
                // and gives 128000. At 2400000 I/Q, D = 512 gives 4687.5 and is refused. Testing d
                // > 0 first keeps the remainder from dividing by zero.
                if (d > 0 && plan.rate % d == 0)
                    s.iqRate = s.audioRate = plan.rate / d;
                else
                    rateProblem =
                        who + ": the channel's rate " + std::to_string(plan.rate) + " / " +
                        std::to_string(d) +
                        " is not a whole number of samples per second, as audio needs: give @RATE instead";
                // Only a rate given through D needs this test, since ChannelRateForAudio already
                // picks one that covers the need. The printed minimum is rounded up so that it is
                // itself sufficient.
                if (rateProblem.empty() && static_cast<double>(s.iqRate) < needed)
                    rateProblem = who + ": " + ddc::audio::ModeName(s.spec.audio.mode) +
                                  " needs a channel rate of at least " +
                                  std::to_string(static_cast<int64_t>(std::ceil(needed))) +
                                  " S/s, decimation " + std::to_string(s.spec.decimation) + " gives " +
                                  std::to_string(s.iqRate) +
                                  ": use a smaller factor, or @RATE for the audio rate";
            }
            // The two rates differ only when @RATE led to another channel rate. The planner's
            // message would then quote a number the user never typed, so the link between both is
            // added.
            if (s.spec.demodulated && !rateProblem.empty() && s.audioRate > 0 && s.iqRate != s.audioRate)
                rateProblem += " (" + std::string(ddc::audio::ModeName(s.spec.audio.mode)) + " at @" +
                               std::to_string(s.audioRate) + " runs its channel at " +
                               std::to_string(s.iqRate) + " S/s)";
            if (!s.spec.demodulated && s.spec.bandwidth > 0 && rateProblem.empty()) {
                const double rate = s.spec.outputRate > 0
                                        ? static_cast<double>(s.spec.outputRate)
                                        : static_cast<double>(plan.rate) / std::max(1, s.spec.decimation);
                if (s.spec.bandwidth >= rate)
                    rateProblem = who + ": bw=" + std::to_string(std::llround(s.spec.bandwidth)) +
                                  " is not below the channel's rate " + std::to_string(std::llround(rate));
            }
            // At most one of these is reported, in order of dependence: without a rate there is no
            // factor to judge, and the band limits mean something only for an admissible factor.
            if (!rateProblem.empty())
                s.problems.push_back(rateProblem);
            else if (!s.plan.factorAdmissible)
                s.problems.push_back(who + ": decimation " + std::to_string(s.spec.decimation) +
                                     " is not admissible for " + KindName(plan.isIQ) +
                                     " input: use a power of two from " +
                                     std::to_string(ddc::MinFactor(plan.isIQ)) + " to " +
                                     std::to_string(ddc::MaxFactor(plan.isIQ)));
            else if (const std::string band = BandProblem(plan, s, centre); !band.empty())
                s.problems.push_back(band);
        }
        plan.signals.push_back(std::move(s));
    }
}

}  // namespace ddc::cli
