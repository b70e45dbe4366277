// The argument list of `ddc`: the input split at NUL bytes. Main parses it
// with the command's own code; nothing may be converted or created, so the
// fuzz library leaves out run_command.cpp, tune_command.cpp and the demo, and
// RunCommand here plans the run (PlanRun: flags, job file, SigMF metadata,
// every check; it touches no file), describes it for --dry-run and stops;
// DemoCommand, TuneCommand and JoinCommand (it would remove parts) do nothing.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app.h"
#include "cluster/join.h"
#include "demo/demo.h"
#include "run/run.h"
#include "run/survey_command.h"
#include "run/tune.h"

namespace ddc::cli {

int RunCommand(const RunArgs& args, std::ostream& out, std::ostream& err) {
    RunPlan plan;
    const int code = PlanRun(args, plan, err);
    if (args.dryRun && !plan.signals.empty()) DescribePlan(plan, out);
    return code;
}

int DemoCommand(const DemoArgs&, std::ostream&, std::ostream&) { return kExitOk; }

int TuneCommand(const TuneArgs&, std::ostream&, std::ostream&) { return kExitOk; }

int JoinCommand(const JoinArgs&, std::ostream&, std::ostream&) { return kExitOk; }  // would remove parts

int SurveyCommand(const SurveyArgs&, std::ostream&, std::ostream&, survey::SurveyResult*, SurveyOutcome*,
                  const RunHooks*) {
    return kExitOk;
}  // would read the input

}  // namespace ddc::cli

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            if (args.size() == 64) break;
            args.emplace_back();
        } else {
            args.back().push_back(static_cast<char>(data[i]));
        }
    }
    if (size == 0) args.clear();
    std::ostringstream out, err;
    const int code = ddc::cli::Main(args, out, err, false);
    // Planning never fails a run; a refusal always says why.
    if (code != ddc::cli::kExitOk && code != ddc::cli::kExitBadInput) __builtin_trap();
    if (code == ddc::cli::kExitBadInput && err.str().empty()) __builtin_trap();
    return 0;
}
