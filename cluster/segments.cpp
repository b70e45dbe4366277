/*
 * Converts one segment K of N of a recording into part files, or prints what that segment would
 * read and write. DescribeRun turns the plan and the input file into a PartRun that is the same
 * for all segments of a run, and from it both entry points derive the segment's blocks, its input
 * window and its output samples. SegmentRun then pushes that window through an engine whose sinks
 * stage each part under a temporary name while a checksum is taken. Parts are committed with their
 * descriptions after the engine has finished without failure or interruption and the sample counts
 * match.
 */
#include "cluster/segments.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "channelizer/geometry.h"
#include "cluster/checksum.h"
#include "engine/engine.h"
#include "engine/sinks.h"
#include "engine/source.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "channelizer/resampler.h"
#include "run/audio_settings.h"
#include "run/interrupt.h"
#include "run/run.h"
#include "run/run_steps.h"
#include "run/staged_outputs.h"
#include "sigmf/sigmf.h"
#include "sigmf/sigmf_archive.h"
#include "text/names.h"

namespace ddc::cli {

namespace {

namespace fs = std::filesystem;

std::string JoinPath(const std::string& dir, const std::string& name) { return JoinedPath(dir, name); }

// Makes the path independent of the working directory, as the run's description is read later by a
// join that may start elsewhere. The normalising works on the text alone, so links are not
// resolved: in /data, "x/../in.raw" becomes "/data/in.raw". If no absolute path can be formed, the
// path comes back as it was given.
std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(PathOf(path), ec);
    return ec ? path : TextOf(p.lexically_normal());
}

// The run every part of this segment belongs to, from the plan and the input
// file as it is now.
bool DescribeRun(const RunPlan& plan, int n, PartRun& run, std::string& why) {
    // Starts from an empty run, because the signals below are appended and anything the caller
    // left in it would stay in the description.
    run = PartRun{};
    // A window can be cut out of the input only when its size is known beforehand and it can be
    // opened again by each segment, so both conditions are checked before anything else.
    if (plan.inputKind != engine::InputKind::File || plan.inputBytes < 0) {
        why = "segments need a regular file as input (each reads its own part of it): " + plan.inputLabel +
              " is a pipe or standard input; write it to a file first";
        return false;
    }
    if (!IdentifyInput(InputFile(plan), run.inputSize, run.inputMtimeNs, why)) return false;
    run.inputPath = AbsolutePath(InputFile(plan));
    run.format = engine::Info(plan.format).name;
    run.sampleBytes = engine::Info(plan.format).sampleBytes();
    run.dataBytes = plan.inputBytes;
    run.isIQ = plan.isIQ;
    run.rate = plan.rate;
    // The count goes into the run but the segment's own number does not: the descriptions of one
    // run have to compare equal whichever segment wrote them.
    run.n = n;
    run.blockOrder = plan.blockOrder;
    // Integer division drops an incomplete sample at the end: 4002 bytes of 4-byte samples give
    // 1000 elements. SegmentRun and DescribeSegment divide the same way, so their block counts
    // agree with the totals recorded here.
    const int64_t elements = run.dataBytes / run.sampleBytes;
    const int64_t blocks = BlockCount(elements, run.isIQ, run.blockOrder);
    for (const PlannedSignal& s : plan.signals) {
        PartSignal p;
        p.name = s.spec.name;
        p.file = s.fileName;
        p.offset = s.offset;
        p.decimation = s.spec.decimation;
        // Passing the full block count gives the channel's total over the whole run, not this
        // segment's share.
        p.totalSamples = OutputSamplesBefore(elements, run.isIQ, s.spec.decimation, blocks, run.blockOrder);
        // What reads across the blocks' edges behind the engine (the
        // resampler, the band limit, the audio chain) runs at the join over
        // the engine's cf32 samples, which the parts then hold; so does a
        // cf32 output, which they hold as it is.
        p.finished = s.spec.demodulated || s.spec.bandwidth > 0 || s.spec.outputRate > 0 ||
                     plan.conversion == ddc::Conversion::Float;
        // Counts what the finished output will hold, for its metadata. It departs from
        // totalSamples only when a resampler follows, since totalSamples stays at the factor's
        // rate, which is what the parts contain.
        int64_t outputs = p.totalSamples;
        if (p.finished) {
            PartFinish& f = p.finish;
            p.partFile = s.spec.name + ".cf32";
            engine::ChannelRequest request;
            request.decimation = s.spec.decimation;
            request.outputRate = s.spec.outputRate;
            const ddc::Status ratio = engine::ResamplingFor(plan.rate, request, f.up, f.down);
            if (!ratio.ok()) {
                why = "signal '" + s.spec.name + "': " + ratio.Message();
                return false;
            }
            f.conversion = plan.conversion;
            // With a mode, the signal's bandwidth is not recorded as a band limit of an I/Q
            // output; it still shapes the band noted for kept I/Q below.
            f.bandwidth = s.spec.demodulated ? 0.0 : s.spec.bandwidth;
            f.rate = SinkRate(s);
            if (f.up != f.down) outputs = ResampledTotal(elements, s.spec.decimation, f.up, f.down);
            f.outputSamples = outputs;
            f.demodulated = s.spec.demodulated;
#ifdef DDC_HAVE_AUDIO_FILES
            if (f.demodulated) {
                f.audio = AudioSinkOptionsFor(plan, s);
                f.audioFormat = plan.audioFormat;
            }
            if (f.demodulated && !s.iqDataPath.empty()) {
                // iq=keep: what a whole run writes beside the audio, but the
                // transmissions, which the join finds.
                f.keepIq = true;
                f.iqFile = TextOf(PathOf(s.iqDataPath).filename());
                f.iqMetaFile = TextOf(PathOf(s.iqMetaPath).filename());
                f.iqMeta = ChannelMetaFor(plan, s, outputs);
                // The kept I/Q is cf32 whatever conversion the plan names, so the datatype taken
                // from the plan is overridden.
                f.iqMeta.datatype = ddc::SigmfDatatype(ddc::Conversion::Float);
                const ddc::audio::Mode mode = s.spec.audio.mode;
                // An explicit bandwidth wins; without one the mode's default sets the two band
                // edges.
                ddc::audio::ModeBand(
                    mode, s.spec.bandwidth > 0 ? s.spec.bandwidth : ddc::audio::DefaultBandwidth(mode),
                    f.iqLowerHz, f.iqUpperHz);
            }
#endif
        }
        // With raw output or a mode, metaFile and metaText stay empty.
        if (!plan.raw && !s.spec.demodulated) {
            // What a whole run writes beside its output.
            p.metaFile = TextOf(PathOf(s.metaPath).filename());
            p.metaText = MakeSigmfMeta(ChannelMetaFor(plan, s, outputs));
        }
        run.signals.push_back(std::move(p));
    }
    return true;
}

// Opens the window of bytes [first, end) of the planned recording: a file
// at the offset, an archive's member from its start.
ddc::Status OpenWindow(const RunPlan& plan, int64_t first, int64_t end,
                       std::unique_ptr<engine::ByteSource>& source) {
    // The positions are bytes and the window is given as a start and a length, hence end - first.
    // Without an archive path, inputPath is the file itself; with one, it names the member inside.
    if (plan.archivePath.empty()) return engine::OpenFileWindow(plan.inputPath, first, end - first, source);
    std::unique_ptr<engine::ByteSource> member;
    ddc::Status st = OpenArchiveMember(plan.archivePath, plan.inputPath, member);
    if (!st.ok()) return st;
    source = engine::WindowOf(std::move(member), first, end - first);
    return ddc::Status::Ok();
}

// A part's sink that takes the checksum of every byte on its way.
class SummingSink final : public ChannelSink {
public:
    // The checksum is shared with the caller, which reads it after the engine and its sinks are
    // gone.
    SummingSink(std::unique_ptr<ChannelSink> inner, std::shared_ptr<Checksum> sum)
        : inner_(std::move(inner)), sum_(std::move(sum)) {}
    bool Write(const void* data, size_t bytes) override {
        // The sum sees the bytes exactly as they are handed to the inner sink and in the same
        // order, so it describes the part's content without reading the file back.
        sum_->Update(data, bytes);
        return inner_->Write(data, bytes);
    }
    ddc::Status Close() override { return inner_->Close(); }
    void Abandon() override { inner_->Abandon(); }
    const ddc::Status& status() const override { return inner_->status(); }
    int64_t bytesWritten() const override { return inner_->bytesWritten(); }
    const std::string& label() const override { return inner_->label(); }

private:
    std::unique_ptr<ChannelSink> inner_;
    std::shared_ptr<Checksum> sum_;
};

void SegmentError(std::ostream& err, const std::string& message) {
    err << "ddc: error: " << Printable(message) << "\n";
}

}  // namespace

