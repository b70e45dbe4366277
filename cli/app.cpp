/*
 * Turns the words of a ddc command line into one call of RunCommand, DemoCommand, SurveyCommand,
 * TuneCommand or JoinCommand, and the outcome into an exit status. Main builds a CLI11 parser
 * whose options write straight into local argument structs, parses, then hands the struct of the
 * command that was named to its handler. Help texts sit in constants ahead of it, and small
 * helpers add the option groups. Usage errors are answered here on the error stream, before a
 * handler runs. For `run`, the instruction set is pinned between parsing and the handler.
 */
#include "cli/app.h"

#include <algorithm>

#include <CLI/CLI.hpp>

#include "demo/demo.h"
#include "cluster/join.h"
#include "text/names.h"
#include "run/run.h"
#include "cluster/segments.h"
#include "cluster/slurm.h"
#include "run/survey_command.h"
#include "run/tune.h"
#include "platform/cpu.h"

namespace ddc::cli {

namespace {

// --segment, --slurm, --wait, --partition and --sbatch-arg of `ddc run`.
void AddClusterOptions(CLI::App* run, ClusterArgs& args) {
    // K counts from 0, so 0/4 to 3/4 name the segments of a run split in four. The type name is
    // only a label in the help: no check is attached here, so the form K/N is not enforced by the
    // parser.
    run->add_option("--segment", args.segment,
                    "Convert only segment K (from 0) of N, a range of whole blocks, into part files in DIR "
                    "(join them with 'ddc join DIR')")
        ->type_name("K/N");
    // The pointer is kept because the options below name it in needs(). The range check makes 0 or
    // a count above kMaxSegments a parse error, which Main reports with the usage exit status.
    auto* slurm =
        run->add_option("--slurm", args.slurm,
                        "Submit the run to Slurm as a job array of N segments and a join job after them")
            ->type_name("N")
            ->check(CLI::Range(1, kMaxSegments));
    // With needs(), --wait without --slurm fails in the parser instead of being ignored;
    // --partition and --sbatch-arg are tied to --slurm in the same way.
    run->add_flag("--wait", args.wait, "With --slurm: wait for the join and exit with its outcome")
        ->needs(slurm);
    run->add_option("--partition", args.partition, "With --slurm: the Slurm partition of the jobs")
        ->type_name("P")
        ->needs(slurm);
    // Repeatable options in CLI11 may take several words after one flag. Turning that off gives
    // each --sbatch-arg exactly one value, so signals written after it stay positionals. The value
    // is joined by '=' because it starts with dashes itself: --sbatch-arg=--time=1:00:00 is split
    // at the first '=', leaving --time=1:00:00.
    run->add_option(
           "--sbatch-arg", args.sbatchArgs,
           "With --slurm: one more argument for sbatch, e.g. --sbatch-arg=--time=1:00:00 (repeatable)")
        ->type_name("ARG")
        ->allow_extra_args(false)
        ->needs(slurm);
}

// A raw literal, so the JSON quotes need no escapes; the text must not contain a closing
// parenthesis directly followed by a double quote, which would end it. It repeats facts the
// options in Main also state (formats, flags, defaults), so a change there has to be made here
// too. In the first example, fm1:-250k:32 at 10M gives a channel of 10,000,000 / 32 = 312,500
// samples/s, flat over +-125 kHz around -250 kHz.
const char kRunFooter[] = R"(Usage:
  ddc run INPUT -o DIR [--rate R] [--format F | --iq | --real] [--raw] [--absolute] [-j N] SIGNAL...
  ddc run --job JOB.json [INPUT] [-o DIR] [SIGNAL...]

INPUT is a raw recording (give --rate, and --format unless the extension
names it: .cu8 .cs8 .cs16 .cf32 .cfile .fc32), - for standard input, a named
pipe, a SigMF recording (X.sigmf-meta, X.sigmf-data or X) or a SigMF archive
X.sigmf (--recording NAME picks one of several); SigMF gives the rate, format
and centre frequency. Formats: ci16_le ci16_be ri16_le ri16_be cu8 ru8 ci8 ri8
cf32_le rf32_le cf64_le (--iq and --real are short for ci16_le and ri16_le),
all brought to the int16 full scale of the outputs.

SIGNAL is NAME:FREQ:D: the output name, the channel's centre frequency and a
decimation factor (a power of two: 1..131072 for I/Q, 2..262144 for real).
FREQ is an integer in the unit of the rate, optionally with an SI suffix
(1234567, 1.2345M, -250k, 2G). It is an offset from the recording's centre
for I/Q input (may be negative) and from 0 for real input; with --absolute it
is an RF frequency, converted with the SigMF capture's core:frequency. Each
channel's rate is rate/D and its passband +-0.4 of that.

Each signal becomes DIR/NAME.sigmf-data with NAME.sigmf-meta beside it
(--raw: the bare file DIR/NAME.cs16, interleaved int16 I/Q). Existing files
of those names are replaced. DIR is created if needed.

A mode after the rate makes audio instead: NAME:FREQ:@RATE:MODE[:key=value...]
with MODE am, nfm, wfm, wfm-mono, usb, lsb or cw and the options bw=, deemph=,
agc=, bfo=, sq=, hang=, attack=, margin= and iq=keep (cli/README.md says what
each does), e.g. ch1:145.5M:@48k:nfm:sq=auto:iq=keep. iq=keep keeps the
channel's I/Q beside its audio, as the demodulator takes it: NAME.sigmf-data
(cf32_le at the channel's rate) and NAME.sigmf-meta with one annotation per
transmission the squelch found.

A job file holds the same settings as JSON; flags given here override it and
signals given here replace its list:
  {"input": "rec.sigmf-meta", "output": "out", "rate": "10M", "kind": "iq",
   "absolute": false, "raw": false, "jobs": 8,
   "signals": [{"name": "fm1", "frequency": "-250k", "decimation": 32},
               "tone:1.2345M:8"]}
Relative paths in it are relative to the job file.

Beyond one machine: --segment K/N converts only segment K (from 0) of N, a
range of whole blocks, into part files DIR/FILE.part-K-of-N, and 'ddc join
DIR' joins them into the outputs of one run; --slurm N submits the N segments
as a Slurm job array and the join after them (--wait waits for it). Every
node must see the input, DIR and this ddc under the same paths; pin --isa
for the same bytes on different processors.

Exit status: 0 success, 1 the run failed (e.g. a write failed), 2 usage or
bad input (nothing was converted).

Examples:
  ddc run rec.raw --rate 10M --iq -o out fm1:-250k:32 tone:1.2345M:8
  ddc run capture.sigmf-meta -o out --absolute fm1:433.92M:256
  ddc run capture --dry-run -o out fm1:-250k:32)";

// 2^24 samples at 10 MS/s last about 1.68 s. At the 64 MiB that --keep-input states for the file,
// a sample takes 4 bytes, so the two numbers must change together.
const char kDemoFooter[] = R"(Synthesises an I/Q recording (2^24 samples at 10 MS/s: a tone, an FM and an
AM carrier, strong interferers beside each channel and a noise floor), converts
it with channels of decimation 8, 16, 32 and 256 through the same code as
`ddc run`, and checks each channel's frequency, level and out-of-band
rejection. Writes SVG spectra of the input and of every channel.

Exit status: 0 all checks passed, 1 a check or the run failed, 2 usage.)";

