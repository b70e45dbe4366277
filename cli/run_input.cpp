// The input step of `ddc run`: what the recording is.
#include <filesystem>
#include <sstream>

#include "cli/run_steps.h"

namespace ddc::cli {
namespace {

namespace fs = std::filesystem;

// The size test comes first because the subtraction is unsigned and would wrap for a string
// shorter than the tail.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Settles the path, size, rate and kind of the input. Most problems are collected rather than
// ending the function, so that one run can report several. inputKnown is set once rate and kind
// are both settled, even if the file itself is missing, so callers have to look at problems as
// well.
void ResolveInput(const InputRequest& request, RunPlan& plan, Problems& problems, std::ostream& err) {
    // Plain values, not optionals: GCC 12 sees uninitialised reads in copies of these.
    bool haveRate = request.rate.has_value(), haveKind = request.isIQ.has_value();
    // The fallbacks 0 and true are placeholders; they are read only where haveRate or haveKind
    // holds.
    int64_t rateValue = request.rate.value_or(0);
    bool iqValue = request.isIQ.value_or(true);
    if (!request.input) {
        problems.push_back(
            "no input: give the recording as the first argument (a raw file or a SigMF recording), or \"input\" in "
            "the job file");
        return;
    }
    const std::string& input = *request.input;
    plan.inputLabel = input;
    // Matches the archive suffix alone: "x.sigmf-meta" does not end in ".sigmf" and goes on to the
    // lookup below.
    if (EndsWith(input, ".sigmf")) {
        problems.push_back(input + ": SigMF archives (.sigmf) are not read directly: extract it (tar xf) and give "
                                   "the .sigmf-meta file");
        return;
    }

    std::optional<SigmfPaths> sigmfPaths = FindSigmfRecording(input);
    bool sigmfUnreadable = false;
    if (sigmfPaths) {
        SigmfSource source;
        std::string why;
        const std::string& meta = sigmfPaths->meta;
        // Set before the metadata is read, so a failed read leaves inputMetaPath filled and sigmf
        // empty. AbsoluteCentre recognises an unreadable recording by that pair.
        plan.inputMetaPath = meta;
        plan.inputPath = sigmfPaths->data;
        if (!ReadSigmfMeta(*sigmfPaths, source, why)) {
            problems.push_back(why);
            sigmfUnreadable = true;
        } else {
            if (!request.quiet)
                for (const std::string& w : source.warnings) PrintWarning(err, meta + ": " + w);
            if (source.sampleRate) {
                if (haveRate && rateValue != *source.sampleRate) {
                    problems.push_back(std::string(request.rateFromFlag ? "--rate " : "the job's rate ") +
                                       std::to_string(rateValue) + " disagrees with core:sample_rate " +
                                       std::to_string(*source.sampleRate) + " in " + meta +
                                       ": leave the rate out for SigMF input");
                    // Dropping the rate keeps inputKnown false, so nothing downstream works with a
                    // disputed value; the kind is treated the same way below.
                    haveRate = false;
                } else {
                    haveRate = true;
                    rateValue = *source.sampleRate;
                }
            } else if (!haveRate) {
                problems.push_back(meta + " has no core:sample_rate: give the input's rate with --rate R (a positive "
                                          "integer, e.g. 10M)");
            }
            if (haveKind && iqValue != source.isIQ) {
                problems.push_back(std::string(iqValue ? "--iq" : "--real") + " disagrees with the data type " +
                                   (source.isIQ ? "ci16_le (I/Q)" : "ri16_le (real)") + " in " + meta);
                haveKind = false;
            } else {
                haveKind = true;
                iqValue = source.isIQ;
            }
            // The path found while reading the metadata replaces the first guess, and is copied
            // before source is moved from.
            plan.inputPath = source.dataPath;
            plan.sigmf = std::move(source);
        }
    } else {
        plan.inputPath = input;
    }

    std::error_code ec;
    // If the metadata exists but cannot be read, the checks go on, so a missing data file is
    // reported as well.
    if (sigmfUnreadable && !fs::exists(sigmfPaths->meta, ec)) return;  // one line says it is missing
    if (!fs::exists(plan.inputPath, ec)) {
        problems.push_back("input " + plan.inputPath + " does not exist" +
                           (sigmfPaths ? " (the data file of " + sigmfPaths->meta + ")"
                                       : std::string(" (give a raw file, or a SigMF recording: X.sigmf-meta, "
                                                     "X.sigmf-data or X)")));
    } else if (!ddc::IsRegularFile(plan.inputPath.c_str())) {
        problems.push_back("input " + plan.inputPath +
                           " is not a regular file: give a raw file of int16 samples or a SigMF recording");
    } else {
        plan.inputBytes = static_cast<int64_t>(fs::file_size(plan.inputPath, ec));
        // On failure file_size returns the largest unsigned value, which the cast would turn into
        // -1; 0 replaces it.
        if (ec) plan.inputBytes = 0;
    }
    if (sigmfUnreadable) return;  // its rate and kind are unknown, not missing
    // For a SigMF recording without a rate the problem was added above, so this message is for raw
    // input.
    if (!sigmfPaths && !haveRate)
        problems.push_back("no sample rate for the raw input " + plan.inputPath +
                           ": give --rate R (a positive integer, e.g. 10M or 10000000)");
    if (!sigmfPaths && !haveKind)
        problems.push_back("say what the raw input " + plan.inputPath +
                           " holds: --iq (interleaved int16 I/Q pairs) or --real (int16 real samples)");
    if (haveRate && haveKind) {
        plan.rate = rateValue;
        plan.isIQ = iqValue;
        plan.inputKnown = true;
    }
}

// Gives the recording's centre as an integer, or nothing once a problem is on the list. It reads
// what ResolveInput left in the plan, so it has to run after it.
std::optional<int64_t> AbsoluteCentre(const RunPlan& plan, Problems& problems) {
    if (!plan.sigmf || !plan.sigmf->centreFrequency) {
        // An unreadable SigMF file has its own problem already.
        if (plan.inputMetaPath.empty() || plan.sigmf)
            problems.push_back("--absolute needs the recording's centre frequency (core:frequency of a SigMF "
                               "capture); " +
                               std::string(plan.sigmf ? plan.inputMetaPath + " has none" : "a raw input has none") +
                               ": give the signals as offsets from the centre instead");
        return std::nullopt;
    }
    // A centre frequency is present but has no integer form, for example 100000000.5.
    if (!plan.sigmf->centreInteger) {
        std::ostringstream value;
        // With the default six digits 100000000.5 would print as 1e+08 and hide the fraction the
        // message is about; 17 digits are enough to identify any double.
        value.precision(17);
        value << *plan.sigmf->centreFrequency;
        problems.push_back("--absolute needs a whole-number centre frequency, and core:frequency in " +
                           plan.inputMetaPath + " is " + value.str() +
                           ": give the signals as offsets from the centre instead");
        return std::nullopt;
    }
    return plan.sigmf->centreInteger;
}

}  // namespace ddc::cli
