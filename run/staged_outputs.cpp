/*
 * Writes each output into a temporary file, then either moves it to its final name or gives it up.
 * Stage creates an Entry held by both the map and the StagedSink it returns; the sink records
 * bytes and the first failure there, and Commit or Discard later find that state by final path.
 * Closing happens once, so whichever of sink, Commit or Discard closes first decides whether the
 * data counts as synced. RemoveStaleTemporaries shares none of this state and goes by file names
 * alone.
 */
#include "run/staged_outputs.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/files.h"
#include "platform/paths.h"

namespace ddc::cli {
namespace fs = std::filesystem;

struct StagedOutputs::Entry {
    std::string finalPath;
    std::string tempPath;
    std::FILE* file = nullptr;
    int64_t written = 0;
    int64_t sampleBytes = 4;
    // Keeps the first failure: the sink and CloseFile test ok() before they set it, so the root
    // cause is what gets reported.
    Status status;
    bool closed = false;
    bool synced = false;
    bool finished = false;  // committed or discarded

    // Later calls do nothing, so a first call without sync leaves synced false for good and Commit
    // refuses the entry. The file is closed even after an earlier failure.
    void CloseFile(bool sync) {
        if (closed) return;
        closed = true;
        errno = 0;
        if (sync && status.ok()) {
            if (ddc::SyncFile(file))
                synced = true;
            else
                status = Status::Fail(Status::Code::Write, "writing failed:", finalPath, errno);
        }
        errno = 0;
        if (std::fclose(file) != 0 && status.ok())
            status = Status::Fail(Status::Code::Write, "closing failed:", finalPath, errno);
        file = nullptr;
    }
};

namespace {

std::string DirOf(const std::string& path) {
    // A bare name such as out.raw has an empty parent path, which means the current directory.
    const std::string dir = TextOf(PathOf(path).parent_path());
    return dir.empty() ? "." : dir;
}

class StagedSink final : public ChannelSink {
public:
    explicit StagedSink(std::shared_ptr<StagedOutputs::Entry> e) : e_(std::move(e)) {}
    // A sink dropped without Close counts as given up: its file is closed unsynced.
    ~StagedSink() override { e_->CloseFile(false); }
    bool Write(const void* data, size_t bytes) override {
        if (!e_->status.ok() || e_->closed) return false;
        errno = 0;
        const size_t n = std::fwrite(data, 1, bytes, e_->file);
        // Added before the short-write test, since Discard works out from this number how many
        // whole samples to keep.
        e_->written += static_cast<int64_t>(n);
        if (n != bytes) {
            e_->status = Status::Fail(Status::Code::Write, "writing failed:", e_->finalPath, errno);
            return false;
        }
        return true;
    }
    Status Close() override {
        e_->CloseFile(true);
        return e_->status;
    }
    void Abandon() override { e_->CloseFile(false); }
    const Status& status() const override { return e_->status; }
    int64_t bytesWritten() const override { return e_->written; }
    // Messages name the output the user asked for, not its temporary.
    const std::string& label() const override { return e_->finalPath; }

private:
    std::shared_ptr<StagedOutputs::Entry> e_;
};

}  // namespace

StagedOutputs::~StagedOutputs() { DiscardAll(); }

std::unique_ptr<ChannelSink> StagedOutputs::Stage(const std::string& finalPath, Status& why,
                                                  int sampleBytes) {
    auto e = std::make_shared<Entry>();
    e->finalPath = finalPath;
    // Discard divides by this, so zero or a negative size becomes 1.
    e->sampleBytes = sampleBytes > 0 ? sampleBytes : 1;
    errno = 0;
    e->file = ddc::CreateTempFile(DirOf(finalPath), TextOf(PathOf(finalPath).filename()), e->tempPath);
    if (e->file == nullptr) {
        why = Status::Fail(Status::Code::Create, "cannot create a temporary file for", finalPath, errno);
        return nullptr;
    }
    // Stored only once the file is open: CloseFile hands it to fclose without a null test.
    entries_[finalPath] = e;
    return std::make_unique<StagedSink>(e);
}

Status StagedOutputs::Commit(const std::string& finalPath, const std::string& metaPath,
                             const std::string& metaText) {
    auto it = entries_.find(finalPath);
    if (it == entries_.end() || it->second->finished)
        return Status::Fail(Status::Code::Internal, "nothing staged for", finalPath);
    Entry& e = *it->second;
    e.CloseFile(true);
    if (!e.status.ok()) return e.status;
    // An abandoned or dropped sink has an ok status but was never synced; this test is what stops
    // it.
    if (!e.synced) return Status::Fail(Status::Code::Internal, "incomplete output", finalPath);
    // Also used for the metadata's temporary, and synced once at the end for both moves, so
    // metaPath is expected in the same directory.
    const std::string dir = DirOf(finalPath);
    std::string metaTemp;
    if (!metaPath.empty()) {
        errno = 0;
        std::FILE* f = ddc::CreateTempFile(dir, TextOf(PathOf(metaPath).filename()), metaTemp);
        if (f == nullptr)
            return Status::Fail(Status::Code::Create, "cannot create a temporary file for", metaPath, errno);
        errno = 0;
        bool ok = std::fwrite(metaText.data(), 1, metaText.size(), f) == metaText.size() && ddc::SyncFile(f);
        // Saved before fclose, which may change errno. A close failure is taken only if nothing
        // failed earlier.
        int error = errno;
        if (std::fclose(f) != 0 && ok) ok = false, error = errno;
        if (!ok) {
            ddc::RemoveFile(metaTemp.c_str());
            return Status::Fail(Status::Code::Write, "cannot write", metaPath, error);
        }
        // Gone before the new data arrives: never old metadata beside new data.
        errno = 0;
        // No old metadata to remove is the normal case for a first run, hence ENOENT passes.
        if (!ddc::RemoveFile(metaPath.c_str()) && errno != ENOENT) {
            const int error2 = errno;
            ddc::RemoveFile(metaTemp.c_str());
            return Status::Fail(Status::Code::Write, "cannot replace", metaPath, error2);
        }
    }
    errno = 0;
    if (!ddc::MoveIntoPlace(e.tempPath.c_str(), finalPath.c_str())) {
        const int error = errno;
        if (!metaTemp.empty()) ddc::RemoveFile(metaTemp.c_str());
        return Status::Fail(Status::Code::Write, "cannot put in place", finalPath, error);
    }
    // The temporary's name is gone from here on, so Discard must skip this entry even if the
    // metadata fails below.
    e.finished = true;
    if (!metaTemp.empty()) {
        errno = 0;
        if (!ddc::MoveIntoPlace(metaTemp.c_str(), metaPath.c_str())) {
            const int error = errno;
            ddc::RemoveFile(metaTemp.c_str());
            return Status::Fail(Status::Code::Write, "cannot put in place", metaPath, error);
        }
    }
    errno = 0;
    if (!ddc::SyncDirectory(dir.c_str())) return Status::Fail(Status::Code::Write, "cannot sync", dir, errno);
    return Status::Ok();
}

std::string StagedOutputs::Discard(const std::string& finalPath) {
    auto it = entries_.find(finalPath);
    if (it == entries_.end() || it->second->finished) return "";
    Entry& e = *it->second;
    e.CloseFile(false);
    // Makes a second call return at once, as when the destructor follows an explicit DiscardAll.
    e.finished = true;
    if (keepPartial_ && e.written >= e.sampleBytes) {
        // Whole samples only: a failing write may stop inside one. (Nothing
        // written, nothing kept.)
        const std::string kept = finalPath + ".partial";
        // With 4-byte samples, 10 bytes written give 10 / 4 * 4 = 8 bytes kept.
        ddc::TruncateFile(e.tempPath.c_str(), e.written / e.sampleBytes * e.sampleBytes);
        if (ddc::MoveIntoPlace(e.tempPath.c_str(), kept.c_str())) return kept;
    }
    ddc::RemoveFile(e.tempPath.c_str());
    return "";
}

std::vector<std::string> StagedOutputs::DiscardAll() {
    std::vector<std::string> kept;
    // Discard only marks entries and erases none, so the loop's iterator stays valid.
    for (auto& entry : entries_) {
        const std::string k = Discard(entry.first);
        if (!k.empty()) kept.push_back(k);
    }
    return kept;
}

int RemoveStaleTemporaries(const std::vector<std::string>& finalPaths) {
    int removed = 0;
    std::map<std::string, std::vector<std::string>> byDir;
    // Grouped by directory so that each one is read once, however many outputs it holds.
    for (const std::string& p : finalPaths) byDir[DirOf(p)].push_back(TextOf(PathOf(p).filename()));
    for (const auto& [dir, names] : byDir) {
        std::error_code ec;
        // A directory that cannot be opened sets ec and yields an end iterator: the loop has no
        // rounds.
        for (const auto& entry : fs::directory_iterator(PathOf(dir), ec)) {
            const std::string n = TextOf(entry.path().filename());
            for (const std::string& name : names) {
                // "." NAME "." 8 hex digits ".tmp"
                if (n.size() != name.size() + ddc::kTempNameExtra || n[0] != '.' ||
                    n.compare(1, name.size(), name) != 0 || n[name.size() + 1] != '.' ||
                    n.compare(n.size() - 4, 4, ".tmp") != 0)
                    continue;
                // The length test above keeps these offsets in range. For NAME x.raw (5
                // characters) the second dot is at index 6 and the digits start at 7.
                const std::string hex = n.substr(name.size() + 2, 8);
                if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
                // The symlink test is separate because is_regular_file follows links and would
                // accept a link to a file.
                if (!entry.is_symlink(ec) && entry.is_regular_file(ec) &&
                    ddc::RemoveFile(TextOf(entry.path()).c_str()))
                    ++removed;
            }
        }
    }
    return removed;
}

}  // namespace ddc::cli
