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

// File type from the 64-bit status query: true for a regular file only.
bool IsRegularFile(const char* path);

// Size in bytes from the 64-bit status query, or -1.
int64_t FileSize(const char* path);

}  // namespace ddc
