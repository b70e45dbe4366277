// The bytes of the four exports' outputs are fixed: SHA-256 fingerprints of
// the outputs of a few fixed recordings (I/Q and real, several factors, a
// nearly full final block, a recording shorter than one block), taken from
// the build before the engine was opened up. Any change of an output byte is
// a regression unless it is meant (and then the table changes with it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "ddc.h"
#include "support/files.h"
#include "support/sha256.h"

namespace {

using testfiles::TempDir;

struct Signal {
    const char* name;
    int64_t frequency;
    int32_t decimation;
    const char* builtin;  // built-in FFT, AVX2 and FMA form
    const char* fftw;     // FFTW with its estimated plans
    const char* sse2;     // built-in FFT, SSE2 form
};

// The built-in FFT's AVX2 and SSE2 forms differ in the last bits: the form
// the library runs is the one DDC_ISA pins, else the best this processor has
// (AVX2 needs FMA too). Scalar pins run the SSE2 FFT.
enum class Table { Avx2, Sse2, Fftw };

Table TableForThisRun() {
#if defined(DDC_TEST_FFTW)
    return Table::Fftw;
#else
    const char* pin = std::getenv("DDC_ISA");
    const std::string p = pin ? pin : "";
    if (p == "sse2" || p == "scalar") return Table::Sse2;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Table::Avx2;
#endif
    return Table::Sse2;
#endif
}

struct Recording {
    const char* label;
    bool isIQ;
    int64_t rate;
    int64_t values;  // int16 values in the file
    uint32_t seed;
    std::vector<Signal> signals;
};

// Integer-only content, so every platform writes the same file: noise from
// xorshift32 plus a square wave, within +-12000.
void WriteRecording(const std::string& path, int64_t values, uint32_t seed) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<int16_t> chunk(1 << 20);
    uint32_t x = seed;
    for (int64_t done = 0; done < values;) {
        const int64_t n = std::min<int64_t>(values - done, static_cast<int64_t>(chunk.size()));
        for (int64_t i = 0; i < n; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const int64_t k = done + i;
            const int square = ((k / 977) & 1) ? 3000 : -3000;
            chunk[i] = static_cast<int16_t>(static_cast<int32_t>(x % 16001) - 8000 + square);
        }
        ASSERT_EQ(std::fwrite(chunk.data(), 2, static_cast<size_t>(n), f), static_cast<size_t>(n));
        done += n;
    }
    std::fclose(f);
}

