#include "cluster/join.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "text/names.h"
#include "run/interrupt.h"
#include "run/run.h"
#include "run/staged_outputs.h"
#include "cluster/checksum.h"
#include "cluster/segments.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ddc::cli {
namespace {

namespace fs = std::filesystem;

std::string JoinPath(const std::string& dir, const std::string& name) { return JoinedPath(dir, name); }

std::string SysError(int e) { return std::strerror(e); }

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

bool JoinParts(const std::string& dir, const PartSet& set, std::string& why, const std::atomic<bool>* stop) {
    const PartRun& run = set.run;
    auto stopped = [&] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    // A directory where an output goes would fail its rename after others
    // were replaced: refuse it before anything is.
    for (const PartSignal& sig : run.signals)
        for (const std::string& name : {sig.file, sig.metaFile}) {
            std::error_code ec;
            if (!name.empty() && fs::is_directory(fs::symlink_status(PathOf(JoinPath(dir, name)), ec))) {
                why = JoinPath(dir, name) +
                      " is a directory: remove it, then join again; nothing joined, nothing replaced";
                return false;
            }
        }
    StagedOutputs staged(false);
    std::vector<char> buffer(size_t{4} << 20);
    for (size_t s = 0; s < run.signals.size(); ++s) {
        const PartSignal& sig = run.signals[s];
        const std::string target = JoinPath(dir, sig.file);
        ddc::Status failure;
        std::unique_ptr<ChannelSink> sink = staged.Stage(target, failure);
        if (!sink) {
            why = "signal '" + sig.name + "': " + failure.Message() + "; nothing joined, nothing replaced";
            return false;
        }
        for (size_t k = 0; k < set.parts[s].size(); ++k) {
            const std::string& part = set.parts[s][k];
            std::FILE* in = ddc::OpenFile(part.c_str(), "rb");
            if (in == nullptr) {
                why = "signal '" + sig.name + "': cannot open " + part + ": " + SysError(errno) +
                      "; nothing joined, nothing replaced";
                return false;
            }
            Checksum sum;
            bool ok = true;
            size_t n = 0;
            while (ok && !stopped() && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
                sum.Update(buffer.data(), n);
                ok = sink->Write(buffer.data(), n);
            }
            const bool readFailed = std::ferror(in) != 0;
            const int readError = errno;
            std::fclose(in);
            if (stopped()) {
                why = "interrupted";
                return false;
            }
            if (!ok) {
                why = "signal '" + sig.name + "': " + sink->status().Message() +
                      "; nothing joined, nothing replaced";
                return false;
            }
            if (readFailed) {
                why = "signal '" + sig.name + "': reading " + part + " failed: " + SysError(readError) +
                      "; nothing joined, nothing replaced";
                return false;
            }
            if (sum.Hex() != set.checksums[s][k]) {
                why = part + ": its bytes are not those its segment wrote (checksum " + sum.Hex() +
                      ", recorded " + set.checksums[s][k] + "): rerun segment " + std::to_string(k) +
                      " with --segment " + std::to_string(k) + "/" + std::to_string(run.n) +
                      "; nothing joined, nothing replaced";
                return false;
            }
        }
        const ddc::Status closed = sink->Close();
        if (!closed.ok() || sink->bytesWritten() != 4 * sig.totalSamples) {
            why = "signal '" + sig.name + "': " +
                  (closed.ok() ? "joined " + std::to_string(sink->bytesWritten()) + " bytes where " +
                                     std::to_string(4 * sig.totalSamples) + " were expected"
                               : closed.Message()) +
                  "; nothing joined, nothing replaced";
            return false;
        }
    }
    // The metadata staged too: a write that fails (a full disk) fails here,
    // before any output is replaced.
    for (const PartSignal& sig : run.signals) {
        if (sig.metaFile.empty()) continue;
        const std::string metaPath = JoinPath(dir, sig.metaFile);
        ddc::Status failure;
        std::unique_ptr<ChannelSink> sink = staged.Stage(metaPath, failure, 1);
        ddc::Status closed = failure;
        if (sink) {
            sink->Write(sig.metaText.data(), sig.metaText.size());
            closed = sink->Close();
        }
        if (!closed.ok()) {
            why = "signal '" + sig.name + "': " + closed.Message() + "; nothing joined, nothing replaced";
            return false;
        }
    }
    if (stopped()) {
        why = "interrupted";
        return false;
    }
    // Every file complete: each channel's old metadata goes, then its data
    // and its new metadata are renamed into place.
    for (size_t s = 0; s < run.signals.size(); ++s) {
        const PartSignal& sig = run.signals[s];
        const std::string metaPath = sig.metaFile.empty() ? std::string() : JoinPath(dir, sig.metaFile);
        ddc::Status done;
        errno = 0;
        if (!metaPath.empty() && !ddc::RemoveFile(metaPath.c_str()) && errno != ENOENT)
            done = ddc::Status::Fail(ddc::Status::Code::Write, "cannot replace", metaPath, errno);
        if (done.ok()) done = staged.Commit(JoinPath(dir, sig.file), "", "");
        if (done.ok() && !metaPath.empty()) done = staged.Commit(metaPath, "", "");
        if (!done.ok()) {
            why = "signal '" + sig.name + "': " + done.Message() + " (the parts are kept" +
                  (s > 0 ? "; the channels before it are joined)" : "; nothing replaced)");
            return false;
        }
    }
    for (const std::string& m : set.metas) ddc::RemoveFile(m.c_str());
    for (const auto& parts : set.parts)
        for (const std::string& p : parts) ddc::RemoveFile(p.c_str());
    ddc::SyncDirectory(dir.c_str());
    return true;
}

int JoinCommand(const JoinArgs& args, std::ostream& out, std::ostream& err) {
    std::error_code ec;
    if (!std::filesystem::is_directory(PathOf(args.dir), ec)) {
        err << "ddc: error: " << args.dir
            << " is not a directory: give the output directory of the segments\n";
        return kExitBadInput;
    }
    // One writer per directory: no run, and no other join, beside this one.
    ddc::DirectoryLock lock;
    std::string holder;
    errno = 0;
    if (!lock.Acquire(args.dir, "pid " + std::to_string(CurrentProcessId()) + ": ddc join " + args.dir,
                      holder)) {
        const int why = errno;
        err << "ddc: error: "
            << Printable(why == EWOULDBLOCK
                             ? args.dir + " is in use by another run (" +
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
