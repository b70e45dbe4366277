#include "cluster/join.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "text/names.h"
#include "run/interrupt.h"
#include "run/run.h"
#include "run/staged_outputs.h"
#include "cluster/segments.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ddc::cli {
namespace {

namespace fs = std::filesystem;

int CurrentProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

void RemoveJoinLeftovers(const std::string& dir, const PartSet& set) {
    std::vector<std::string> finals;
    for (const PartSignal& s : set.run.signals) {
        finals.push_back(JoinedPath(dir, s.file));
        if (!s.metaFile.empty()) finals.push_back(JoinedPath(dir, s.metaFile));
    }
    RemoveStaleTemporaries(finals);
    std::error_code ec;
    for (fs::directory_iterator it(PathOf(dir), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = TextOf(it->path().filename());
        static const std::string kOld = ".ddc-join-";
        if (name.size() == kOld.size() + 16 && name.compare(0, kOld.size(), kOld) == 0 &&
            name.find_first_not_of("0123456789abcdef", kOld.size()) == std::string::npos &&
            !it->is_symlink(ec) && it->is_regular_file(ec))
            ddc::RemoveFile(TextOf(it->path()).c_str());
    }
}

}  // namespace

int JoinCommand(const JoinArgs& args, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    if (!std::filesystem::is_directory(PathOf(args.dir), ec)) {
        err << "ddc: error: " << args.dir << " is not a directory: give the output directory of the segments\n";
        return kExitBadInput;
    }
    // One writer per directory: no run, and no other join, beside this one.
    ddc::DirectoryLock lock;
    std::string holder;
    errno = 0;
    if (!lock.Acquire(args.dir, "pid " + std::to_string(CurrentProcessId()) + ": ddc join " + args.dir, holder)) {
        const int why = errno;
        err << "ddc: error: "
            << Printable(why == EWOULDBLOCK ? args.dir + " is in use by another run (" +
                                                  (holder.empty() ? std::string("it did not say which") : holder) +
                                                  "): wait for it to end, then join"
                                            : "cannot lock " + args.dir + ": " + std::strerror(why))
            << "\n";
        return kExitRunFailed;
    }
    PartSet set = CheckParts(args.dir);
    // What a join that was killed left: its staged outputs (and, from earlier
    // versions, .ddc-join-XXXXXXXXXXXXXXXX), ours alone to remove under the lock.
    RemoveJoinLeftovers(args.dir, set);
    if (!set.problems.empty()) {
        for (const std::string& p : set.problems) err << "ddc: error: " << Printable(p) << "\n";
        err << "ddc: error: nothing joined, nothing replaced\n";
        return kExitRunFailed;
    }
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    InterruptWatch watch;
    if (!JoinParts(args.dir, set, why, watch.flag())) {
        if (watch.signal() != 0) {
            err << "ddc: interrupted by " << watch.signalName() << ": nothing joined, nothing replaced\n";
            return watch.exitCode();
        }
        err << "ddc: error: " << Printable(why) << "\n";
        return kExitRunFailed;
    }
    if (!args.quiet) {
        for (const PartSignal& s : set.run.signals)
            out << "joined " << Printable(s.name) << ": " << Printable(JoinedPath(args.dir, s.file)) << ", "
                << s.totalSamples << " samples from " << set.run.n << " parts\n";
        out << "joined in " << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
            << " s\n";
    }
    return kExitOk;
}

}  // namespace ddc::cli
