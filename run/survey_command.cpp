// `ddc survey`: the input step of `ddc run`, one pass through the engine
// with the survey's tap and no channels, then the pictures, the tables and
// the job that converts what was found.
#include "run/survey_command.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "run/job.h"
#include "text/names.h"
#include "text/numbers.h"
#include "run/output_paths.h"
#include "run/run_steps.h"
#include "channelizer/geometry.h"
#include "converter/converter.h"
#include "engine/parallel.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "survey/picture.h"
#include "survey/report.h"

namespace ddc::cli {
namespace {

namespace fs = std::filesystem;

// Used only for printing, by the dry run and the closing report. Survey spells the names again
// where it writes the files, so a renamed output has to change in both places.
const char* const kOutputs[] = {"waterfall.png", "spectrum.svg", "signals.csv",
                                "signals.json",  "survey.json",  "survey.html"};

// Fixed-point text with the given number of decimals; anything beyond 63 characters is cut by
// snprintf.
std::string Fixed(double v, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

// "433.9200MHz", "-1.2000MHz", "12.5000kHz": 100 Hz steps, prefixed so that
// a name never starts with '-' (it would read as an option).
std::string FrequencyName(double hz) {
    // The size picks the unit while the sign stays with the number: -1200000 has a = 1.2e6, so it
    // is divided by 1e6 with four decimals and gives f-1.2000MHz. 50 Hz stays below every limit
    // and gives f50Hz.
    const double a = std::abs(hz);
    std::string unit = "Hz";
    double div = 1;
    int digits = 0;
    if (a >= 1e9)
        unit = "GHz", div = 1e9, digits = 7;
    else if (a >= 1e6)
        unit = "MHz", div = 1e6, digits = 4;
    else if (a >= 1e3)
        unit = "kHz", div = 1e3, digits = 1;
    return "f" + Fixed(hz / div, digits) + unit;
}

}  // namespace

// Turns the metadata's path inside an archive into the recording's name by cutting the archive
// prefix and the extension: with archive set.tar, set.tar:a/rec.sigmf-meta becomes a/rec. Empty
// for an input that is not in an archive. A member named just .sigmf-meta keeps its name, as
// cutting it would leave nothing.
std::string ArchiveRecordingName(const RunPlan& plan) {
    if (plan.archivePath.empty()) return "";
    const std::string prefix = plan.archivePath + ":", ext = ".sigmf-meta";
    std::string member = plan.inputMetaPath.rfind(prefix, 0) == 0 ? plan.inputMetaPath.substr(prefix.size())
                                                                  : plan.inputMetaPath;
    if (member.size() > ext.size() && member.compare(member.size() - ext.size(), ext.size(), ext) == 0)
        member.resize(member.size() - ext.size());
    return member;
}

// Strips a unit suffix, parses the rest as one number and scales it: 10ms is 10 * 0.001 = 0.01,
// 1.5min is 90. A number without a unit is in seconds. On failure seconds keeps its old value,
// which lets Survey pass in an option that already holds its default.
bool ParseSeconds(const std::string& text, double& seconds, std::string& why) {
    std::string t = text;
    double unit = 1;
    // The suffix must be shorter than the text, so a unit alone is never cut down to an empty
    // number.
    auto ends = [&](const std::string& suffix) {
        return t.size() > suffix.size() && t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // ms and us have to be tried before s: otherwise 10ms would lose only its last letter and the
    // remaining 10m would be refused.
    if (ends("ms"))
        unit = 1e-3, t.resize(t.size() - 2);
    else if (ends("us"))
        unit = 1e-6, t.resize(t.size() - 2);
    else if (ends("s"))
        t.resize(t.size() - 1);
    else if (ends("min"))
        unit = 60, t.resize(t.size() - 3);
    char* end = nullptr;
    // strtod reports a number out of range only through errno, so an old value must not linger
    // here.
    errno = 0;
    const double v = std::strtod(t.c_str(), &end);
    // The test of *end refuses anything left after the number, including a space before the unit,
    // and isfinite refuses inf and nan, which strtod accepts.
    if (t.empty() || end == nullptr || *end != '\0' || errno != 0 || !std::isfinite(v) || v < 0) {
        why = "'" + text + "' is not a duration: give seconds, e.g. 0.01, 10ms or 2s";
        return false;
    }
    seconds = v * unit;
    return true;
}

// The signal argument for ddc run, in one of two forms: NAME:HZ:@RATE:MODE for a demodulated
// channel, or NAME:HZ:DECIMATION:bw=HZ for a plain one. A set mode wins, and decimation and
// bandwidth are then left out.
std::string SuggestedChannel::Text() const {
    if (!mode.empty())
        return name + ":" + std::to_string(frequency) + ":@" + std::to_string(audioRate) + ":" + mode;
    return name + ":" + std::to_string(frequency) + ":" + std::to_string(decimation) +
           ":bw=" + std::to_string(bandwidth);
}

// Derives one channel per detection: first the decimation, then the bandwidth kept, then the mode
// and the name. A detection that no allowed decimation can serve is passed over, so the list can
// be shorter than s.detections. Frequencies are relative to the recording's centre; centre, when
// known, adds the RF value for the FM test.
std::vector<SuggestedChannel> SuggestChannels(const survey::SurveyResult& s, std::optional<double> centre) {
    std::vector<SuggestedChannel> out;
    std::set<std::string> names;
    for (const survey::Detection& d : s.detections) {
        SuggestedChannel c;
        c.frequency = std::llround(d.centre);
        // The passband (+-0.4 of the channel's rate) holds the signal with a
        // quarter to spare, and the centre's uncertainty (a column).
        const double need = std::max({d.bandwidth * 1.25, d.high - d.low, 2 * s.columnHz, 1000.0}) / 0.8;
        // Doubles the factor while the next one still leaves the rate needed. For a 20 kHz signal
        // whose other limits are smaller, need is 25000 / 0.8 = 31250; at 2400000 samples/s a
        // factor of 64 leaves 37500, which is enough, and 128 leaves 18750, which is not.
        int32_t decimation = engine::MinFactor(s.isIQ);
        while (decimation * 2 <= engine::MaxFactor(s.isIQ) &&
               static_cast<double>(s.rate) / (decimation * 2) >= need)
            decimation *= 2;
        // Near the band's edges a narrower channel fits where a wider one does not.
        while (decimation <= engine::MaxFactor(s.isIQ) &&
               !ddc::PlanSignal(s.rate, s.isIQ, c.frequency, decimation).fits)
            decimation *= 2;
        // The loop above ran past the largest factor: no channel at this frequency fits inside the
        // band.
        if (decimation > engine::MaxFactor(s.isIQ)) continue;
        c.decimation = decimation;
        // The band kept: the signal with a fifth to spare, 1 kHz at least,
        // in 100 Hz steps; below the channel's rate, which near the band's
        // edges (a narrower channel) may hold less than 1 kHz: then what
        // it holds (its passband), if that is the signal's band at least.
        const double channelRate = static_cast<double>(s.rate) / decimation;
        // Continuing the 20 kHz example: keep is 24000, below the passband of 0.8 * 37500 = 30000,
        // so the bandwidth becomes 24000. A signal of 20130 Hz gives 24156, rounded to 24200.
        const double keep = std::max(1.2 * d.bandwidth, 1000.0);
        if (keep < 0.8 * channelRate) {
            c.bandwidth = std::llround(keep / 100) * 100;
        } else {
            c.bandwidth = static_cast<int64_t>(std::floor(0.8 * channelRate));
            // A passband narrower than the signal would cut it, and one below 1 Hz would round
            // down to nothing; either way the detection gets no channel.
            if (static_cast<double>(c.bandwidth) < d.bandwidth || c.bandwidth < 1) continue;
        }
        // Broadcast FM: 150 to 250 kHz wide in the FM band; nothing else is
        // that sure from a spectrum alone.
        if (centre) {
            // Detections are offsets from the tuned centre, so the FM band can be tested only when
            // that centre is known.
            const double rf = *centre + d.centre;
            if (rf >= 87.5e6 && rf <= 108e6 && d.bandwidth >= 150e3 && d.bandwidth <= 250e3 &&
                static_cast<double>(s.rate) >= 250e3) {
                // The decimation and bandwidth chosen above stay set but go unused: Text and
                // SurveyJob write the audio rate and mode instead.
                c.mode = "wfm";
                c.audioRate = 48000;
            }
        }
        std::string name = FrequencyName(centre.value_or(0) + static_cast<double>(c.frequency));
        for (int k = 2; names.count(name) != 0; ++k)
            name = FrequencyName(static_cast<double>(c.frequency)) + "_" + std::to_string(k);
        names.insert(name);
        c.name = name;
        out.push_back(c);
    }
    return out;
}

// Builds the job file's JSON by hand. Paths and names pass through JsonString for escaping; the
// mode is written as it is, which holds as long as it is a plain word such as wfm. An empty
// inputPath leaves the input key out.
std::string SurveyJob(const RunPlan& plan, const std::string& inputPath,
                      const std::vector<SuggestedChannel>& channels) {
    std::ostringstream o;
    o << "{\n";
    if (!inputPath.empty()) o << "  \"input\": " << survey::JsonString(inputPath) << ",\n";
    // The archive's recording by its full name: the job picks the same one
    // if recordings are added to the archive later.
    const std::string recording = ArchiveRecordingName(plan);
    if (!recording.empty()) o << "  \"recording\": " << survey::JsonString(recording) << ",\n";
    o << "  \"output\": \"channels\",\n";
    // Without SigMF metadata the rate and format were settled for this run alone, so the job has
    // to carry them.
    if (!plan.sigmf) {
        o << "  \"rate\": " << plan.rate << ",\n  \"format\": \"" << engine::Info(plan.format).name
          << "\",\n";
    }
    o << "  \"signals\": [";
    for (size_t i = 0; i < channels.size(); ++i) {
        const SuggestedChannel& c = channels[i];
        // The separator goes before each element, so no comma follows the last one; an empty list
        // closes on the same line as [].
        o << (i ? ",\n" : "\n") << "    {\"name\": " << survey::JsonString(c.name)
          << ", \"frequency\": " << c.frequency;
        if (!c.mode.empty())
            o << ", \"rate\": " << c.audioRate << ", \"mode\": \"" << c.mode << "\"}";
        else
            o << ", \"decimation\": " << c.decimation << ", \"options\": {\"bw\": " << c.bandwidth << "}}";
    }
    o << (channels.empty() ? "]\n}\n" : "\n  ]\n}\n");
    return o.str();
}

namespace {

// Runs in fixed stages: gather all argument problems, stop at a dry run, prepare and lock the
// directory, make the pass, then render and write. Each early return gives the exit code, and
// outcome collects the messages for a caller that does not read err. resultOut is filled only once
// the pass has succeeded and the files have been tried.
int Survey(const SurveyArgs& args, std::ostream& out, std::ostream& err, survey::SurveyResult* resultOut,
           SurveyOutcome& outcome, const RunHooks* hooks) {
    auto fail = [&](const std::string& message) {
        PrintError(err, message);
        outcome.errors.push_back(message);
    };
    RunPlan plan;
    Problems problems;
    InputRequest request;
    request.input = args.input;
    if (args.rate) {
        int64_t r = 0;
        std::string why;
        // The request gets a rate only if it parsed; otherwise the rate stays unset and the
        // refusal is noted as a problem.
        if (ParseRate(*args.rate, r, why)) {
            request.rate = r;
            request.rateFromFlag = true;
        } else {
            problems.push_back("--rate " + why);
        }
    }
    {
        std::string why;
        if (!ParseFormatChoice(args.format, args.iq, args.real, std::nullopt, std::nullopt, request.format,
                               why)) {
            problems.push_back(why);
            request.formatRefused = true;
        }
    }
    request.recording = args.recording;
    request.quiet = args.quiet;
    ResolveInput(request, plan, problems, err);
    // A refused --rate leaves the request without a rate, and the message about a missing one
    // would then be a second complaint about the same mistake. rfind with position 0 tests how the
    // message starts.
    if (args.rate && !request.rate)
        problems.erase(std::remove_if(problems.begin(), problems.end(),
                                      [](const std::string& p) { return p.rfind("no sample rate", 0) == 0; }),
                       problems.end());
    if (!args.output)
        problems.push_back("no output directory: give -o DIR (created if needed)");
    else
        ResolveOutputDirectory(args.output, plan, problems);

    survey::SurveyOptions options;
    options.threshold = args.threshold;
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(args.threshold > 0 && args.threshold <= 100))
        problems.push_back("--threshold " + Fixed(args.threshold, 2) +
                           " is out of range: give dB over the floor, "
                           "more than 0 and at most 100 (default 4)");
    std::string why;
    // A missing option, or one that fails to parse, leaves the default in options.
    if (args.resolution && !ParseSeconds(*args.resolution, options.resolution, why))
        problems.push_back("--resolution " + why);
    if (args.minDuration && !ParseSeconds(*args.minDuration, options.minDuration, why))
        problems.push_back("--min-duration " + why);
    if (args.minBandwidth) {
        int64_t hz = 0;
        // Parsing sets why only for its own refusals, so a negative value that parsed needs its
        // own message.
        if (!ParseFrequency(*args.minBandwidth, hz, why) || hz < 0)
            problems.push_back("--min-bandwidth " + (hz < 0 ? std::string("must not be negative") : why));
        options.minBandwidth = static_cast<double>(hz);
    }
    if (args.width < 320 || args.width > 16384 || args.height < 200 || args.height > 16384)
        problems.push_back("the picture's size " + std::to_string(args.width) + " x " +
                           std::to_string(args.height) +
                           " is out of range: --width and --height from 320 x 200 to 16384 x 16384");
    // 0 means not chosen: it is replaced below by the engine's default for this kind of input,
    // capped at kMaxJobs.
    plan.jobs = 0;
    if (args.jobs) {
        if (CheckJobs(*args.jobs, why))
            plan.jobs = static_cast<int>(*args.jobs);
        else
            problems.push_back("-j " + why);
    }
    if (plan.jobs == 0) plan.jobs = std::min(engine::DefaultJobs(plan.isIQ, {}), kMaxJobs);
    // Every problem found is reported in one go, before the output directory is created or locked.
    for (const std::string& p : problems) fail(p);
    outcome.problems = problems;
    if (!problems.empty()) return kExitBadInput;

    // Either may stay empty: without a centre, frequencies are shown as offsets or as plain
    // frequencies, and without a start the time axis counts seconds.
    std::optional<double> centre, start;
    if (plan.sigmf) {
        centre = plan.sigmf->centreFrequency;
        if (plan.sigmf->datetime) start = survey::ParseUtc(*plan.sigmf->datetime);
        if (plan.sigmf->datetime && !start && !args.quiet)
            PrintWarning(err, plan.inputMetaPath + ": core:datetime '" + *plan.sigmf->datetime +
                                  "' is not an ISO 8601 time: the picture's time axis is in seconds");
    }
    survey::SurveyTap* probe = nullptr;
    std::unique_ptr<survey::SurveyTap> tap;
    try {
        // Built before the dry run returns, because the row length and transform length it prints
        // come from the tap. The constructor may throw, for instance when memory runs out.
        tap = std::make_unique<survey::SurveyTap>(plan.rate, plan.isIQ, options);
        probe = tap.get();
    } catch (const std::exception& e) {
        fail(std::string("the survey cannot start: ") + e.what());
        return kExitRunFailed;
    }
    if (args.dryRun) {
        out << "survey of " << Printable(plan.inputLabel) << ": " << plan.rate << " samples/s, "
            << engine::Info(plan.format).name << (plan.isIQ ? " (I/Q)" : " (real)");
        if (centre) out << ", centre " << survey::FormatHz(*centre, 1);
        // I/Q input spans the full sample rate and real input half of it: at 2400000 samples/s,
        // 4096 columns are 585.9 Hz wide for I/Q and 293.0 Hz for real samples. A shortLength of 0
        // means rows come from whole engine blocks instead of short transforms.
        out << "\n  rows of " << Fixed(probe->firstRowSeconds() * 1e3, 2)
            << " ms (a long recording folds pairs of them), from "
            << (probe->shortLength() > 0
                    ? "transforms of " + std::to_string(probe->shortLength()) + " samples (" +
                          Fixed(probe->shortLength() * 1e3 / static_cast<double>(plan.rate), 2) + " ms)"
                    : "one per block of the engine (" +
                          Fixed(static_cast<double>(BlockGeometry(plan.isIQ, kBlockOrder).advance()) /
                                    static_cast<double>(plan.rate),
                                3) +
                          " s)")
            << ", " << options.columns << " columns of "
            << Fixed((plan.isIQ ? 1.0 : 0.5) * static_cast<double>(plan.rate) / options.columns, 1)
            << " Hz; threshold " << Fixed(options.threshold, 1) << " dB over the floor; " << plan.jobs
            << (plan.jobs == 1 ? " worker" : " workers") << "\n  would write into "
            << Printable(plan.outputDir) << ":";
        for (const char* name : kOutputs) out << " " << name;
        out << "\n";
        return kExitOk;
    }
    // Reading from a terminal would just sit waiting for typed bytes. The check follows the dry
    // run, which reads no samples.
    if (plan.archivePath.empty() && plan.inputPath == "-" && ddc::StandardInputIsTerminal()) {
        fail("standard input is a terminal: pipe or redirect a recording into ddc survey -");
        return kExitBadInput;
    }
    std::string problem;
    // The directory must exist before it can be locked, hence this comes first.
    if (!PrepareOutputDirectory(plan.outputDir, problem)) {
        fail(problem);
        return kExitBadInput;
    }
    // Declared before staged and so destroyed after it: whatever staged still discards on the way
    // out happens while the lock object is alive.
    ddc::DirectoryLock lock;
    std::string holder;
    errno = 0;
    if (!lock.Acquire(plan.outputDir, RunDescription(plan.inputLabel, plan.outputDir), holder)) {
        fail("output directory " + plan.outputDir + " is in use by another run (" +
             (holder.empty() ? std::string("it did not say which") : holder) + ")");
        return kExitRunFailed;
    }

    InterruptWatch watch;
    // No partial files are kept. The survey's own files do not pass through here; WriteWholeFile
    // writes them further down.
    StagedOutputs staged(false);
    ProgressMode mode = args.quiet ? ProgressMode::None : args.progress;
    // Auto becomes a bar only on a terminal, so that redirected error output is not filled with
    // progress. Quiet wins over an explicit mode.
    if (mode == ProgressMode::Auto) mode = args.stderrIsTerminal ? ProgressMode::Bar : ProgressMode::None;
    // Opening a pipe for reading blocks until something opens it for writing, which would look
    // like a hang without this line.
    if (plan.inputKind == engine::InputKind::Fifo && !args.quiet)
        err << "ddc: waiting for a writer on the pipe " << Printable(plan.inputPath) << "\n";
    ProgressPrinter printer(mode, err, engine::Info(plan.format).sampleBytes(),
                            static_cast<double>(plan.rate));
    Conversion c = ConvertWithHooks(plan, printer, hooks, staged, watch, tap.get());
    // The order of the tests matters: a refusal brings its own exit code and message, and a
    // cancelled pass must be recognised before the general failure test, or a requested stop would
    // be reported as a failed survey.
    if (c.refusal != kExitOk) {
        fail(c.problem);
        return c.refusal;
    }
    if (c.status.code == ddc::Status::Code::Cancelled) {
        outcome.stopped = true;
        // No signal means a hook stopped the pass, so the message goes only into outcome. After a
        // signal it is printed as well, and the exit code comes from the watch.
        if (watch.signal() == 0) {  // the hooks asked
            outcome.errors.push_back("stopped: no survey written");
            return kExitRunFailed;
        }
        err << "ddc: interrupted by " << watch.signalName() << ": no survey written\n";
        outcome.errors.push_back(std::string("interrupted by ") + watch.signalName() + ": no survey written");
        return watch.exitCode();
    }
    if (!c.ok) {
        fail("the survey failed: " + c.status.Message());
        return kExitRunFailed;
    }
    survey::SurveyResult result = tap->Finish();

    // The job names the recording as the user did, made absolute: it runs
    // from any directory. Standard input cannot be read twice: the job then
    // has no input (give it on ddc run's command line).
    std::string jobInput;
    if (!(plan.archivePath.empty() && plan.inputPath == "-")) {
        std::error_code ec;
        // Run in /data/today, ../rec.raw becomes /data/rec.raw. If the current directory cannot be
        // determined, the name is kept as given.
        const fs::path abs = fs::absolute(PathOf(plan.inputLabel), ec);
        jobInput = ec ? plan.inputLabel : abs.lexically_normal().u8string();
    }
    const std::vector<SuggestedChannel> channels = SuggestChannels(result, centre);
    survey::ReportContext context;
    context.recording = plan.inputLabel;
    context.centre = centre;
    context.start = start;
    context.threshold = options.threshold;
    survey::PictureOptions picture;
    picture.width = args.width;
    picture.height = args.height;
    picture.centre = centre;
    picture.start = start;
    picture.title = fs::path(PathOf(plan.inputLabel)).filename().u8string();
    // The picture (most of the time after the pass, one thread) beside the
    // spectrum, the tables and the job.
    std::string png, pngWhy;
    // Shared with the picture thread, like png and pngWhy: read them only after the join.
    bool havePng = false;
    std::thread pictureThread;
    // Joins on every way out, exceptions included, since destroying a joinable std::thread ends
    // the program. It is declared after the variables the thread writes, so it is destroyed, and
    // waits, before they are.
    struct Join {
        std::thread& t;
        ~Join() {
            if (t.joinable()) t.join();
        }
    } joinAtEnd{pictureThread};
    // Works on references to locals, so result and picture must stay unchanged until the join. An
    // exception leaving a thread function would end the program, so running out of memory is
    // turned into a reason.
    auto encode = [&] {
        try {
            havePng = survey::EncodePng(survey::RenderWaterfall(result, picture), png, pngWhy);
        } catch (const std::bad_alloc&) {
            pngWhy = "out of memory";
        }
    };
    try {
        pictureThread = std::thread(encode);
    } catch (const std::system_error&) {
        // No thread could be started: the picture is made here instead, only later. The thread
        // object stays unjoinable, which both joins test for.
        encode();
    }
    const std::string svg = survey::SpectrumSvg(result, context);
    std::vector<std::string> commands;
    const std::string jobPath = JoinedPath(plan.outputDir, "survey.json");
    // The rows' commands: ddc run on the recording with that one signal.
    for (const SuggestedChannel& ch : channels) {
        std::string line = "ddc run";
        const std::string in = jobInput.empty() ? "-" : jobInput;
        // Single quotes for a POSIX shell; a quote inside closes the string, adds an escaped one
        // and opens it again, so it's.raw becomes 'it'\''s.raw'.
        auto quote = [](const std::string& s) {
            std::string q = "'";
            for (char x : s) q += x == '\'' ? std::string("'\\''") : std::string(1, x);
            return q + "'";
        };
        line += " " + quote(in);
        if (!plan.sigmf)
            line += " --rate " + std::to_string(plan.rate) + " --format " + engine::Info(plan.format).name;
        if (!plan.archivePath.empty()) line += " --recording " + quote(ArchiveRecordingName(plan));
        // Not quoted: the names come from FrequencyName and hold only letters, digits, dots, minus
        // signs and underscores, and the separators Text adds mean nothing special to a shell
        // here.
        line += " -o channels " + ch.Text();
        commands.push_back(line);
    }
    std::string csv = survey::SignalsCsv(result, context), json = survey::SignalsJson(result, context),
                job = SurveyJob(plan, jobInput, channels);
    // The join makes the thread's writes visible here; havePng, png and pngWhy must not be read
    // before it.
    if (pictureThread.joinable()) pictureThread.join();
    // A missing picture is only a warning: ok stays true and the other files are still written.
    if (!havePng) PrintWarning(err, "no waterfall.png: " + pngWhy);
    // svg is copied, not moved, because survey.html in the same list needs it again.
    const std::pair<std::string, std::string> files[] = {
        {"spectrum.svg", svg},
        {"signals.csv", std::move(csv)},
        {"signals.json", std::move(json)},
        {"survey.json", std::move(job)},
        {"survey.html", survey::SurveyHtml(result, context, png, svg, commands)},
    };
    // One failed write does not stop the rest: each file is tried, each failure is reported, and
    // the exit code is kExitRunFailed if there was one.
    bool ok = true;
    if (havePng && !survey::WriteWholeFile(JoinedPath(plan.outputDir, "waterfall.png"), png, why)) {
        fail(why);
        ok = false;
    }
    for (const auto& f : files) {
        if (!survey::WriteWholeFile(JoinedPath(plan.outputDir, f.first), f.second, why)) {
            fail(why);
            ok = false;
        }
    }
    if (!args.quiet) {
        // A recording shorter than a row is one row of its length.
        const double rowSeconds = result.rows == 1 && result.seconds > 0
                                      ? std::min(result.rowSeconds, result.seconds)
                                      : result.rowSeconds;
        out << "survey of " << Printable(plan.inputLabel) << ": " << Fixed(result.seconds, 3) << " s, "
            << result.detections.size() << " signals " << Fixed(options.threshold, 1)
            << " dB or more over the noise floor (rows of " << Fixed(rowSeconds * 1e3, 2) << " ms)\n";
        out << "     #  "
            << (centre      ? "frequency (RF)"
                : plan.isIQ ? "offset (Hz)   "
                            : "frequency (Hz)")
            << "  bandwidth 99%   peak dB   mean dB  present\n";
        int n = 0;
        for (const survey::Detection& d : result.detections) {
            char line[160];
            // Signals are numbered from 1, and a fraction of 0.25 prints as 25.0 %. Adding the
            // centre, or 0 without one, matches the column's heading chosen above.
            std::snprintf(line, sizeof line, "  %4d  %14.1f  %13.1f  %8.1f  %8.1f  %6.1f %%\n", ++n,
                          centre.value_or(0) + d.centre, d.bandwidth, d.peakDb, d.meanDb, 100 * d.fraction);
            out << line;
        }
        out << "wrote";
        for (const char* name : kOutputs) out << " " << Printable(JoinedPath(plan.outputDir, name));
        out << "\nconvert them all: ddc run --job " << Printable(jobPath) << " -o DIR\n";
    }
    // Moved out last, since the table above still reads the detections. The caller gets the result
    // even when writing a file failed.
    if (resultOut != nullptr) *resultOut = std::move(result);
    return ok ? kExitOk : kExitRunFailed;
}

}  // namespace

// Gives Survey an outcome to fill even when the caller passes none. A caller's outcome is reset
// first, so a reused one carries no messages from an earlier run, and its code matches the value
// returned.
int SurveyCommand(const SurveyArgs& args, std::ostream& out, std::ostream& err, survey::SurveyResult* result,
                  SurveyOutcome* outcome, const RunHooks* hooks) {
    SurveyOutcome local;
    SurveyOutcome& o = outcome != nullptr ? *outcome : local;
    o = SurveyOutcome{};
    o.code = Survey(args, out, err, result, o, hooks);
    return o.code;
}

}  // namespace ddc::cli
