/*
 * Gives POSIX and Windows one set of file operations: opening, reading at an offset, syncing,
 * replacing, appending, locking a directory and identifying files. On Windows, paths are widened
 * from UTF-8 first and system errors are mostly translated to errno, so callers can treat both
 * platforms alike. New contents go to a temporary file beside the target, are synced, and only
 * then renamed over it. Code that opens a file checks the open handle rather than the name, and
 * saves errno around clean-up calls that could overwrite it.
 */
#include "platform/files.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <vector>

#include "platform/paths.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <windows.h>

#include <string>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace ddc {
namespace {
// The type bits of st_mode, in values that the POSIX and Windows forms of stat share. A regular
// file with mode 0100644 is 0x81A4, and masked it leaves 0x8000.
constexpr unsigned kTypeMask = 0xF000;
constexpr unsigned kRegular = 0x8000;

#if defined(_WIN32)
std::wstring Widen(const char* s) {
    // With length -1 the count includes the terminator: "ab" gives 3, and the string is cut back
    // to 2 below. Invalid UTF-8 gives 0 and so an empty result, which callers take as failure.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, &w[0], n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

bool StatOf(const char* path, struct _stat64& st) {
    const std::wstring w = Widen(path);
    return !w.empty() && _wstat64(w.c_str(), &st) == 0;
}
#else
bool StatOf(const char* path, struct stat& st) { return ::stat(path, &st) == 0; }
#endif
}  // namespace

#if defined(_WIN32)
bool IsWindowsFileName(const std::string& name) {
    if (name.empty()) return false;
    for (char ch : name) {
        const unsigned char u = static_cast<unsigned char>(ch);
        if (u < 32 || std::string("<>:\"|?*").find(ch) != std::string::npos) return false;
    }
    // Windows drops trailing dots and spaces, so such a name would end up as a different file.
    if (name.back() == '.' || name.back() == ' ') return false;
    // Device names, whatever the extension and letter case.
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    // Upper-cased by hand so that the locale plays no part. "nul.txt" has been cut to "nul" and
    // becomes "NUL", which is refused.
    for (char& ch : stem) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* d : kDevices) {
        if (stem == d) return false;
    }
    // Only a single digit after COM or LPT makes a device: "COM1.iq" is refused, while "COM10" has
    // five characters and passes.
    const bool port = stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0);
    return !(port && stem[3] >= '0' && stem[3] <= '9');
}

bool SameFileName(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const std::wstring wa = Widen(a.c_str());
    const std::wstring wb = Widen(b.c_str());
    // Ordinal and case-blind, as NTFS compares names.
    return !wa.empty() && !wb.empty() &&
           CompareStringOrdinal(wa.c_str(), -1, wb.c_str(), -1, TRUE) == CSTR_EQUAL;
}
#else
bool IsWindowsFileName(const std::string&) { return true; }

bool SameFileName(const std::string& a, const std::string& b) { return a == b; }
#endif

bool StandardInputIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0;
#else
    return ::isatty(0) == 1;
#endif
}

namespace {
// Bit fd is set when that standard stream was found closed; on Windows it stays 0.
std::atomic<unsigned> closedStandardStreams{0};
}  // namespace

void ReserveStandardStreams() {
#if !defined(_WIN32)
    // A file opened while 0, 1 or 2 is free would take that number, and text meant for stdout or
    // stderr would land in it. So this has to run before other files are opened, and once: a
    // second call finds the streams open and stores an empty mask.
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: fd itself, since the ones below are open.
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
        // Recorded even if /dev/null could not be opened: the bit tells how the process was
        // started, not what stands there now. With only stdout closed the mask is 2.
        closed |= 1u << fd;
    }
    closedStandardStreams.store(closed);
#endif
}

bool StandardStreamWasClosed(int fd) {
    // The range is tested first because a shift by a negative or too large count is undefined.
    return fd >= 0 && fd <= 2 && (closedStandardStreams.load() & (1u << fd)) != 0;
}