// Shown by `ddc tune --help` in every build, since the command is registered unconditionally;
// hence the closing remark on the built-in FFT.
const char kTuneFooter[] = R"(With the FFTW backend, every plan is made with FFTW_ESTIMATE by default: the
same plans, and so the same output bits, in every run. FFTW_MEASURE finds
faster plans but takes about a minute for the largest transforms and may
choose differently each time. 'ddc tune' measures once and saves the plans;
'ddc run' then loads them, so every later run is fast and gives the same bits
as every other run with the same wisdom file (which can differ by 1 LSB from
the default plans). The built-in FFT needs no tuning.

Exit status: 0 saved, 1 the file could not be written, 2 usage.)";

// The part names given here, FILE.part-K-of-N, are the ones the run footer promises for --segment;
// the two texts have to agree.
const char kJoinFooter[] = R"(Checks that every part of every channel in DIR (FILE.part-K-of-N with its
description FILE.part-K-of-N.json, written by 'ddc run ... --segment K/N') is
there, from one run, contiguous and complete; then concatenates each
channel's parts into DIR/FILE (through a temporary file, renamed into place
when complete), writes the SigMF metadata and removes the parts. A signal with
@RATE, bw= or a mode has its parts' I/Q resampled, band-limited or
demodulated here, as one run does: the same files, with --split one per
transmission and transmissions.csv/.json. Anything missing or inconsistent is
named, one line per part, and nothing is replaced: rerun those segments and
join again.

