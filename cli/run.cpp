/*
 * Carries one conversion from command-line arguments to finished output files. PlanRun merges the
 * arguments with an optional job file and the recording's metadata into a RunPlan, and checks
 * every signal before anything is converted. DescribePlan prints that plan for a dry run, while
 * ExecuteRun creates the directory, streams the input through the engine, writes metadata beside
 * each complete output and prints a summary. RunCommand chooses between these, or hands the plan
 * to the segment and Slurm commands. The later steps rely on the plan and do not repeat its
 * checks, so ExecuteRun should only get a plan for which PlanRun returned kExitOk.
 */
#include "cli/run.h"
#include "cli/tune.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <sstream>

#include "cli/job.h"
#include "cli/numbers.h"
#include "cli/segments.h"
#include "engine/engine.h"
#include "engine/run_file.h"
#include "engine/sinks.h"
#include "platform/files.h"

namespace ddc::cli {
namespace {

namespace fs = std::filesystem;

void Error(std::ostream& err, const std::string& message) { err << "ddc: error: " << message << "\n"; }
void Warning(std::ostream& err, const std::string& message) { err << "ddc: warning: " << message << "\n"; }

std::string KindName(bool isIQ) { return isIQ ? "I/Q" : "real"; }

bool EndsWith(const std::string& s, const std::string& tail) {
    // The size is compared first, because the unsigned subtraction would wrap for a string shorter
    // than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Compares the files themselves and not their spelling, so a link or a relative path to the same
// file is found. A path that does not exist yet, as most new outputs, gives false, and so does a
// file system error.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    return (fs::path(dir) / name).string();
}

// The check of one signal against the input, or an empty string.
std::string CheckSignal(const RunPlan& plan, const PlannedSignal& s, int64_t centre) {
    // Only the first problem is returned, in the order name, decimation, band. The band comes last
    // because its message speaks of a decimation that has already been accepted.
    const std::string who = "signal '" + s.spec.name + "': ";
    if (!ddc::IsPlainFileName(s.spec.name))
        return who + "the name must be a plain file name (not empty, not '.' or '..', without '/', '\\' or NUL), since it names the output file";
    if (!s.plan.factorAdmissible)
        return who + "decimation " + std::to_string(s.spec.decimation) + " is not admissible for " +
               KindName(plan.isIQ) + " input: use a power of two from " + std::to_string(ddc::MinFactor(plan.isIQ)) +
               " to " + std::to_string(ddc::MaxFactor(plan.isIQ));
    if (!s.plan.fits) {
        const int64_t half = s.plan.outputRate / 2;
        // Real input covers 0 to rate / 2, I/Q input covers both sides of the centre. At a rate of
        // 10000000 that is 0 .. 5000000 or -5000000 .. 5000000. centre is 0 unless frequencies are
        // absolute; adding it puts the limits on the same scale as the frequency the user typed.
        const int64_t low = plan.isIQ ? -(plan.rate / 2) : 0;
        const int64_t high = plan.rate / 2;
        std::string where = plan.absolute ? " (RF)" : "";
        std::string text = who + "the band " + std::to_string(s.spec.frequency) + " +- " + std::to_string(half) +
                           " lies outside the input's " + std::to_string(centre + low) + " .. " +
                           std::to_string(centre + high) + where + ": ";
        // Crossed limits mean the output band is too wide for the input at any centre, so naming a
        // range to choose from would mislead.
        if (s.plan.minFrequency > s.plan.maxFrequency)
            return text + "no centre frequency fits decimation " + std::to_string(s.spec.decimation);
        return text + "with decimation " + std::to_string(s.spec.decimation) + " the centre must lie from " +
               std::to_string(centre + s.plan.minFrequency) + " to " + std::to_string(centre + s.plan.maxFrequency) +
               where;
    }
    return "";
}

}  // namespace

int PlanRun(const RunArgs& args, RunPlan& plan, std::ostream& err) {
    // A plan used before would otherwise keep its old signals, since new ones are appended.
    plan = RunPlan{};
    Job job;
    if (args.job) {
        std::string why;
        if (!ReadJob(*args.job, job, why)) {
            Error(err, why);
            return kExitBadInput;
        }
    }

    // INPUT comes first on the command line; with a job that names the input,
    // the positionals may be signals only.
    std::vector<std::string> positionals = args.positionals;
    std::optional<std::string> input = job.input;
    if (!positionals.empty()) {
        SignalSpec probe;
        std::string ignored;
        std::error_code ec;
        // With an input named in the job, "fm1:-250k:32" stays a signal, unless a file of exactly
        // that name exists; then it is taken as the input. Without one in the job, the first
        // positional is the input whatever it looks like.
        bool looksLikeSignal = ParseSignalSpec(positionals[0], probe, ignored) && !fs::exists(positionals[0], ec);
        if (!job.input || !looksLikeSignal) {
            input = positionals[0];
            positionals.erase(positionals.begin());
        }
    }
    if (!input) {
        Error(err, "no input: give the recording as the first argument (a raw file or a SigMF recording), or \"input\" in the job file");
        return kExitBadInput;
    }
    plan.inputLabel = *input;

    // Signals: the command line's replace the job's.
    std::vector<SignalSpec> specs;
    // Set instead of returning at once, so that every malformed signal is reported before the run
    // stops.
    bool badSpec = false;
    if (!positionals.empty()) {
        for (const std::string& text : positionals) {
            SignalSpec spec;
            std::string why;
            if (ParseSignalSpec(text, spec, why)) specs.push_back(spec);
            else {
                Error(err, why);
                badSpec = true;
            }
        }
    } else if (job.signals) {
        specs = *job.signals;
    }
    if (badSpec) return kExitBadInput;

    // The flag overrides the job's rate. rateFromFlag only serves the message further down, which
    // has to name the source of a rate that disagrees with the metadata.
    std::optional<int64_t> rate = job.rate;
    bool rateFromFlag = false;
    if (args.rate) {
        int64_t r = 0;
        std::string why;
        if (!ParseRate(*args.rate, r, why)) {
            Error(err, why);
            return kExitBadInput;
        }
        rate = r;
        rateFromFlag = true;
    }
    // Three states: I/Q, real, or not said yet. Either flag overrides the job, and the metadata
    // may settle what is still open.
    std::optional<bool> isIQ = job.isIQ;
    if (args.iq && args.real) {
        Error(err, "--iq and --real exclude each other");
        return kExitBadInput;
    }
    if (args.iq) isIQ = true;
    if (args.real) isIQ = false;

    // The recording: SigMF (meta beside data) or raw.
    std::error_code ec;
    if (EndsWith(*input, ".sigmf")) {
        Error(err, *input + ": SigMF archives (.sigmf) are not read directly: extract it (tar xf) and give the .sigmf-meta file");
        return kExitBadInput;
    }
    // No value means the input is a raw file, for which rate and sample kind must come from the
    // flags or the job.
    std::optional<SigmfPaths> sigmfPaths = FindSigmfRecording(*input);
    std::string inputMeta;
    if (sigmfPaths) {
        SigmfSource source;
        std::string why;
        if (!ReadSigmfMeta(*sigmfPaths, source, why)) {
            Error(err, why);
            return kExitBadInput;
        }
        if (!args.quiet)
            for (const std::string& w : source.warnings) Warning(err, sigmfPaths->meta + ": " + w);
        std::string meta = sigmfPaths->meta;
        // A stated rate may repeat the recording's but not contradict it; a silent choice between
        // the two would shift every output frequency. Where the metadata has no rate, the flag or
        // the job supplies it.
        if (source.sampleRate) {
            if (rate && *rate != *source.sampleRate) {
                Error(err, std::string(rateFromFlag ? "--rate " : "the job's rate ") + std::to_string(*rate) +
                               " disagrees with core:sample_rate " + std::to_string(*source.sampleRate) + " in " +
                               meta + ": leave the rate out for SigMF input");
                return kExitBadInput;
            }
            rate = source.sampleRate;
        }
        // The same rule for the sample kind: the metadata decides, and a flag or job that says
        // otherwise is an error.
        if (isIQ && *isIQ != source.isIQ) {
            Error(err, std::string(*isIQ ? "--iq" : "--real") + " disagrees with the data type " +
                           (source.isIQ ? "ci16_le (I/Q)" : "ri16_le (real)") + " in " + meta);
            return kExitBadInput;
        }
        isIQ = source.isIQ;
        plan.inputPath = source.dataPath;
        inputMeta = meta;
        plan.inputMetaPath = meta;
        // The source is moved from here, so its data path, rate and sample kind have to be read
        // above.
        plan.sigmf = std::move(source);
        if (!rate) {
            Error(err, meta + " has no core:sample_rate: give the input's rate with --rate R (a positive integer, e.g. 10M)");
            return kExitBadInput;
        }
    } else {
        plan.inputPath = *input;
    }
    if (!fs::exists(plan.inputPath, ec)) {
        Error(err, "input " + plan.inputPath + " does not exist" +
                       (sigmfPaths ? " (the data file of " + inputMeta + ")" : std::string(" (give a raw file, or a SigMF recording: X.sigmf-meta, X.sigmf-data or X)")));
        return kExitBadInput;
    }
    // The plan needs the length up front, for the expected sample counts and for the total that
    // progress is measured against.
    if (!ddc::IsRegularFile(plan.inputPath.c_str())) {
        Error(err, "input " + plan.inputPath + " is not a regular file: give a raw file of int16 samples or a SigMF recording");
        return kExitBadInput;
    }
    // Only raw input can still lack a rate here, since the SigMF branch has already returned in
    // that case.
    if (!rate) {
        Error(err, "no sample rate for the raw input " + plan.inputPath + ": give --rate R (a positive integer, e.g. 10M or 10000000)");
        return kExitBadInput;
    }
    // Raw int16 values do not show whether they are pairs or single samples, so the user has to
    // say.
    if (!isIQ) {
        Error(err, "say what the raw input " + plan.inputPath + " holds: --iq (interleaved int16 I/Q pairs) or --real (int16 real samples)");
        return kExitBadInput;
    }
    plan.rate = *rate;
    plan.isIQ = *isIQ;
    plan.inputBytes = static_cast<int64_t>(fs::file_size(plan.inputPath, ec));
    // On failure file_size returns the largest unsigned value, which would become -1 in the signed
    // field.
    if (ec) plan.inputBytes = 0;

    std::optional<std::string> output = job.output;
    if (args.output) output = args.output;
    // An empty name counts as missing, from the flag as well as from the job.
    if (!output || output->empty()) {
        Error(err, "no output directory: give -o DIR (it is created if needed)");
        return kExitBadInput;
    }
    plan.outputDir = *output;
    // A directory that does not exist yet is fine, as ExecuteRun creates it.
    if (fs::exists(plan.outputDir, ec) && !fs::is_directory(plan.outputDir, ec)) {
        Error(err, "output directory " + plan.outputDir + " exists and is not a directory");
        return kExitBadInput;
    }
    // Both switches can only be turned on from the command line: a job that sets one to true
    // cannot be overruled here.
    plan.raw = args.raw || job.raw.value_or(false);
    plan.absolute = args.absolute || job.absolute.value_or(false);

    // Stays 0 for relative frequencies, so the subtraction and the messages below work unchanged
    // in both modes.
    int64_t centre = 0;
    if (plan.absolute) {
        if (!plan.sigmf || !plan.sigmf->centreFrequency) {
            Error(err, "--absolute needs the recording's centre frequency (core:frequency of a SigMF capture); " +
                           std::string(plan.sigmf ? inputMeta + " has none" : "a raw input has none") +
                           ": give the signals as offsets from the centre instead");
            return kExitBadInput;
        }
        if (!plan.sigmf->centreInteger) {
            std::ostringstream value;
            // The default of six digits would show 100000000.5 as 1e+08 and hide the very fraction
            // the message is about.
            value.precision(17);
            value << *plan.sigmf->centreFrequency;
            Error(err, "--absolute needs a whole-number centre frequency, and core:frequency in " + inputMeta +
                           " is " + value.str() + ": give the signals as offsets from the centre instead");
            return kExitBadInput;
        }
        centre = *plan.sigmf->centreInteger;
    }

    if (specs.empty()) {
        Error(err, "no signals: give at least one NAME:FREQ:D (e.g. fm1:-250k:32), or \"signals\" in the job file");
        return kExitBadInput;
    }

    bool anyProblem = false;
    std::map<std::string, size_t> seen;
    // A signal with a problem is still added to the plan, so that a dry run can show why it was
    // refused.
    for (size_t i = 0; i < specs.size(); ++i) {
        PlannedSignal s;
        s.spec = specs[i];
        // The difference of two 64-bit values may need 65 bits, so it is taken in 128 and its
        // range tested below. An absolute frequency of 100250000 with the centre at 100000000
        // gives the offset 250000.
        __int128 offset = static_cast<__int128>(s.spec.frequency) - centre;
        s.offset = static_cast<int64_t>(offset);
        // This name is also the channel's name in the engine, and ExecuteRun finds the signal's
        // report by it; the two uses must stay the same.
        s.fileName = plan.raw ? s.spec.name : s.spec.name + ".sigmf-data";
        s.dataPath = JoinPath(plan.outputDir, s.fileName);
        if (!plan.raw) s.metaPath = JoinPath(plan.outputDir, s.spec.name + ".sigmf-meta");
        s.plan = ddc::PlanSignal(plan.rate, plan.isIQ, s.offset, s.spec.decimation);
        s.expectedSamples = ddc::ExpectedOutputSamples(plan.inputBytes, plan.isIQ, s.spec.decimation);

        std::string problem = CheckSignal(plan, s, centre);
        if (problem.empty() && (offset > INT64_MAX || offset < INT64_MIN))
            problem = "signal '" + s.spec.name + "': the frequency is too far from the centre";
        if (problem.empty()) {
            // emplace keeps the first signal of a name, so a repeat finds that one's index and is
            // itself refused. Indexes count from 0, the message from 1: a repeat at index 2 of the
            // signal at index 0 reads "signals 1 and 3".
            auto [it, fresh] = seen.emplace(s.spec.name, i);
            if (!fresh)
                problem = "signal '" + s.spec.name + "' is given twice (signals " + std::to_string(it->second + 1) +
                          " and " + std::to_string(i + 1) + "): names must be unique, since they name the output files";
        }
        // Catches, for example, a signal named like the recording when the output directory is the
        // recording's own. The metadata is compared only for SigMF input with SigMF output, since
        // otherwise one of the paths is empty.
        if (problem.empty() && (SameFile(s.dataPath, plan.inputPath) || (!inputMeta.empty() && !s.metaPath.empty() &&
                                                                         SameFile(s.metaPath, inputMeta))))
            problem = "signal '" + s.spec.name + "': its output would overwrite the input recording " + plan.inputLabel +
                      ": choose another name or output directory";
        if (problem.empty() && fs::is_directory(s.dataPath, ec))
            problem = "signal '" + s.spec.name + "': its output " + s.dataPath + " is a directory";
        if (!problem.empty()) {
            Error(err, problem);
            anyProblem = true;
        }
        s.problem = problem;
        plan.signals.push_back(std::move(s));
    }
    return anyProblem ? kExitBadInput : kExitOk;
}

}  // namespace ddc::cli

