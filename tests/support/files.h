// Temporary directories and raw sample files for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testfiles {

// A fresh directory, removed with its contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteInt16(const std::string& path, const std::vector<int16_t>& values);
void WriteBytes(const std::string& path, const std::string& bytes);
std::vector<int16_t> ReadInt16(const std::string& path);
int64_t SizeOf(const std::string& path);  // -1 when missing
bool Exists(const std::string& path);

// Interleaved I/Q int16 of a sum of complex tones plus optional noise.
struct Tone {
    double frequency;  // in the rate's unit
    double amplitude;
    double phase = 0;
};
std::vector<int16_t> Tones(int64_t pairs, double rate, const std::vector<Tone>& tones, double noiseRms = 0,
                           uint32_t seed = 1);

}  // namespace testfiles
