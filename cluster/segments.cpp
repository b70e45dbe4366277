#include "cluster/segments.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <random>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "text/json_util.h"
#include "text/names.h"
#include "run/run.h"
#include "run/run_steps.h"
#include "sigmf/sigmf.h"
#include "sigmf/sigmf_archive.h"
#include "engine/source.h"
#include "engine/sinks.h"
#include "platform/files.h"
#include "engine/engine.h"
#include "channelizer/geometry.h"
#include "engine/engine.h"
#include "platform/paths.h"

namespace ddc::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string JoinPath(const std::string& dir, const std::string& name) { return JoinedPath(dir, name); }

std::string SysError(int e) { return std::strerror(e); }

// Moves a finished file over its final name (std::rename does not replace
// an existing file on Windows; std::filesystem's does, everywhere).
bool MoveInto(const std::string& from, const std::string& to, std::string& why) {
    std::error_code ec;
    fs::rename(PathOf(from), PathOf(to), ec);
    if (ec) why = ec.message();
    return !ec;
}

// What was written reaches the disk before the file is renamed into place.
bool SyncStream(std::FILE* f) {
    if (std::fflush(f) != 0) return false;
#ifdef _WIN32
    return ::_commit(::_fileno(f)) == 0;
#else
    return ::fsync(::fileno(f)) == 0;
#endif
}

bool SyncFile(const std::string& path) {
    std::FILE* f = ddc::OpenFile(path.c_str(), "r+b");
    if (f == nullptr) return false;
    const bool ok = SyncStream(f);
    return std::fclose(f) == 0 && ok;
}

// The renames in a directory reach the disk too (POSIX; Windows has no such call).
void SyncDirectory(const std::string& dir) {
#ifndef _WIN32
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        ::fsync(d);
        ::close(d);
    }
#else
    (void)dir;
#endif
}

// Appends the whole of `from` to `to`: in the kernel where it can
// (copy_file_range: no trip through user space, and a server-side copy on
// file systems that offer one), else by reads and writes.
bool AppendFile(const std::string& from, std::FILE* to, std::string& why) {
    std::FILE* in = ddc::OpenFile(from.c_str(), "rb");
    if (in == nullptr) {
        why = "cannot open " + from + ": " + SysError(errno);
        return false;
    }
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};
#ifndef _WIN32
    if (std::fflush(to) != 0) {
        why = "writing failed: " + SysError(errno);
        return false;
    }
    for (;;) {
        const ssize_t n = ::copy_file_range(::fileno(in), nullptr, ::fileno(to), nullptr, size_t{1} << 30, 0);
        if (n > 0) continue;
        if (n == 0) return ::fseeko(to, 0, SEEK_END) == 0;  // the stream learns where the file ends
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM) {
            why = "copying " + from + " failed: " + SysError(errno);
            return false;
        }
        break;  // not here: by hand, from where the kernel stopped
    }
    if (::fseeko(to, 0, SEEK_END) != 0 || ::fseeko(in, ::lseek(::fileno(in), 0, SEEK_CUR), SEEK_SET) != 0) {
        why = "copying " + from + " failed: " + SysError(errno);
        return false;
    }
#endif
    std::vector<char> buffer(size_t{4} << 20);
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n > 0 && std::fwrite(buffer.data(), 1, n, to) != n) {
            why = "writing failed: " + SysError(errno);
            return false;
        }
        if (n < buffer.size()) {
            if (std::ferror(in)) {
                why = "reading " + from + " failed: " + SysError(errno);
                return false;
            }
            return true;
        }
    }
}

// Through a temporary in the same directory, so that a failed write never
// leaves a half file under the real name.
bool WriteTextFile(const std::string& path, const std::string& text, std::string& why) {
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(PathOf(temp), std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            out.close();
            std::remove(temp.c_str());
            why = "cannot write " + path;
            return false;
        }
    }
    std::string moved;
    if (!MoveInto(temp, path, moved)) {
        why = "cannot write " + path + ": " + moved;
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// The first top-level key in which two descriptions of runs differ.
std::string FirstDifference(const json& a, const json& b) {
    for (auto it = a.begin(); it != a.end(); ++it)
        if (!b.contains(it.key()) || b.at(it.key()) != it.value()) return it.key();
    for (auto it = b.begin(); it != b.end(); ++it)
        if (!a.contains(it.key())) return it.key();
    return "?";
}

}  // namespace

