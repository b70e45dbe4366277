// The run step of `ddc run`: the conversion, and the run around it: the
// output directory locked, every output staged beside its file and put in
// place only when complete, a stop on SIGINT/SIGTERM that replaces nothing.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>

#include "text/names.h"
#include "run/output_format.h"
#include "run/audio_settings.h"
#include "run/output_paths.h"
#include "run/run_steps.h"
#include "sigmf/sigmf_archive.h"
#include "audio/band_limit.h"
#ifdef DDC_HAVE_AUDIO_FILES
#include "audio/audio_sink.h"
#endif
#include "audio/tee_sink.h"
#include "channelizer/convert.h"
#include "engine/engine.h"
#include "engine/engine.h"
#include "engine/sinks.h"
#include "engine/source.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "survey/picture.h"
#include "survey/report.h"
#include "survey/survey.h"

namespace ddc::cli {
namespace {

// Input samples (I/Q pairs or real values) of a file input; 0 when unknown.
int64_t InputSampleCount(const RunPlan& plan) {
    // Whole samples only: 1,000,002 bytes at 4 bytes a sample give 250,000. An unknown size
    // (inputBytes below 0) and an empty file both give 0, so callers cannot tell the two apart
    // here; InputSamples in run_input.cpp keeps them apart by returning -1.
    const int bytes = engine::Info(plan.format).sampleBytes();
    return bytes > 0 && plan.inputBytes > 0 ? plan.inputBytes / bytes : 0;
}

// The tail of a failure message. No kept files give an empty string, so callers append it without
// a test; files a and b give "; partial output kept as a, b".
std::string KeptText(const std::vector<std::string>& kept) {
    if (kept.empty()) return "";
    std::string list;
    for (const std::string& k : kept) list += (list.empty() ? "" : ", ") + k;
    return "; partial output kept as " + list;
}

}  // namespace

// Opens the input, adds one engine channel per planned signal, pushes the whole source through and
// finishes the engine. Outputs are only staged here: Execute commits or discards them by what
// comes back. A refusal carries its exit code and text in refusal and problem; whatever goes wrong
// later is in status. tap and alsoStop may be null.
Conversion ConvertChannels(const RunPlan& plan, const ddc::ProgressHook& progress, StagedOutputs& staged,
                           const InterruptWatch& watch, engine::SpectrumTap* tap,
                           const std::atomic<bool>* alsoStop) {
    Conversion c;
    // Fills c and also returns it, so it serves both as a return expression here and, inside
    // convert below, for its side effect alone.
    auto refuse = [&](int code, std::string problem) {
        c.refusal = code;
        c.problem = std::move(problem);
        return c;
    };
    std::unique_ptr<engine::ByteSource> in;
    engine::OpenOptions options;
    options.stop = watch.flag();  // a pipe that waits for its writer or its data still sees Ctrl-C
    const ddc::Status opened = plan.archivePath.empty()
                                   ? engine::OpenSource(plan.inputPath, options, in)
                                   : OpenArchiveMember(plan.archivePath, plan.inputPath, in);
    // A stop during the open is handed back as a status and not as a refusal, so that Execute
    // reports an interruption instead of a bad input.
    if (opened.code == ddc::Status::Code::Cancelled) {
        c.status = opened;
        return c;
    }
    if (!opened.ok())
        return refuse(kExitBadInput,
                      "the input " + InputFile(plan) + " cannot be opened: " + opened.Message());
    in = engine::LimitToSizeAtOpen(std::move(in));
    // In bytes, and negative when the size is not known beforehand. Progress gets it as it is, and
    // the check for a shortened input is skipped then.
    const int64_t total = in->Size();
    // The engine stops on a signal, or when nobody reads standard output.
    std::atomic<bool> stop{false};
    // Set by the sink factory below and polled during the push to notice a failed write. It is
    // only watched through this pointer, so it has to be cleared before the channels are
    // destroyed.
    const ddc::engine::StdoutSink* toStdout = nullptr;  // owned by the engine's channel
    // One worker: the blocks run on this thread, as the exports run them;
    // more: on workers, with the same bytes.
#ifdef DDC_HAVE_AUDIO_FILES
    c.audio = std::make_shared<ddc::audio::AudioOutputs>();
#endif
    // Runs one engine from setup to reports and leaves its results in c. The flag and the tap are
    // set before any channel is added. It returns early, with c.refusal set, when a channel is not
    // accepted.
    auto convert = [&](ddc::engine::Engine& engine) {
        engine.SetCancelFlag(&stop);
        engine.SetSpectrumTap(tap);
        for (const PlannedSignal& s : plan.signals) {
            ddc::engine::ChannelRequest request;
            // The report of this channel comes back under this name, and Execute looks it up by
            // fileName. Messages use spec.name instead, so the two must not be swapped.
            request.name = s.fileName;
            request.frequency = s.offset;
            request.decimation = s.spec.decimation;
            // A mode or a bandwidth: the wrapper takes cf32 and converts itself.
            const bool wrapped = s.spec.demodulated || s.spec.bandwidth > 0;
            // With a bandwidth set, the engine delivers float samples to the wrapper, which then
            // writes plan.conversion; a plain channel is converted to plan.conversion by the
            // engine itself.
            request.conversion = wrapped ? ddc::Conversion::Float : plan.conversion;
            // A value of 0 or less means no rate was asked for; the rate that follows from the
            // plan is used below in that case.
            request.outputRate = s.spec.outputRate;
            // The channel's rate, and the half-width its own filter passes.
            const double channelRate = s.spec.outputRate > 0 ? static_cast<double>(s.spec.outputRate)
                                                             : static_cast<double>(s.plan.outputRate);
            // Builds the sink of this channel, or returns null with the reason in why. channelRate
            // is captured by value because it ends with this loop pass, while the references reach
            // objects that outlive the engine.
            request.sink = [&, channelRate](ddc::Status& why) -> std::unique_ptr<ddc::ChannelSink> {
                if (s.spec.demodulated) {
#ifdef DDC_HAVE_AUDIO_FILES
                    // The settings the join of a segmented run takes too.
                    ddc::audio::AudioSinkOptions o = AudioSinkOptionsFor(plan, s);
                    // One collection shared by all demodulated channels. It hangs on c, so the
                    // audio files and transmission records survive the engine and Execute can
                    // place them afterwards.
                    o.outputs = c.audio;
                    std::unique_ptr<ddc::ChannelSink> audio = ddc::audio::AudioSink::Create(o, why);
                    // A null result goes back with the reason Create left in why. Without an I/Q
                    // path the audio sink is the whole output.
                    if (!audio || s.iqDataPath.empty()) return audio;
                    // iq=keep: the channel's cf32 as the demodulator takes it.
                    auto iq = staged.Stage(s.iqDataPath, why, static_cast<int>(sizeof(float) * 2));
                    // The audio sink already made is destroyed on this return; a channel asked to
                    // keep its I/Q does not run with audio alone.
                    if (!iq) return nullptr;
                    // The tee owns both sinks from here and passes the same samples to each.
                    return std::make_unique<ddc::audio::TeeSink>(std::move(audio), std::move(iq));
#else
                    // The code Refused matters: a channel that fails with it ends in kExitBadInput
                    // below, any other code in kExitRunFailed.
                    why = ddc::Status::Fail(ddc::Status::Code::Refused,
                                            "built without libsndfile: no audio files");
                    return nullptr;
#endif
                }
                if (s.spec.bandwidth > 0 && !plan.toStdout) {
                    // The sample size given to Stage is that of plan.conversion, the form that
                    // reaches the file, and not that of the float samples entering the wrapper.
                    auto inner =
                        staged.Stage(s.dataPath, why, static_cast<int>(ddc::SampleBytes(plan.conversion)));
                    if (!inner) return inner;
                    // The last argument is the half-width the channel filter already passes: at a
                    // channel rate of 48,000 it is 19,200.
                    const std::vector<double> taps =
                        ddc::audio::BandLimitTaps(s.spec.bandwidth, channelRate, 0.4 * channelRate);
                    // No taps means no further filtering. The wrapper is still needed because the
                    // engine delivers floats, so a single tap of 1.0 lets the samples through
                    // unchanged and only the conversion remains.
                    if (taps.empty())
                        return std::make_unique<ddc::audio::BandLimitSink>(
                            std::move(inner), std::vector<double>{1.0}, plan.conversion);
                    return std::make_unique<ddc::audio::BandLimitSink>(std::move(inner), taps,
                                                                       plan.conversion);
                }
                if (plan.toStdout) {
                    auto sink = std::make_unique<ddc::engine::StdoutSink>();
                    // Taken before the sink is handed over, since the engine owns it after the
                    // return.
                    toStdout = sink.get();
                    return sink;
                }
                return staged.Stage(s.dataPath, why, static_cast<int>(ddc::SampleBytes(plan.conversion)));
            };
            // The request is moved from and must not be used after this line.
            const ddc::Status added = engine.AddChannel(std::move(request));
            if (!added.ok()) {
                // The returned copy is dropped on purpose: refuse has already written to c, and
                // the check after the try block picks it up. No sample has been pushed at this
                // point.
                refuse(added.code == ddc::Status::Code::Refused ? kExitBadInput : kExitRunFailed,
                       "signal '" + s.spec.name + "': " + added.Message() + "; nothing was replaced");
                return;
            }
        }
        const auto start = std::chrono::steady_clock::now();
        const int sampleBytes = engine::Info(plan.format).sampleBytes();
        // The callback is the one place where the stop requests are gathered while data flows. It
        // gets a count of samples and turns it into bytes, the unit of total. Progress is called
        // first, so a hook that asks for a stop is seen through alsoStop in the same call.
        const engine::PushResult run = engine::PushSource(engine, *in, plan.format, [&](int64_t samples) {
            if (progress) progress(samples * sampleBytes, total);
            // Relaxed loads are enough because these flags carry no other data with them. stop is
            // only ever set, never cleared, so one request holds to the end.
            if (watch.flag()->load(std::memory_order_relaxed)) stop = true;
            if (alsoStop != nullptr && alsoStop->load(std::memory_order_relaxed)) stop = true;
            if (toStdout != nullptr && toStdout->failed()) stop = true;
        });
        toStdout = nullptr;  // gone with the channels at Finish
        // Has to come before Finish, which would otherwise treat the input as ended normally.
        if (run.status.code == ddc::Status::Code::Cancelled)
            stop = true;  // a pipe's read gave up: no final block
        c.status = run.status;
        c.samples = run.samples;
        c.trailingBytes = run.trailingBytes;
        c.nonFinite = run.nonFinite;
        // Both sides count whole samples, so an odd tail is not taken for a shortened input: 1,003
        // bytes at 4 bytes a sample expect 250 samples, and the 3 bytes left are reported as
        // trailingBytes. An earlier error is kept.
        if (c.status.ok() && total >= 0 && run.samples < total / sampleBytes)
            c.status = ddc::Status::Fail(ddc::Status::Code::Read,
                                         "the input " + in->Name() + " ended after " +
                                             std::to_string(run.samples * sampleBytes) + " of its " +
                                             std::to_string(total) + " bytes (cut short under the run)");
        // Finish runs after a failed push as well, since the reports are read after it. Its status
        // counts only if nothing failed before, so the first cause is the one reported.
        const ddc::Status finished = engine.Finish();
        if (c.status.ok()) c.status = finished;
        // Taken after Finish, so the time includes the last blocks and the closing of the sinks.
        c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        c.reports = engine.Reports();
    };
    // The engine lives inside the try block and is gone, with its channels, before c is looked at
    // below. Only running out of memory is turned into a status; other exceptions pass to the
    // caller.
    try {
        const std::unique_ptr<ddc::engine::Engine> engine =
            ddc::engine::MakeEngine({plan.rate, plan.isIQ, plan.jobs, plan.blockOrder});
        convert(*engine);
    } catch (const std::bad_alloc&) {
        c.status = ddc::Status::Fail(ddc::Status::Code::Memory, "out of memory");
    }
    // A refusal goes back before the stop check, so its exit code and text are not replaced by an
    // interruption.
    if (c.refusal != kExitOk) return c;
    // Overrides even a success: a signal that arrives while the last block is written still makes
    // the run cancelled, and Execute then replaces nothing.
    if (watch.signal() != 0 || (alsoStop != nullptr && alsoStop->load()))
        c.status = ddc::Status::Fail(ddc::Status::Code::Cancelled, "interrupted");
    c.ok = c.status.ok();
    return c;
}

// Joins the progress printer and the caller's hook into the one progress function of
// ConvertChannels. A hook that returns false sets stopped, which is passed along as alsoStop.
// hooks may be null.
Conversion ConvertWithHooks(const RunPlan& plan, ProgressPrinter& printer, const RunHooks* hooks,
                            StagedOutputs& staged, const InterruptWatch& watch, engine::SpectrumTap* tap) {
    std::atomic<bool> stopped{false};  // by the hooks
    Conversion c = ConvertChannels(
        plan,
        [&](int64_t done, int64_t total) {
            printer.Update(done, total);
            // Once stopped is set the hook is not called again, though the printer is still
            // updated while the engine winds down.
            if (hooks != nullptr && hooks->progress && !stopped && !hooks->progress(done, total))
                stopped = true;
        },
        staged, watch, tap, &stopped);
    printer.Finish();
    return c;
}

namespace {

// The whole run in order: check standard input, prepare and lock the output, clear old
// temporaries, convert, then commit channel by channel. The return value is the exit code. result
// is filled on the way, so an early return leaves it with what was known by then.
int Execute(const RunPlan& plan, ProgressMode progress, bool quiet, std::ostream& out, std::ostream& err,
            RunResult& result, const RunHooks* hooks) {
    // Every error both as the command's line and as a value.
    auto PrintError = [&](std::ostream& to, const std::string& message) {
        // The qualified name is needed: the lambda hides the function of the same name, and a
        // plain call would mean the lambda itself.
        ddc::cli::PrintError(to, message);
        result.errors.push_back(message);
    };
    // The archive test comes first because inputPath is then the name of a member, not a path, and
    // standard input plays no part.
    if (plan.archivePath.empty() && plan.inputPath == "-" && ddc::StandardStreamWasClosed(0)) {
        PrintError(err,
                   "standard input is closed: pipe or redirect a recording into ddc run - "
                   "(... | ddc run - ..., or ddc run - ... < FILE)");
        return kExitBadInput;
    }
    if (plan.archivePath.empty() && plan.inputPath == "-" && ddc::StandardInputIsTerminal()) {
        // Typed samples are never what was meant; waiting for them looks like a hang.
        PrintError(err,
                   "standard input is a terminal: pipe or redirect a recording into ddc run - "
                   "(... | ddc run - ..., or ddc run - ... < FILE)");
        return kExitBadInput;
    }
    std::string problem;
    // Comes before the lock, whose file lies inside the output directory.
    if (plan.toStdout ? !PrepareStdout(plan.inputPath, problem)
                      : !PrepareOutputDirectory(plan.outputDir, problem)) {
        PrintError(err, problem);
        return kExitBadInput;
    }
    // One run per directory: a second one would mix its samples into ours.
    ddc::DirectoryLock lock;
    std::string holder;
    // Cleared so that a failure which sets no errno is not explained by a leftover value from an
    // earlier call.
    errno = 0;
    if (!plan.toStdout &&
        !lock.Acquire(plan.outputDir, RunDescription(plan.inputLabel, plan.outputDir), holder)) {
        // Saved at once, because building and printing the messages below can change errno.
        const int why = errno;
        // Only this value means another run holds the lock. It is a failed run, not a bad input:
        // the same command can succeed later. The other causes lie in the directory itself and
        // give kExitBadInput.
        if (why == EWOULDBLOCK) {
            PrintError(err, "output directory " + plan.outputDir + " is in use by another run (" +
                                (holder.empty() ? std::string("it did not say which") : holder) +
                                "): wait for it to end, or choose another directory");
            return kExitRunFailed;
        }
        if (why == EACCES || why == EPERM || why == EROFS)
            PrintError(err, "output directory " + plan.outputDir + " is not writable: " + std::strerror(why));
        else
            PrintError(err, "output directory " + plan.outputDir + " cannot be locked (" +
                                JoinedPath(plan.outputDir, ddc::kLockFileName) + "): " + std::strerror(why));
        return kExitBadInput;
    }
    // The final names whose leftover temporaries may be removed. Standard output has none, so the
    // list goes unused then.
    std::vector<std::string> finals;
    for (const PlannedSignal& s : plan.signals) {
        if (s.dataPath.find('*') != std::string::npos) continue;  // --split: names known as they come
        finals.push_back(s.dataPath);
        if (!s.metaPath.empty()) finals.push_back(s.metaPath);
    }
    // A loop of its own, because the one above skips signals with a '*' in dataPath, and those may
    // still have I/Q files with fixed names.
    for (const PlannedSignal& s : plan.signals)
        for (const std::string& path : {s.iqDataPath, s.iqMetaPath})
            if (!path.empty()) finals.push_back(path);
    if (!plan.toStdout)
        RemoveStaleTemporaries(finals);  // of a run that was killed; ours alone under the lock

    // Made before the input is opened, so a stop is noticed while a pipe still waits for its
    // writer.
    InterruptWatch watch;
    // Declared after the lock, and so destroyed before it: staged files are dealt with while the
    // directory is still ours.
    StagedOutputs staged(plan.keepPartial);
    // Printed ahead of the conversion, since opening the pipe may block until a writer comes.
    if (plan.inputKind == engine::InputKind::Fifo && !quiet)
        err << "ddc: waiting for a writer on the pipe " << Printable(plan.inputPath) << "\n";
    ProgressPrinter printer(quiet ? ProgressMode::None : progress, err,
                            engine::Info(plan.format).sampleBytes(), static_cast<double>(plan.rate));
    // --waterfall: the run's own transforms folded into the picture.
    std::unique_ptr<survey::SurveyTap> tap;
    if (!plan.waterfall.empty()) {
        survey::SurveyOptions options;
        options.blockOrder = plan.blockOrder;
        // At most one column per bin of a transform, but with a floor of 64 on that limit: block
        // order 8 allows up to 256 columns, and block order 4 allows 64, not 16.
        options.columns = std::min<int32_t>(options.columns, int32_t{1} << std::max(6, plan.blockOrder));
        // A tap that cannot be built ends the run here, before a single sample is read or an
        // output staged.
        try {
            tap = std::make_unique<survey::SurveyTap>(plan.rate, plan.isIQ, options);
        } catch (const std::exception& e) {
            PrintError(err, std::string("--waterfall cannot start: ") + e.what() + "; nothing was converted");
            return kExitRunFailed;
        }
    }
    // tap.get() is null without --waterfall. The engine is gone when this returns, so nothing
    // feeds the tap when it is finished further down.
    Conversion c = ConvertWithHooks(plan, printer, hooks, staged, watch, tap.get());
    // Copied before the checks below, so the caller sees how far the run came even when it failed.
    result.samples = c.samples;
    result.trailingBytes = c.trailingBytes;
    result.nonFinite = c.nonFinite;
    if (c.refusal != kExitOk) {
        PrintError(err, c.problem);
        return c.refusal;
    }
    if (c.nonFinite > 0 && !quiet)
        PrintWarning(
            err, std::to_string(c.nonFinite) +
                     " input values were not finite (NaN or infinity) or beyond the float range: they went "
                     "in as 0");

    // -o -: a reader that went away (or a full disk behind the pipe).
    if (plan.toStdout && !c.reports.empty() && c.reports[0].failed) {
        // With -o - only the first report and the first signal are looked at; this branch relies
        // on the plan having a single channel there.
        const ddc::ChannelReport& r = c.reports[0];
        // A reader that has read what it wanted (| head -c N) is normal:
        // end quietly, as other tools do.
        if (r.status.sysError == EPIPE) return kExitOk;
        // A negative value means the length was not known beforehand, as with a pipe, and is
        // printed as "?".
        const int64_t expected = plan.signals[0].expectedSamples;
        PrintError(
            err, "standard output took " + std::to_string(r.samplesWritten) + " of " +
                     (expected < 0 ? std::string("?") : std::to_string(expected)) +
                     " samples: " + r.status.Message() + "; the run was stopped after " +
                     std::to_string(c.samples) + " input samples" +
                     (plan.inputBytes > 0 ? " of " + std::to_string(InputSampleCount(plan)) : std::string()));
        return kExitRunFailed;
    }

    // A failure of the run as a whole (stopped, the input unreadable or cut
    // short, memory): no output is complete, none replaces an earlier one.
    const ddc::Status::Code code = c.status.code;
    // Write and Create failures can belong to a single channel, so they go on to the loop below,
    // where each channel is judged by its own report. With two signals and one failed write, the
    // other can still be committed.
    if (!c.ok && code != ddc::Status::Code::Write && code != ddc::Status::Code::Create) {
        const std::vector<std::string> kept = staged.DiscardAll();
        if (code == ddc::Status::Code::Cancelled) {
            result.stopped = true;
            // A signal takes precedence over the hooks when both asked for the stop. The hooks'
            // case prints no line to err and has no signal exit code, so it returns
            // kExitRunFailed.
            if (watch.signal() == 0) {  // the hooks asked
                result.errors.push_back("stopped: nothing was replaced" + KeptText(kept));
                return kExitRunFailed;
            }
            // Printable is applied for the terminal only; the value stored in result.errors keeps
            // the file names as they are.
            err << "ddc: interrupted by " << watch.signalName() << ": nothing was replaced"
                << Printable(KeptText(kept)) << "\n";
            result.errors.push_back(std::string("interrupted by ") + watch.signalName() +
                                    ": nothing was replaced" + KeptText(kept));
            return watch.exitCode();
        }
        PrintError(err, "the run failed: " + c.status.Message() + "; nothing was replaced" + KeptText(kept));
        return kExitRunFailed;
    }

    // Remembered instead of returned: a picture that cannot be written does not hold back the
    // finished channels, but it changes the exit code at the end.
    bool waterfallFailed = false;
    if (tap) {
        const survey::SurveyResult picture = tap->Finish();
        survey::PictureOptions options;
        // Only a SigMF input can give the centre and the start time; otherwise the options keep
        // their defaults.
        if (plan.sigmf) {
            options.centre = plan.sigmf->centreFrequency;
            if (plan.sigmf->datetime) options.start = survey::ParseUtc(*plan.sigmf->datetime);
        }
        // The last part of the path only, so recordings/a.sigmf-meta gives the title a.sigmf-meta.
        options.title = std::filesystem::path(PathOf(plan.inputLabel)).filename().u8string();
        std::string png, why;
        // The write is tried only after a successful encoding, so why holds the reason of the step
        // that failed.
        if (!survey::EncodePng(survey::RenderWaterfall(picture, options), png, why) ||
            !survey::WriteWholeFile(plan.waterfall, png, why)) {
            PrintError(err, "--waterfall " + plan.waterfall + " not written: " + why);
            waterfallFailed = true;
        }
    }

    // Every complete channel in place with its metadata; a channel whose
    // output failed leaves what was there before.
    std::map<std::string, const ddc::ChannelReport*> byName;
    // The map points into c.reports, which must not be changed while the map is in use.
    for (const ddc::ChannelReport& r : c.reports) byName[r.name] = &r;
    std::vector<std::string> failed;
    for (const PlannedSignal& s : plan.signals) {
        auto it = byName.find(s.fileName);
        const ddc::ChannelReport* r = it == byName.end() ? nullptr : it->second;
        // A signal without a report counts as failed. From here on done.ok() implies that r is not
        // null, and the later uses of r rely on that.
        ddc::Status done = r == nullptr
                               ? ddc::Status::Fail(ddc::Status::Code::Internal, "no report for", s.dataPath)
                               : r->status;
        // A report can be marked failed while its status is still ok; this gives it an error, so
        // the channel cannot be committed.
        if (done.ok() && r->failed)
            done = ddc::Status::Fail(ddc::Status::Code::Write, "writing failed:", s.dataPath);
        ChannelOutcome outcome;
        outcome.name = s.spec.name;
        outcome.dataPath = plan.toStdout ? std::string("-") : s.dataPath;
        outcome.metaPath = plan.toStdout || s.spec.demodulated ? std::string() : s.metaPath;
        outcome.samples = r ? r->samplesWritten : 0;
        // The same choice as channelRate in ConvertChannels; the two must stay in step for the
        // reported rate to be the one produced.
        outcome.rate = s.spec.outputRate > 0 ? static_cast<double>(s.spec.outputRate)
                                             : static_cast<double>(s.plan.outputRate);
        // Nothing to put in place for standard output; a demodulated
        // channel's audio files go in place below.
        if (done.ok() && (plan.toStdout || s.spec.demodulated)) {
            // The outcome so far is that of the conversion. For a demodulated channel it does not
            // yet cover PutInPlace, which runs after this loop and reports its own failure.
            outcome.ok = true;
#ifdef DDC_HAVE_AUDIO_FILES
            if (!s.iqDataPath.empty()) {
                // iq=keep: the channel's I/Q, one annotation per transmission.
                ChannelMeta meta = ChannelMetaFor(plan, s, r->samplesWritten);
                // The kept I/Q is the float stream entering the demodulator, whatever
                // plan.conversion says, so the datatype is overridden.
                meta.datatype = ddc::SigmfDatatype(ddc::Conversion::Float);
                // The band edges written to each annotation. They are worked out once per signal,
                // from its bandwidth or, when that is 0, from the default of its mode.
                double lower = 0, upper = 0;
                ddc::audio::ModeBand(
                    s.spec.audio.mode,
                    s.spec.bandwidth > 0 ? s.spec.bandwidth : ddc::audio::DefaultBandwidth(s.spec.audio.mode),
                    lower, upper);
                // The records of all channels are in one list, so each signal picks its own, here
                // by spec.name and not by fileName.
                for (const ddc::audio::TransmissionRecord& t : c.audio->records())
                    if (t.channel == s.spec.name)
                        meta.transmissions.push_back(
                            {t.sampleStart, t.sampleCount, lower, upper, t.peakDbfs, t.meanDbfs});
                const ddc::Status kept = staged.Commit(s.iqDataPath, s.iqMetaPath, MakeSigmfMeta(meta));
                if (!kept.ok()) {
                    // Set before the outcome is stored below. Only the I/Q is discarded; the audio
                    // of the same signal can still be put in place.
                    outcome.ok = false;
                    failed.push_back(s.spec.name);
                    const std::string partial = staged.Discard(s.iqDataPath);
                    PrintError(
                        err,
                        "signal '" + s.spec.name + "': the I/Q kept beside the audio: " + kept.Message() +
                            "; " + s.iqDataPath + " is left as it was" +
                            (partial.empty() ? std::string() : ", the partial output is kept as " + partial));
                }
            }
#endif
            // Stored and skipped, because the commit below is for a data file of the channel's
            // own. A demodulated channel that failed does not come this way and is reported at the
            // end of the loop.
            result.channels.push_back(outcome);
            continue;
        }
        if (done.ok()) {
            // A raw run gets empty metadata text.
            const std::string metaText =
                plan.raw ? std::string() : MakeSigmfMeta(ChannelMetaFor(plan, s, r->samplesWritten));
            // The result goes back into done, so a failed commit takes the same path as a failed
            // conversion.
            done = staged.Commit(s.dataPath, s.metaPath, metaText);
        }
        outcome.ok = done.ok();
        // Failed channels are stored too, so result.channels has one entry per planned signal, in
        // the order of the plan.
        result.channels.push_back(outcome);
        if (!done.ok()) {
            failed.push_back(s.spec.name);
            if (!s.iqDataPath.empty()) staged.Discard(s.iqDataPath);
            // Returns the name under which a partial file was kept, or an empty string, which
            // leaves that part out of the message.
            const std::string kept = staged.Discard(s.dataPath);
            // Without a report the count is 0. A failure part way reads like "(after 4096 of 10000
            // samples)", and the second number is left out when it is unknown.
            const std::string written = std::to_string(r ? r->samplesWritten : 0);
            PrintError(err, "signal '" + s.spec.name + "': " + done.Message() + " (after " + written +
                                (s.expectedSamples < 0 ? std::string()
                                                       : " of " + std::to_string(s.expectedSamples)) +
                                " samples); " + s.dataPath + " is left as it was" +
                                (kept.empty() ? std::string() : ", the partial output is kept as " + kept));
        }
    }
#ifdef DDC_HAVE_AUDIO_FILES
    // The audio files, then the index of the transmissions the squelches found.
    if (c.audio) {
        // Runs even when some channels failed. The failure is listed as "audio", since the status
        // names no single signal.
        const ddc::Status placed = c.audio->PutInPlace();
        if (!placed.ok()) {
            PrintError(err, "audio: " + placed.Message());
            failed.push_back("audio");
        }
        // One signal with a squelch is enough for the index to be written, even if no transmission
        // was found.
        bool squelched = false;
        for (const PlannedSignal& s : plan.signals) squelched = squelched || s.spec.audio.squelch.enabled;
        if (squelched && !plan.toStdout) {
            const std::pair<std::string, std::string> index[] = {
                {"transmissions.csv", ddc::audio::TransmissionsCsv(c.audio->records())},
                {"transmissions.json", ddc::audio::TransmissionsJson(c.audio->records())}};
            // The two files are handled separately: when one fails it is discarded and listed, and
            // the other is still tried.
            for (const auto& [name, text] : index) {
                const std::string path = JoinedPath(plan.outputDir, name);
                ddc::Status why;
                // The unit is 1 byte because this is text, where the channels pass the size of a
                // sample.
                auto sink = staged.Stage(path, why, 1);
                // A null sink leaves the reason from Stage in why; a failed write takes it from
                // the sink; otherwise the result of Close decides, since an error may show only
                // there.
                if (sink && sink->Write(text.data(), text.size()))
                    why = sink->Close();
                else if (sink)
                    why = sink->status();
                // The sink is let go before its staged file is committed or discarded.
                sink.reset();
                // The empty strings mean that no metadata file goes with the index.
                if (why.ok()) why = staged.Commit(path, "", "");
                if (!why.ok()) {
                    PrintError(err, "the index " + path + ": " + why.Message());
                    staged.Discard(path);
                    failed.push_back(name);
                }
            }
        }
    }
#endif
    // With -o - standard output carries the samples: the summary goes to err.
    if (!quiet)
        PrintSummary(plan, c.reports, failed, c.seconds, c.samples, c.trailingBytes,
                     plan.toStdout ? err : out);
    // Reached only by runs that got as far as the outputs; after an earlier return reports and
    // seconds keep their reset values.
    result.reports = c.reports;
    result.seconds = c.seconds;
    // One failed output is enough for kExitRunFailed, although the others are in place by now.
    return failed.empty() && !waterfallFailed ? kExitOk : kExitRunFailed;
}

}  // namespace

// The entry to the run step. result may be null, in which case a local one takes the values. The
// exit code is returned and also stored in the result.
int ExecuteRun(const RunPlan& plan, ProgressMode progress, bool quiet, std::ostream& out, std::ostream& err,
               RunResult* result, const RunHooks* hooks) {
    RunResult local;
    RunResult& r = result != nullptr ? *result : local;
    // Reset first, so a result used for several runs does not carry over errors or channels of the
    // previous one.
    r = RunResult{};
    r.code = Execute(plan, progress, quiet, out, err, r, hooks);
    return r.code;
}

}  // namespace ddc::cli