Exit status: 0 joined, 1 a part is missing or bad or the join failed, 2 usage.)";

// The two detection limits move together: with the default threshold of 4 dB a signal needs 4 dB
// over the floor in the mean spectrum or 10 dB in the peak hold; with --threshold 6, 6 dB or 12
// dB.
const char kSurveyFooter[] = R"(Usage:
  ddc survey INPUT -o DIR [--rate R] [--format F | --iq | --real] [-j N] [--threshold DB]
             [--resolution T] [--width W --height H]

INPUT is any recording ddc run reads (raw with --rate and a format, - for
standard input, a named pipe, SigMF, a SigMF archive). One pass: the engine's
forward transforms, no channels. Writes into DIR:
  waterfall.png  time down, frequency across (RF with a SigMF centre), each
                 pixel the highest power it covers, so a short burst shows;
                 UTC on the time axis with core:datetime; detections marked
  spectrum.svg   mean and peak-hold spectra, the noise floor, detections
  signals.csv    per signal: centre, bandwidth (99 % of its power above the
  signals.json   floor), peak and mean level over the floor, the fraction of
                 rows it is present in, first and last seen
  survey.json    a job: 'ddc run --job DIR/survey.json -o OUT' converts one
                 channel per signal, named by its frequency
  survey.html    all of it in one page (sortable table, each row's ddc run
                 line), with nothing loaded from the network

The noise floor is estimated per frequency (the median over time, then a low
percentile over +-5 % of the band); a signal stands --threshold dB over it in
the mean spectrum, or 6 dB more in the peak hold. Rows are the engine's blocks
(0.81 s at 10 MS/s) unless --resolution asks for finer ones (down to about
2 ms at 10 MS/s), from short transforms of the blocks' samples.

Exit status: 0 written, 1 the run or a write failed, 2 usage or bad input.

Examples:
  ddc survey capture.sigmf-meta -o survey
  ddc survey rec.cu8 --rate 2.4M -o survey --resolution 10ms --threshold 6)";

// Also part of what a bare `ddc` prints, because Main answers an empty command line with the whole
// help. The list of commands is written out by hand and has to follow the subcommands registered
// in Main.
const char kMainFooter[] =
    R"(Run 'ddc run --help', 'ddc survey --help', 'ddc join --help', 'ddc demo --help' or 'ddc tune --help' for a command's options.

Exit status: 0 success, 1 run failure, 2 usage or bad input.)";

// Used by the commands that report progress: run, demo, join and survey. CLI11 keeps references to
// both variables, so they must outlive the parse. default_str only changes what the help shows,
// which is why callers start their string at "auto" themselves. The member check lets no other
// word through to ParseProgressMode, whose result Main does not look at.
void AddProgressOptions(CLI::App* app, std::string& progress, bool& quiet) {
    app->add_option("--progress", progress,
                    "Progress on stderr: auto (a redrawn line on a terminal, else nothing), bar, plain (a "
                    "line every few seconds, for logs), none")
        ->check(CLI::IsMember({"auto", "bar", "plain", "none"}))
        ->type_name("MODE")
        ->default_str("auto");
    app->add_flag("-q,--quiet", quiet, "Print nothing but errors (no progress, no summary)");
}

// --isa NAME pins the instruction set of the FFT and the kernels before
// anything runs (it overrides DDC_ISA). A request this processor cannot run,
// or an unknown DDC_ISA, falls back to the best form: said as a warning,
// since machines meant to write identical bytes then may not.
void ChooseIsa(const std::string& name, std::ostream& err) {
    // A placeholder until Parse fills it in; PinIsa is reached only for a name that is not empty
    // and that Parse accepts, so Scalar is not pinned by accident.
    ddc::cpu::Isa wanted = ddc::cpu::Isa::Scalar;
    if (!name.empty() && ddc::cpu::Parse(name, &wanted) && !ddc::cpu::PinIsa(wanted)) {
        // Only a warning: the run goes on with the set already chosen, and the message names that
        // one so that differing output bits can be explained.
        err << "ddc: warning: --isa " << name << " comes too late: this process runs "
            << ddc::cpu::Name(ddc::cpu::ChosenIsa()) << "\n";
        // Leaves before the check below, so that one request does not draw two warnings.
        return;
    }
    // Asked after the pin, so that it reflects --isa. It also covers the case without --isa, where
    // the request came from the environment. With nothing requested, pinned is false and nothing
    // is printed.
    const ddc::cpu::IsaChoice& chosen = ddc::cpu::Chosen();
    if (chosen.pinned && !chosen.honoured) err << "ddc: warning: " << chosen.why << "\n";
}

}  // namespace