std::FILE* OpenFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) return nullptr;
#if defined(_WIN32)
    const std::wstring w = Widen(path);
    const std::wstring m = Widen(mode);
    if (w.empty() || m.empty()) return nullptr;
    return _wfopen(w.c_str(), m.c_str());
#else
    return std::fopen(path, mode);
#endif
}

#if defined(_WIN32)
bool ReadAt(std::FILE* file, int64_t offset, void* buffer, size_t n, size_t& got) {
    // Reads until n bytes are there or the file ends. The end is no error: the result is true with
    // got below n. On false, got counts the bytes read before the failure.
    got = 0;
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    auto* p = static_cast<unsigned char*>(buffer);
    while (got < n) {
        const uint64_t at = static_cast<uint64_t>(offset) + got;
        OVERLAPPED o{};
        // The 64-bit position goes in as two halves: 5 GiB is OffsetHigh 1 and Offset 0x40000000.
        o.Offset = static_cast<DWORD>(at & 0xffffffffu);
        o.OffsetHigh = static_cast<DWORD>(at >> 32);
        // ReadFile counts in 32 bits, so a large request goes in pieces of at most 1 GiB; 2.5 GiB
        // takes three calls.
        const DWORD want = static_cast<DWORD>(std::min<size_t>(n - got, size_t{1} << 30));
        DWORD r = 0;
        if (!::ReadFile(h, p + got, want, &r, &o)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            errno = EIO;
            return false;
        }
        if (r == 0) break;
        got += r;
    }
    return true;
}
#else
bool ReadAt(int fd, int64_t offset, void* buffer, size_t n, size_t& got) {
    // pread leaves the descriptor's position alone, so threads can read different parts through
    // one descriptor. A short read only moves the loop on, and an interrupted one is repeated.
    got = 0;
    auto* p = static_cast<unsigned char*>(buffer);
    while (got < n) {
        // At most 1 GiB per call: some systems refuse larger counts.
        const ssize_t r = ::pread(fd, p + got, std::min(n - got, size_t{1} << 30),
                                  static_cast<off_t>(offset + static_cast<int64_t>(got)));
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r == 0) {
            break;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool ReadAt(std::FILE* file, int64_t offset, void* buffer, size_t n, size_t& got) {
    // Goes to the descriptor beneath the stream: the stream's own buffer and position are neither
    // used nor moved.
    return ReadAt(::fileno(file), offset, buffer, n, got);
}
#endif

std::FILE* OpenInputFile(const char* path, int64_t& size) {
    if (path == nullptr) return nullptr;
#if defined(_WIN32)
    std::FILE* f = OpenFile(path, "rb");
    if (f == nullptr) return nullptr;
    // The type is taken from the open file, not from the path, so the name cannot come to mean
    // another file between check and use.
    struct _stat64 st;
    if (_fstat64(_fileno(f), &st) != 0 || (static_cast<unsigned>(st.st_mode) & kTypeMask) != kRegular) {
        std::fclose(f);
        return nullptr;
    }
#else
    // Non-blocking only for the open itself: a FIFO would wait there for a writer.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    // Read so that O_NONBLOCK alone can be taken out again, with the other flags kept.
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) {
        ::close(fd);
        return nullptr;
    }
#endif
    // Set on success only. It is the size at the open; a file that grows or shrinks later does not
    // change it.
    size = static_cast<int64_t>(st.st_size);
    return f;
}

namespace {

std::FILE* Unbuffered(std::FILE* f) {
    // Must come before any other operation on the stream. Without a buffer each fwrite reaches the
    // system at once, so a full disk shows at that write and not at the close. On failure the
    // stream is closed here, and errno gets ENOMEM if setvbuf left none.
    if (f != nullptr && std::setvbuf(f, nullptr, _IONBF, 0) != 0) {
        const int e = errno;
        std::fclose(f);
        errno = e != 0 ? e : ENOMEM;
        return nullptr;
    }
    return f;
}

// A name part no other process or call picks at the same moment.
std::string UniqueHex() {
    static std::atomic<uint64_t> counter{0};
    static const uint64_t seed = [] {
        std::random_device rd;
        return (static_cast<uint64_t>(rd()) << 32) ^ rd();
    }();
    // The counter separates calls within a process. The process id separates a forked child, which
    // inherits both the seed and the counter.
    uint64_t x = seed ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
#if defined(_WIN32)
    x ^= static_cast<uint64_t>(GetCurrentProcessId()) << 17;
#else
    x ^= static_cast<uint64_t>(::getpid()) << 17;
#endif
    // splitmix64's finaliser: neighbouring counters give unrelated names.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    char text[9];
    // Only 32 of the 64 bits are kept, as eight digits and a terminator, so two names can still
    // coincide; CreateTempFile then tries another.
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(x & 0xFFFFFFFFu));
    return text;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    // "out" and "a" give "out/a", "out/" gives the same, and an empty directory gives "a", a name
    // in the current directory.
    if (dir.empty()) return name;
    const char last = dir.back();
    if (last == '/' || last == '\\') return dir + name;
    return dir + "/" + name;
}

#if defined(_WIN32)
void SetErrnoFromWindows(DWORD e) {
    switch (e) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
        case ERROR_ACCESS_DENIED: errno = EACCES; break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: errno = EEXIST; break;
        // A lock or share conflict gets the errno that flock gives on POSIX, so callers need one
        // test for a file in use.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: errno = EWOULDBLOCK; break;
        case ERROR_TOO_MANY_OPEN_FILES: errno = EMFILE; break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: errno = ENOMEM; break;
        case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
        case ERROR_INVALID_NAME: errno = EINVAL; break;
        case ERROR_DIRECTORY: errno = ENOTDIR; break;
        default: errno = EIO; break;
    }
}

