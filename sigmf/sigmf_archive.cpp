/*
 * Groups the members of a SigMF tar into recordings, picks one by name and reaches its members
 * through libarchive. The reading rests on Reader, a forward-only pass: ListArchive runs one over
 * the headers, while ReadArchiveMember and OpenArchiveMember each start a fresh one that Seek
 * stops at the wanted member. ReadArchiveRecording chains list, pick, metadata read and parse,
 * then matches the data path from the metadata against the list. Recording names drop a leading
 * "./" but the member fields keep the stored spelling, because Seek compares names exactly.
 * Without libarchive the reading functions clear their outputs and return one shared refusal.
 */
#include "sigmf/sigmf_archive.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <utility>

#include "platform/files.h"

#if defined(DDC_HAVE_LIBARCHIVE)
#include <archive.h>
#include <archive_entry.h>
#endif

namespace ddc::cli {
namespace {

using Code = Status::Code;

const std::string kMetaExt = ".sigmf-meta";
const std::string kDataExt = ".sigmf-data";

// Only the libarchive branch of ListArchive calls this, hence maybe_unused for a build without the
// library. The size test comes first because the subtraction would wrap for a string shorter than
// its tail.
[[maybe_unused]] bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string LastComponent(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

#if defined(DDC_HAVE_LIBARCHIVE)

// One pass over an archive's members, closed on destruction.
const char kNotTar[] = "not a SigMF archive (a tar file):";

// Whether libarchive's failure came from the system rather than the contents.
bool SystemError(int e) { return e == EACCES || e == EPERM || e == EIO || e == ENOENT || e == ENOMEM; }

// Order of use: Open once, Next until it stops at the wanted member, then Read for that member's
// bytes. The pass cannot go back, so another search needs another Reader. Next resets the size,
// the sparse flag and the offset but not the block state, so the callers here read at most one
// member per Reader.
class Reader {
public:
    // Opening is left to Open, since a constructor has no Status to return.
    explicit Reader(std::string archive) : path(std::move(archive)) {}
    ~Reader() {
        // The handle is still null if Open was never called or turned the path away before
        // creating it.
        if (a) archive_read_free(a);
    }
    // A copy would free the same libarchive handle twice.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Status Open() {
        // Archives are read twice (metadata, then data), so only files will do;
        // checked first so that a FIFO named X.sigmf cannot block the open.
        if (!IsRegularFile(path.c_str())) {
            // A negative size is reported as a missing file; anything else that is not a regular
            // file gets its own message.
            if (FileSize(path.c_str()) < 0) return Status::Fail(Code::Open, "cannot open", path, ENOENT);
            return Status::Fail(Code::Open, "not a regular file:", path);
        }
        a = archive_read_new();
        if (a == nullptr) return Status::Fail(Code::Memory, "out of memory opening", path);
        // Plain tar only: SigMF archives are uncompressed, and the filters that
        // libarchive would run as external programs have no place here.
        archive_read_support_format_tar(a);
        if (archive_read_open_filename(a, path.c_str(), size_t{1} << 20) != ARCHIVE_OK)
            return Failure(SystemError(archive_errno(a)) ? "cannot read" : kNotTar);
        return Status::Ok();
    }

    // The next regular-file member, or null at the end (status ok) or on
    // failure. A header that is not where the one before says the next one
    // is (a member longer than its header declares, as tar reports it) is a
    // damaged archive, not a member to skip. links: the link members seen,
    // by name, as what they are.
    archive_entry* Next(Status& status, std::map<std::string, std::string>* links = nullptr) {
        status = Status::Ok();
        for (;;) {
            archive_entry* entry = nullptr;
            // libarchive skips whatever is left of the current member's data here, so a listing
            // need not read the contents.
            const int r = archive_read_next_header(a, &entry);
            if (r == ARCHIVE_EOF) return nullptr;
            if (r == ARCHIVE_RETRY && any) {
                status = Failure(
                    "damaged archive (a header is not where the member before it ends, as when a "
                    "member holds more bytes than its header declares):");
                return nullptr;
            }
            // ARCHIVE_RETRY (-10) lies above ARCHIVE_WARN (-20), so the range test alone would let
            // it through and it is named separately. A plain warning is accepted and its entry
            // used.
            if (r < ARCHIVE_WARN || r == ARCHIVE_RETRY) {
                // A failure on the very first header means the file is no tar at all; after one
                // good header it means damage further in.
                status = Failure(any ? "damaged archive" : kNotTar);
                return nullptr;
            }
            any = true;
            // A hard link can carry the regular-file type as well, so the link field has to be
            // checked too; such an entry holds no data of its own.
            if (archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr) {
                // -1 marks a size the header does not give, which keeps it apart from an empty
                // member's 0.
                memberSize =
                    archive_entry_size_is_set(entry) ? static_cast<int64_t>(archive_entry_size(entry)) : -1;
                sparse = archive_entry_sparse_count(entry) > 0;
                offset = 0;
                return entry;
            }
            const char* name = archive_entry_pathname(entry);
            const char* hard = archive_entry_hardlink(entry);
            const char* soft = archive_entry_symlink(entry);
            // If a link name occurs twice, the later entry replaces the earlier one in the map.
            if (links != nullptr && name != nullptr && (hard != nullptr || soft != nullptr))
                (*links)[name] = hard != nullptr ? std::string("a hard link to ") + hard
                                                 : std::string("a symbolic link to ") + soft;
        }
    }

    // Copies up to n bytes of the current member; fewer at its end. A sparse
    // member's holes (GNU or pax sparse, as tar --sparse makes them) are
    // read as the zeros they stand for, up to the member's full size.
    Status Read(void* buffer, size_t n, size_t& got) {
        got = 0;
        auto* p = static_cast<unsigned char*>(buffer);
        while (got < n) {
            // A new block is fetched only once the last one is used up, because pending points
            // into libarchive's own buffer, which the next call may reuse.
            if (pendingBytes == 0 && !blocksDone) {
                const void* block = nullptr;
                size_t bytes = 0;
                la_int64_t at = 0;
                const int r = archive_read_data_block(a, &block, &bytes, &at);
                if (r == ARCHIVE_EOF) {
                    blocksDone = true;
                    // Only a sparse member is filled out to its declared size. An ordinary member
                    // that ends early simply yields fewer bytes, so the caller can notice the
                    // shortfall.
                    blockAt = sparse && memberSize > offset ? memberSize : offset;
                } else if (r < ARCHIVE_WARN || r == ARCHIVE_RETRY) {
                    return Failure("reading failed in", Code::Read);
                } else {
                    pending = static_cast<const unsigned char*>(block);
                    pendingBytes = bytes;
                    blockAt = static_cast<int64_t>(at);
                }
            }
            // Example: a sparse member of 100 bytes has one block of 10 at position 40. Offsets 0
            // to 39 are filled with zeros, 40 to 49 are copied, and at the end of the blocks
            // blockAt becomes 100, so 50 to 99 are zeros too.
            if (offset < blockAt) {  // a hole before the next block (or the end)
                // The minimum is taken in 64 bits, so a hole too long for size_t is cut to the
                // room left before it is narrowed.
                const size_t zeros =
                    static_cast<size_t>(std::min<int64_t>(blockAt - offset, static_cast<int64_t>(n - got)));
                std::fill(p + got, p + got + zeros, static_cast<unsigned char>(0));
                got += zeros;
                offset += static_cast<int64_t>(zeros);
                continue;
            }
            // An empty block is not the end: the loop asks for another one unless libarchive has
            // already reported the last.
            if (pendingBytes == 0) {
                if (blocksDone) break;
                continue;
            }
            // What does not fit in the caller's buffer stays pending, and the next Read goes on
            // from there.
            const size_t take = std::min(pendingBytes, n - got);
            std::copy(pending, pending + take, p + got);
            pending += take;
            pendingBytes -= take;
            got += take;
            offset += static_cast<int64_t>(take);
            blockAt = offset;
        }
        return Status::Ok();
    }

    // libarchive's own words say more than its errno (often 0 or EINVAL).
    Status Failure(const std::string& what, Code code = Code::Open) const {
        // The text is that of the handle's latest error, so this must run before any other
        // libarchive call on it.
        const char* detail = a ? archive_error_string(a) : nullptr;
        if (detail != nullptr) return Status::Fail(code, what, path + ": " + detail);
        return Status::Fail(code, what, path, a ? archive_errno(a) : 0);
    }

private:
    std::string path;
    archive* a = nullptr;
    // Set once a header has been accepted; it decides between the "not a tar" and "damaged"
    // messages.
    bool any = false;
    // The current member: its size, whether sparse, where the reading is.
    int64_t memberSize = -1;
    bool sparse = false;
    int64_t offset = 0;
    // Borrowed from libarchive, never freed here.
    const unsigned char* pending = nullptr;
    size_t pendingBytes = 0;
    // Member offset where the pending block starts, or where the member ends once blocksDone is
    // set. An offset below it means a hole.
    int64_t blockAt = 0;
    bool blocksDone = false;
};

// Owns a Reader that already stands at its member, so the bytes come once, in order, with no way
// to rewind. Size is -1 if the header gave none.
class MemberSource final : public engine::ByteSource {
public:
    MemberSource(std::unique_ptr<Reader> r, std::string n, int64_t s)
        : reader(std::move(r)), name(std::move(n)), size(s) {}
    Status Read(void* buffer, size_t n, size_t& got) override { return reader->Read(buffer, n, got); }
    int64_t Size() const override { return size; }
    const std::string& Name() const override { return name; }

private:
    std::unique_ptr<Reader> reader;
    std::string name;
    int64_t size;
};

// Opens the archive and stops at the member named member.
Status Seek(const std::string& archive, const std::string& member, std::unique_ptr<Reader>& reader,
            int64_t& size) {
    // Each search starts from the first header. If a name occurs twice the first member wins, in
    // line with ListArchive, and a link of that name counts as no member, since Next passes over
    // links.
    reader = std::make_unique<Reader>(archive);
    Status st = reader->Open();
    if (!st) return st;
    for (;;) {
        archive_entry* entry = reader->Next(st);
        if (!st) return st;
        // A null entry with a good status is the end of the archive, so the name was not found.
        if (entry == nullptr) return Status::Fail(Code::Open, "no member " + member + " in", archive);
        const char* name = archive_entry_pathname(entry);
        if (name != nullptr && member == name) {
            size = archive_entry_size_is_set(entry) ? static_cast<int64_t>(archive_entry_size(entry)) : -1;
            return Status::Ok();
        }
    }
}

#endif

#if !defined(DDC_HAVE_LIBARCHIVE)
Status Unsupported(const std::string& archive) {
    return Status::Fail(Code::Refused,
                        "this build of ddc reads no SigMF archives (built without libarchive): extract",
                        archive);
}
#endif

}  // namespace

bool ArchivesSupported() {
#if defined(DDC_HAVE_LIBARCHIVE)
    return true;
#else
    return false;
#endif
}

// Example: for "a.SigMF" n is 6, the comparison starts at index 1 and the character before it is
// "a", so it is accepted. "rec/.sigmf" is refused because a slash stands there: the file has no
// name before the extension.
bool IsSigmfArchivePath(const std::string& path) {
    static const char kExt[] = ".sigmf";
    // sizeof counts the terminating zero, which is not part of the extension.
    const size_t n = sizeof kExt - 1;
    // Requires at least one character before the extension, which also makes the index used for it
    // below valid.
    if (path.size() <= n) return false;
    for (size_t i = 0; i < n; ++i) {
        // The cast matters: tolower is undefined for negative values, which a plain char can hold
        // for non-ASCII bytes.
        if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != kExt[i]) return false;
    }
    const char before = path[path.size() - n - 1];
    return before != '/' && before != '\\';
}

