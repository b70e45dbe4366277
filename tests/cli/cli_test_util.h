// Shared helpers of the command's tests: a scratch directory per test, small
// recordings, and running the built programs as subprocesses.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/app.h"

namespace ddc::cli::test {

namespace fs = std::filesystem;

// The hidden --block-order of the runs whose logic, not the block size, is
// what they check: 2^12 points, milliseconds a run.
inline constexpr const char* kSmallOrder = "12";

// Each test gets its own directory, named from suite, test and process id. SetUp creates it empty,
// so a derived fixture must let this SetUp run before it calls Path().
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id too: two suites running at once (two build trees)
        // must not share a directory.
        std::string name = std::string("ddc-cli-") + info->test_suite_name() + "-" + info->name() + "-" +
                           std::to_string(static_cast<long>(getpid()));
        // Names of parameterised tests contain '/', which would turn the single directory into
        // nested ones.
        for (char& c : name)
            if (c == '/') c = '_';
        dir = fs::temp_directory_path() / name;
        // A failed run leaves its directory behind, and process ids come round again, so old files
        // are cleared first.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The files of a failed test stay on disk for inspection.
        if (!HasFailure()) fs::remove_all(dir);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string, just like an empty file. Callers
    // comparing two files need a separate check that there is something to compare.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// int16 samples: noise plus a tone, deterministic.
inline void WriteRecording(const std::string& path, int64_t values, uint32_t seed = 1) {
    std::vector<int16_t> data(static_cast<size_t>(values));
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] =
            static_cast<int16_t>(std::lround(8000 * std::cos(0.0123 * static_cast<double>(i)) + noise(rng)));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * 2));
}

// The rate goes in as a bare JSON number and an empty one drops its key. captureExtra follows
// another member, so it must start with a comma.
inline std::string SigmfMetaText(const std::string& datatype, const std::string& rate,
                                 const std::string& captureExtra = R"(, "core:frequency": 100000000)") {
    return R"({"global": {"core:datatype": ")" + datatype + R"(", "core:version": "1.2.5")" +
           (rate.empty() ? "" : R"(, "core:sample_rate": )" + rate) +
           R"(, "core:hw": "test rig"}, "captures": [{"core:sample_start": 0)" + captureExtra +
           R"(}], "annotations": []})";
}

struct Outcome {
    int code = -1;
    std::string out, err;
};

// Main() in this process, with its streams captured.
inline Outcome RunMain(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    Outcome o;
    o.code = Main(args, out, err, false);
    o.out = out.str();
    o.err = err.str();
    return o;
}

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    // A quote inside the string closes the quoting, adds an escaped quote and reopens it: it's
    // becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A program run through the shell, its stdout and stderr captured in files.
inline Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                          const fs::path& scratch) {
    std::string command = Quote(program);
    for (const std::string& a : args) command += " " + Quote(a);
    std::string outPath = (scratch / "stdout.txt").string(), errPath = (scratch / "stderr.txt").string();
    command += " >" + Quote(outPath) + " 2>" + Quote(errPath) + " </dev/null";
    int status = std::system(command.c_str());
    Outcome o;
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = ReadFile(outPath);
    o.err = ReadFile(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return o;
}

}  // namespace ddc::cli::test
