// The outputs step of `ddc run`: where every signal's files go, and what must
// not be overwritten.
#include <filesystem>

#include "run/output_paths.h"
#include "run/run_steps.h"
#include "platform/paths.h"

namespace ddc::cli {
namespace {

namespace fs = std::filesystem;

std::string JoinPath(const std::string& dir, const std::string& name) { return JoinedPath(dir, name); }

}  // namespace

// Needs plan.toStdout set already, as PlanRun does. A missing name and an empty one get the same
// message, and both leave plan.outputDir empty, which PlaceOutputs takes as the sign to skip its
// path checks.
void ResolveOutputDirectory(const std::optional<std::string>& output, RunPlan& plan, Problems& problems) {
    if (!output || output->empty()) {
        problems.push_back(
            "no output directory: give -o DIR (it is created if needed), or -o - for standard output");
        return;
    }
    plan.outputDir = *output;
    if (plan.toStdout) return;  // -o -: no directory
    // The error_code forms return false instead of throwing when the path cannot be queried. A
    // directory that does not exist yet is no problem at this point, as PrepareOutputDirectory
    // makes it.
    std::error_code ec;
    if (fs::exists(PathOf(plan.outputDir), ec) && !fs::is_directory(PathOf(plan.outputDir), ec))
        problems.push_back("output directory " + plan.outputDir + " exists and is not a directory");
}

// Walks plan.signals, so it must run after CheckSignals. Refusals go into each signal's own list,
// which PlanRun then copies into the common one, so one bad signal does not stop the others from
// being placed.
void PlaceOutputs(RunPlan& plan) {
    // Each entry pairs a file the run reads with the words that name it in a refusal.
    std::vector<ReadFile> reads = {{InputFile(plan), "the input recording " + plan.inputLabel}};
    if (!plan.inputMetaPath.empty() && plan.archivePath.empty())  // an archive's members are not files
        reads.push_back({plan.inputMetaPath, "the input recording's metadata " + plan.inputMetaPath});
    if (!plan.jobPath.empty()) reads.push_back({plan.jobPath, "the job file " + plan.jobPath});
    for (PlannedSignal& s : plan.signals) {
        // The extension tells format-guessing tools (inspectrum, ...) the sample type.
        const char* raw = plan.conversion == ddc::Conversion::Float ? ".cf32" : ".cs16";
        s.fileName = plan.raw ? s.spec.name + raw : s.spec.name + ".sigmf-data";
        if (s.spec.demodulated) {
            // Audio: NAME.wav and its sidecar NAME.json, or with --split one
            // NAME-START.wav per transmission (their names known as they come).
            const std::string ext = plan.audioFormat == "flac" ? ".flac" : ".wav";
            // With split this is a pattern such as fm1-*.wav, not a file that can be opened. Only
            // flac changes the extension: both wav and f32 end in .wav.
            s.fileName = plan.split ? s.spec.name + "-*" + ext : s.spec.name + ext;
            if (plan.toStdout) {
                s.problems.push_back("signal '" + s.spec.name +
                                     "': audio goes to files: give -o DIR, not -o -");
                continue;
            }
            s.dataPath = JoinPath(plan.outputDir, s.fileName);
            // An empty path stands for "no such file" here and in the report, so the loops below
            // must skip it.
            s.metaPath = plan.split ? std::string() : JoinPath(plan.outputDir, s.spec.name + ".json");
            if (s.spec.keepIq && plan.raw) {
                s.problems.push_back("signal '" + s.spec.name +
                                     "': iq=keep writes SigMF (its metadata holds the transmissions): "
                                     "leave out --raw");
                continue;
            }
            if (s.spec.keepIq) {
                s.iqDataPath = JoinPath(plan.outputDir, s.spec.name + ".sigmf-data");
                s.iqMetaPath = JoinPath(plan.outputDir, s.spec.name + ".sigmf-meta");
            }
            // Without a directory or a plain name the joined paths do not say where the files
            // would land, so checking them would be meaningless.
            if (plan.outputDir.empty() || !ddc::IsPlainFileName(s.spec.name)) continue;
            for (const std::string* path : {&s.dataPath, &s.metaPath, &s.iqDataPath, &s.iqMetaPath}) {
                if (path->empty() || path->find('*') != std::string::npos) continue;  // --split: as they come
                const std::string why = OutputPathProblem(*path, reads);
                if (!why.empty()) {
                    s.problems.push_back("signal '" + s.spec.name + "': " + why);
                    // One reason per signal is enough.
                    break;
                }
            }
            continue;
        }
        if (plan.toStdout) {
            // A label for the report, not a path.
            s.dataPath = "standard output";
            s.metaPath.clear();
            continue;
        }
        s.dataPath = JoinPath(plan.outputDir, s.fileName);
        s.metaPath = plan.raw ? std::string() : JoinPath(plan.outputDir, s.spec.name + ".sigmf-meta");
        if (plan.outputDir.empty() || !ddc::IsPlainFileName(s.spec.name)) continue;
        // Every file this signal writes: never one the run reads, never
        // through a link, never where its temporary name cannot be made.
        for (const std::string* path : {&s.dataPath, &s.metaPath}) {
            if (path->empty()) continue;
            const std::string why = OutputPathProblem(*path, reads);
            if (!why.empty()) {
                s.problems.push_back("signal '" + s.spec.name + "': " + why);
                break;
            }
        }
    }
}

// Success is judged by whether the directory is there afterwards, so one that already existed
// passes. The error code only adds the reason to the message.
bool PrepareOutputDirectory(const std::string& dir, std::string& problem) {
    std::error_code ec;
    fs::create_directories(PathOf(dir), ec);
    if (!fs::is_directory(PathOf(dir))) {
        problem = "output directory " + dir + " cannot be created" + (ec ? ": " + ec.message() : "");
        return false;
    }
    return true;
}

}  // namespace ddc::cli
