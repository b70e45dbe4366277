// File access with UTF-8 paths and 64-bit sizes on every platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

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

// fopen with a UTF-8 path (wide-character open on Windows).
std::FILE* OpenFile(const char* path, const char* mode);

// Opens a regular file for reading, or returns null: a path that names a
// FIFO or a device by now is refused without blocking in the open. size:
// the opened file's size.
std::FILE* OpenInputFile(const char* path, int64_t& size);

// Creates or empties a file for writing, unbuffered: every fwrite reaches the
// file at once, so after a failed write the file holds exactly the bytes
// reported written, and nothing buffered can land later behind a gap.
std::FILE* OpenOutputFile(const char* path);

// File type from the 64-bit status query: true for a regular file only.
bool IsRegularFile(const char* path);

// Size in bytes from the 64-bit status query, or -1.
int64_t FileSize(const char* path);

// Which file a path names (links followed); valid only if it exists.
struct FileId {
    bool valid = false;
    uint64_t device = 0;
    uint64_t index = 0;
    bool operator==(const FileId& o) const { return valid && o.valid && device == o.device && index == o.index; }
};
FileId IdentifyFile(const char* path);

// Cuts a regular file to size bytes; false on failure.
bool TruncateFile(const char* path, int64_t size);

}  // namespace ddc