namespace ddc::cli {
namespace {

std::string ExactRate(int64_t num, int64_t den) { return FormatRatio(num, den); }

// centre +- 0.4 * rate / D as exact decimals.
std::string Passband(int64_t centre, int64_t rate, int32_t d) {
    // Brings everything over the common denominator 5 * D, so no rounding enters: centre +- 2 *
    // rate / (5 * D). For centre -250000, rate 10000000 and D 32 that is (-40000000 -+ 20000000) /
    // 160, or -375000 .. -125000. The 128-bit type leaves room for the products.
    const __int128 c = centre, five = 5 * static_cast<__int128>(d);
    return FormatRatio(five * c - 2 * static_cast<__int128>(rate), five) + " .. " +
           FormatRatio(five * c + 2 * static_cast<__int128>(rate), five);
}

std::string MiB(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

// The division drops an incomplete sample at the end: 10 bytes of I/Q are 2 samples.
int64_t InputSamples(const RunPlan& plan) { return plan.inputBytes / (plan.isIQ ? 4 : 2); }

}  // namespace

// Works on plans with refused signals too: those get one line with the reason, the accepted ones
// their full figures. It changes neither the plan nor the disk.
void DescribePlan(const RunPlan& plan, std::ostream& out) {
    out << "input:  " << plan.inputPath << ": " << KindName(plan.isIQ) << ", rate " << plan.rate << ", "
        << InputSamples(plan) << " samples (" << plan.inputBytes << " bytes)";
    std::optional<int64_t> centre;
    // RF values appear only for a whole-number centre, but also without --absolute, because the
    // stored offsets are relative to the centre in both modes.
    if (plan.sigmf && plan.sigmf->centreInteger) centre = plan.sigmf->centreInteger;
    if (centre) out << ", centre " << *centre;
    out << "\n";
    std::error_code ec;
    out << "output: " << plan.outputDir << (fs::is_directory(plan.outputDir, ec) ? "" : " (will be created)")
        << (plan.raw ? ", raw files" : ", SigMF recordings") << "\n";
    for (const PlannedSignal& s : plan.signals) {
        out << "signal '" << s.spec.name << "': ";
        if (!s.problem.empty()) {
            // The stored message starts with the signal's name, which has just been printed, so it
            // is cut off here.
            std::string why = s.problem;
            std::string prefix = "signal '" + s.spec.name + "'";
            if (why.compare(0, prefix.size(), prefix) == 0) why = why.substr(prefix.size());
            if (why.compare(0, 2, ": ") == 0) why = why.substr(2);
            out << "refused: " << why << "\n";
            continue;
        }
        out << "accepted\n";
        out << "  frequency      " << s.offset << (plan.isIQ ? " (offset from the centre)" : " (from 0)");
        if (centre) out << ", RF " << (*centre + s.offset);
        out << "\n";
        out << "  decimation     " << s.spec.decimation << ", output rate "
            << ExactRate(s.plan.groupInputRate, s.plan.groupDecimation) << "\n";
        out << "  centre bin     " << s.plan.centerBin << "\n";
        out << "  start bin      " << s.plan.startBin << "\n";
        // A stream of its own takes the 17 digits, so the caller's stream keeps its precision.
        std::ostringstream residual;
        residual.precision(17);
        residual << s.plan.residualOffset;
        out << "  residual       " << residual.str() << "\n";
        out << "  passband       " << Passband(s.offset, plan.rate, s.spec.decimation);
        if (centre) out << " (RF " << Passband(*centre + s.offset, plan.rate, s.spec.decimation) << ")";
        out << "\n";
        out << "  output         " << s.expectedSamples << " samples (" << s.expectedSamples * 4 << " bytes) -> "
            << s.dataPath << "\n";
    }
}

namespace {

// Separates two kinds of failure. An exitCode other than kExitOk makes ExecuteRun return at once,
// without metadata or summary; a failed status still comes with reports, from which the incomplete
// files are listed.
struct Conversion {
    int exitCode = kExitOk;  // kExitOk once the run has taken place, whatever its outcome
    ddc::Status status;      // the run's first failure
    std::vector<ddc::ChannelReport> reports;
    double seconds = 0;
};

// Registers every signal with the engine, each with a file output, and runs
// the input through it. Outputs this run created are removed again when it
// stops before converting.
Conversion ConvertChannels(const RunPlan& plan, ProgressMode progress, bool quiet, std::ostream& err) {
    Conversion c;
    std::vector<std::string> created;
    // Ends the run before conversion with the given code. Files that were there beforehand are not
    // in the list and so are not deleted.
    auto abandon = [&](int code) {
        for (const std::string& path : created) std::remove(path.c_str());
        c.exitCode = code;
        return c;
    };
    int64_t total = 0;
    std::FILE* in = ddc::OpenInputFile(plan.inputPath.c_str(), total);
    if (in == nullptr) {
        Error(err, "the input " + plan.inputPath + " cannot be opened: " + std::strerror(errno));
        return abandon(kExitBadInput);
    }
    // Closes the input on every way out. It is declared outside the try block, so the engine and
    // the printer are gone before the file is closed.
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};
    try {
        ddc::engine::Engine engine(plan.rate, plan.isIQ);
        for (const PlannedSignal& s : plan.signals) {
            std::error_code ec;
            // Asked before AddChannel, since the channel's sink may create the file, and
            // afterwards a new file could not be told from an old one.
            const bool existed = fs::exists(s.dataPath, ec);
            ddc::engine::ChannelRequest request;
            request.name = s.fileName;
            request.frequency = s.offset;
            request.decimation = s.spec.decimation;
            request.sink = [&](ddc::Status& why) { return ddc::engine::FileSink::Create(s.dataPath, why); };
            const ddc::Status added = engine.AddChannel(std::move(request));
            // One refused channel gives up the whole run, so no partial set of outputs is
            // converted.
            if (!added.ok()) {
                Error(err, "signal '" + s.spec.name + "': " + added.Message());
                return abandon(kExitBadInput);
            }
            if (!existed) created.push_back(s.dataPath);
        }
        // No input rate is passed, so the bar shows the speed without a real-time factor.
        ProgressPrinter printer(quiet ? ProgressMode::None : progress, err, plan.isIQ ? 4 : 2);
        // The clock starts once all channels are set up, so the reported time covers only
        // streaming and finishing.
        const auto start = std::chrono::steady_clock::now();
        const ddc::engine::StreamRun run = ddc::engine::PushInt16Stream(
            engine, in, plan.inputPath, -1, [&](int64_t done) { printer.Update(done, total); });
        c.status = run.status;
        // An incomplete sample at the end is not expected to be read: of 10 bytes of I/Q, 8 are
        // whole. Reading fewer than that is a failure even if the stream itself reported none, as
        // when the file shrinks during the run.
        const int64_t whole = total - total % (plan.isIQ ? 4 : 2);
        if (c.status.ok() && run.bytesRead < whole) {
            c.status = ddc::Status::Fail(ddc::Status::Code::Read, "the input ended early:", plan.inputPath);
        }
        // Finish is called after a failed stream as well, but its status counts only when nothing
        // failed earlier, so the first cause is the one reported.
        const ddc::Status finished = engine.Finish();
        if (c.status.ok()) c.status = finished;
        // Clears the progress line before ExecuteRun prints errors or the summary.
        printer.Finish();
        c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Taken while the engine still exists, as it ends with this block.
        c.reports = engine.Reports();
    } catch (const std::bad_alloc&) {
        Error(err, "out of memory during the run; the output files are incomplete");
        c.exitCode = kExitRunFailed;
    }
    return c;
}

}  // namespace

// result may be null. It is filled only near the end, so a run that returns early leaves it
// untouched.
int ExecuteRun(const RunPlan& plan, ProgressMode progress, bool quiet, std::ostream& out, std::ostream& err,
               RunResult* result) {
    std::error_code ec;
    // An existing directory is not an error here. The test after the call decides, and ec only
    // adds the reason to the message.
    fs::create_directories(plan.outputDir, ec);
    if (!fs::is_directory(plan.outputDir)) {
        Error(err, "output directory " + plan.outputDir + " cannot be created" + (ec ? ": " + ec.message() : ""));
        return kExitBadInput;
    }

    Conversion conversion = ConvertChannels(plan, progress, quiet, err);
    if (conversion.exitCode != kExitOk) return conversion.exitCode;
    const bool ok = conversion.status.ok();
    const double seconds = conversion.seconds;
    std::vector<ddc::ChannelReport> reports = std::move(conversion.reports);

    // The map points into reports, so that vector must not grow or be moved from while the map is
    // in use.
    std::map<std::string, const ddc::ChannelReport*> byName;
    for (const ddc::ChannelReport& r : reports) byName[r.name] = &r;
    std::vector<std::string> incomplete;
    std::set<std::string> failedSignals;
    for (const PlannedSignal& s : plan.signals) {
        auto it = byName.find(s.fileName);
        const ddc::ChannelReport* r = it == byName.end() ? nullptr : it->second;
        // A signal without a report counts as failed too; only its sample counts are missing from
        // the list, as in "x (500 of 1000 samples)" for one that has a report.
        if (!r || r->failed) {
            failedSignals.insert(s.spec.name);
            incomplete.push_back(s.dataPath + (r ? " (" + std::to_string(r->samplesWritten) + " of " +
                                                       std::to_string(s.expectedSamples) + " samples)"
                                                 : ""));
        }
    }
    bool metaFailed = false;
    if (!plan.raw) {
        // The absolute path still names the recording when the metadata is read from another
        // directory. If it cannot be formed, the path is stored as given.
        std::string origin = fs::absolute(plan.inputPath, ec).lexically_normal().string();
        if (ec) origin = plan.inputPath;
        for (const PlannedSignal& s : plan.signals) {
            if (failedSignals.count(s.spec.name)) {
                // No metadata may vouch for an incomplete file, not even an old one.
                std::remove(s.metaPath.c_str());
                continue;
            }
            ChannelMeta meta;
            meta.name = s.spec.name;
            meta.inputRate = plan.rate;
            meta.decimation = s.spec.decimation;
            meta.offset = s.offset;
            // The lookup cannot yield null here, since signals without a report were put in
            // failedSignals and skipped above.
            meta.sampleCount = byName[s.fileName]->samplesWritten;
            meta.sourceDataPath = origin;
            meta.recorder = std::string("ddc ") + DDC_VERSION;
            // Raw input has no metadata to pass on, so these fields keep their initial values.
            if (plan.sigmf) {
                meta.centreFrequency = plan.sigmf->centreFrequency;
                meta.centreInteger = plan.sigmf->centreInteger;
                meta.datetime = plan.sigmf->datetime;
                meta.hw = plan.sigmf->hw;
                meta.sourceDescription = plan.sigmf->description;
            }
            std::string why;
            // A failure here does not stop the others from getting their metadata; it only makes
            // the exit code kExitRunFailed.
            if (!WriteSigmfMeta(s.metaPath, meta, why)) {
                Error(err, "signal '" + s.spec.name + "': " + why);
                metaFailed = true;
            }
        }
    }
    // With no file marked as failed there is nothing to list, so the status speaks for the run.
    // This returns before the summary and before result is filled.
    if (!ok && incomplete.empty()) {
        Error(err, "the run failed: " + conversion.status.Message());
        return kExitRunFailed;
    }
    // Goes on after the message: the table below still shows every signal and marks these
    // INCOMPLETE.
    if (!incomplete.empty()) {
        std::string list;
        for (const std::string& f : incomplete) list += (list.empty() ? "" : ", ") + f;
        Error(err, "writing failed; these files are incomplete: " + list);
    }

    if (!quiet) {
        std::vector<std::vector<std::string>> rows;
        rows.push_back({"signal", "file", "samples", "output rate", ""});
        for (const PlannedSignal& s : plan.signals) {
            auto it = byName.find(s.fileName);
            int64_t written = it == byName.end() ? 0 : it->second->samplesWritten;
            rows.push_back({s.spec.name, s.dataPath, std::to_string(written),
                            FormatRatio(s.plan.groupInputRate, s.plan.groupDecimation),
                            failedSignals.count(s.spec.name) ? "INCOMPLETE" : ""});
        }
        // One width per column of the header, so a row must not have more than five cells.
        std::vector<size_t> width(5, 0);
        for (const auto& row : rows)
            for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
        for (const auto& row : rows) {
            std::string line;
            for (size_t c = 0; c < row.size(); ++c) {
                // The sample count and the rate line up on the right. The last column is blank for
                // complete files, and the padding it leaves is trimmed before printing.
                bool right = c == 2 || c == 3;
                std::string cell = row[c];
                std::string pad(width[c] - cell.size(), ' ');
                line += right ? pad + cell : cell + pad;
                if (c + 1 < row.size()) line += "  ";
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out << line << "\n";
        }
        int64_t samples = InputSamples(plan);
        char rate[64];
        // The speed counts input samples, whatever the number of signals: 120000000 samples in 10
        // s are 12.0 MS/s. A time of zero prints 0.0 and avoids the division.
        std::snprintf(rate, sizeof rate, "%.3f s, %.1f MS/s", seconds,
                      seconds > 0 ? static_cast<double>(samples) / seconds / 1e6 : 0.0);
        out << "input: " << samples << " " << KindName(plan.isIQ) << " samples (" << MiB(plan.inputBytes) << ") in "
            << rate << "\n";
    }
    if (result) {
        result->reports = reports;
        result->seconds = seconds;
    }
    // Any one cause is enough: a failed status, an incomplete file, or metadata that could not be
    // written.
    return (!ok || !incomplete.empty() || metaFailed) ? kExitRunFailed : kExitOk;
}

// Plans first, so input errors are printed before the test of the cluster options. What follows
// runs from cheap to costly: a dry run, then Slurm, then the warnings, the wisdom and the
// conversion.
int RunCommand(const RunArgs& args, std::ostream& out, std::ostream& err) {
    RunPlan plan;
    int code = PlanRun(args, plan, err);
    if (args.cluster.segment && args.cluster.slurm) {
        Error(err, "--segment and --slurm exclude each other (--slurm runs the segments itself)");
        return kExitBadInput;
    }
    if (args.dryRun) {
        // The plan is described even when code reports refused signals, which is where a dry run
        // helps most. If planning stopped early there are no signals, and its error message stands
        // alone.
        if (!plan.signals.empty()) DescribePlan(plan, out);
        if (code == kExitOk && args.cluster.segment) return DescribeSegment(args, plan, out, err);
        if (code == kExitOk && args.cluster.slurm) return SlurmCommand(args, plan, out, err);
        return code;
    }
    if (code != kExitOk) return code;
    // Leaves before the warnings and the wisdom below, which concern only a process that converts
    // samples itself.
    if (args.cluster.slurm) return SlurmCommand(args, plan, out, err);
    // Empty input is allowed and only draws a warning, which --quiet suppresses.
    if (plan.inputBytes == 0 && !args.quiet)
        Warning(err, "the input " + plan.inputPath + " is empty: every output will be empty");
    const int64_t unit = plan.isIQ ? 4 : 2;  // an I/Q pair, or one real value
    // The remainder does not stop the run: 1000003 bytes of I/Q leave 1000003 % 4 = 3 bytes
    // unconverted.
    if (plan.inputBytes % unit != 0 && !args.quiet)
        Warning(err, "the input's size " + std::to_string(plan.inputBytes) + " is not a multiple of " +
                         std::to_string(unit) + " bytes: the last " + std::to_string(plan.inputBytes % unit) +
                         " bytes are not converted");
    if (!LoadRunWisdom(args.wisdom, args.noWisdom, args.quiet, err)) return kExitBadInput;
    ProgressMode mode = args.progress;
    // Auto has to be settled here, because ProgressPrinter draws nothing in that mode. A redrawn
    // line makes sense only on a terminal, so elsewhere Auto becomes None; plain lines have to be
    // asked for.
    if (mode == ProgressMode::Auto) mode = args.stderrIsTerminal ? ProgressMode::Bar : ProgressMode::None;
    if (args.cluster.segment) return SegmentRun(args, plan, mode, out, err);
    return ExecuteRun(plan, mode, args.quiet, out, err);
}

}  // namespace ddc::cli