// A stdio stream over a handle of ours; the stream owns the handle after.
std::FILE* StreamOf(HANDLE h) {
    // Until this succeeds the handle is still ours to close. After it the descriptor owns the
    // handle, so the later failure path closes only the descriptor.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) {
        const int e = errno;
        _close(fd);
        errno = e;
        return nullptr;
    }
    return Unbuffered(f);
}

// CreateFileW on the name itself: a reparse point (symbolic link, junction)
// is opened as itself, never followed.
HANDLE OpenNoFollow(const std::wstring& w, DWORD disposition) {
    return CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}
#endif

}  // namespace

std::FILE* OpenOutputFile(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
#if defined(_WIN32)
    const std::wstring w = Widen(path);
    if (w.empty()) {
        errno = EINVAL;
        return nullptr;
    }
    // Each round opens the name and looks at what was opened. Emptying the file comes last: done
    // earlier, it would wipe data that another hard link still names.
    for (int attempt = 0; attempt < 4; ++attempt) {
        HANDLE h = OpenNoFollow(w, OPEN_ALWAYS);
        if (h == INVALID_HANDLE_VALUE) {
            SetErrnoFromWindows(GetLastError());
            return nullptr;
        }
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(h, &info)) {
            SetErrnoFromWindows(GetLastError());
            CloseHandle(h);
            return nullptr;
        }
        // The open stopped at the link itself; it is refused with the errno that O_NOFOLLOW gives
        // on POSIX.
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            CloseHandle(h);
            errno = ELOOP;
            return nullptr;
        }
        if (info.nNumberOfLinks > 1) {
            CloseHandle(h);
            // Another name shares this file: give this name a new one.
            if (!DeleteFileW(w.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
                SetErrnoFromWindows(GetLastError());
                return nullptr;
            }
            // The name is free now, so the next round creates a fresh file and the other names
            // keep the old contents.
            continue;
        }
        if (!SetEndOfFile(h)) {  // the position is 0 after the open
            SetErrnoFromWindows(GetLastError());
            CloseHandle(h);
            return nullptr;
        }
        return StreamOf(h);
    }
    errno = EAGAIN;  // links made faster than they are removed
    return nullptr;