// One pass over the headers pairs metadata and data members by their common name, in whichever
// order they come. If the pass fails midway, the recordings found up to then stay in the vector,
// so it is complete only with an Ok status.
Status ListArchive(const std::string& archive, std::vector<ArchiveRecording>& recordings) {
    recordings.clear();
#if defined(DDC_HAVE_LIBARCHIVE)
    Reader reader(archive);
    Status st = reader.Open();
    if (!st) return st;
    // Maps a name to a position rather than a pointer, since push_back may move the elements.
    std::map<std::string, size_t> index;
    std::map<std::string, std::string> links;
    for (;;) {
        archive_entry* entry = reader.Next(st, &links);
        if (!st) return st;
        if (entry == nullptr) break;
        const char* raw = archive_entry_pathname(entry);
        if (raw == nullptr) continue;
        std::string member = raw;
        const bool meta = EndsWith(member, kMetaExt);
        if (!meta && !EndsWith(member, kDataExt)) continue;
        std::string name = member.substr(0, member.size() - (meta ? kMetaExt.size() : kDataExt.size()));
        // "./rec/rec.sigmf-meta" becomes "rec/rec", so members stored with and without the prefix
        // still pair up.
        if (name.compare(0, 2, "./") == 0) name = name.substr(2);
        // For a known name emplace changes nothing and returns the old entry, whose position is
        // then used.
        auto [it, fresh] = index.emplace(name, recordings.size());
        if (fresh) recordings.push_back(ArchiveRecording{name, "", "", -1, ""});
        ArchiveRecording& r = recordings[it->second];
        // A name twice (a tar appended to) keeps its first member.
        if (meta && r.metaMember.empty()) r.metaMember = member;
        // Name and size are set together, so dataBytes describes the very member that dataMember
        // names.
        if (!meta && r.dataMember.empty()) {
            r.dataMember = member;
            r.dataBytes =
                archive_entry_size_is_set(entry) ? static_cast<int64_t>(archive_entry_size(entry)) : -1;
        }
    }
    // A recording whose data member is a link has no data to read here.
    for (const auto& [member, what] : links) {
        // Links are matched after the pass because a link may come before the member that creates
        // its recording. A link alone creates none, and a real data member takes precedence over a
        // link of the same name.
        if (!EndsWith(member, kDataExt)) continue;
        std::string name = member.substr(0, member.size() - kDataExt.size());
        if (name.compare(0, 2, "./") == 0) name = name.substr(2);
        auto it = index.find(name);
        if (it != index.end() && recordings[it->second].dataMember.empty())
            recordings[it->second].dataLink = member + " is " + what;
    }
    return Status::Ok();
#else
    return Unsupported(archive);
#endif
}

