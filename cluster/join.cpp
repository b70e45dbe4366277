#include "cluster/join.h"

#include <chrono>
#include <filesystem>

#include "text/names.h"
#include "run/run.h"
#include "cluster/segments.h"
#include "platform/paths.h"

namespace ddc::cli {

int JoinCommand(const JoinArgs& args, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    if (!std::filesystem::is_directory(PathOf(args.dir), ec)) {
        err << "ddc: error: " << args.dir << " is not a directory: give the output directory of the segments\n";
        return kExitBadInput;
    }
    PartSet set = CheckParts(args.dir);
    if (!set.problems.empty()) {
        for (const std::string& p : set.problems) err << "ddc: error: " << Printable(p) << "\n";
        err << "ddc: error: nothing joined, nothing replaced\n";
        return kExitRunFailed;
    }
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    if (!JoinParts(args.dir, set, why)) {
        err << "ddc: error: " << Printable(why) << "\n";
        return kExitRunFailed;
    }
    if (!args.quiet) {
        for (const PartSignal& s : set.run.signals)
            out << "joined " << s.name << ": " << JoinedPath(args.dir, s.file) << ", "
                << s.totalSamples << " samples from " << set.run.n << " parts\n";
        out << "joined in " << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
            << " s\n";
    }
    return kExitOk;
}

}  // namespace ddc::cli
