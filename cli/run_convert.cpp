// The run step of `ddc run`: the conversion, and the run around it.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>

#include "cli/run_steps.h"
#include "engine/engine.h"
#include "engine/parallel.h"
#include "cli/sigmf_archive.h"
#include "engine/source.h"
#include "engine/sinks.h"
#include "platform/files.h"

namespace ddc::cli {

// Opens the input, adds one channel per planned signal, pushes the whole input through the engine
// and collects the outcome. A refusal code in the result means the run was given up, with the
// reason in problem; otherwise ok and status tell how the conversion went.
Conversion ConvertChannels(const RunPlan& plan, const ddc::ProgressHook& progress) {
    Conversion c;
    std::vector<std::string> created;  // files this run made, removed if it stops before converting
    // For stops before any sample is pushed: deletes the files recorded in created, then returns
    // the result with its refusal set.
    auto refuse = [&](int code, std::string problem) {
        for (const std::string& path : created) std::remove(path.c_str());
        c.refusal = code;
        c.problem = std::move(problem);
        return c;
    };
    std::unique_ptr<engine::ByteSource> in;
    const ddc::Status opened = plan.archivePath.empty()
                                   ? engine::OpenSource(plan.inputPath, {}, in)
                                   : OpenArchiveMember(plan.archivePath, plan.inputPath, in);
    if (!opened.ok()) return refuse(kExitBadInput, "the input " + InputFile(plan) + " cannot be opened: " + opened.Message());
    const int64_t total = in->Size();
    // One worker: the one-thread engine, as the exports run; more: the
    // engine of several workers, with the same bytes.
    auto convert = [&](auto& engine) -> Conversion {
        for (const PlannedSignal& s : plan.signals) {
            std::error_code ec;
            // Looked up before the sink can create the file, so that a refusal does not delete a
            // file that was there before the run.
            const bool existed = std::filesystem::exists(s.dataPath, ec);
            ddc::engine::ChannelRequest request;
            request.name = s.fileName;
            request.frequency = s.offset;
            request.decimation = s.spec.decimation;
            // Holds s by reference, an element of plan.signals, so the plan must outlive the sink.
            request.sink = [&](ddc::Status& why) { return ddc::engine::FileSink::Create(s.dataPath, why); };
            const ddc::Status added = engine.AddChannel(std::move(request));
            if (!added.ok()) return refuse(kExitBadInput, "signal '" + s.spec.name + "': " + added.Message());
            if (!existed) created.push_back(s.dataPath);
        }
        const auto start = std::chrono::steady_clock::now();
        const int sampleBytes = engine::Info(plan.format).sampleBytes();
        const engine::PushResult run = engine::PushSource(engine, *in, plan.format, [&](int64_t samples) {
            // The engine side counts samples and the hook takes bytes: 1000 I/Q pairs of 4 bytes
            // are reported as 4000.
            if (progress) progress(samples * sampleBytes, total);
        });
        c.status = run.status;
        c.samples = run.samples;
        c.trailingBytes = run.trailingBytes;
        c.nonFinite = run.nonFinite;
        // The division ignores a partial last sample: 10 bytes of 4-byte pairs call for 2 samples,
        // not an error. A negative total means the length is unknown, so there is nothing to
        // compare with.
        if (c.status.ok() && total >= 0 && run.samples < total / sampleBytes)
            c.status = ddc::Status::Fail(ddc::Status::Code::Read, "the input ended early:", in->Name());
        // Finish runs even after a failed push, but its status counts only if there was no earlier
        // error, so the first cause is the one reported.
        const ddc::Status finished = engine.Finish();
        if (c.status.ok()) c.status = finished;
        c.ok = c.status.ok();
        c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        c.reports = engine.Reports();
        return c;
    };
    try {
        if (plan.jobs > 1) {
            ddc::engine::ParallelEngine engine(plan.rate, plan.isIQ, plan.jobs);
            return convert(engine);
        }
        ddc::engine::Engine engine(plan.rate, plan.isIQ);
        return convert(engine);
    } catch (const std::bad_alloc&) {
        // Set directly instead of through refuse, so the partly written files stay on disk, as the
        // message says.
        c.refusal = kExitRunFailed;
        c.problem = "out of memory during the run; the output files are incomplete";
    }
    return c;
}

// Runs a finished plan from output directory to summary and returns the exit code. The result, if
// asked for, is filled only when the run gets as far as the summary step; earlier returns leave it
// untouched.
int ExecuteRun(const RunPlan& plan, ProgressMode progress, bool quiet, std::ostream& out, std::ostream& err,
               RunResult* result) {
    std::string problem;
    if (!PrepareOutputDirectory(plan.outputDir, problem)) {
        PrintError(err, problem);
        return kExitBadInput;
    }
    // Opening a pipe can block until something writes to it, so the notice has to come before
    // ConvertChannels opens the input.
    if (plan.inputKind == engine::InputKind::Fifo && !quiet)
        err << "ddc: waiting for a writer on the pipe " << plan.inputPath << "\n";
    ProgressPrinter printer(quiet ? ProgressMode::None : progress, err, engine::Info(plan.format).sampleBytes(),
                            static_cast<double>(plan.rate));
    Conversion c = ConvertChannels(plan, [&](int64_t done, int64_t total) { printer.Update(done, total); });
    printer.Finish();
    if (c.refusal != kExitOk) {
        PrintError(err, c.problem);
        return c.refusal;
    }
    if (c.nonFinite > 0 && !quiet)
        PrintWarning(err, std::to_string(c.nonFinite) +
                              " input values were not finite (NaN or infinity) or beyond the float range: they went "
                              "in as 0");

    std::map<std::string, const ddc::ChannelReport*> byName;
    // The map points into c.reports, which must not change while it is in use; the key is the file
    // name given as the channel's request name.
    for (const ddc::ChannelReport& r : c.reports) byName[r.name] = &r;
    std::vector<std::string> failed, incomplete;
    for (const PlannedSignal& s : plan.signals) {
        auto it = byName.find(s.fileName);
        const ddc::ChannelReport* r = it == byName.end() ? nullptr : it->second;
        // A signal without a report counts as failed too, and is then listed without a sample
        // count.
        if (!r || r->failed) {
            failed.push_back(s.spec.name);
            incomplete.push_back(s.dataPath + (r ? " (" + std::to_string(r->samplesWritten) + " of " +
                                                       (s.expectedSamples < 0 ? std::string("?") : std::to_string(s.expectedSamples)) + " samples)"
                                                 : ""));
        }
    }
    const bool metaOk = WriteChannelMetadata(plan, c.reports, failed, err);
    // Covers a failure that no single file accounts for, such as a read error. When files are
    // incomplete, the message below names them instead and the summary still follows.
    if (!c.ok && incomplete.empty()) {
        PrintError(err, "the run failed: " + c.status.Message());
        return kExitRunFailed;
    }
    if (!incomplete.empty()) {
        std::string list;
        for (const std::string& f : incomplete) list += (list.empty() ? "" : ", ") + f;
        PrintError(err, "writing failed; these files are incomplete: " + list);
    }
    if (!quiet) PrintSummary(plan, c.reports, failed, c.seconds, c.samples, c.trailingBytes, out);
    if (result) {
        result->reports = c.reports;
        result->seconds = c.seconds;
    }
    // Failed metadata alone makes the run fail, even if every sample was written.
    return (!c.ok || !incomplete.empty() || !metaOk) ? kExitRunFailed : kExitOk;
}

}  // namespace ddc::cli