// The result points into the caller's vector and is valid only while that stays unchanged.
const ArchiveRecording* PickRecording(const std::vector<ArchiveRecording>& recordings,
                                      const std::string& name) {
    if (name.empty()) return recordings.size() == 1 ? &recordings[0] : nullptr;
    // Full names go first, so with "rec" and "a/rec" in the archive, "rec" picks the former
    // instead of being ambiguous. With "a/rec" and "b/rec" it picks neither.
    for (const ArchiveRecording& r : recordings) {
        if (r.name == name) return &r;
    }
    const ArchiveRecording* found = nullptr;
    for (const ArchiveRecording& r : recordings) {
        if (LastComponent(r.name) == name) {
            if (found) return nullptr;
            found = &r;
        }
    }
    return found;
}

std::string RecordingNames(const std::vector<ArchiveRecording>& recordings) {
    std::string names;
    for (const ArchiveRecording& r : recordings) names += (names.empty() ? "" : ", ") + r.name;
    return names;
}

Status ReadArchiveMember(const std::string& archive, const std::string& member, std::string& text,
                         int64_t maxBytes) {
    text.clear();
#if defined(DDC_HAVE_LIBARCHIVE)
    std::unique_ptr<Reader> reader;
    int64_t size = -1;
    Status st = Seek(archive, member, reader, size);
    if (!st) return st;
    // Checked before the buffer is sized, so a huge declared length is refused without allocating
    // it.
    if (size > maxBytes)
        return Status::Fail(
            Code::Refused,
            "member " + member + " is too large (" + std::to_string(size) + " bytes) for metadata in",
            archive);
    // One byte more than declared exposes a member that is too long. For a size of 100 the buffer
    // is 101: 100 bytes read pass, 60 or 101 fail below. An unknown size of -1 gives a buffer of
    // one byte and can never match, so it fails too.
    text.resize(static_cast<size_t>(std::max<int64_t>(size, 0)) + 1);
    size_t got = 0;
    st = reader->Read(text.data(), text.size(), got);
    if (!st) return st;
    if (static_cast<int64_t>(got) != size)
        return Status::Fail(Code::Read, "member " + member + " is not as long as its header says in",
                            archive);
    text.resize(got);
    return Status::Ok();
#else
    (void)member;
    (void)maxBytes;
    return Unsupported(archive);
#endif
}

