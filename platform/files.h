// File access with UTF-8 paths and 64-bit sizes on every platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <string>

#include "platform/status.h"

namespace ddc {

// False for a name that Windows would not create as a file of exactly that
// name: one with a reserved character (< > : " | ? * or a control character;
// ':' would open an alternate data stream), a trailing dot or space (dropped:
// "a." is the file "a"), or a device name (CON, NUL, COM1, ..., also with an
// extension). Always true on other systems.
bool IsWindowsFileName(const std::string& name);

// Whether two names in one directory are the same file: on Windows, names
// differing in letter case only are; elsewhere the bytes must be equal.
bool SameFileName(const std::string& a, const std::string& b);

// Standard input is a terminal (no recording was piped or redirected in).
bool StandardInputIsTerminal();

// For programs, first thing in main: a standard descriptor (0, 1, 2) that
// the process was started without is opened on the null device, so that no
// file the program opens later takes its number (a lock file read as the
// recording, a part written to "standard output"). Which ones were missing is
// remembered for StandardStreamWasClosed. No-op on Windows.
void ReserveStandardStreams();
bool StandardStreamWasClosed(int fd);

// fopen with a UTF-8 path (wide-character open on Windows).
std::FILE* OpenFile(const char* path, const char* mode);

// Opens a regular file for reading, or returns null: a path that names a
// FIFO or a device by now is refused without blocking in the open. size:
// the opened file's size at the open; a reader that stops there gives
// outputs of a size that does not depend on whether the file grows meanwhile.
std::FILE* OpenInputFile(const char* path, int64_t& size);

// Reads up to n bytes at offset of an open file (pread; ReadFile at an
// OVERLAPPED offset on Windows), so that several threads read their own
// parts at once. pread leaves the file's position alone; on Windows the
// position moves (the handle is synchronous, and its reads are serialised),
// so a file read this way is not also read front to back. Fewer than n
// (got < n) only at the end of the file; false on a failure (errno says
// why).
bool ReadAt(std::FILE* file, int64_t offset, void* buffer, size_t n, size_t& got);
#if !defined(_WIN32)
bool ReadAt(int fd, int64_t offset, void* buffer, size_t n, size_t& got);
#endif

// Every function that fails below leaves the cause in errno (on Windows the
// system error translated to the nearest errno value), so that a caller can
// keep it with the failure.

// Opens an output for writing, never through a link: a symbolic link (a
// reparse point on Windows) at path is refused with ELOOP, even a dangling
// one, so nothing outside the directory is written or created. A regular file
// with other hard links is replaced by a new file, leaving the other names
// their data; any other regular file is emptied in place. Besides regular
// files only a character device (written as it is) is accepted, never a
// FIFO (ENXIO without a reader, else EINVAL), and the open itself does not
// block. Unbuffered: every fwrite reaches the file at once, so after a
// failed write the file holds exactly the bytes reported written, and
// nothing buffered can land later behind a gap.
std::FILE* OpenOutputFile(const char* path);

// Creates a new file exclusively (never an existing file or link) under a
// unique name in dir, unbuffered as OpenOutputFile: ".STEM.XXXXXXXX.tmp",
// which is kTempNameExtra bytes longer than STEM. path: the file made.
constexpr size_t kTempNameExtra = 14;
std::FILE* CreateTempFile(const std::string& dir, const std::string& stem, std::string& path);

// fflush and fsync: the file's data is on the disk.
bool SyncFile(std::FILE* f);

// fsync of a directory, so that a rename in it survives a crash. True where
// directories cannot be synced (Windows, some file systems).
bool SyncDirectory(const char* dir);

// Renames from to to in one step: to names either its old file or the new
// one, never a half. An existing to is replaced (a link there is replaced
// itself, its target untouched); a directory there is not (false).
bool MoveIntoPlace(const char* from, const char* to);

// Removes a file (a link itself, never its target).
bool RemoveFile(const char* path);

// Writes bytes as path in one step: into a new temporary beside it
// (CreateTempFile), synced and renamed into place (MoveIntoPlace), so that
// path names either its old contents or all of the new, and a link at path
// is replaced, never followed. The temporary is gone when this fails.
Status ReplaceFileContents(const std::string& path, const std::string& bytes);

// Appends the whole of the file from to the stream to: in the kernel where
// it can (copy_file_range: no trip through user space, and a server-side
// copy on file systems that offer one), else by reads and writes; to is
// left positioned at its end.
Status AppendFile(const std::string& from, std::FILE* to);

// Whether path is a symbolic link (a reparse point on Windows), dangling or not.
bool IsLink(const char* path);

// A lock on a directory, so that two runs never write into one directory at
// once: an advisory lock on the file kLockFileName in it, which holds the
// holder's description for the run that is refused. Held until Release or
// the object goes (or the process ends, however it ends).
constexpr const char* kLockFileName = ".ddc-lock";
class DirectoryLock {
public:
    DirectoryLock() = default;
    ~DirectoryLock() { Release(); }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    // Takes the lock without waiting. holder: one line saying who holds it
    // (e.g. "pid 4242: ddc run ..."), written into the lock file. False when
    // another holds it (errno EWOULDBLOCK, other: what that one wrote, or
    // empty) or the lock file cannot be made (errno the cause).
    bool Acquire(const std::string& dir, const std::string& holder, std::string& other);
    void Release();
    bool held() const { return held_; }

private:
    bool held_ = false;
    std::string path_;
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// A file that exceeds the process's file-size limit (ulimit -f) then fails
// its write with EFBIG instead of ending the process by SIGXFSZ. For
// programs: a library does not change signal dispositions. No-op on Windows.
void IgnoreFileSizeSignal();

// File type from the 64-bit status query: true for a regular file only.
bool IsRegularFile(const char* path);

// Size in bytes from the 64-bit status query, or -1.
int64_t FileSize(const char* path);

// Which file a path names (links followed); valid only if it exists.
struct FileId {
    bool valid = false;
    uint64_t device = 0;
    uint64_t index = 0;
    bool operator==(const FileId& o) const {
        return valid && o.valid && device == o.device && index == o.index;
    }
};
FileId IdentifyFile(const char* path);

// Cuts a regular file to size bytes; false on failure.
bool TruncateFile(const char* path, int64_t size);

}  // namespace ddc
