#include "platform/files.h"

#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <windows.h>

#include <string>
#else
#include <fcntl.h>
#include <unistd.h>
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

#if defined(_WIN32)
bool IsWindowsFileName(const std::string& name) {
    if (name.empty()) return false;
    for (char ch : name) {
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

std::FILE* OpenInputFile(const char* path, int64_t& size) {
    if (path == nullptr) return nullptr;
#if defined(_WIN32)
    std::FILE* f = OpenFile(path, "rb");
    if (f == nullptr) return nullptr;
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
    size = static_cast<int64_t>(st.st_size);
    return f;
}

std::FILE* OpenOutputFile(const char* path) {
    std::FILE* f = OpenFile(path, "wb");
    if (f != nullptr && std::setvbuf(f, nullptr, _IONBF, 0) != 0) {
        std::fclose(f);
        return nullptr;
    }
    return f;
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

FileId IdentifyFile(const char* path) {
    FileId id;
    if (path == nullptr) return id;
#if defined(_WIN32)
    // st_ino is always 0 on Windows: the volume serial and file index instead.
    const std::wstring w = Widen(path);
    if (w.empty()) return id;
    HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
    if (!Status(path, st)) return id;
    id.valid = true;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
#endif
    return id;
}

bool TruncateFile(const char* path, int64_t size) {
    if (path == nullptr || size < 0 || !IsRegularFile(path)) return false;
#if defined(_WIN32)
    const std::wstring w = Widen(path);
    int fd = -1;
    if (w.empty() || _wsopen_s(&fd, w.c_str(), _O_WRONLY | _O_BINARY, _SH_DENYNO, _S_IWRITE) != 0) {
        return false;
    }
    const bool ok = _chsize_s(fd, size) == 0;
    return _close(fd) == 0 && ok;
#else
    return ::truncate(path, static_cast<off_t>(size)) == 0;
#endif
}

}  // namespace ddc
