// RunCommand: the whole of `ddc run`. On its own so that the fuzz targets can
// link everything else and put a RunCommand of their own in its place.
#include "run/run_steps.h"
#include "cluster/segments.h"
#include "cluster/slurm.h"
#include "run/tune.h"

namespace ddc::cli {

namespace {

// What the parts of a segmented run cannot hold. Every segment writes
// exactly the samples of its blocks: ci16 I/Q, or the engine's cf32 for a
// signal whose resampler, band limit or audio chain the join runs.
std::string ClusterProblem(const RunPlan& plan, const std::string& flag) {
    if (plan.toStdout)
        return flag + " writes part files into a directory for 'ddc join': give -o DIR, not -o -";
    return "";
}

}  // namespace

int RunCommand(const RunArgs& args, std::ostream& out, std::ostream& err) {
    RunPlan plan;
    const int code = PlanRun(args, plan, err);
    if (args.cluster.segment && args.cluster.slurm) {
        PrintError(err, "--segment and --slurm exclude each other (--slurm runs the segments itself)");
        return kExitBadInput;
    }
    if (code == kExitOk && (args.cluster.segment || args.cluster.slurm)) {
        const std::string problem = ClusterProblem(plan, args.cluster.slurm ? "--slurm" : "--segment");
        if (!problem.empty()) {
            PrintError(err, problem);
            return kExitBadInput;
        }
    }
    if (args.dryRun) {
        if (!plan.signals.empty()) DescribePlan(plan, out);
        if (code == kExitOk && args.cluster.segment) return DescribeSegment(args, plan, out, err);
        if (code == kExitOk && args.cluster.slurm) return SlurmCommand(args, plan, out, err);
        return code;
    }
    if (code != kExitOk) return code;
    if (args.cluster.slurm) return SlurmCommand(args, plan, out, err);
    if (plan.inputBytes == 0 && !args.quiet)
        PrintWarning(err, "the input " + InputFile(plan) +
                              (plan.archivePath.empty() ? "" : ":" + plan.inputPath) +
                              " is empty: every output will be empty");
    const int64_t unit = engine::Info(plan.format).sampleBytes();  // an I/Q pair, or one real value
    if (plan.inputBytes > 0 && plan.inputBytes % unit != 0 && !args.quiet)
        PrintWarning(err, "the input's size " + std::to_string(plan.inputBytes) + " is not a multiple of " +
                              std::to_string(unit) + " bytes: the last " +
                              std::to_string(plan.inputBytes % unit) + " bytes are not converted");
    if (!LoadRunWisdom(args.wisdom, args.noWisdom, args.quiet, err)) return kExitBadInput;
    ProgressMode mode = args.progress;
    if (mode == ProgressMode::Auto) mode = args.stderrIsTerminal ? ProgressMode::Bar : ProgressMode::None;
    if (args.cluster.segment) return SegmentRun(args, plan, mode, out, err);
    return ExecuteRun(plan, mode, args.quiet, out, err);
}

}  // namespace ddc::cli
