// The run step of `ddc run`: the conversion, and the run around it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>

#include "cli/run_steps.h"

namespace ddc::cli {

Conversion ConvertChannels(const RunPlan& plan, const ddc::ProgressHook& progress) {
    Conversion c;
    std::error_code ec;
    std::unique_ptr<DDConverter> converter;
    std::vector<std::string> created;  // files this run made, removed if it stops before converting
    auto refuse = [&](int code, std::string problem) {
        converter.reset();
        for (const std::string& path : created) std::remove(path.c_str());
        c.refusal = code;
        c.problem = std::move(problem);
        return c;
    };
    try {
        converter = DDConverter::Create(plan.inputPath.c_str(), plan.rate, plan.isIQ, plan.outputDir.c_str());
        if (!converter) return refuse(kExitBadInput, "the converter refused the input " + plan.inputPath);
        for (const PlannedSignal& s : plan.signals) {
            const bool existed = std::filesystem::exists(s.dataPath, ec);
            if (!converter->AddSignal(s.fileName, s.offset, s.spec.decimation))
                return refuse(kExitBadInput, "signal '" + s.spec.name + "': " + s.dataPath + " cannot be created");
            if (!existed) created.push_back(s.dataPath);
        }
    } catch (const std::bad_alloc&) {
        return refuse(kExitRunFailed, "out of memory while setting up the converter");
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        c.ok = converter->Start(progress);
    } catch (const std::bad_alloc&) {
        c.refusal = kExitRunFailed;
        c.problem = "out of memory during the run; the output files are incomplete";
        return c;
    }
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.reports = converter->Reports();
    return c;
}

int ExecuteRun(const RunPlan& plan, ProgressMode progress, bool quiet, std::ostream& out, std::ostream& err,
               RunResult* result) {
    std::string problem;
    if (!PrepareOutputDirectory(plan.outputDir, problem)) {
        PrintError(err, problem);
        return kExitBadInput;
    }
    ProgressPrinter printer(quiet ? ProgressMode::None : progress, err, plan.isIQ ? 4 : 2,
                            static_cast<double>(plan.rate));
    Conversion c = ConvertChannels(plan, [&](int64_t done, int64_t total) { printer.Update(done, total); });
    printer.Finish();
    if (c.refusal != kExitOk) {
        PrintError(err, c.problem);
        return c.refusal;
    }

    std::map<std::string, const ddc::ChannelReport*> byName;
    for (const ddc::ChannelReport& r : c.reports) byName[r.name] = &r;
    std::vector<std::string> failed, incomplete;
    for (const PlannedSignal& s : plan.signals) {
        auto it = byName.find(s.fileName);
        const ddc::ChannelReport* r = it == byName.end() ? nullptr : it->second;
        if (!r || r->failed) {
            failed.push_back(s.spec.name);
            incomplete.push_back(s.dataPath + (r ? " (" + std::to_string(r->samplesWritten) + " of " +
                                                       std::to_string(s.expectedSamples) + " samples)"
                                                 : ""));
        }
    }
    const bool metaOk = WriteChannelMetadata(plan, c.reports, failed, err);
    if (!c.ok && incomplete.empty()) {
        PrintError(err, "the run failed: the input " + plan.inputPath + " could not be read to its end");
        return kExitRunFailed;
    }
    if (!incomplete.empty()) {
        std::string list;
        for (const std::string& f : incomplete) list += (list.empty() ? "" : ", ") + f;
        PrintError(err, "writing failed; these files are incomplete: " + list);
    }
    if (!quiet) PrintSummary(plan, c.reports, failed, c.seconds, out);
    if (result) {
        result->reports = c.reports;
        result->seconds = c.seconds;
    }
    return (!c.ok || !incomplete.empty() || !metaOk) ? kExitRunFailed : kExitOk;
}

}  // namespace ddc::cli