std::vector<Recording> Recordings() {
    return {
        // Two full blocks, then a final block of 8388602 pairs: the tail path.
        {"iq", true, 10000000, 2 * 24641530, 12345,
         {{"d2", 1234567, 2, "32774df8e82b5508934d210e1b60f649328d58a146b87abb6cb4a013d6e3d8b0",
          "9e8cddac62a5d4de7deaf53f1d807fd04460d7d698ff3144d1a212ead85b9954",
          "63960241df8c4a0d4a6cb3d213a14a3df2cec5ababb1fc8fae18c854e5dcfdb5"},
          {"d8", -2500001, 8, "eaf05090f414ea0b2a6b87a4f7710d114d44166d03658dd7f67326b74bab68a7",
          "773988777202fe7ca78efe05f7566c447f656dcae20e4c9cfffe58935058eea1",
          "9838066864f28e6b36c4220a13dfe6b5f642d98f42fad1457aab033a33a6c8ee"},
          {"d64", 4000000, 64, "eafa5e03e37b55d076dbff8e6b10b6aedfc04c5cb23adf82a38570dbeaec7329",
          "fbdf9fffd0333962eb668eb4727951b7aefdabe25ab3952d79d4f77a4865c7ce",
          "9a5a68868a321810f740d48fc0be6cb2bf9edaf4c44260de3e04c338a5fe1b28"},
          {"d4096", -4990000, 4096, "8ce83ab079f217c542a4fa9a0d87222efd802fcbee2e74075502739e7b78766e",
          "8ce83ab079f217c542a4fa9a0d87222efd802fcbee2e74075502739e7b78766e",
          "8ce83ab079f217c542a4fa9a0d87222efd802fcbee2e74075502739e7b78766e"},
          {"d131072", 17, 131072, "a90c3808dbd634c24cf78e4cac3cea688198bc19e8c533eb62e36b366a0e4851",
          "a90c3808dbd634c24cf78e4cac3cea688198bc19e8c533eb62e36b366a0e4851",
          "a90c3808dbd634c24cf78e4cac3cea688198bc19e8c533eb62e36b366a0e4851"}}},
        {"real", false, 20000000, 40000003, 777,
         {{"d2", 5000000, 2, "5d2158b5e88a1dd5cb5481285212f2d5017e18dadff4f81edb81201fada99af7",
          "93424f6428cd39ca7c52ec413eb7efb2ecea2a3f9da73ea91278c98ca7aab4fe",
          "1b0be20fd2fc7a5b68da439b15e30b9e7a69991360778ec65fab326d48cfc7e0"},
          {"d16", 1234567, 16, "b8ea77982f6ee82f46a51a35f60e18a0804870e297d255cf99ca4ab1b4ce8ca7",
          "0efc3522a3455769103e6a3f62edf4e554376b7386010b965a6c1eeb10e14741",
          "3ece4f5af3364e4076397147779e921681590dac9420e068eb16436d5c1a399f"},
          {"d512", 9876543, 512, "ccf9b35d2ef0e92a1ccef46eb0b8ff296a81590734cb51948674f6b80378b7e0",
          "c6fbae818ff74bd715e976e233131ef024b5cac8913995a106f9497a390e1ab0",
          "4d3d16c7288fcf735a0c671100b7872ad1c5fb9f051a57f693965df9623d12f0"},
          {"d262144", 4000000, 262144, "c7b43969626de1ec61bd66a4a991b63433193c2eebae8992b60128513ee1cd5b",
          "c7b43969626de1ec61bd66a4a991b63433193c2eebae8992b60128513ee1cd5b",
          "c7b43969626de1ec61bd66a4a991b63433193c2eebae8992b60128513ee1cd5b"}}},
        {"short", true, 2400000, 2 * 100003, 99,
         {{"d8", 100000, 8, "5cb2029b3294a8bc5c9fc53ee7dc803734c44295348f9a9c2d25095b9161b0b3",
          "35c478dbadd5982d2a3063a7ef18bb253d162b258a891e27a227dc5b58bdf319",
          "6a78a0d57496d0ecc74c4722399d891582cc1f1faab3518262a8c457e811fde8"},
          {"d16", -300001, 16, "3010b463f69199a76d01b5a4e7989a431c5634bcccced0283509405d62a2d3e9",
          "3010b463f69199a76d01b5a4e7989a431c5634bcccced0283509405d62a2d3e9",
          "3010b463f69199a76d01b5a4e7989a431c5634bcccced0283509405d62a2d3e9"}}},
    };
}

void PrintTo(const Recording& r, std::ostream* os) { *os << r.label; }

class OutputHashes : public ::testing::TestWithParam<Recording> {};

TEST_P(OutputHashes, AreUnchanged) {
    const Recording& r = GetParam();
    TempDir dir;
    const std::string in = dir / "in";
    WriteRecording(in, r.values, r.seed);
    DDConverter* h = InitDDC(in.c_str(), r.rate, r.isIQ, dir.path().c_str());
    ASSERT_NE(h, nullptr);
    for (const Signal& s : r.signals) ASSERT_TRUE(AddSignal(h, s.name, s.frequency, s.decimation)) << s.name;
    ASSERT_TRUE(Start(h));
    FreeDDC(h);
    for (const Signal& s : r.signals) {
        const Table t = TableForThisRun();
        const char* expected = t == Table::Fftw ? s.fftw : t == Table::Sse2 ? s.sse2 : s.builtin;
        EXPECT_EQ(testfiles::Sha256OfFile(dir / s.name), expected)
            << r.label << " signal " << s.name << " (" << testfiles::SizeOf(dir / s.name) << " bytes)";
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, OutputHashes, ::testing::ValuesIn(Recordings()),
                         [](const ::testing::TestParamInfo<Recording>& i) { return std::string(i.param.label); });

}  // namespace