#else
    for (int attempt = 0; attempt < 4; ++attempt) {
        // O_NOFOLLOW: a link at the name fails with ELOOP, even a dangling
        // one (O_CREAT would create its target). No O_TRUNC: the file is
        // emptied only once it is known to be ours alone. O_NONBLOCK: a FIFO
        // would wait in the open for a reader.
        const int fd =
            ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) return nullptr;
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            const int e = errno;
            ::close(fd);
            errno = e;
            return nullptr;
        }
        // A file with two names has st_nlink 2. Removing this name leaves the other with its data,
        // and the next round creates a new file here. ENOENT means that someone else removed it
        // first, which serves as well.
        if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
            ::close(fd);
            // Another name shares this file: give this name a new one.
            if (::unlink(path) != 0 && errno != ENOENT) return nullptr;
            continue;
        }
        const int flags = ::fcntl(fd, F_GETFL);
        int e = 0;
        // Regular files and character devices such as /dev/null are accepted; a FIFO, socket or
        // block device gives EINVAL. The chain stops at the first failure, so a refused file is
        // not truncated.
        if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode))
            e = EINVAL;
        else if (S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0)
            e = errno;
        else if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            e = errno;
        if (e != 0) {
            ::close(fd);
            errno = e;
            return nullptr;
        }
        // On success the stream owns the descriptor; until then each failure path must close it.
        std::FILE* f = ::fdopen(fd, "wb");
        if (f == nullptr) {
            e = errno;
            ::close(fd);
            errno = e;
            return nullptr;
        }
        return Unbuffered(f);
    }
    errno = EAGAIN;  // links made faster than they are removed
    return nullptr;
#endif
}

std::FILE* CreateTempFile(const std::string& dir, const std::string& stem, std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The file lies in the target's own directory so that a later rename stays within one file
        // system. A stem "a.iq" gives a name like ".a.iq.0123abcd.tmp", hidden on POSIX by its
        // leading dot.
        const std::string candidate = JoinPath(dir, "." + stem + "." + UniqueHex() + ".tmp");
#if defined(_WIN32)
        const std::wstring w = Widen(candidate.c_str());
        if (w.empty()) {
            errno = EINVAL;
            return nullptr;
        }
        // CREATE_NEW, like O_EXCL below, fails if the name exists. That makes the creation itself
        // the test for uniqueness, with no gap between looking and creating.
        HANDLE h = OpenNoFollow(w, CREATE_NEW);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) continue;
            SetErrnoFromWindows(e);
            return nullptr;
        }
        std::FILE* f = StreamOf(h);
#else
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        std::FILE* f = ::fdopen(fd, "wb");
        if (f == nullptr) {
            const int e = errno;
            ::close(fd);
            ::unlink(candidate.c_str());
            errno = e;
            return nullptr;
        }
        f = Unbuffered(f);
#endif
        // The stream or handle is closed by now, but the empty file is still in the directory. The
        // first error is saved because removing the file may set errno anew.
        if (f == nullptr) {
            const int e = errno;
            RemoveFile(candidate.c_str());
            errno = e;
            return nullptr;
        }
        // Set only on success; from here the caller has to rename or remove the file.
        path = candidate;
        return f;
    }
    errno = EEXIST;
    return nullptr;
}

bool SyncFile(std::FILE* f) {
    if (f == nullptr) {
        errno = EINVAL;
        return false;
    }
    // Bytes still in the stream's buffer are unknown to the system, so they are handed over before
    // the sync.
    if (std::fflush(f) != 0) return false;
#if defined(_WIN32)
    return _commit(_fileno(f)) == 0;
#else
    return ::fsync(::fileno(f)) == 0;
#endif
}