int64_t BlockCount(int64_t elements, bool isIQ, int32_t order) { return BlockGeometry(isIQ, order).BlockCount(elements); }

Range SegmentBlocks(int64_t blocks, int k, int n) {
    const __int128 b = blocks;
    return {static_cast<int64_t>(b * k / n), static_cast<int64_t>(b * (k + 1) / n)};
}

int64_t OutputSamplesBefore(int64_t elements, bool isIQ, int32_t decimation, int64_t block, int32_t order) {
    return BlockGeometry(isIQ, order).OutputsBefore(elements, decimation, block);
}

namespace {

// One to six decimal digits and nothing else: their value, or -1.
int SmallNumber(const std::string& text) {
    if (text.empty() || text.size() > 6) return -1;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// NAME.part-K-of-N or NAME.part-K-of-N.json (NAME not empty).
bool ParsePartName(const std::string& name, std::string& file, int& k, int& n, bool& isMeta) {
    static const std::string kJson = ".json", kPart = ".part-", kOf = "-of-";
    std::string rest = name;
    isMeta = rest.size() > kJson.size() && rest.compare(rest.size() - kJson.size(), kJson.size(), kJson) == 0;
    if (isMeta) rest.resize(rest.size() - kJson.size());
    const size_t part = rest.rfind(kPart);
    if (part == std::string::npos || part == 0) return false;
    const std::string numbers = rest.substr(part + kPart.size());
    const size_t of = numbers.find(kOf);
    if (of == std::string::npos) return false;
    k = SmallNumber(numbers.substr(0, of));
    n = SmallNumber(numbers.substr(of + kOf.size()));
    if (k < 0 || n < 0) return false;
    file = rest.substr(0, part);
    return true;
}

}  // namespace

bool ParseSegment(const std::string& text, SegmentId& id, std::string& why) {
    why = "--segment " + text + ": give K/N, segment K (from 0) of N (1.." + std::to_string(kMaxSegments) +
          "), e.g. 0/4";
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    const int k = SmallNumber(text.substr(0, slash)), n = SmallNumber(text.substr(slash + 1));
    if (k < 0 || n < 1 || n > kMaxSegments || k >= n) return false;
    id = {k, n};
    why.clear();
    return true;
}

std::string PartName(const std::string& fileName, int k, int n) {
    return fileName + ".part-" + std::to_string(k) + "-of-" + std::to_string(n);
}

std::string PartMetaName(const std::string& fileName, int k, int n) { return PartName(fileName, k, n) + ".json"; }

json RunToJson(const PartRun& run) {
    json signals = json::array();
    for (const PartSignal& s : run.signals)
        signals.push_back({{"name", s.name}, {"file", s.file}, {"offset", s.offset}, {"decimation", s.decimation},
                           {"total_samples", s.totalSamples},
                           {"meta_file", s.metaFile.empty() ? json(nullptr) : json(s.metaFile)},
                           {"sigmf_meta", s.metaFile.empty() ? json(nullptr) : json(s.metaText)}});
    json j = {{"input", {{"path", run.inputPath}, {"size", run.inputSize}, {"mtime_ns", run.inputMtimeNs}}},
              {"format", run.format},
              {"data_bytes", run.dataBytes},
              {"kind", run.isIQ ? "iq" : "real"},
              {"rate", run.rate},
              {"segments", run.n},
              {"signals", signals}};
    if (run.blockOrder != kBlockOrder) j["block_order"] = run.blockOrder;  // tests only
    return j;
}

bool RunFromJson(const json& j, PartRun& run, std::string& why) {
    try {
        run = PartRun{};
        const json& in = j.at("input");
        run.inputPath = in.at("path").get<std::string>();
        run.inputSize = in.at("size").get<int64_t>();
        run.inputMtimeNs = in.at("mtime_ns").get<int64_t>();
        run.format = j.at("format").get<std::string>();
        const std::optional<engine::Format> format = engine::ParseFormat(run.format);
        if (!format) throw std::runtime_error("format");
        run.sampleBytes = engine::Info(*format).sampleBytes();
        run.dataBytes = j.at("data_bytes").get<int64_t>();
        if (run.dataBytes < 0) throw std::runtime_error("range");
        const std::string kind = j.at("kind").get<std::string>();
        if (kind != "iq" && kind != "real") throw std::runtime_error("kind");
        run.isIQ = kind == "iq";
        run.rate = j.at("rate").get<int64_t>();
        run.n = j.at("segments").get<int>();
        run.blockOrder = j.value("block_order", kBlockOrder);
        if (run.blockOrder < 10 || run.blockOrder > kBlockOrder) throw std::runtime_error("range");
        if (run.n < 1 || run.n > kMaxSegments || run.rate <= 0 || run.inputSize < 0) throw std::runtime_error("range");
        for (const json& s : j.at("signals")) {
            PartSignal p;
            p.name = s.at("name").get<std::string>();
            p.file = s.at("file").get<std::string>();
            p.offset = s.at("offset").get<int64_t>();
            p.decimation = s.at("decimation").get<int32_t>();
            p.totalSamples = s.at("total_samples").get<int64_t>();
            if (!s.at("meta_file").is_null()) {
                p.metaFile = s.at("meta_file").get<std::string>();
                p.metaText = s.at("sigmf_meta").get<std::string>();
            }
            // Names a file in DIR, nothing beyond it.
            auto plain = [](const std::string& f) {
                return !f.empty() && f != "." && f != ".." && f.find('/') == std::string::npos;
            };
            if (!plain(p.file) || (!p.metaFile.empty() && !plain(p.metaFile)) || p.decimation <= 0)
                throw std::runtime_error("signal");
            run.signals.push_back(p);
        }
    } catch (const std::exception&) {
        why = "the run it describes is incomplete or malformed";
        return false;
    }
    return true;
}

std::string PartMetaText(const PartMeta& meta) {
    json j = {{"ddc_part", 1},
              {"run", meta.run},
              {"file", meta.file},
              {"segment", meta.k},
              {"blocks", {meta.blocks.begin, meta.blocks.end}},
              {"first_sample", meta.samples.begin},
              {"end_sample", meta.samples.end}};
    return j.dump(1) + "\n";
}

bool ParsePartMeta(const std::string& text, PartMeta& meta, std::string& why) {
    try {
        json j = json::parse(text);
        if (j.at("ddc_part").get<int>() != 1) {
            why = "a description of an unknown version";
            return false;
        }
        meta.run = j.at("run");
        meta.file = j.at("file").get<std::string>();
        meta.k = j.at("segment").get<int>();
        const json& b = j.at("blocks");
        meta.blocks = {b.at(0).get<int64_t>(), b.at(1).get<int64_t>()};
        meta.samples = {j.at("first_sample").get<int64_t>(), j.at("end_sample").get<int64_t>()};
    } catch (const json::exception& e) {
        why = "unreadable description (" + JsonErrorText(e) + ")";
        return false;
    }
    return true;
}

bool IdentifyInput(const std::string& path, int64_t& size, int64_t& mtimeNs, std::string& why) {
#ifdef _WIN32
    std::error_code ec;
    const fs::path p = PathOf(path);
    size = static_cast<int64_t>(fs::file_size(p, ec));
    if (!ec) {
        mtimeNs = static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(fs::last_write_time(p, ec).time_since_epoch()).count());
    }
    if (ec) {
        why = "cannot examine the input " + path + ": " + ec.message();
        return false;
    }
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = "cannot examine the input " + path + ": " + SysError(errno);
        return false;
    }
    size = static_cast<int64_t>(st.st_size);
    mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_mtim.tv_nsec);
