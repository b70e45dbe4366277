// The outputs step of `ddc run`: where every signal's files go, and what must
// not be overwritten.
#include <filesystem>

#include "cli/run_steps.h"

namespace ddc::cli {
namespace {

namespace fs = std::filesystem;

// False unless both paths exist, so an output not written yet does not count as the input.
// equivalent compares the files themselves, so links and other spellings of one path are caught
// where comparing strings would miss them.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

std::string JoinPath(const std::string& dir, const std::string& name) { return (fs::path(dir) / name).string(); }

}  // namespace

// With a missing or empty argument plan.outputDir is left as it was; PlaceOutputs copes with an
// empty one by skipping its checks on disk.
void ResolveOutputDirectory(const std::optional<std::string>& output, RunPlan& plan, Problems& problems) {
    if (!output || output->empty()) {
        problems.push_back("no output directory: give -o DIR (it is created if needed)");
        return;
    }
    plan.outputDir = *output;
    std::error_code ec;
    if (fs::exists(plan.outputDir, ec) && !fs::is_directory(plan.outputDir, ec))
        problems.push_back("output directory " + plan.outputDir + " exists and is not a directory");
}

void PlaceOutputs(RunPlan& plan) {
    std::error_code ec;
    for (PlannedSignal& s : plan.signals) {
        // The extension tells format-guessing tools (inspectrum, ...) the sample type.
        s.fileName = plan.raw ? s.spec.name + ".cs16" : s.spec.name + ".sigmf-data";
        s.dataPath = JoinPath(plan.outputDir, s.fileName);
        // Raw output has no metadata file: the empty path stands for that and keeps the overwrite
        // test below from looking at it.
        s.metaPath = plan.raw ? std::string() : JoinPath(plan.outputDir, s.spec.name + ".sigmf-meta");
        // Names are filled in even for a signal that is refused elsewhere, but the disk is asked
        // only about paths that are sure to lie in the output directory.
        if (plan.outputDir.empty() || !ddc::IsPlainFileName(s.spec.name)) continue;
        const std::string who = "signal '" + s.spec.name + "'";
        if (SameFile(s.dataPath, InputFile(plan)) ||
            (!plan.inputMetaPath.empty() && !s.metaPath.empty() && SameFile(s.metaPath, plan.inputMetaPath)))
            s.problems.push_back(who + ": its output would overwrite the input recording " + plan.inputLabel +
                                 ": choose another name or output directory");
        else if (fs::is_directory(s.dataPath, ec))
            s.problems.push_back(who + ": its output " + s.dataPath + " is a directory");
    }
}

bool PrepareOutputDirectory(const std::string& dir, std::string& problem) {
    std::error_code ec;
    // The directory test below decides, not this call's result; ec only adds the reason to the
    // message. A directory that already exists passes.
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) {
        problem = "output directory " + dir + " cannot be created" + (ec ? ": " + ec.message() : "");
        return false;
    }
    return true;
}

}  // namespace ddc::cli