bool SyncDirectory(const char* dir) {
    if (dir == nullptr) {
        errno = EINVAL;
        return false;
    }
#if defined(_WIN32)
    return true;  // MoveFileEx's write-through stands for it
#else
    // Syncing the directory makes a rename or a new name in it survive a crash; syncing the file
    // covers only its contents. An empty dir means the current one.
    const int fd = ::open(*dir != '\0' ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Some file systems cannot sync a directory and answer EINVAL or ENOTSUP; that counts as
    // success, as there is nothing more to be done.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok;
#endif
}

bool MoveIntoPlace(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) {
        errno = EINVAL;
        return false;
    }
#if defined(_WIN32)
    const std::wstring a = Widen(from), b = Widen(to);
    if (a.empty() || b.empty()) {
        errno = EINVAL;
        return false;
    }
    if (!MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        SetErrnoFromWindows(GetLastError());
        return false;
    }
    return true;
#else
    // rename replaces an existing target in one step, so a reader sees the old file or the new
    // one. Both paths must be on one file system, else it fails with EXDEV.
    return ::rename(from, to) == 0;
#endif
}

Status ReplaceFileContents(const std::string& path, const std::string& bytes) {
    const std::filesystem::path p = PathOf(path);
    std::string dir = TextOf(p.parent_path());
    // The parent of a bare name such as "a.txt" is empty, and the file belongs in the current
    // directory.
    if (dir.empty()) dir = ".";
    std::string temp;
    errno = 0;
    std::FILE* f = CreateTempFile(dir, TextOf(p.filename()), temp);
    if (f == nullptr)
        return Status::Fail(Status::Code::Create, "cannot create a temporary file for", path, errno);
    errno = 0;
    // The contents are on disk before the rename below; in the other order a crash could leave the
    // final name on an incomplete file. Until that rename, path keeps its old contents.
    bool ok = (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size()) && SyncFile(f);
    int error = errno;
    // Closing can report a late write error. It counts only if nothing failed before, so the first
    // cause is the one reported.
    if (std::fclose(f) != 0 && ok) ok = false, error = errno;
    if (ok) {
        errno = 0;
        if (MoveIntoPlace(temp.c_str(), path.c_str())) return Status::Ok();
        error = errno;
    }
    // Reached only on failure: a successful rename has already taken the temporary name away.
    RemoveFile(temp.c_str());
    return Status::Fail(Status::Code::Write, "cannot write", path, error);
}

Status AppendFile(const std::string& from, std::FILE* to) {
    int64_t size = 0;
    errno = 0;
    std::FILE* in = OpenInputFile(from.c_str(), size);
    if (in == nullptr) return Status::Fail(Status::Code::Open, "cannot open", from, errno);
    // Closes the input on each of the returns below.
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};
#if !defined(_WIN32)
    // The kernel copy goes past the stream, so bytes the stream still buffers must be written
    // first or they would land after the copied ones.
    if (std::fflush(to) != 0) return Status::Fail(Status::Code::Write, "writing failed", "", errno);
    for (;;) {
        // With null offsets both descriptors advance by what was copied, so each round goes on
        // where the last one ended, and 0 means the end of the input.
        const ssize_t n = ::copy_file_range(::fileno(in), nullptr, ::fileno(to), nullptr, size_t{1} << 30, 0);
        if (n > 0) continue;
        if (n == 0) {  // the stream learns where the file ends
            if (::fseeko(to, 0, SEEK_END) != 0)
                return Status::Fail(Status::Code::Write, "writing failed", "", errno);
            return Status::Ok();
        }
        if (errno == EINTR) continue;
        // These errors say that the kernel or the file system does not offer this copy, such as
        // EXDEV between two file systems; the plain loop then takes over. Others are real
        // failures.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM)
            return Status::Fail(Status::Code::Read, "copying failed:", from, errno);
        break;  // not here: by hand, from where the kernel stopped
    }
    // The streams did not see the descriptors move. If 1 GiB was copied before the kernel gave up,
    // lseek reports 1073741824 and reading resumes there, so nothing is copied twice or left out.
    if (::fseeko(to, 0, SEEK_END) != 0 || ::fseeko(in, ::lseek(::fileno(in), 0, SEEK_CUR), SEEK_SET) != 0)
        return Status::Fail(Status::Code::Read, "copying failed:", from, errno);
