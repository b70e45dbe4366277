#include "cluster/join.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "text/names.h"
#include "run/run.h"
#include "cluster/segments.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ddc::cli {
namespace {

std::string JoinPath(const std::string& dir, const std::string& name) { return JoinedPath(dir, name); }

std::string SysError(int e) { return std::strerror(e); }

}  // namespace

bool JoinParts(const std::string& dir, const PartSet& set, std::string& why) {
    const PartRun& run = set.run;
    std::vector<std::string> temps;
    auto discard = [&]() {
        for (const std::string& t : temps) ddc::RemoveFile(t.c_str());
    };
    for (size_t s = 0; s < run.signals.size(); ++s) {
        const PartSignal& sig = run.signals[s];
        // Created exclusively beside the output, under a name of its own.
        std::string temp;
        errno = 0;
        std::FILE* out = ddc::CreateTempFile(dir, sig.file, temp);
        if (out == nullptr) {
            why = "signal '" + sig.name + "': cannot create a temporary file in " + dir + ": " + SysError(errno) +
                  "; nothing was replaced";
            discard();
            return false;
        }
        temps.push_back(temp);
        ddc::Status st;
        for (const std::string& part : set.parts[s]) {
            st = ddc::AppendFile(part, out);
            if (!st.ok()) break;
        }
        errno = 0;
        if (st.ok() && !ddc::SyncFile(out)) st = ddc::Status::Fail(ddc::Status::Code::Write, "writing failed:", temp, errno);
        errno = 0;
        if (std::fclose(out) != 0 && st.ok())
            st = ddc::Status::Fail(ddc::Status::Code::Write, "writing failed:", temp, errno);
        if (st.ok() && ddc::FileSize(temp.c_str()) != 4 * sig.totalSamples)
            st = ddc::Status::Fail(ddc::Status::Code::Write, "writing " + temp + " failed: it holds " +
                                                                 std::to_string(ddc::FileSize(temp.c_str())) + " bytes");
        if (!st.ok()) {
            why = "signal '" + sig.name + "': " + st.Message() + "; nothing was replaced";
            discard();
            return false;
        }
    }
    for (size_t s = 0; s < run.signals.size(); ++s) {
        const std::string target = JoinPath(dir, run.signals[s].file);
        errno = 0;
        if (!ddc::MoveIntoPlace(temps[s].c_str(), target.c_str())) {
            why = "cannot rename " + temps[s] + " to " + target + ": " + SysError(errno);
            for (size_t t = s; t < temps.size(); ++t) ddc::RemoveFile(temps[t].c_str());
            if (s > 0) why += " (the outputs before it are in place)";
            return false;
        }
    }
    ddc::SyncDirectory(dir.c_str());
    for (const PartSignal& sig : run.signals) {
        if (sig.metaFile.empty()) continue;
        const ddc::Status st = ddc::ReplaceFileContents(JoinPath(dir, sig.metaFile), sig.metaText);
        if (!st.ok()) {
            why = "signal '" + sig.name + "': " + st.Message() + " (the parts are kept)";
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