#endif
    return true;
}

bool WritePartMeta(const std::string& dir, const PartMeta& meta, int n, std::string& why) {
    return WriteTextFile(JoinPath(dir, PartMetaName(meta.file, meta.k, n)), PartMetaText(meta), why);
}

void RemovePart(const std::string& dir, const std::string& fileName, int k, int n) {
    std::remove(JoinPath(dir, PartMetaName(fileName, k, n)).c_str());
    std::remove(JoinPath(dir, PartName(fileName, k, n)).c_str());
}

PartSet CheckParts(const std::string& dir) {
    PartSet set;
    std::error_code ec;
    if (!fs::is_directory(PathOf(dir), ec)) {
        set.problems.push_back(dir + " is not a directory");
        return set;
    }
    // Every file that looks like a part or its description, by segment count.
    struct Found {
        std::string file;
        int k, n;
        bool isMeta;
        std::string path;
    };
    std::vector<Found> found;
    std::set<int> counts;
    for (fs::directory_iterator it(PathOf(dir), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = TextOf(it->path().filename());
        Found f;
        if (!ParsePartName(name, f.file, f.k, f.n, f.isMeta)) continue;
        f.path = TextOf(it->path());
        counts.insert(f.n);
        found.push_back(f);
    }
    if (ec) {
        set.problems.push_back("cannot list " + dir + ": " + ec.message());
        return set;
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
    if (found.empty()) {
        set.problems.push_back("no parts in " + dir + " (files FILE.part-K-of-N from 'ddc run --segment K/N')");
        return set;
    }
    if (counts.size() > 1) {
        std::string list;
        for (int n : counts) list += (list.empty() ? "" : ", ") + std::to_string(n);
        set.problems.push_back(dir + " holds parts of runs in " + list +
                               " segments; a join takes the parts of one run: remove the others (FILE.part-K-of-N*)");
        return set;
    }
    const int n = *counts.begin();

    // The descriptions; the run most of them share is the one to join.
    std::map<std::string, PartMeta> metas;  // by path
    std::map<std::string, int> votes;
    for (const Found& f : found) {
        if (!f.isMeta) continue;
        std::string text, why;
        PartMeta meta;
        if (!ReadWholeFile(f.path, text, why) || !ParsePartMeta(text, meta, why)) {
            set.problems.push_back(f.path + ": " + why);
            continue;
        }
        if (meta.file != f.file || meta.k != f.k) {
            set.problems.push_back(f.path + ": describes another part (" + PartName(meta.file, meta.k, n) + ")");
            continue;
        }
        votes[meta.run.dump()] += 1;
        metas.emplace(f.path, std::move(meta));
    }
    if (votes.empty()) {
        set.problems.push_back("no readable part description (FILE.part-K-of-" + std::to_string(n) + ".json) in " + dir);
        return set;
    }
    const std::string chosen =
        std::max_element(votes.begin(), votes.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    const json reference = json::parse(chosen);
    std::string why;
    if (!RunFromJson(reference, set.run, why)) {
        set.problems.push_back(dir + ": " + why);
        return set;
    }
    if (set.run.n != n) {
        set.problems.push_back(dir + ": the parts are named for " + std::to_string(n) + " segments but describe " +
                               std::to_string(set.run.n));
        return set;
    }

    const PartRun& run = set.run;
    const int64_t elements = run.dataBytes / run.sampleBytes;
    const int64_t blocks = BlockCount(elements, run.isIQ, run.blockOrder);
    std::set<std::string> expected;  // paths of the run's parts and descriptions
    set.parts.resize(run.signals.size());
    for (size_t s = 0; s < run.signals.size(); ++s) {
        const PartSignal& sig = run.signals[s];
        for (int k = 0; k < n; ++k) {
            const std::string data = JoinPath(dir, PartName(sig.file, k, n));
            const std::string metaPath = JoinPath(dir, PartMetaName(sig.file, k, n));
            expected.insert(data);
            expected.insert(metaPath);
            set.parts[s].push_back(data);
            const std::string rerun = " (rerun segment " + std::to_string(k) + " with --segment " +
                                      std::to_string(k) + "/" + std::to_string(n) + ")";
            auto it = metas.find(metaPath);
            const bool dataThere = fs::is_regular_file(PathOf(data), ec);
            if (it == metas.end()) {
                // unreadable descriptions were named above
                if (!fs::exists(PathOf(metaPath), ec))
                    set.problems.push_back(dataThere ? data + ": unfinished (no description " + metaPath + ")" + rerun
                                                     : "missing part " + data + rerun);
                continue;
            }
            set.metas.push_back(metaPath);
            const PartMeta& meta = it->second;
            if (meta.run != reference) {
                set.problems.push_back(data + ": from another run (its '" + FirstDifference(meta.run, reference) +
                                       "' differs from that of the other parts)" + rerun);
                continue;
            }
            const Range wantBlocks = SegmentBlocks(blocks, k, n);
            const Range wantSamples{OutputSamplesBefore(elements, run.isIQ, sig.decimation, wantBlocks.begin, run.blockOrder),
                                    OutputSamplesBefore(elements, run.isIQ, sig.decimation, wantBlocks.end, run.blockOrder)};
            if (!(meta.blocks == wantBlocks) || !(meta.samples == wantSamples)) {
                set.problems.push_back(data + ": holds blocks " + std::to_string(meta.blocks.begin) + ".." +
                                       std::to_string(meta.blocks.end) + " and samples " +
                                       std::to_string(meta.samples.begin) + ".." + std::to_string(meta.samples.end) +
                                       ", but segment " + std::to_string(k) + " of " + std::to_string(n) +
                                       " is blocks " + std::to_string(wantBlocks.begin) + ".." +
                                       std::to_string(wantBlocks.end) + ", samples " +
                                       std::to_string(wantSamples.begin) + ".." + std::to_string(wantSamples.end));
                continue;
            }
            if (!dataThere) {
                set.problems.push_back("missing part " + data + " (its description is there)" + rerun);
                continue;
            }
            const int64_t size = static_cast<int64_t>(fs::file_size(PathOf(data), ec));
            if (ec || size != 4 * wantSamples.size()) {
                set.problems.push_back(data + ": " + std::to_string(ec ? -1 : size) + " bytes, expected " +
                                       std::to_string(4 * wantSamples.size()) + rerun);
                continue;
            }
        }
        if (OutputSamplesBefore(elements, run.isIQ, sig.decimation, blocks, run.blockOrder) != sig.totalSamples)
            set.problems.push_back("signal '" + sig.name + "': the parts describe a total of " +
                                   std::to_string(sig.totalSamples) + " samples, which the input's size does not give");
    }
    for (const Found& f : found)
        if (!expected.count(f.path))
            set.problems.push_back(f.path + ": not a part of this run (its channel is not among the run's signals)");
    return set;
}

bool JoinParts(const std::string& dir, const PartSet& set, std::string& why) {
    const PartRun& run = set.run;
    std::vector<std::string> temps;
    auto discard = [&]() {
        for (const std::string& t : temps) std::remove(t.c_str());
    };
    std::random_device seed;
    std::mt19937_64 names(static_cast<uint64_t>(seed()) << 32 | seed());
    for (size_t s = 0; s < run.signals.size(); ++s) {
        const PartSignal& sig = run.signals[s];
        // A name of its own that no part pattern matches.
        std::string temp;
        do {
            char suffix[20];
            std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(names()));
            temp = JoinPath(dir, std::string(".ddc-join-") + suffix);
        } while (fs::exists(PathOf(temp)));
        std::FILE* out = ddc::OpenFile(temp.c_str(), "wb");
        if (out == nullptr) {
            why = "cannot create a temporary file in " + dir + ": " + SysError(errno);
            discard();
            return false;
        }
        temps.push_back(temp);
        bool ok = true;
        for (const std::string& part : set.parts[s]) {
            if (!AppendFile(part, out, why)) {
                ok = false;
                break;
            }
        }
        if (ok && !SyncStream(out)) {
            why = "writing " + temp + " failed: " + SysError(errno);
            ok = false;
        }
        if (std::fclose(out) != 0 && ok) {
            why = "writing " + temp + " failed: " + SysError(errno);
            ok = false;
        }
        if (ok && ddc::FileSize(temp.c_str()) != 4 * sig.totalSamples) {
            why = "writing " + temp + " failed: it holds " + std::to_string(ddc::FileSize(temp.c_str())) + " bytes";
            ok = false;
        }
        if (!ok) {
            why = "signal '" + sig.name + "': " + why + "; nothing was replaced";
            discard();
            return false;
        }
    }
    for (size_t s = 0; s < run.signals.size(); ++s) {
        const std::string target = JoinPath(dir, run.signals[s].file);
        std::string moved;
        if (!MoveInto(temps[s], target, moved)) {
            why = "cannot rename " + temps[s] + " to " + target + ": " + moved;
            for (size_t t = s; t < temps.size(); ++t) std::remove(temps[t].c_str());
            if (s > 0) why += " (the outputs before it are in place)";
            return false;
        }
    }
    SyncDirectory(dir);
    for (const PartSignal& sig : run.signals) {
        if (sig.metaFile.empty()) continue;
        if (!WriteTextFile(JoinPath(dir, sig.metaFile), sig.metaText, why)) {
            why = "signal '" + sig.name + "': " + why + " (the parts are kept)";
            return false;
        }
    }
    for (const std::string& m : set.metas) std::remove(m.c_str());
    for (const auto& parts : set.parts)
        for (const std::string& p : parts) std::remove(p.c_str());
    SyncDirectory(dir);
    return true;
}

}  // namespace ddc::cli

namespace ddc::cli {
namespace {

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(PathOf(path), ec);
    return ec ? path : TextOf(p.lexically_normal());
}

// The run every part of this segment belongs to, from the plan and the input
// file as it is now.
bool DescribeRun(const RunPlan& plan, int n, PartRun& run, std::string& why) {
    run = PartRun{};
    if (plan.inputKind != engine::InputKind::File || plan.inputBytes < 0) {
        why = "segments need a regular file as input (each reads its own part of it): " + plan.inputLabel +
              " is a pipe or standard input; write it to a file first";
        return false;
    }
    if (!IdentifyInput(InputFile(plan), run.inputSize, run.inputMtimeNs, why)) return false;
    run.inputPath = AbsolutePath(InputFile(plan));
    run.format = engine::Info(plan.format).name;
    run.sampleBytes = engine::Info(plan.format).sampleBytes();
    run.dataBytes = plan.inputBytes;
    run.isIQ = plan.isIQ;
    run.rate = plan.rate;
    run.n = n;
    run.blockOrder = plan.blockOrder;
    const int64_t elements = run.dataBytes / run.sampleBytes;
    const int64_t blocks = BlockCount(elements, run.isIQ, run.blockOrder);
    for (const PlannedSignal& s : plan.signals) {
        PartSignal p{s.spec.name, s.fileName, s.offset, s.spec.decimation,
                     OutputSamplesBefore(elements, run.isIQ, s.spec.decimation, blocks, run.blockOrder), "", ""};
        if (!plan.raw) {
            // What a whole run writes beside its output.
            p.metaFile = TextOf(PathOf(s.metaPath).filename());
            p.metaText = MakeSigmfMeta(ChannelMetaFor(plan, s, p.totalSamples));
        }
        run.signals.push_back(std::move(p));
    }
    return true;
}

// Opens the window of bytes [first, end) of the planned recording: a file
// at the offset, an archive's member from its start.
ddc::Status OpenWindow(const RunPlan& plan, int64_t first, int64_t end, std::unique_ptr<engine::ByteSource>& source) {
    if (plan.archivePath.empty()) return engine::OpenFileWindow(plan.inputPath, first, end - first, source);
    std::unique_ptr<engine::ByteSource> member;
    ddc::Status st = OpenArchiveMember(plan.archivePath, plan.inputPath, member);
    if (!st.ok()) return st;
    source = engine::WindowOf(std::move(member), first, end - first);
    return ddc::Status::Ok();
}

void SegmentError(std::ostream& err, const std::string& message) { err << "ddc: error: " << Printable(message) << "\n"; }

}  // namespace

int DescribeSegment(const RunArgs& args, const RunPlan& plan, std::ostream& out, std::ostream& err) {
    SegmentId id;
    std::string why;
    PartRun run;
    if (!ParseSegment(*args.cluster.segment, id, why) || !DescribeRun(plan, id.n, run, why)) {
        SegmentError(err, why);
        return kExitBadInput;
    }
    const int64_t elements = run.dataBytes / run.sampleBytes;
    const int64_t blocks = BlockCount(elements, run.isIQ, run.blockOrder);
    const Range r = SegmentBlocks(blocks, id.k, id.n);
    int64_t first = 0, end = 0;
    BlockGeometry(run.isIQ, run.blockOrder).InputSpan(elements, r.begin, r.end, first, end);
    out << "segment " << id.k << " of " << id.n << ": blocks " << r.begin << ".." << r.end << " of " << blocks
        << ", input samples " << first << ".." << end << "\n";
    for (const PartSignal& s : run.signals)
        out << "  " << s.name << ": output samples "
            << OutputSamplesBefore(elements, run.isIQ, s.decimation, r.begin, run.blockOrder) << ".."
            << OutputSamplesBefore(elements, run.isIQ, s.decimation, r.end, run.blockOrder) << " of " << s.totalSamples << " -> "
            << JoinPath(plan.outputDir, PartName(s.file, id.k, id.n)) << "\n";
    return kExitOk;
}

int SegmentRun(const RunArgs& args, const RunPlan& plan, ProgressMode progress, std::ostream& out,
               std::ostream& err) {
    SegmentId id;
    std::string why;
    if (!ParseSegment(*args.cluster.segment, id, why)) {
        SegmentError(err, why);
        return kExitBadInput;
    }
    std::error_code ec;
    fs::create_directories(PathOf(plan.outputDir), ec);
    if (!fs::is_directory(PathOf(plan.outputDir), ec)) {
        SegmentError(err, "output directory " + plan.outputDir + " cannot be created" + (ec ? ": " + ec.message() : ""));
        return kExitBadInput;
    }
    PartRun run;
    if (!DescribeRun(plan, id.n, run, why)) {
        SegmentError(err, why);
        return kExitBadInput;
    }
    const int64_t unit = run.sampleBytes;
    const int64_t elements = run.dataBytes / unit;
    const int64_t blocks = BlockCount(elements, run.isIQ, run.blockOrder);
    const Range range = SegmentBlocks(blocks, id.k, id.n);
    int64_t first = 0, end = 0;
    BlockGeometry(run.isIQ, run.blockOrder).InputSpan(elements, range.begin, range.end, first, end);

    // No description may vouch for an old part while the new one is written.
    std::vector<std::string> temps, parts;
    for (const PartSignal& s : run.signals) {
        RemovePart(plan.outputDir, s.file, id.k, id.n);
        parts.push_back(JoinPath(plan.outputDir, PartName(s.file, id.k, id.n)));
        temps.push_back(JoinPath(plan.outputDir, "." + PartName(s.file, id.k, id.n) + ".tmp"));
    }
    auto discard = [&]() {
        for (const std::string& t : temps) std::remove(t.c_str());
    };

    ddc::Status status;
    std::vector<ddc::ChannelReport> reports;
    const auto start = std::chrono::steady_clock::now();
    try {
        std::unique_ptr<engine::ByteSource> in;
        const ddc::Status opened = OpenWindow(plan, first * unit, end * unit, in);
        if (!opened.ok()) {
            SegmentError(err, "the input " + InputFile(plan) + " cannot be opened: " + opened.Message());
            return kExitBadInput;
        }
        // One engine or several workers (-j): the same bytes either way.
        auto convert = [&](engine::Engine& eng) -> int {
            // The parts are ci16_le, rounded or truncated as the whole run's
            // file; a resampled channel needs the whole recording.
            if (plan.conversion == ddc::Conversion::Float) {
                SegmentError(err, "--segment writes ci16_le parts: --output-format cf32_le needs the whole run");
                discard();
                return kExitBadInput;
            }
            // The parts are the channels' I/Q: a mode's audio, or I/Q
            // band-limited by a filter that reads across the segment's
            // edges, needs the whole run.
            for (const PlannedSignal& s : plan.signals)
                if (s.spec.demodulated || s.spec.bandwidth > 0) {
                    SegmentError(err, "signal '" + s.spec.name + "': --segment writes I/Q parts: " +
                                          (s.spec.demodulated ? "a mode's audio" : "bw=") +
                                          " needs the whole run (drop --segment, or the mode and bw=)");
                    discard();
                    return kExitBadInput;
                }
            for (size_t i = 0; i < plan.signals.size(); ++i) {
                const PlannedSignal& s = plan.signals[i];
                engine::ChannelRequest request;
                request.name = s.fileName;
                request.frequency = s.offset;
                request.decimation = s.spec.decimation;
                request.conversion = plan.conversion;
                request.outputRate = s.spec.outputRate;
                const std::string temp = temps[i];
                request.sink = [temp](ddc::Status& failure) -> std::unique_ptr<ChannelSink> {
                    return engine::FileSink::Create(temp, failure);
                };
                const ddc::Status added = eng.AddChannel(std::move(request));
                if (!added.ok()) {
                    SegmentError(err, "signal '" + s.spec.name + "': " + added.Message());
                    discard();
                    return kExitBadInput;
                }
            }
            status = eng.SetBlockRange(elements, range.begin, range.end);
            if (status.ok()) {
                ProgressPrinter printer(args.quiet ? ProgressMode::None : progress, err, static_cast<int>(unit),
                                        static_cast<double>(plan.rate));
                const int64_t want = end - first;
                const engine::PushResult pushed = engine::PushSource(
                    eng, *in, plan.format, [&](int64_t done) { printer.Update(done * unit, want * unit); });
                status = pushed.status;
                if (status.ok() && pushed.samples < want)
                    status = ddc::Status::Fail(ddc::Status::Code::Read, "the input ended early:", InputFile(plan));
                printer.Finish();
            }
            const ddc::Status finished = eng.Finish();
            if (status.ok()) status = finished;
            reports = eng.Reports();
            return kExitOk;
        };
        const std::unique_ptr<engine::Engine> eng = engine::MakeEngine({plan.rate, plan.isIQ, plan.jobs, run.blockOrder});
        const int refused = convert(*eng);
        if (refused != kExitOk) return refused;
    } catch (const std::bad_alloc&) {
        discard();
        SegmentError(err, "out of memory during the run; no part was written");
        return kExitRunFailed;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!status.ok()) {
        discard();
        SegmentError(err, "segment " + std::to_string(id.k) + " of " + std::to_string(id.n) +
                              " failed: " + status.Message() + "; no part was written");
        return kExitRunFailed;
    }

    // Each part as the arithmetic of the join expects it, synced, renamed
    // into place, then described.
    bool failed = false;
    for (size_t i = 0; i < run.signals.size(); ++i) {
        const PartSignal& s = run.signals[i];
        PartMeta meta;
        meta.run = RunToJson(run);
        meta.file = s.file;
        meta.k = id.k;
        meta.blocks = range;
        meta.samples = {OutputSamplesBefore(elements, run.isIQ, s.decimation, range.begin, run.blockOrder),
                        OutputSamplesBefore(elements, run.isIQ, s.decimation, range.end, run.blockOrder)};
        int64_t written = -1;
        for (const ddc::ChannelReport& r : reports)
            if (r.name == s.file) written = r.samplesWritten;
        std::string problem;
        if (written != meta.samples.size())
            problem = "wrote " + std::to_string(written) + " samples where " + std::to_string(meta.samples.size()) +
                      " were expected";
        else if (!SyncFile(temps[i]))
            problem = "cannot sync " + temps[i] + ": " + SysError(errno);
        else if (!MoveInto(temps[i], parts[i], problem))
            problem = "cannot rename " + temps[i] + " to " + parts[i] + ": " + problem;
        else if (!WritePartMeta(plan.outputDir, meta, id.n, problem))
            std::remove(parts[i].c_str());
        if (!problem.empty()) {
            std::remove(temps[i].c_str());
            SegmentError(err, "signal '" + s.name + "': part " + parts[i] + " not written: " + problem);
            failed = true;
        }
    }
    SyncDirectory(plan.outputDir);
    if (failed) return kExitRunFailed;
    if (!args.quiet) {
        out << "segment " << id.k << " of " << id.n << ": blocks " << range.begin << ".." << range.end << " of "
            << blocks << ", input samples " << first << ".." << end << " in " << seconds << " s\n";
        for (size_t i = 0; i < run.signals.size(); ++i) out << "  " << run.signals[i].name << ": " << parts[i] << "\n";
    }
    return kExitOk;
}

}  // namespace ddc::cli
