// The signals step of `ddc run`: every signal parsed, planned and checked.
#include <map>

#include <algorithm>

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
    int64_t exactLo = 0, exactHi = 0;
    ExactBandLimits(plan.rate, plan.isIQ, s.spec.decimation, exactLo, exactHi);
    if (s.plan.fits && s.offset >= exactLo && s.offset <= exactHi) return "";
    const int64_t minFrequency = std::max(s.plan.minFrequency, exactLo);
    const int64_t maxFrequency = std::min(s.plan.maxFrequency, exactHi);
    const int64_t half = s.plan.outputRate / 2;
    const int64_t low = plan.isIQ ? -(plan.rate / 2) : 0;
    const int64_t high = plan.rate / 2;
    const std::string where = plan.absolute ? " (RF)" : "";
    std::string text = "signal '" + s.spec.name + "': the band " + std::to_string(s.spec.frequency) + " +- " +
                       std::to_string(half) + " lies outside the input's " + std::to_string(centre + low) + " .. " +
                       std::to_string(centre + high) + where + ": ";
    if (minFrequency > maxFrequency)
        return text + "no centre frequency fits decimation " + std::to_string(s.spec.decimation);
    return text + "with decimation " + std::to_string(s.spec.decimation) + " the centre must lie from " +
           std::to_string(centre + minFrequency) + " to " + std::to_string(centre + maxFrequency) + where;
}

}  // namespace

std::vector<SignalSpec> ParseSignals(const std::vector<std::string>& texts, Problems& problems) {
    std::vector<SignalSpec> specs;
    for (const std::string& text : texts) {
        SignalSpec spec;
        std::string why;
        if (ParseSignalSpec(text, spec, why)) specs.push_back(spec);
        else problems.push_back(why);
    }
    return specs;
}

void CheckSignals(const std::vector<SignalSpec>& specs, int64_t centre, RunPlan& plan) {
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < specs.size(); ++i) {
        PlannedSignal s;
        s.spec = specs[i];
        const std::string who = "signal '" + s.spec.name + "'";
        if (!ddc::IsPlainFileName(s.spec.name))
            s.problems.push_back(who + ": the name must be a plain file name (not empty, not '.' or '..', without "
                                       "'/', '\\' or NUL), since it names the output file");
        else if (const std::string why = NameProblem(s.spec.name); !why.empty())
            s.problems.push_back(who + ": " + why + ": it names the output file and appears in messages and metadata");
        auto [it, fresh] = seen.emplace(s.spec.name, i);
        if (!fresh)
            s.problems.push_back(who + " is given twice (signals " + std::to_string(it->second + 1) + " and " +
                                 std::to_string(i + 1) + "): names must be unique, since they name the output files");
        const __int128 offset = static_cast<__int128>(s.spec.frequency) - centre;
        if (offset > INT64_MAX || offset < INT64_MIN) {
            s.problems.push_back(who + ": the frequency is too far from the centre");
        } else if (plan.inputKnown) {
            s.offset = static_cast<int64_t>(offset);
            std::string rateProblem;
            // NAME:FREQ:@RATE: the factor follows from the rate.
            if (s.spec.outputRate > 0 && PlanOutputRate(s.spec, plan.rate, plan.isIQ, s.resample, rateProblem))
                s.spec.decimation = s.resample.decimation;
            s.plan = ddc::PlanSignal(plan.rate, plan.isIQ, s.offset, s.spec.decimation);
            // In int16 terms, whatever the input's format; -1 when unknown.
            const int64_t samples = InputSamples(plan);
            s.expectedSamples = samples < 0 ? -1
                                            : OutputSamples(samples * (plan.isIQ ? 4 : 2), plan.isIQ,
                                                            s.spec.decimation, s.resample);
            if (!rateProblem.empty())
                s.problems.push_back(rateProblem);
            else if (!s.plan.factorAdmissible)
                s.problems.push_back(who + ": decimation " + std::to_string(s.spec.decimation) +
                                     " is not admissible for " + KindName(plan.isIQ) +
                                     " input: use a power of two from " + std::to_string(ddc::MinFactor(plan.isIQ)) +
                                     " to " + std::to_string(ddc::MaxFactor(plan.isIQ)));
            else if (const std::string band = BandProblem(plan, s, centre); !band.empty())
                s.problems.push_back(band);
        }
        plan.signals.push_back(std::move(s));
    }
}

}  // namespace ddc::cli