// Reports the segment's plan without converting or creating anything. It takes the same path
// through DescribeRun, SegmentBlocks and InputSpan as SegmentRun, so a change to the arithmetic of
// one has to be made in the other as well.
int DescribeSegment(const RunArgs& args, const RunPlan& plan, std::ostream& out, std::ostream& err) {
    SegmentId id;
    std::string why;
    PartRun run;
    if (!ParseSegment(*args.cluster.segment, id, why) || !DescribeRun(plan, id.n, run, why)) {
        SegmentError(err, why);
        return kExitBadInput;
    }
    const int64_t elements = run.dataBytes / run.sampleBytes;
    const int64_t blocks = BlockCount(elements, run.isIQ, run.blockOrder);
    const Range r = SegmentBlocks(blocks, id.k, id.n);
    int64_t first = 0, end = 0;
    // The input span is wider than the segment's own advance: blocks of N samples move on by N -
    // L, so neighbouring segments read overlapping input although their output ranges adjoin.
    BlockGeometry(run.isIQ, run.blockOrder).InputSpan(elements, r.begin, r.end, first, end);
    out << "segment " << id.k << " of " << id.n << ": blocks " << r.begin << ".." << r.end << " of " << blocks
        << ", input samples " << first << ".." << end << "\n";
    for (const PartSignal& s : run.signals)
        out << "  " << Printable(s.name) << ": output samples "
            << OutputSamplesBefore(elements, run.isIQ, s.decimation, r.begin, run.blockOrder) << ".."
            << OutputSamplesBefore(elements, run.isIQ, s.decimation, r.end, run.blockOrder) << " of "
            << s.totalSamples << " -> "
            << Printable(JoinPath(plan.outputDir, PartName(s.partBase(), id.k, id.n))) << "\n";
    return kExitOk;
}