#endif
    std::vector<char> buffer(size_t{4} << 20);
    for (;;) {
        errno = 0;
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n > 0 && std::fwrite(buffer.data(), 1, n, to) != n)
            return Status::Fail(Status::Code::Write, "writing failed", "", errno);
        // A short count means the end or an error, and ferror tells which. A 10 MiB input comes as
        // 4, 4 and 2 MiB; one of 8 MiB ends with a read of 0 bytes.
        if (n < buffer.size()) {
            if (std::ferror(in)) return Status::Fail(Status::Code::Read, "reading failed:", from, errno);
            return Status::Ok();
        }
    }
}

bool RemoveFile(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
#if defined(_WIN32)
    const std::wstring w = Widen(path);
    if (w.empty() || !DeleteFileW(w.c_str())) {
        if (w.empty())
            errno = EINVAL;
        else
            SetErrnoFromWindows(GetLastError());
        return false;
    }
    return true;
#else
    // Removes the name itself: a symbolic link goes and its target stays.
    return ::unlink(path) == 0;
#endif
}

bool IsLink(const char* path) {
    if (path == nullptr) return false;
#if defined(_WIN32)
    const std::wstring w = Widen(path);
    if (w.empty()) return false;
    const DWORD a = GetFileAttributesW(w.c_str());
    // True for any reparse point, so junctions count as links here too. A missing path gives
    // false.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    struct stat st;
    return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
#endif
}

bool DirectoryLock::Acquire(const std::string& dir, const std::string& holder, std::string& other) {
    // One object holds at most one lock, so taking a new one gives up the old one even if the new
    // attempt then fails.
    Release();
    other.clear();
    const std::string path = JoinPath(dir.empty() ? std::string(".") : dir, kLockFileName);
    const std::string line = holder + "\n";
#if defined(_WIN32)
    // Write access is not shared, so a second run's open fails; reading is,
    // so that run can say who holds the lock. The file goes with the handle.
    const std::wstring w = Widen(path.c_str());
    if (w.empty()) {
        errno = EINVAL;
        return false;
    }
    HANDLE h = CreateFileW(
        w.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        // A file marked for deletion but still open somewhere answers with access denied rather
        // than a sharing violation, so both count as in use.
        if (e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED) {
            // The holder has write and delete access, so this open must share both or be refused
            // itself.
            HANDLE r =
                CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (r != INVALID_HANDLE_VALUE) {
                char buf[1024];
                DWORD n = 0;
                if (ReadFile(r, buf, sizeof buf, &n, nullptr)) other.assign(buf, n);
                CloseHandle(r);
            }
            while (!other.empty() && (other.back() == '\n' || other.back() == '\r')) other.pop_back();
            errno = EWOULDBLOCK;
        } else {
            SetErrnoFromWindows(e);
        }
        return false;
    }
    DWORD written = 0;
    // The position is 0 after the open, so this empties a file left from before. The results are
    // not tested: the open handle is the lock, and the text only describes its holder.
    SetEndOfFile(h);
    WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    handle_ = h;
#else
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        // Does not wait: a lock held elsewhere fails at once with EWOULDBLOCK. Closing the
        // descriptor ends the lock, also when the process dies, so a leftover file blocks no one.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            if (e == EWOULDBLOCK) {
                char buf[1024];
                const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
                if (n > 0) other.assign(buf, static_cast<size_t>(n));
                // Only the first line names the holder: "run 7" and a newline give "run 7". The
                // text stays empty if the holder has not written it yet.
                const size_t end = other.find('\n');
                if (end != std::string::npos) other.resize(end);
            }
            ::close(fd);
            errno = e;
            return false;
        }
        // The holder before removes the file as it lets go: a lock taken on
        // that removed file would guard nothing. Held only if the name still
        // names the locked file.
        struct stat mine, named;
        if (::fstat(fd, &mine) != 0 || ::lstat(path.c_str(), &named) != 0 || mine.st_dev != named.st_dev ||
            mine.st_ino != named.st_ino) {
            ::close(fd);
            // The name is gone or belongs to a newer file, so the next round opens it afresh.
            continue;
        }
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, line.data(), line.size(), 0) < 0) {
            // The lock holds without the description; the other run then
            // says only that the directory is in use.
        }
        // Kept open for as long as the lock is to last.
        fd_ = fd;
        break;
    }
    // Still negative when each of the eight rounds locked a file that had lost its name.
    if (fd_ < 0) {
        errno = EAGAIN;
        return false;
    }
