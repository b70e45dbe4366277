// The steps of `ddc run` that PlanRun and ExecuteRun are made of, each on its
// own so it can be tested (and fuzzed) alone. Every step adds what it finds
// wrong to a Problems list and goes on, so that one run reports them all.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "run/input_format.h"
#include "run/interrupt.h"
#include "run/progress.h"
#include "run/run.h"
#include "run/staged_outputs.h"
#include "engine/spectrum_tap.h"
#include "platform/status.h"

namespace ddc::cli {

// --- input (run_input.cpp) ---------------------------------------------------

struct InputRequest {
    std::optional<std::string> input;  // as named, or the job's
    std::optional<int64_t> rate;       // from --rate or the job
    bool rateFromFlag = false;
    FormatChoice format;                   // from --format, --iq/--real, and the job's kind
    bool formatRefused = false;            // --format itself was refused (said once already)
    std::optional<std::string> recording;  // --recording: one of a SigMF archive's
    bool absolute = false;
    bool quiet = false;  // no warnings
};

// What the input is: raw (a file, standard input or a pipe), SigMF, or a
// recording in a SigMF archive; its rate and format. Sets plan.inputPath,
// inputLabel, inputKind, archivePath, rate, format, isIQ, inputBytes (-1
// when not known before the run), sigmf, inputMetaPath, and inputKnown when
// rate and format are settled. Warnings (not refusals) go to err.
void ResolveInput(const InputRequest& request, RunPlan& plan, Problems& problems, std::ostream& err);

// With --absolute: the RF frequency that offset 0 stands for. Empty (and a
// problem added) when the input has no whole-number centre.
std::optional<int64_t> AbsoluteCentre(const RunPlan& plan, Problems& problems);

// Input samples (I/Q pairs or real values) in the plan's format; -1 when not
// known before the run (standard input, a pipe).
int64_t InputSamples(const RunPlan& plan);

// The file the input's bytes are in: the archive, for a recording in one.
const std::string& InputFile(const RunPlan& plan);

// --- signals (run_signals.cpp) -----------------------------------------------

// Parses every NAME:FREQ:D; the ones that do not parse become problems.
std::vector<SignalSpec> ParseSignals(const std::vector<std::string>& texts, Problems& problems);

// Plans every signal with the library's planner and records each one's
// problems (name, factor, band when the input is known, duplicates) in
// plan.signals. centre: the RF frequency of offset 0 with --absolute, else 0.
void CheckSignals(const std::vector<SignalSpec>& specs, int64_t centre, RunPlan& plan);

// --- outputs (run_outputs.cpp) -----------------------------------------------

// The output directory: given, and not something other than a directory.
void ResolveOutputDirectory(const std::optional<std::string>& output, RunPlan& plan, Problems& problems);

// Every signal's file names and paths, and the collisions: an output that
// would overwrite the input, or that is a directory.
void PlaceOutputs(RunPlan& plan);

// Creates the directory; false with a reason. (A directory that cannot be
// written to is found by the outputs themselves, which name the cause.)
bool PrepareOutputDirectory(const std::string& dir, std::string& problem);

// --- run (run_convert.cpp) ---------------------------------------------------

}  // namespace ddc::cli
namespace ddc::audio {
class AudioOutputs;
}
namespace ddc::cli {

struct Conversion {
    int refusal = kExitOk;  // set-up refused: kExitBadInput or kExitRunFailed, with problem
    std::string problem;
    int64_t samples = 0;        // input samples converted
    int64_t trailingBytes = 0;  // a partial sample at the end, not converted
    int64_t nonFinite = 0;      // float values that went in as 0
    bool ok = false;            // the run converted the whole input and wrote every file
    ddc::Status status;         // else its first failure, with the cause
    std::vector<ddc::ChannelReport> reports;
    double seconds = 0;
    int64_t bytesRead = 0;
    // The demodulated signals' files, complete under their temporaries.
    std::shared_ptr<ddc::audio::AudioOutputs> audio;
};

// The conversion of every planned signal: the one place that drives the
// engine, each signal's samples into a staged output (a temporary beside
// its file), the input read no further than the size it had when opened.
// Stops at the next block once the watch has seen a signal. progress may be
// empty.
// alsoStop, when given, stops the run as the watch's signal does.
// tap: every block's spectrum also goes there (the survey, --waterfall);
// a tap that wants the samples gets the engine of several workers even
// for one.
Conversion ConvertChannels(const RunPlan& plan, const ddc::ProgressHook& progress, StagedOutputs& staged,
                           const InterruptWatch& watch, engine::SpectrumTap* tap = nullptr,
                           const std::atomic<bool>* alsoStop = nullptr);

// ConvertChannels with its progress on printer (finished on return) and the
// hooks asked at each step: a progress hook that answers false stops the run
// as Ctrl-C does.
Conversion ConvertWithHooks(const RunPlan& plan, ProgressPrinter& printer, const RunHooks* hooks,
                            StagedOutputs& staged, const InterruptWatch& watch, engine::SpectrumTap* tap);

// --- report (run_report.cpp) -------------------------------------------------

// The input's path as the metadata names it: relative to the output
// directory when there is such a path, else absolute.
std::string OriginPath(const std::string& inputPath, const std::string& outputDir);

// What a complete channel's .sigmf-meta says, samples its sample count.
ChannelMeta ChannelMetaFor(const RunPlan& plan, const PlannedSignal& s, int64_t samples);

// The table of signals, files, counts and rates, and the input's throughput:
// samples converted, and the bytes of a partial sample at its end that were not.
void PrintSummary(const RunPlan& plan, const std::vector<ddc::ChannelReport>& reports,
                  const std::vector<std::string>& failed, double seconds, int64_t samples,
                  int64_t trailingBytes, std::ostream& out);

}  // namespace ddc::cli
