/*
 * Gives tests scratch directories, raw file access and synthetic I/Q samples. Paths stay UTF-8
 * strings throughout and are converted only where a file or directory is touched. The writers
 * throw if a file cannot be opened, while the readers and queries report failure through their
 * return value.
 */
#include "support/files.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testfiles {
namespace {

// Paths are UTF-8, as the library takes them. On Windows a narrow path given
// to fopen or std::filesystem is read in the ANSI code page instead.
fs::path Utf8Path(const std::string& s) { return fs::u8path(s); }

// Returns null on failure; otherwise the caller must close the file. Widening the mode char by
// char works because modes are plain ASCII.
std::FILE* Open(const std::string& path, const char* mode) {
#if defined(_WIN32)
    const std::wstring m(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(Utf8Path(path).c_str(), m.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

}  // namespace

TempDir::TempDir() {
    static std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = fs::temp_directory_path() / ("ddc-test-" + std::to_string(rng()));
        std::error_code ec;
        // False for a name already taken as well as for an error, so either one moves on to a new
        // random name, up to 100 times.
        if (fs::create_directory(p, ec)) {
            path_ = p.u8string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have left the directory read-only, which would block deleting its entries.
    // Failures land in ec because a destructor must not throw.
    fs::permissions(Utf8Path(path_), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(Utf8Path(path_), ec);
}

void WriteInt16(const std::string& path, const std::vector<int16_t>& values) {
    std::FILE* f = Open(path, "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    // Little-endian on every platform the library targets.
    if (!values.empty()) std::fwrite(values.data(), 2, values.size(), f);
    std::fclose(f);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::FILE* f = Open(path, "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A file that cannot be opened gives an empty vector, just like an empty file. Only whole values
// count: 5 bytes yield 2.
std::vector<int16_t> ReadInt16(const std::string& path) {
    std::vector<int16_t> v;
    std::FILE* f = Open(path, "rb");
    if (f == nullptr) return v;
    int16_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 2, 4096, f)) > 0) v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    return v;
}

int64_t SizeOf(const std::string& path) {
    std::error_code ec;
    const auto s = fs::file_size(Utf8Path(path), ec);
    // -1 means no size could be read, which keeps a missing file distinct from an empty one.
    return ec ? -1 : static_cast<int64_t>(s);
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(Utf8Path(path), ec);
}

std::vector<int16_t> Tones(int64_t pairs, double rate, const std::vector<Tone>& tones, double noiseRms,
                           uint32_t seed) {
    const double pi = std::acos(-1.0);
    std::mt19937 rng(seed);
    // The distribution needs a positive deviation; the 1.0 is never drawn from when noise is off.
    std::normal_distribution<double> noise(0.0, noiseRms > 0 ? noiseRms : 1.0);
    std::vector<int16_t> out(2 * static_cast<size_t>(pairs));
    for (int64_t n = 0; n < pairs; ++n) {
        double re = 0, im = 0;
        for (const Tone& t : tones) {
            // Phase from the exact product modulo one cycle keeps long tones clean.
            const double cycles = std::fmod(t.frequency * static_cast<double>(n) / rate, 1.0);
            // At frequency 250000, rate 1000000 and n = 5, 1.25 cycles become 0.25, so phase 0
            // puts the whole amplitude in im.
            const double a = 2 * pi * cycles + t.phase;
            re += t.amplitude * std::cos(a);
            im += t.amplitude * std::sin(a);
        }
        if (noiseRms > 0) {
            re += noise(rng);
            im += noise(rng);
        }
        // Clamping must precede the cast: 40000 becomes 32767 instead of wrapping to -25536.
        out[2 * n] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, re))));
        out[2 * n + 1] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, im))));
    }
    return out;
}

}  // namespace testfiles