#endif
    // Kept for Release, which removes the file by this path.
    path_ = path;
    held_ = true;
    return true;
}

void DirectoryLock::Release() {
    // Nothing happens unless a lock is held, so a second call does no harm and cannot remove a
    // file that another run has locked since.
    if (!held_) return;
#if defined(_WIN32)
    CloseHandle(static_cast<HANDLE>(handle_));  // deletes the file
    handle_ = nullptr;
#else
    // Removed while still locked, so no other run takes a lock on a file
    // that is about to go.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
#endif
    held_ = false;
}

void IgnoreFileSizeSignal() {
#if !defined(_WIN32)
    ::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool IsRegularFile(const char* path) {
    if (path == nullptr) return false;
#if defined(_WIN32)
    struct _stat64 st;
#else
    struct stat st;
#endif
    // stat follows links, so a link to a regular file counts as one, and a path that cannot be
    // examined gives false.
    if (!StatOf(path, st)) return false;
    return (static_cast<unsigned>(st.st_mode) & kTypeMask) == kRegular;
}

int64_t FileSize(const char* path) {
    if (path == nullptr) return -1;
#if defined(_WIN32)
    struct _stat64 st;
#else
    struct stat st;
#endif
    // -1 sets failure apart from an empty file, whose size is 0.
    if (!StatOf(path, st)) return -1;
    return static_cast<int64_t>(st.st_size);
}

FileId IdentifyFile(const char* path) {
    // Two paths lead to the same file when both ids are valid and device and index agree. Links
    // are followed, so a link and its target get the same id.
    FileId id;
    if (path == nullptr) return id;
#if defined(_WIN32)
    // st_ino is always 0 on Windows: the volume serial and file index instead.
    const std::wstring w = Widen(path);
    if (w.empty()) return id;
    // Asks for attributes only and shares everything, so a file in use elsewhere can still be
    // identified. The backup flag is what lets a directory be opened.
    HANDLE h =
        CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        id.valid = true;
        id.device = info.dwVolumeSerialNumber;
        id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    CloseHandle(h);
#else
    struct stat st;
    if (!StatOf(path, st)) return id;
    id.valid = true;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
#endif
    return id;
}

bool TruncateFile(const char* path, int64_t size) {
    // The regular-file test keeps devices and directories out. A size beyond the present end
    // extends the file with zero bytes.
    if (path == nullptr || size < 0 || !IsRegularFile(path)) return false;
#if defined(_WIN32)
    const std::wstring w = Widen(path);
    int fd = -1;
    if (w.empty() || _wsopen_s(&fd, w.c_str(), _O_WRONLY | _O_BINARY, _SH_DENYNO, _S_IWRITE) != 0) {
        return false;
    }
    const bool ok = _chsize_s(fd, size) == 0;
    // The close stands first in the condition so that it runs even if the resize failed; the other
    // way round the descriptor would stay open.
    return _close(fd) == 0 && ok;
#else
    return ::truncate(path, static_cast<off_t>(size)) == 0;
#endif
}

}  // namespace ddc