// The form for callers that do not want the survey's result: the null pointer is passed on to
// SurveyCommand.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool stderrIsTerminal) {
    return Main(args, out, err, stderrIsTerminal, nullptr);
}

// argsIn holds the words after the program name, so its first is the command. Each option is bound
// by reference to a local declared just before it; these locals live until the handler returns,
// and one set per command keeps the defaults of one from leaking into another. surveyResult is
// handed to SurveyCommand alone; the other commands leave it untouched.
int Main(const std::vector<std::string>& argsIn, std::ostream& out, std::ostream& err, bool stderrIsTerminal,
         survey::SurveyResult* surveyResult) {
    CLI::App app{
        "ddc: digital down-converter. Cuts narrowband channels out of a wideband recording "
        "and writes each at baseband, decimated.",
        "ddc"};
    // "/tmp/x" is a path, not a Windows-style option, on every system (the
    // subcommands inherit this).
    app.allow_windows_style_options(false);
    // CLI11 reports this flag by throwing, so --version ends in the same handler as --help and
    // gives exit status 0.
    app.set_version_flag("--version", std::string("ddc ") + DDC_VERSION, "Print the version and exit");
    app.footer(kMainFooter);

    RunArgs run;
    std::string runProgress = "auto";
    CLI::App* runCmd = app.add_subcommand("run", "Convert a recording into baseband channels");
    // One list takes the input and the signals, because the input may be absent when a job file
    // names it: in `ddc run --job J.json fm1:-250k:32` the first word is a signal. The parser
    // cannot tell the two apart, so the words go to RunCommand as they are.
    runCmd
        ->add_option("INPUT_AND_SIGNALS", run.positionals,
                     "INPUT, then SIGNAL... as NAME:FREQ:D or NAME:FREQ:@RATE")
        ->type_name("");
    runCmd
        ->add_option("-o,--output", run.output,
                     "Output directory (created if needed), or - for standard output (one signal)")
        ->type_name("DIR");
    runCmd->add_option("--rate", run.rate, "Sample rate of a raw input, a positive integer (e.g. 10M)")
        ->type_name("R");
    auto* iq = runCmd->add_flag("--iq", run.iq, "Raw input holds interleaved int16 I/Q pairs");
    auto* real = runCmd->add_flag("--real", run.real, "Raw input holds int16 real samples");
    // Giving both flags is a parse error in either order, so RunCommand sees at most one of them
    // set.
    iq->excludes(real);
    real->excludes(iq);
    runCmd
        ->add_option(
            "--format", run.format,
            "Sample format of a raw input, as SigMF names it: ci16_le ci16_be ri16_le ri16_be cu8 ru8 "
            "ci8 ri8 cf32_le rf32_le cf64_le (default: from the extension .cu8 .cs8 .cs16 .cf32 .cfile "
            ".fc32)")
        ->type_name("F");
    runCmd
        ->add_option("--recording", run.recording,
                     "Which recording of a SigMF archive (X.sigmf) holding several")
        ->type_name("NAME");
    runCmd->add_flag("--raw", run.raw,
                     "Write bare files DIR/NAME.cs16 (int16 I/Q) instead of SigMF recordings");
    runCmd->add_flag("--keep-partial", run.keepPartial,
                     "An output the run cannot complete is kept as DIR/FILE.partial instead of removed");
    runCmd->add_flag("--absolute", run.absolute,
                     "Signal frequencies are RF frequencies (needs a SigMF capture's core:frequency)");
    runCmd->add_option("--job", run.job, "JSON job file with the settings (flags here override it)")
        ->type_name("FILE");
    runCmd
        ->add_option("-j,--jobs", run.jobs,
                     "Worker threads (default, or 0: every core this process may use; 1: one core). The "
                     "output is the same for every N")
        ->type_name("N");
    // For tests only (not in --help): blocks of 2^N points instead of the
    // library's 2^23, so that a test of the run's logic takes milliseconds.
    // Other bytes than the library's; parts record it for their join.
    runCmd->add_option("--block-order", run.blockOrder, "")->group("");
    runCmd->add_flag("--dry-run", run.dryRun,
                     "Print what the library would do with each signal; convert nothing");
    runCmd->add_option("--wisdom", run.wisdom, "FFTW wisdom from 'ddc tune' (default: the saved one, if any)")
        ->type_name("FILE");
    runCmd->add_flag("--no-wisdom", run.noWisdom, "Use the default FFT plans, not the saved wisdom");
    // For cf32_le the int16 value is divided by 32768: 16384 becomes 0.5. A name outside the two
    // listed is refused while parsing, before an input is opened.
    runCmd
        ->add_option("--output-format", run.outputFormat,
                     "Sample format of the outputs: ci16_le (int16 I/Q, rounded; the default) or "
                     "cf32_le (float32 I/Q, int16 full scale = 1.0)")
        ->check(CLI::IsMember({"ci16_le", "cf32_le"}))
        ->type_name("FORMAT");
    runCmd
        ->add_option(
            "--audio-format", run.audioFormat,
            "Files of the demodulated signals (a mode after the rate, e.g. ch1:145.5M:@48k:nfm): wav "
            "(16-bit PCM, the default), f32 (WAV float) or flac")
        ->type_name("FORMAT");
    // The need for sq= cannot be expressed with needs(): it is a piece of a SIGNAL word, which the
    // parser does not look into.
    runCmd->add_flag(
        "--split", run.split,
        "One audio file per transmission, NAME-YYYYMMDDTHHMMSS.mmmZ.wav (NAME-+SSSS.mmm.wav without the "
        "recording's core:datetime), and an index transmissions.csv/.json; needs sq=");
    // The two ways differ by up to one step of the int16 output: 2.7 is written as 2 when
    // truncated and 3 when rounded, -2.7 as -2 and -3.
    runCmd->add_flag(
        "--truncate", run.truncate,
        "Truncate toward zero as the library's exports do (their exact bytes), instead of rounding");
    // Kept as text outside the run settings because it is used twice after the parse: to pin this
    // process and to fill the cluster settings.
    std::string runIsa;
    runCmd
        ->add_option("--isa", runIsa,
                     "Instruction set of the built-in FFT and the kernels: avx2, sse2 or scalar "
                     "(default: $DDC_ISA, else the best this processor runs). The FFT's forms differ "
                     "in the last bits: pin one where several machines must write the same bytes")
        ->check(CLI::IsMember({"avx2", "sse2", "scalar"}))
        ->type_name("SET");
    runCmd
        ->add_option(
            "--waterfall", run.waterfall,
            "Also write the input's waterfall picture (PNG, as ddc survey's) from the run's own transforms")
        ->type_name("FILE.png");
    AddProgressOptions(runCmd, runProgress, run.quiet);
    AddClusterOptions(runCmd, run.cluster);
    runCmd->footer(kRunFooter);

    TuneArgs tune;
    CLI::App* tuneCmd = app.add_subcommand(
        "tune", "Measure the fastest FFTW plans once and save them for later runs (FFTW builds only)");
    // This help text is put together on every call of Main, whichever command is given, so
    // DefaultWisdomPath is called even for `ddc run`. An empty path is shown as "none".
    tuneCmd
        ->add_option("--wisdom", tune.wisdom,
                     "Where to save them (default: " +
                         (DefaultWisdomPath().empty() ? std::string("none") : DefaultWisdomPath()) + ")")
        ->type_name("FILE");
    tuneCmd->add_option("--decimation", tune.decimations, "Plan only for these factors (default: all)")
        ->type_name("D");
    tuneCmd->add_option("--seconds-per-plan", tune.secondsPerPlan, "Limit the planning time per transform")
        ->type_name("S");
    // Added by hand instead of through AddProgressOptions, because tune has no --progress.
    tuneCmd->add_flag("-q,--quiet", tune.quiet, "Print nothing but errors");
    tuneCmd->footer(kTuneFooter);

    DemoArgs demo;
    std::string demoProgress = "auto";
    CLI::App* demoCmd =
        app.add_subcommand("demo", "Convert a built-in synthetic recording and check every channel");
    demoCmd
        ->add_option("--dir", demo.dir,
                     "Directory for the recording, outputs and pictures (default: a new temporary one)")
        ->type_name("DIR");
    demoCmd->add_flag("--keep-input", demo.keepInput,
                      "Keep the synthetic input recording (64 MiB) after the checks");
    AddProgressOptions(demoCmd, demoProgress, demo.quiet);
    demoCmd->footer(kDemoFooter);

    JoinArgs join;
    CLI::App* joinCmd = app.add_subcommand(
        "join",
        "Check the parts of a segmented run (--segment K/N, --slurm N) and join them into the outputs");
    // Without DIR the parse fails, so JoinCommand is not called with the directory left out.
    joinCmd->add_option("DIR", join.dir, "The output directory holding the parts")->required()->type_name("");
    std::string joinProgress = "auto";
    AddProgressOptions(joinCmd, joinProgress, join.quiet);
    // Optional, so that a missing -j can be told from a number; both a missing one and 0 end up as
    // the number of available cores below. Negative counts are stopped by the range check.
    std::optional<int> joinJobs;
    joinCmd
        ->add_option(
            "-j,--jobs", joinJobs,
            "Signals joined at once, each on a thread (default and 0: the cores this process may use)")
        ->check(CLI::Range(0, 4096))
        ->type_name("N");
    joinCmd->footer(kJoinFooter);

    SurveyArgs survey;
    std::string surveyProgress = "auto";
    CLI::App* surveyCmd = app.add_subcommand(
        "survey",
        "See what is in a recording: waterfall, spectrum, detected signals and a job converting them");
    // Not marked as required, so a survey without an input passes the parser and reaches
    // SurveyCommand, which gets the field at its initial value.
    surveyCmd->add_option("INPUT", survey.input, "The recording (as for ddc run)")->type_name("");
    surveyCmd->add_option("-o,--output", survey.output, "Output directory (created if needed)")
        ->type_name("DIR");
    surveyCmd->add_option("--rate", survey.rate, "Sample rate of a raw input, a positive integer (e.g. 10M)")
        ->type_name("R");
    auto* siq = surveyCmd->add_flag("--iq", survey.iq, "Raw input holds interleaved int16 I/Q pairs");
    auto* sreal = surveyCmd->add_flag("--real", survey.real, "Raw input holds int16 real samples");
    siq->excludes(sreal);
    sreal->excludes(siq);
    surveyCmd->add_option("--format", survey.format, "Sample format of a raw input, as for ddc run")
        ->type_name("F");
    surveyCmd
        ->add_option("--recording", survey.recording, "Which recording of a SigMF archive holding several")
        ->type_name("NAME");
    surveyCmd
        ->add_option("-j,--jobs", survey.jobs, "Worker threads (default: every core this process may use)")
        ->type_name("N");
    surveyCmd
        ->add_option("--threshold", survey.threshold,
                     "dB over the noise floor that makes a signal (default 4)")
        ->type_name("DB");
    surveyCmd
        ->add_option(
            "--resolution", survey.resolution,
            "Time between rows, e.g. 10ms (default: one row per block of the engine, 0.81 s at 10 MS/s)")
        ->type_name("T");
    surveyCmd
        ->add_option("--min-duration", survey.minDuration, "Leave out signals present for less, e.g. 50ms")
        ->type_name("T");
    surveyCmd->add_option("--min-bandwidth", survey.minBandwidth, "Leave out signals narrower, e.g. 2k")
        ->type_name("HZ");
    surveyCmd->add_option("--width", survey.width, "Width of waterfall.png in pixels (default 1280)")
        ->type_name("W");
    surveyCmd->add_option("--height", survey.height, "Height of waterfall.png in pixels (default 800)")
        ->type_name("H");
    surveyCmd->add_flag("--dry-run", survey.dryRun, "Say what would be done; read nothing, write nothing");
    AddProgressOptions(surveyCmd, surveyProgress, survey.quiet);
    surveyCmd->footer(kSurveyFooter);

    // Must stay ahead of the look at the first word, since front() on an empty vector is
    // undefined. Help goes to the error stream here, as nobody asked for it; --help writes to the
    // normal output.
    if (argsIn.empty()) {
        err << app.help();
        return kExitBadInput;
    }
    const std::string& first = argsIn.front();
    // Catches a mistyped command before CLI11 does, so that `ddc rnu rec.raw` names the word and
    // lists the commands. Words starting with '-' pass, since --help and --version are valid
    // without a command. A new subcommand has to be added to this test, to the message, to the
    // help hints after a parse error and to the dispatch at the end; left out here, it would be
    // refused as unknown.
    if (!first.empty() && first[0] != '-' && first != "run" && first != "demo" && first != "tune" &&
        first != "join" && first != "survey") {
        err << "ddc: error: unknown command '" << Printable(first)
            << "': the commands are run, survey, join, demo and tune (see ddc --help)\n";
        return kExitBadInput;
    }
    // CLI11's parse from a vector takes words off the back, so they must be in reverse: run
    // rec.raw -j 4 is passed as 4 -j rec.raw run.
    std::vector<std::string> reversed(argsIn.rbegin(), argsIn.rend());
    try {
        // Success derives from ParseError in CLI11, so its handler has to come first; otherwise
        // --help would be reported as an error with the usage exit status.
        app.parse(reversed);
    } catch (const CLI::Success& e) {  // --help, --version
        app.exit(e, out, err);
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        std::string what = e.what();
        // Some CLI11 messages span lines; joined with spaces, the error stays on one line for logs
        // and scripts.
        std::replace(what.begin(), what.end(), '\n', ' ');
        // parsed() is true for a command the parser had entered when it threw, so `ddc run
        // --bogus` points at `ddc run --help`. An error outside a command falls through to the
        // general help.
        std::string where = runCmd->parsed()      ? "ddc run --help"
                            : demoCmd->parsed()   ? "ddc demo --help"
                            : tuneCmd->parsed()   ? "ddc tune --help"
                            : joinCmd->parsed()   ? "ddc join --help"
                            : surveyCmd->parsed() ? "ddc survey --help"
                                                  : "ddc --help";
        err << "ddc: error: " << Printable(what) << " (see " << where << ")\n";
        return kExitBadInput;
    }
    if (runCmd->parsed()) {
        // Has to precede RunCommand: the instruction set can be pinned only until the process has
        // settled on one.
        ChooseIsa(runIsa, err);
        // The text as given, empty without --isa, so that the cluster settings carry the same
        // request as this process.
        run.cluster.isa = runIsa;
        ParseProgressMode(runProgress, run.progress);
        // For run, demo and survey the mode is passed on as parsed, Auto included, together with
        // the terminal flag the handler needs to resolve it.
        run.stderrIsTerminal = stderrIsTerminal;
        return RunCommand(run, out, err);
    }
    if (demoCmd->parsed()) {
        ParseProgressMode(demoProgress, demo.progress);
        demo.stderrIsTerminal = stderrIsTerminal;
        return DemoCommand(demo, out, err);
    }
    if (surveyCmd->parsed()) {
        ParseProgressMode(surveyProgress, survey.progress);
        survey.stderrIsTerminal = stderrIsTerminal;
        return SurveyCommand(survey, out, err, surveyResult);
    }
    if (tuneCmd->parsed()) return TuneCommand(tune, out, err);
    if (joinCmd->parsed()) {
        ParseProgressMode(joinProgress, join.progress);
        // With -j 4 this is 4; without -j, or with -j 0, it is the available cores. The max keeps
        // the count at 1 or more even if the core count comes back as 0.
        join.jobs = joinJobs.value_or(0) > 0 ? *joinJobs : std::max(1, ddc::cpu::AvailableCores());
        // Join resolves Auto here, unlike the other commands: a bar on a terminal, nothing
        // otherwise. JoinCommand therefore receives a definite mode.
        if (join.progress == ProgressMode::Auto)
            join.progress = stderrIsTerminal ? ProgressMode::Bar : ProgressMode::None;
        return JoinCommand(join, out, err);
    }
    // The parser is not told to require a subcommand, so a parse that succeeds without one ends
    // here, with the same answer as an empty command line.
    err << app.help();
    return kExitBadInput;
}

}  // namespace ddc::cli
