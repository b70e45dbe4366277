// PlanRun: the command line and the job file merged, then the input, signals
// and outputs steps, every problem of all of them reported at once.
#ifdef DDC_HAVE_AUDIO_FILES
#include "audio/audio_file.h"
#endif
#include <algorithm>
#include <filesystem>

#include "run/job.h"
#include "text/names.h"
#include "text/numbers.h"
#include "run/output_format.h"
#include "run/run_steps.h"
#include "engine/parallel.h"
#include "platform/cpu.h"
#include "platform/paths.h"

namespace ddc::cli {

// Escaped: a message quotes names and paths, which must not reach the
// terminal as control characters.
void PrintError(std::ostream& err, const std::string& message) {
    err << "ddc: error: " << Printable(message) << "\n";
}
void PrintWarning(std::ostream& err, const std::string& message) {
    err << "ddc: warning: " << Printable(message) << "\n";
}

// Prints the collected problems after planning has finished. Warnings are written to err during
// planning, so they come out ahead of the errors.
int PlanRun(const RunArgs& args, RunPlan& plan, std::ostream& err) {
    Problems problems;
    const int code = PlanRun(args, plan, problems, err);
    for (const std::string& p : problems) PrintError(err, p);
    return code;
}

// Each step appends its problems and goes on, so one call reports them all. Later steps look at
// what the earlier ones left in the plan, such as inputKnown or an empty outputDir, to skip checks
// that would only repeat a problem. The order of the steps therefore matters.
int PlanRun(const RunArgs& args, RunPlan& plan, Problems& problems, std::ostream& err) {
    // Both results start afresh, so nothing from an earlier call can leak into this plan.
    plan = RunPlan{};
    problems.clear();
    Job job;
    bool jobRead = true;  // a job that cannot be read may hold what seems missing
    if (args.job) {
        std::string why;
        if (!ReadJob(*args.job, job, why)) {
            problems.push_back(why);
            jobRead = false;
        }
    }

    // INPUT comes first on the command line; with a job that names the input,
    // the positionals may be signals only.
    std::vector<std::string> positionals = args.positionals;
    InputRequest request;
    request.input = job.input;
    if (!positionals.empty()) {
        SignalSpec probe;
        std::string ignored;
        std::error_code ec;
        // The first positional is a signal only if it parses as one and no file has that path.
        // With a job that names the input, fm1:-250k:32 stays in the list as a signal, unless a
        // file of that very name exists, which then becomes the input. Without an input in the
        // job, the first positional is taken as the input whatever it looks like. The parsed probe
        // is thrown away, as ParseSignals reads the text again below.
        const bool looksLikeSignal = ParseSignalSpec(positionals[0], probe, ignored) &&
                                     !std::filesystem::exists(PathOf(positionals[0]), ec);
        if (!job.input || !looksLikeSignal) {
            request.input = positionals[0];
            positionals.erase(positionals.begin());
        }
    }

    request.rate = job.rate;
    // The flag beats the job's rate. If it cannot be parsed, request.rate keeps the job's value
    // and rateFromFlag stays unset, which is how rateRefused is worked out below.
    if (args.rate) {
        int64_t r = 0;
        std::string why;
        if (ParseRate(*args.rate, r, why)) {
            request.rate = r;
            request.rateFromFlag = true;
        } else {
            const std::string noun = "sample rate ";  // named by its flag here
            problems.push_back("--rate " + (why.rfind(noun, 0) == 0 ? why.substr(noun.size()) : why));
        }
    }
    {
        std::string why;
        if (!ParseFormatChoice(args.format, args.iq, args.real, job.format, job.isIQ, request.format, why)) {
            problems.push_back(why);
            request.formatRefused = true;
        }
    }
    // A recording given by flag replaces the job's. The switches that follow are different: they
    // are or-ed with the job, so the command line can turn absolute or raw on but cannot turn off
    // what the job sets.
    request.recording = args.recording ? args.recording : job.recording;
    request.absolute = args.absolute || job.absolute.value_or(false);
    request.quiet = args.quiet;
    plan.raw = args.raw || job.raw.value_or(false);
    plan.keepPartial = args.keepPartial;
    if (args.job) plan.jobPath = *args.job;
    plan.absolute = request.absolute;
    if (args.jobs) {
        std::string why;
        // The cast to int happens only for a count that CheckJobs accepts. A refused one leaves
        // plan.jobs at its default, so planning can continue.
        if (CheckJobs(*args.jobs, why))
            plan.jobs = static_cast<int>(*args.jobs);
        else
            problems.push_back("-j " + why);
    } else if (job.jobs) {
        plan.jobs = *job.jobs;
    }
    if (args.blockOrder) {
        if (*args.blockOrder >= 10 && *args.blockOrder <= ddc::kBlockOrder)
            plan.blockOrder = *args.blockOrder;
        else
            problems.push_back("--block-order must be 10 to " + std::to_string(ddc::kBlockOrder));
    }

    // A bad --rate is not a missing one: say it once.
    const bool rateRefused = args.rate && !request.rateFromFlag;
    // An index rather than an iterator, because the vector may reallocate as ResolveInput appends
    // to it. It also limits the removal below to the problems that ResolveInput itself added.
    const size_t before = problems.size();
    // When the job could not be read and no input was given, the step is skipped: the job may well
    // name the input, so calling it missing could be wrong. The output step and the "no signals"
    // message follow the same rule.
    if (request.input || jobRead) ResolveInput(request, plan, problems, err);
    if (rateRefused)
        problems.erase(std::remove_if(problems.begin() + static_cast<std::ptrdiff_t>(before), problems.end(),
                                      [](const std::string& p) { return p.rfind("no sample rate", 0) == 0; }),
                       problems.end());

    std::optional<std::string> output = job.output;
    if (args.output) output = args.output;
    // Must be set before ResolveOutputDirectory, which returns early on it and would otherwise
    // treat the name as a directory.
    plan.toStdout = output && IsStdoutName(*output);
    if (output || jobRead) ResolveOutputDirectory(output, plan, problems);
    {
        std::string why;
        const std::optional<std::string> format = args.outputFormat ? args.outputFormat : job.outputFormat;
        if (!ChooseConversion(format, args.truncate || job.truncate.value_or(false), plan.conversion, why))
            problems.push_back(why);
    }

    // A refused format leaves the plan's default in place, so that the outputs can still be placed
    // and checked.
    if (args.audioFormat) {
        if (*args.audioFormat != "wav" && *args.audioFormat != "f32" && *args.audioFormat != "flac")
            problems.push_back("--audio-format '" + *args.audioFormat +
                               "' is not known: use wav (16-bit PCM, the default), f32 (WAV float) or flac");
        else
            plan.audioFormat = *args.audioFormat;
    }
#ifdef DDC_HAVE_AUDIO_FILES
    if (plan.audioFormat == "flac" && !ddc::audio::FlacAvailable())
        problems.push_back("--audio-format flac: this libsndfile writes no FLAC: use wav or f32");
#endif
    plan.split = args.split;

    // Signals: the command line's replace the job's.
    std::vector<SignalSpec> specs;
    // There is no merging: a single signal on the command line drops the job's whole list. The
    // input has already been taken out of positionals by now.
    if (!positionals.empty() || !args.signals.empty()) {
        specs = ParseSignals(positionals, problems);
        for (const GivenSignal& given : args.signals) {
            SignalSpec spec;
            std::string why;
            if (ParseGivenSignal(given, spec, why))
                specs.push_back(spec);
            else
                problems.push_back(why);
        }
    } else if (job.signals)
        specs = *job.signals;
    else if (jobRead)
        problems.push_back(
            "no signals: give at least one NAME:FREQ:D (e.g. fm1:-250k:32), or \"signals\" in the "
            "job file");

    int64_t centre = 0;
    // Without absolute the centre stays 0. When the frequencies are absolute but no centre can be
    // had, inputKnown is cleared, which also skips the memory check below and makes DescribePlan
    // call the input not settled.
    if (plan.absolute) {
        std::optional<int64_t> c = AbsoluteCentre(plan, problems);
        if (c)
            centre = *c;
        else
            plan.inputKnown = false;  // offsets unknown: only names can be checked
    }
    if (plan.toStdout && specs.size() != 1)
        problems.push_back("-o - writes one channel to standard output: give exactly one signal (" +
                           std::to_string(specs.size()) + " given), or -o DIR for several");
    if (plan.inputKnown && !plan.raw && !IsValidUtf8(plan.inputPath) && !args.quiet)
        PrintWarning(
            err, "the input's path " + plan.inputPath +
                     " is not valid UTF-8: the metadata records it with U+FFFD in place of the bytes that "
                     "are not");
    // CheckSignals comes first because PlaceOutputs fills in the paths of the planned signals, and
    // the waterfall check then compares against those paths.
    CheckSignals(specs, centre, plan);
    PlaceOutputs(plan);
    if (args.waterfall) {
        // Written once the run is complete, beside its outputs or anywhere
        // that exists; never over the input or an output.
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path w = PathOf(*args.waterfall);
        const fs::path parent = w.parent_path();
        // The output directory may not exist until the run creates it, so a waterfall placed
        // directly in it must be let through. The comparison is on the text alone and needs
        // nothing on disk: ./out and out both normalise to out.
        const bool parentIsOutput =
            !plan.outputDir.empty() && !parent.empty() &&
            fs::path(PathOf(plan.outputDir)).lexically_normal() == parent.lexically_normal();
        // The chain gives at most one reason. A path such as pics/ has no file name part and is
        // caught first. The test against the input uses fs::equivalent, which compares the files
        // themselves, so a link to the input is found too; it needs an existing file, hence the
        // exists test before it.
        if (args.waterfall->empty() || w.filename().empty())
            problems.push_back("--waterfall needs a file name, e.g. --waterfall input.png");
        else if (fs::is_directory(w, ec))
            problems.push_back("--waterfall " + *args.waterfall + " is a directory: give a file name, e.g. " +
                               JoinedPath(*args.waterfall, "waterfall.png"));
        else if (!parent.empty() && !parentIsOutput && !fs::is_directory(parent, ec))
            problems.push_back("--waterfall " + *args.waterfall + ": the directory " + parent.u8string() +
                               " does not exist");
        else if (fs::exists(w, ec) &&
                 (fs::equivalent(w, PathOf(plan.inputPath), ec) ||
                  (!plan.archivePath.empty() && fs::equivalent(w, PathOf(plan.archivePath), ec))))
            problems.push_back("--waterfall " + *args.waterfall + " is the input");
        else if (args.cluster.segment || args.cluster.slurm)
            problems.push_back(
                "--waterfall needs the whole recording in one run: leave it out with --segment and --slurm");
        // Outputs may not exist yet, so they are compared by normalised path instead of by file.
        for (const PlannedSignal& s : plan.signals)
            if (w.lexically_normal() == fs::path(PathOf(s.dataPath)).lexically_normal() ||
                (!s.metaPath.empty() &&
                 w.lexically_normal() == fs::path(PathOf(s.metaPath)).lexically_normal()))
                problems.push_back("--waterfall " + *args.waterfall + " is the output of signal '" +
                                   s.spec.name + "'");
        plan.waterfall = *args.waterfall;
    }
    // The signals keep their own copies, from which DescribePlan prints why each was refused.
    for (const PlannedSignal& s : plan.signals)
        problems.insert(problems.end(), s.problems.begin(), s.problems.end());
    // -j 0 (or "jobs": 0) asks for the default, as jobs=0 does in Python.
    const bool jobsGiven = args.jobs ? *args.jobs > 0 : job.jobs && *job.jobs > 0;
    // A -j on the command line hides the job's value even when it is 0: -j 0 with "jobs": 4 in the
    // job counts as not given and gets the default.
    if (jobsGiven && plan.inputKnown && plan.jobs > 1) {
        // An explicit -j whose blocks in flight would not fit is refused
        // here rather than ended by the kernel midway.
        const engine::RunShape shape = MemoryShape(plan);
        // Zero or less is taken as an unknown memory size, and then nothing is refused.
        const int64_t memory = ddc::cpu::PhysicalMemoryBytes();
        const int64_t need = ddc::engine::ParallelMemoryBytes(shape, plan.jobs);
        if (memory > 0 && need > memory) {
            // Counts down from the number asked for until the blocks fit: if 8, 7 and 6 workers
            // need too much and 5 do not, the message suggests -j 5. It stops at 1 even if one
            // worker would not fit either.
            int fits = plan.jobs;
            while (fits > 1 && ddc::engine::ParallelMemoryBytes(shape, fits) > memory) --fits;
            constexpr int64_t kMiB = int64_t{1} << 20;
            problems.push_back("-j " + std::to_string(plan.jobs) + " needs " + std::to_string(need / kMiB) +
                               " MiB for its blocks in flight, more than the " +
                               std::to_string(memory / kMiB) + " MiB of memory: give -j " +
                               std::to_string(fits) +
                               " or fewer, or leave -j out (the default fits the memory)");
        }
    }
    // Replaces whatever plan.jobs held, including an explicit 0.
    if (!jobsGiven) {
        // Every core, unless their blocks in flight would not fit in memory.
        plan.jobs = std::min(ddc::engine::DefaultJobs(MemoryShape(plan)), kMaxJobs);
    }

    // Warnings do not count: only an entry in problems makes the plan fail.
    return problems.empty() ? kExitOk : kExitBadInput;
}

// What the memory estimate needs to know of the run. PlanRun uses it to check and choose the
// number of workers and DescribePlan to print the memory, so both rest on the same figures.
engine::RunShape MemoryShape(const RunPlan& plan) {
    engine::RunShape shape;
    shape.isIQ = plan.isIQ;
    shape.input = plan.format;
    for (const PlannedSignal& s : plan.signals) {
        // Demodulated and band-limited signals are counted as float channels whatever sample type
        // the run writes, so an int16 run with such a signal is not estimated too low. Equal up
        // and down factors mean no resampling.
        const bool wrapped = s.spec.demodulated || s.spec.bandwidth > 0;
        shape.channels.push_back({s.spec.decimation, wrapped ? ddc::Conversion::Float : plan.conversion,
                                  s.resample.up != s.resample.down});
    }
    return shape;
}

}  // namespace ddc::cli
