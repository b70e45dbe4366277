// The input step of `ddc run`: what the recording is.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "run/run_steps.h"
#include "sigmf/sigmf_archive.h"
#include "engine/source.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ddc::cli {
namespace {

namespace fs = std::filesystem;

}  // namespace

// Gives -1 when the size is unknown and otherwise the whole samples: 1,003 bytes at 4 bytes a
// sample give 250. A usable result needs the format settled by ResolveInput.
int64_t InputSamples(const RunPlan& plan) {
    return plan.inputBytes < 0 ? -1 : plan.inputBytes / engine::Info(plan.format).sampleBytes();
}

// The file to name in messages. For an archive inputPath is only a member's name, so the archive
// is given instead. The reference points into plan and is valid as long as plan is.
const std::string& InputFile(const RunPlan& plan) {
    return plan.archivePath.empty() ? plan.inputPath : plan.archivePath;
}

// Fills the input part of plan. Problems are collected so that one call can report several; it
// returns early only where later checks would have nothing to go on. plan.inputKnown is set at the
// very end, when both rate and format are settled.
void ResolveInput(const InputRequest& request, RunPlan& plan, Problems& problems, std::ostream& err) {
    // Plain values, not optionals: GCC 12 sees uninitialised reads in copies of these.
    bool haveRate = request.rate.has_value();
    // The 0 is a filler and means nothing unless haveRate is true.
    int64_t rateValue = request.rate.value_or(0);
    bool haveFormat = false;
    if (!request.input) {
        problems.push_back(
            "no input: give the recording as the first argument (a raw file or a SigMF recording), or "
            "\"input\" in "
            "the job file");
        return;
    }
    const std::string& input = *request.input;
    plan.inputLabel = input;

    // SigMF: an archive, or the meta beside the data; else raw.
    std::optional<SigmfPaths> sigmfPaths;
    std::optional<SigmfSource> sigmfSource;
    bool sigmfUnreadable = false;
    std::error_code ec;
    if (IsSigmfArchivePath(input)) {
        // The form with ec does not throw; a path that cannot be examined counts as missing.
        if (!fs::exists(PathOf(input), ec)) {
            problems.push_back(
                "input " + input +
                " does not exist (a SigMF archive: a tar of NAME.sigmf-meta and NAME.sigmf-data)");
            return;
        }
        SigmfSource source;
        ArchivePick pick;
        std::string why;
        // An empty name stands for no --recording given.
        if (!ReadArchiveRecording(input, request.recording.value_or(""), source, pick, why)) {
            problems.push_back(why);
            return;
        }
        // Set only once the archive was read. Later code takes a non-empty archivePath to mean
        // that inputPath is a member name.
        plan.archivePath = input;
        // The size of the data member, not of the archive, so sample counts and progress come out
        // right.
        plan.inputBytes = pick.dataBytes;
        // Used in messages, for example rec.sigmf:rec.sigmf-meta.
        plan.inputMetaPath = input + ":" + pick.metaMember;
        source.dataPath = pick.dataMember;
        sigmfSource = std::move(source);
    } else {
        // Noted as a problem, but the input is still examined so its other problems show up in the
        // same run.
        if (request.recording)
            problems.push_back("--recording picks a recording of a SigMF archive (X.sigmf), and " + input +
                               " is none");
        // Standard input has no name to look for a SigMF file beside.
        if (input != "-") sigmfPaths = FindSigmfRecording(input);
        if (sigmfPaths) {
            SigmfSource source;
            std::string why;
            // Both paths are stored before the meta is read, so the checks below can still name
            // the files when reading fails.
            plan.inputMetaPath = sigmfPaths->meta;
            plan.inputPath = sigmfPaths->data;
            if (!ReadSigmfMeta(*sigmfPaths, source, why)) {
                problems.push_back(why);
                sigmfUnreadable = true;
            } else {
                sigmfSource = std::move(source);
            }
        }
    }
    if (sigmfSource) {
        SigmfSource& source = *sigmfSource;
        const std::string& meta = plan.inputMetaPath;
        if (!request.quiet)
            for (const std::string& w : source.warnings) PrintWarning(err, meta + ": " + w);
        // The recording's rate is used when none was given or both agree. If the file says
        // 10000000 and the request 8000000, haveRate is cleared, so neither is used. A file
        // without a rate takes the one given.
        if (source.sampleRate) {
            if (haveRate && rateValue != *source.sampleRate) {
                problems.push_back(std::string(request.rateFromFlag ? "--rate " : "the job's rate ") +
                                   std::to_string(rateValue) + " disagrees with core:sample_rate " +
                                   std::to_string(*source.sampleRate) + " in " + meta +
                                   ": leave the rate out for SigMF input");
                haveRate = false;
            } else {
                haveRate = true;
                rateValue = *source.sampleRate;
            }
        } else if (!haveRate) {
            problems.push_back(meta +
                               " has no core:sample_rate: give the input's rate with --rate R (a positive "
                               "integer, e.g. 10M)");
        }
        std::string why;
        const std::optional<engine::Format> format =
            SigmfInputFormat(source.format, meta, request.format, why);
        if (format) {
            plan.format = *format;
            // When no format is found, why is reported unless request.formatRefused is set;
            // haveFormat stays false either way.
            haveFormat = true;
        } else if (!request.formatRefused) {
            problems.push_back(why);
        }
        // Has to come before the move in the next line, which empties source. For an archive this
        // is the member name.
        plan.inputPath = source.dataPath;
        plan.sigmf = std::move(source);
    } else if (!sigmfPaths) {
        plan.inputPath = input;
    }

    if (sigmfUnreadable && !fs::exists(PathOf(sigmfPaths->meta), ec)) return;  // one line says it is missing
    // An archive member cannot be probed by path, and its size is already known.
    if (plan.archivePath.empty()) {
        plan.inputKind = engine::ClassifyInput(plan.inputPath);
        if (plan.inputKind == engine::InputKind::Missing) {
            problems.push_back("input " + plan.inputPath + " does not exist" +
                               (sigmfPaths
                                    ? " (the data file of " + sigmfPaths->meta + ")"
                                    : std::string(" (give a raw file, or a SigMF recording: X.sigmf-meta, "
                                                  "X.sigmf-data or X, or - for standard input)")));
        } else if (plan.inputKind == engine::InputKind::Other) {
            problems.push_back(
                "input " + plan.inputPath +
                " is not a regular file: give a raw file of samples, a pipe, - for standard input, "
                "or a SigMF recording");
        } else if (plan.inputKind == engine::InputKind::File) {
            // Unreadable input is refused before any output is touched.
            int64_t size = 0;
            // If the open fails without setting errno, the message falls back to EINVAL instead of
            // an old value.
            errno = 0;
            // Opened only to learn whether it can be read and how large it is; it is closed at
            // once and opened again for the conversion.
            std::FILE* probe = ddc::OpenInputFile(plan.inputPath.c_str(), size);
            if (probe == nullptr) {
                problems.push_back("input " + plan.inputPath +
                                   " cannot be read: " + std::strerror(errno != 0 ? errno : EINVAL));
            } else {
                std::fclose(probe);
                plan.inputBytes = size;
            }
        } else {
            // Negative is the mark for an unknown size that InputSamples turns into -1.
            plan.inputBytes = -1;  // known at the end of the stream
        }
    }
    if (sigmfUnreadable) return;  // its rate and format are unknown, not missing
    if (!plan.sigmf) {
        // For raw input the rate can come only from the request, since there is no metadata to
        // read it from.
        if (!haveRate)
            problems.push_back("no sample rate for the raw input " + plan.inputPath +
                               ": give --rate R (a positive integer, e.g. 10M or 10000000)");
        std::string why;
        const std::optional<engine::Format> format = RawInputFormat(plan.inputPath, request.format, why);
        if (format) {
            plan.format = *format;
            haveFormat = true;
        } else if (!request.formatRefused) {
            problems.push_back(why);
        }
    }
    // Set even when no format was found, and then taken from the plan's initial format; rely on it
    // only when inputKnown is true.
    plan.isIQ = engine::Info(plan.format).complex;
    // The rate is stored only together with a settled format, so inputKnown vouches for both.
    if (haveRate && haveFormat) {
        plan.rate = rateValue;
        plan.inputKnown = true;
    }
}

// The centre as a whole number, or nothing with the reason added to problems. An unreadable SigMF
// file adds nothing: its meta path is set while plan.sigmf is empty, which tells it from a raw
// input, where both are empty.
std::optional<int64_t> AbsoluteCentre(const RunPlan& plan, Problems& problems) {
    if (!plan.sigmf || !plan.sigmf->centreFrequency) {
        // An unreadable SigMF file has its own problem already.
        if (plan.inputMetaPath.empty() || plan.sigmf)
            problems.push_back(
                "--absolute needs the recording's centre frequency (core:frequency of a SigMF "
                "capture); " +
                std::string(plan.sigmf ? plan.inputMetaPath + " has none" : "a raw input has none") +
                ": give the signals as offsets from the centre instead");
        return std::nullopt;
    }
    if (!plan.sigmf->centreInteger) {
        std::ostringstream value;
        // Seventeen digits are enough to tell any two doubles apart. With the default of six,
        // 100000000.5 would print as 1e+08 and look like a whole number.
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
