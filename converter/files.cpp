/*
 * Opens files, queries their type and size and judges their names, taking UTF-8 paths on every
 * platform. On Windows the strings go through Widen to the wide-character calls; elsewhere the
 * bytes go to the system unchanged. No state is kept, and failure comes back as a null pointer,
 * false or -1.
 */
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
// With length -1 the count includes the terminator, so "ab" gives n = 3 and the result is cut to
// 2. Invalid UTF-8 gives an empty string, which the callers here treat as failure.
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

#if defined(_WIN32)
bool IsWindowsFileName(const std::string& name) {
    if (name.empty()) return false;
    for (char ch : name) {
        // Through unsigned char, since a UTF-8 byte above 127 may be negative as plain char and
        // would then pass for a control character.
        const unsigned char u = static_cast<unsigned char>(ch);
        if (u < 32 || std::string("<>:\"|?*").find(ch) != std::string::npos) return false;
    }
    if (name.back() == '.' || name.back() == ' ') return false;
    // Device names, whatever the extension and letter case.
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& ch : stem) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* d : kDevices) {
        if (stem == d) return false;
    }
    // "com1.log" has the stem COM1 and is refused; COM10 is five characters long and passes.
    const bool port = stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0);
    return !(port && stem[3] >= '0' && stem[3] <= '9');
}

bool SameFileName(const std::string& a, const std::string& b) {
    if (a == b) return true;
    // A name that is not valid UTF-8 matches only byte for byte, by the test above.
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

// stat follows symbolic links, so on POSIX systems a link to a regular file counts as one.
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

// -1 keeps failure apart from 0, the size of an empty file.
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
