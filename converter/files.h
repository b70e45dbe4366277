// File access with UTF-8 paths and 64-bit sizes on every platform.
#pragma once

#include <cstdint>
#include <cstdio>

namespace ddc {

// fopen with a UTF-8 path (wide-character open on Windows).
std::FILE* OpenFile(const char* path, const char* mode);

// File type from the 64-bit status query: true for a regular file only.
bool IsRegularFile(const char* path);

// Size in bytes from the 64-bit status query, or -1.
int64_t FileSize(const char* path);

}  // namespace ddc
