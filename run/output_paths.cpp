/*
 * Tests an output path against the run's inputs and the file system, and words the line that
 * identifies a running process. OutputPathProblem goes through its checks in order and returns the
 * first refusal as text, or an empty string; SameFile compares the path with each input, and
 * NameLimit tells how long the temporary name may be. The functions keep no state between calls
 * and create no files.
 */
#include "run/output_paths.h"

#include <ctime>
#include <filesystem>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "platform/files.h"
#include "platform/paths.h"

namespace ddc::cli {
namespace {
namespace fs = std::filesystem;

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // When both exist the file system decides, so another spelling of a path, or a link to an
    // input, still counts as that input.
    if (fs::exists(PathOf(a), ec) && fs::exists(PathOf(b), ec))
        return fs::equivalent(PathOf(a), PathOf(b), ec);
    // Not both there: the same name still means the same file.
    const fs::path x = fs::absolute(PathOf(a), ec).lexically_normal(),
                   y = fs::absolute(PathOf(b), ec).lexically_normal();
    return x == y;
}

}  // namespace

size_t NameLimit(const std::string& dir) {
#if defined(_WIN32)
    (void)dir;
    return 255;
#else
    std::error_code ec;
    fs::path p = fs::absolute(PathOf(dir.empty() ? "." : dir), ec);
    // Climbs to the nearest directory that exists, since pathconf needs a real path; a root is its
    // own parent, which ends the loop.
    while (!p.empty() && !fs::is_directory(p, ec) && p.has_parent_path() && p.parent_path() != p)
        p = p.parent_path();
    const long limit = ::pathconf(p.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : 255;
#endif
}

std::string OutputPathProblem(const std::string& path, const std::vector<ReadFile>& inputs) {
    for (const ReadFile& in : inputs) {
        if (!in.path.empty() && SameFile(path, in.path))
            return "its output would overwrite " + in.label + ": choose another name or output directory";
    }
    const fs::path p = PathOf(path);
    if (p.filename() == ddc::kLockFileName)
        return "its output " + path + " would be the lock file of the output directory: choose another name";
    // Comes before the directory test because is_directory follows links and would call a link to
    // a directory a directory.
    if (ddc::IsLink(path.c_str()))
        return "its output " + path +
               " is a symbolic link: ddc does not write through links; remove it, or choose another name or "
               "directory";
    std::error_code ec;
    if (fs::is_directory(p, ec)) return "its output " + path + " is a directory";
    // Bytes of the last component only. If the limit were 255 and the temporary name added 10, a
    // name of 250 bytes would be refused with 5 to lose.
    const size_t name = TextOf(p.filename()).size();
    const size_t limit = NameLimit(TextOf(p.parent_path()));
    if (name + ddc::kTempNameExtra > limit)
        return "the name is too long: " + path + " is written through a temporary file of " +
               std::to_string(name + ddc::kTempNameExtra) + " bytes, and file names there have at most " +
               std::to_string(limit) + ": shorten the name by " +
               std::to_string(name + ddc::kTempNameExtra - limit) + " bytes";
    return "";
}

std::string RunDescription(const std::string& input, const std::string& outputDir) {
    char host[256] = "?";
#if defined(_WIN32)
    const long pid = static_cast<long>(_getpid());
#else
    const long pid = static_cast<long>(::getpid());
    if (::gethostname(host, sizeof host) != 0) host[0] = '?', host[1] = '\0';
    // gethostname may leave a name it had to cut without a terminator.
    host[sizeof host - 1] = '\0';
#endif
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char since[32];
    std::strftime(since, sizeof since, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return "pid " + std::to_string(pid) + " on host " + host + ", since " + since + ": ddc run " + input +
           " -o " + outputDir;
}

}  // namespace ddc::cli