Status OpenArchiveMember(const std::string& archive, const std::string& member,
                         std::unique_ptr<engine::ByteSource>& source) {
    // Leaves the source null on every failure.
    source.reset();
#if defined(DDC_HAVE_LIBARCHIVE)
    std::unique_ptr<Reader> reader;
    int64_t size = -1;
    Status st = Seek(archive, member, reader, size);
    if (!st) return st;
    // The reader moves in where Seek stopped, so the first Read starts at the member's first byte.
    source = std::make_unique<MemberSource>(std::move(reader), archive + ":" + member, size);
    return Status::Ok();
#else
    (void)member;
    return Unsupported(archive);
#endif
}

// Each step needs the one before, and the first failure ends the call with its message in error.
// The outputs count only when it returns true, since source and pick may be partly filled before a
// later step fails.
bool ReadArchiveRecording(const std::string& archive, const std::string& name, SigmfSource& source,
                          ArchivePick& pick, std::string& error) {
    std::vector<ArchiveRecording> recordings;
    Status st = ListArchive(archive, recordings);
    if (!st) {
        error = st.Message();
        return false;
    }
    if (recordings.empty()) {
        error = archive + " holds no SigMF recording (no NAME.sigmf-meta and NAME.sigmf-data members)";
        return false;
    }
    const ArchiveRecording* r = PickRecording(recordings, name);
    if (r == nullptr) {
        error = archive +
                (name.empty()
                     ? " holds " + std::to_string(recordings.size()) +
                           " recordings: pick one with --recording NAME (" + RecordingNames(recordings) + ")"
                     : " has no recording '" + name + "' (or more than one by that name): it holds " +
                           RecordingNames(recordings));
        return false;
    }
    // A data member alone is enough to create a recording, so the metadata may be absent.
    if (r->metaMember.empty()) {
        error =
            archive + ": the recording " + r->name + " has no metadata member (" + r->name + kMetaExt + ")";
        return false;
    }
    std::string text;
    st = ReadArchiveMember(archive, r->metaMember, text);
    if (!st) {
        error = st.Message();
        return false;
    }
    std::string why;
    // The data member name offered here has no "./", because it is built from the recording's
    // name.
    if (!ParseSigmfMeta(text, r->metaMember, r->name + kDataExt, source, why)) {
        error = archive + ":" + r->metaMember + ": " + why;
        return false;
    }
    // core:dataset may name another member; it must be there.
    pick.metaMember = r->metaMember;
    pick.dataMember = source.dataPath;
    bool found = false;
    // If the archive stores "./rec.sigmf-data" and the path is "rec.sigmf-data", the second
    // comparison matches. pick then takes the stored spelling, which Seek needs to find the
    // member. The search covers all recordings, as the data may belong to another one.
    for (const ArchiveRecording& other : recordings) {
        if (!other.dataMember.empty() &&
            (other.dataMember == pick.dataMember ||
             (other.name + kDataExt == pick.dataMember))) {  // "./" spelt in the archive
            pick.dataMember = other.dataMember;
            pick.dataBytes = other.dataBytes;
            found = true;
            break;
        }
    }
    if (!found) {
        // A link noted by ListArchive is added to the message, since the user would otherwise see
        // the member in a tar listing and wonder why it is called absent.
        error = archive + ": the recording " + r->name + " has no data member (" + pick.dataMember + ")" +
                (r->dataLink.empty() ? std::string()
                                     : ": " + r->dataLink +
                                           ", and only files are read from an archive (archive "
                                           "the file itself: tar --hard-dereference, or -h)");
        return false;
    }
    return true;
}

}  // namespace ddc::cli
