#include "converter/files.h"

#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <windows.h>

#include <string>
#endif

namespace ddc {
namespace {
constexpr unsigned kTypeMask = 0xF000;
constexpr unsigned kRegular = 0x8000;

#if defined(_WIN32)
std::wstring Widen(const char* s) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, &w[0], n);
    w.resize(static_cast<size_t>(n - 1));
    return w;
}

bool Status(const char* path, struct _stat64& st) {
    const std::wstring w = Widen(path);
    return !w.empty() && _wstat64(w.c_str(), &st) == 0;
}
#else
bool Status(const char* path, struct stat& st) { return ::stat(path, &st) == 0; }
#endif
}  // namespace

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

bool IsRegularFile(const char* path) {
    if (path == nullptr) return false;
#if defined(_WIN32)
    struct _stat64 st;
#else
    struct stat st;
#endif
    if (!Status(path, st)) return false;
    return (static_cast<unsigned>(st.st_mode) & kTypeMask) == kRegular;
}

int64_t FileSize(const char* path) {
    if (path == nullptr) return -1;
#if defined(_WIN32)
    struct _stat64 st;
#else
    struct stat st;
#endif
    if (!Status(path, st)) return -1;
    return static_cast<int64_t>(st.st_size);
}

}  // namespace ddc