// Runs in a fixed order: check the segment and directory, describe the run, remove old parts,
// convert into temporaries, then commit. Bad arguments, an unusable input or a refused channel
// return kExitBadInput, a failed conversion or commit returns kExitRunFailed, and an interrupt
// returns the watch's own code.
int SegmentRun(const RunArgs& args, const RunPlan& plan, ProgressMode progress, std::ostream& out,
               std::ostream& err) {
    SegmentId id;
    std::string why;
    if (!ParseSegment(*args.cluster.segment, id, why)) {
        SegmentError(err, why);
        return kExitBadInput;
    }
    std::error_code ec;
    fs::create_directories(PathOf(plan.outputDir), ec);
    // The test after the creation decides, so a directory that already exists is accepted.
    if (!fs::is_directory(PathOf(plan.outputDir), ec)) {
        SegmentError(err, "output directory " + plan.outputDir + " cannot be created" +
                              (ec ? ": " + ec.message() : ""));
        return kExitBadInput;
    }
    PartRun run;
    if (!DescribeRun(plan, id.n, run, why)) {
        SegmentError(err, why);
        return kExitBadInput;
    }
    const int64_t unit = run.sampleBytes;
    const int64_t elements = run.dataBytes / unit;
    const int64_t blocks = BlockCount(elements, run.isIQ, run.blockOrder);
    // Ten blocks in three segments split into runs of 3, 3 and 4 in some order. With fewer blocks
    // than segments a range can be empty, and its expected sample count is then 0.
    const Range range = SegmentBlocks(blocks, id.k, id.n);
    int64_t first = 0, end = 0;
    BlockGeometry(run.isIQ, run.blockOrder).InputSpan(elements, range.begin, range.end, first, end);

    // No description may vouch for an old part while the new one is written.
    // Only this segment writes these names, so what a killed run of it left
    // under them is stale.
    std::vector<std::string> parts, partMetas;
    // From here on parts, partMetas and sums run parallel to run.signals, which DescribeRun fills
    // in the order of plan.signals; one index serves them all. A finished signal "a" in segment 0
    // of 4 gets a.cf32.part-0-of-4 and the same name with .json.
    for (const PartSignal& s : run.signals) {
        RemovePart(plan.outputDir, s.partBase(), id.k, id.n);
        parts.push_back(JoinPath(plan.outputDir, PartName(s.partBase(), id.k, id.n)));
        partMetas.push_back(JoinPath(plan.outputDir, PartMetaName(s.partBase(), id.k, id.n)));
    }
    std::vector<std::string> stale = parts;
    stale.insert(stale.end(), partMetas.begin(), partMetas.end());
    RemoveStaleTemporaries(stale);

    // Each part staged under a fresh temporary (exclusive, never through a
    // link), its checksum taken as it is written.
    InterruptWatch watch;
    // Declared outside the block that holds the engine, because the sink callbacks keep a
    // reference to it and the commits happen after the engine is destroyed.
    StagedOutputs staged(false);
    std::vector<std::shared_ptr<Checksum>> sums;
    for (size_t i = 0; i < run.signals.size(); ++i) sums.push_back(std::make_shared<Checksum>());

    ddc::Status status;
    std::vector<ddc::ChannelReport> reports;
    const auto start = std::chrono::steady_clock::now();
    try {
        std::unique_ptr<engine::ByteSource> in;
        // Converts element positions to bytes: elements 1000 to 5000 of a 4-byte format are bytes
        // 4000 to 20000.
        const ddc::Status opened = OpenWindow(plan, first * unit, end * unit, in);
        if (!opened.ok()) {
            SegmentError(err, "the input " + InputFile(plan) + " cannot be opened: " + opened.Message());
            return kExitBadInput;
        }
        // The engine watches this flag, not the signal's own; the progress callback below carries
        // an interrupt over to it.
        std::atomic<bool> stop{false};
        // One engine or several workers (-j): the same bytes either way.
        auto convert = [&](engine::Engine& eng) -> int {
            eng.SetCancelFlag(&stop);
            for (size_t i = 0; i < plan.signals.size(); ++i) {
                const PlannedSignal& s = plan.signals[i];
                engine::ChannelRequest request;
                // The report of this channel is found again by this name after the run, so it has
                // to equal PartSignal::file.
                request.name = s.fileName;
                request.frequency = s.offset;
                request.decimation = s.spec.decimation;
                // Finished at the join: the group's cf32 samples as they are.
                const bool finished = run.signals[i].finished;
                request.conversion = finished ? ddc::Conversion::Float : plan.conversion;
                // A finished signal is not resampled here, since the resampler reads across block
                // edges and would give other samples at the seams between segments.
                request.outputRate = finished ? 0 : s.spec.outputRate;
                const int sampleBytes = run.signals[i].partSampleBytes();
                const std::string part = parts[i];
                std::shared_ptr<Checksum> sum = sums[i];
                // The path, checksum and sample size are captured by value because they are locals
                // of this loop pass, and the engine may call the function after the pass has
                // ended.
                request.sink = [&staged, part, sum,
                                sampleBytes](ddc::Status& failure) -> std::unique_ptr<ChannelSink> {
                    std::unique_ptr<ChannelSink> sink = staged.Stage(part, failure, sampleBytes);
                    if (!sink) return nullptr;
                    return std::make_unique<SummingSink>(std::move(sink), sum);
                };
                const ddc::Status added = eng.AddChannel(std::move(request));
                if (!added.ok()) {
                    SegmentError(err, "signal '" + s.spec.name + "': " + added.Message());
                    return kExitBadInput;
                }
            }
            // Takes the element count of the whole recording, not of the window, as the block
            // numbers refer to the whole run. It has to precede the first push.
            status = eng.SetBlockRange(elements, range.begin, range.end);
            if (status.ok()) {
                ProgressPrinter printer(args.quiet ? ProgressMode::None : progress, err,
                                        static_cast<int>(unit), static_cast<double>(plan.rate));
                // Progress and the early-end check count elements from the start of the window,
                // not of the recording.
                const int64_t want = end - first;
                const engine::PushResult pushed =
                    engine::PushSource(eng, *in, plan.format, [&](int64_t done) {
                        printer.Update(done * unit, want * unit);
                        if (watch.flag()->load(std::memory_order_relaxed)) stop = true;
                    });
                status = pushed.status;
                // An interrupt also leaves fewer samples than wanted, so a short count means a
                // truncated input only when no signal arrived.
                if (status.ok() && watch.signal() == 0 && pushed.samples < want)
                    status =
                        ddc::Status::Fail(ddc::Status::Code::Read, "the input ended early:", InputFile(plan));
                printer.Finish();
            }
            // Finish is called after a failed push too, but its status counts only if nothing
            // failed earlier, so the first cause is the one reported. The reports are taken after
            // it, while the engine still exists.
            const ddc::Status finished = eng.Finish();
            if (status.ok()) status = finished;
            reports = eng.Reports();
            return kExitOk;
        };
        const std::unique_ptr<engine::Engine> eng =
            engine::MakeEngine({plan.rate, plan.isIQ, plan.jobs, run.blockOrder});
        const int refused = convert(*eng);
        // A refusal comes from adding a channel, before any input is pushed, and its message has
        // already been printed.
        if (refused != kExitOk) return refused;
    } catch (const std::bad_alloc&) {
        SegmentError(err, "out of memory during the run; no part was written");
        return kExitRunFailed;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Tested before the status, because stopping the engine can leave a failure behind that would
    // hide the interrupt and its exit code.
    if (watch.signal() != 0) {
        err << "ddc: interrupted by " << watch.signalName() << ": segment " << id.k << " of " << id.n
            << " stopped, no part was written\n";
        return watch.exitCode();
    }
    if (!status.ok()) {
        SegmentError(err, "segment " + std::to_string(id.k) + " of " + std::to_string(id.n) +
                              " failed: " + status.Message() + "; no part was written");
        return kExitRunFailed;
    }

    // Each part as the arithmetic of the join expects it, put in place with
    // its description (data first: a description always vouches for a
    // complete part).
    bool failed = false;
    // Parts succeed or fail one by one: a bad part is discarded and reported, the loop goes on,
    // and good parts stay in place even though the segment then returns a failure.
    for (size_t i = 0; i < run.signals.size(); ++i) {
        const PartSignal& s = run.signals[i];
        PartMeta meta;
        meta.run = RunToJson(run);
        meta.file = s.partBase();
        meta.k = id.k;
        meta.blocks = range;
        // Both ends come from the block range, so the end of segment k equals the first sample of
        // segment k + 1 and the parts join without gap or overlap.
        meta.samples = {OutputSamplesBefore(elements, run.isIQ, s.decimation, range.begin, run.blockOrder),
                        OutputSamplesBefore(elements, run.isIQ, s.decimation, range.end, run.blockOrder)};
        meta.checksum = sums[i]->Hex();
        // Starts at -1 so that a channel without a report fails the comparison even where an empty
        // segment expects 0 samples.
        int64_t written = -1;
        for (const ddc::ChannelReport& r : reports)
            if (r.name == s.file) written = r.samplesWritten;
        std::string problem;
        if (written != meta.samples.size()) {
            problem = "wrote " + std::to_string(written) + " samples where " +
                      std::to_string(meta.samples.size()) + " were expected";
        } else {
            const ddc::Status done = staged.Commit(parts[i], partMetas[i], PartMetaText(meta));
            if (!done.ok()) {
                problem = done.Message();
                // A commit that failed midway may have put one file of the pair in place, so both
                // final names are cleared.
                RemovePart(plan.outputDir, s.partBase(), id.k, id.n);
            }
        }
        if (!problem.empty()) {
            staged.Discard(parts[i]);
            SegmentError(err, "signal '" + s.name + "': part " + parts[i] + " not written: " + problem);
            failed = true;
        }
    }
    // Runs even when a part failed, since others may have been renamed into place, and before
    // success is reported.
    ddc::SyncDirectory(plan.outputDir.c_str());
    if (failed) return kExitRunFailed;
    if (!args.quiet) {
        out << "segment " << id.k << " of " << id.n << ": blocks " << range.begin << ".." << range.end
            << " of " << blocks << ", input samples " << first << ".." << end << " in " << seconds << " s\n";
        for (size_t i = 0; i < run.signals.size(); ++i)
            out << "  " << Printable(run.signals[i].name) << ": " << Printable(parts[i]) << "\n";
    }
    return kExitOk;
}

}  // namespace ddc::cli
