// `ddc run`: what the command line asked for, and the plan that every check
// before the run produces. The steps of the command, each in a file of its own:
//   run_plan.cpp     flags and job file merged, the steps below in order (PlanRun)
//   run_input.cpp    what the input is: raw or SigMF, rate, kind, centre
//   run_signals.cpp  every signal parsed and checked against the input
//   run_outputs.cpp  output directory, paths and collisions
//   run_convert.cpp  the conversion itself (ConvertChannels) and ExecuteRun
//   run_report.cpp   the dry run's description, the metadata, the summary
//   run_command.cpp  RunCommand, the whole of `ddc run`
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "channelizer/convert.h"
#include "channelizer/geometry.h"
#include "channelizer/resampler.h"
#include "run/progress.h"
#include "sigmf/sigmf.h"
#include "run/signal_spec.h"
#include "converter/converter.h"
#include "engine/signal_plan.h"
#include "engine/formats.h"
#include "engine/parallel.h"
#include "engine/source.h"

namespace ddc::cli {

// Exit codes of every command.
constexpr int kExitOk = 0;
constexpr int kExitRunFailed = 1;  // the run went wrong (a write failed, memory)
constexpr int kExitBadInput = 2;   // usage, or input that was refused before converting

// --segment, --slurm and theirs: what cluster/ does with a planned run.
struct ClusterArgs {
    std::optional<std::string> segment;    // --segment K/N
    std::optional<int> slurm;              // --slurm N
    bool wait = false;                     // --wait
    std::optional<std::string> partition;  // --partition P
    std::vector<std::string> sbatchArgs;   // --sbatch-arg ARG...
    std::string isa;                       // ddc run's --isa, passed to the tasks
};

// What the command line said, before anything is checked.
struct RunArgs {
    std::vector<std::string> positionals;  // [INPUT] SIGNAL...
    std::vector<GivenSignal>
        signals;  // signals handed over apart (the Python module), after the positionals'
    std::optional<std::string> output;
    std::optional<std::string> rate;
    std::optional<std::string> job;
    bool iq = false;
    bool real = false;
    std::optional<std::string> format;     // --format: a SigMF data type name
    std::optional<std::string> recording;  // --recording: which one of a SigMF archive
    bool raw = false;
    bool absolute = false;
    bool keepPartial = false;  // keep an output that is not put in place as NAME.partial
    bool dryRun = false;
    bool quiet = false;
    bool truncate = false;                    // the exports' conversion
    std::optional<std::string> audioFormat;   // --audio-format: wav (16-bit), f32, flac
    bool split = false;                       // --split: one audio file per transmission
    std::optional<std::string> outputFormat;  // ci16_le (default) or cf32_le
    std::optional<int64_t> jobs;              // worker threads; default: the cores this process may use
    std::optional<int> blockOrder;            // --block-order: hidden, for tests of the run's logic
    std::optional<std::string> wisdom;        // FFTW wisdom from `ddc tune`
    bool noWisdom = false;
    ProgressMode progress = ProgressMode::Auto;
    bool stderrIsTerminal = false;  // decides what Auto means
    ClusterArgs cluster;            // --segment, --slurm and theirs
    std::optional<std::string>
        waterfall;  // --waterfall FILE.png: the input's picture from the run's transforms
};

// Refusals found while planning, one line each, in the order found.
using Problems = std::vector<std::string>;

struct PlannedSignal {
    SignalSpec spec;       // as given
    int64_t offset = 0;    // the frequency handed to the library
    std::string fileName;  // registered with the library: NAME.sigmf-data, or NAME.cs16 with --raw
    std::string dataPath;
    std::string metaPath;  // empty with --raw
    ddc::SignalPlan plan;
    ddc::RatePlan resample;  // NAME:FREQ:@RATE: the factor chosen and P/Q (equal: none)
    int64_t expectedSamples = 0;
    // A mode: the channel's I/Q rate (what the engine makes), the audio rate.
    int64_t iqRate = 0;
    int64_t audioRate = 0;
    // iq=keep: the channel's I/Q beside the audio (NAME.sigmf-data, cf32_le
    // at iqRate) and its metadata with the transmissions; empty otherwise.
    std::string iqDataPath, iqMetaPath;
    std::vector<std::string> problems;  // why it is refused; empty when accepted
};

// A run that passed every check that can be made without converting.
struct RunPlan {
    std::string inputPath;   // the data file handed to the library
    std::string inputLabel;  // what the user named
    int64_t inputBytes = 0;  // -1: not known before the run (standard input, a pipe)
    engine::InputKind inputKind = engine::InputKind::File;
    std::string archivePath;  // a SigMF archive: inputPath is then its data member
    engine::Format format = engine::Format::Ci16Le;
    bool isIQ = true;
    int64_t rate = 0;
    bool inputKnown = false;  // rate and kind settled: the signals can be checked
    std::string outputDir;
    bool raw = false;
    bool absolute = false;
    ddc::Conversion conversion = ddc::Conversion::Round;
    bool toStdout = false;  // -o -: the one signal's samples on standard output, no metadata
    bool keepPartial = false;
    std::string jobPath;  // the job file, if any: never an output
    int jobs = 1;         // worker threads: 1 runs every block on the calling thread
    // log2 of the block transform's points. The command always runs the
    // library's order (it has no option for it); tests of the run's logic
    // set a small one.
    int32_t blockOrder = ddc::kBlockOrder;
    std::string audioFormat = "wav";  // of the demodulated signals' files
#ifdef DDC_HAVE_AUDIO_FILES
    bool audioAvailable = true;
#else
    bool audioAvailable = false;
#endif
    bool split = false;  // one file per transmission
    std::optional<SigmfSource> sigmf;
    std::string inputMetaPath;  // SigMF input only
    std::vector<PlannedSignal> signals;
    std::string waterfall;  // --waterfall: where the input's picture goes (empty: none)
};

// Merges job file and flags, reads SigMF metadata and checks every signal
// with the library's planner. Prints every problem found, one line each, on
// err and returns kExitBadInput, or kExitOk. plan.signals holds every signal
// that could be parsed, each with its problems if refused. Touches no file.
int PlanRun(const RunArgs& args, RunPlan& plan, std::ostream& err);
// The same with the problems handed back instead of printed (warnings, which
// quiet silences, still go to err).
int PlanRun(const RunArgs& args, RunPlan& plan, Problems& problems, std::ostream& err);

// The dry run's report: what the library will do with every signal.
void DescribePlan(const RunPlan& plan, std::ostream& out);

// What the engine's memory account needs of the run: the input's format and
// every signal's factor and output (a mode or a bandwidth takes cf32).
engine::RunShape MemoryShape(const RunPlan& plan);

// What one signal of a run left on disk (or on standard output).
struct ChannelOutcome {
    std::string name;
    std::string dataPath;
    std::string metaPath;  // empty with --raw or -o -
    int64_t samples = 0;   // written
    double rate = 0;       // output samples per second
    bool ok = false;       // complete and in place
};

// What ExecuteRun found, as values: the same facts its lines on out and err
// say, for callers that do not read text (the Python module).
struct RunResult {
    std::vector<ddc::ChannelReport> reports;
    double seconds = 0;
    int code = kExitOk;                    // ExecuteRun's return value
    std::vector<std::string> errors;       // each error line's message, in order
    bool stopped = false;                  // by a signal or by the hooks: nothing was replaced
    int64_t samples = 0;                   // input samples converted
    int64_t trailingBytes = 0;             // of a partial sample at the end, not converted
    int64_t nonFinite = 0;                 // float input values that went in as 0
    std::vector<ChannelOutcome> channels;  // every planned signal, in order
};

// For a caller that follows the run itself. progress: after every chunk,
// the input bytes done and the total (-1 when not known); false stops the
// run at the next block, as Ctrl-C does (nothing is replaced).
struct RunHooks {
    std::function<bool(int64_t bytesDone, int64_t bytesTotal)> progress;
};

// Creates and locks the output directory, registers the signals, converts
// into temporaries, puts every complete output and its metadata in place
// and prints the summary (unless quiet). A run that fails or is stopped
// replaces nothing. Returns an exit code (128 + N after signal N).
int ExecuteRun(const RunPlan& plan, ProgressMode progress, bool quiet, std::ostream& out, std::ostream& err,
               RunResult* result = nullptr, const RunHooks* hooks = nullptr);

// The whole of `ddc run` (run_command.cpp, which the fuzz targets leave out).
int RunCommand(const RunArgs& args, std::ostream& out, std::ostream& err);

// One line on err: "ddc: error: ..." / "ddc: warning: ...".
void PrintError(std::ostream& err, const std::string& message);
void PrintWarning(std::ostream& err, const std::string& message);

}  // namespace ddc::cli
