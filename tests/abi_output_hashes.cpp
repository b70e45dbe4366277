// The bytes of the four exports' outputs are fixed: SHA-256 fingerprints of
// the outputs of a few fixed recordings (I/Q and real, several factors, a
// nearly full final block, a recording shorter than one block). Any change
// of an output byte is a regression unless it is meant (and then the table
// changes with it). The outputs at the recording's ends changed once, when
// they came to be computed as if the recording were surrounded by zeros;
// the rest is checked against the build before that as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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
    // Outputs at the recording's two ends, computed as if it were surrounded
    // by zeros: the first discard/2 when the recording reaches into the first
    // block's wrap, and a nearly full final block's tail.
    int64_t head;
    int64_t tail;
    const char* builtin;  // built-in FFT, AVX2 and FMA kernels
    const char* fftw;     // FFTW with its estimated plans
    // Every output but those at the ends, as the build before the ends were
    // computed with zeros around wrote them: they keep their bytes.
    const char* builtinInner;
    const char* fftwInner;
};

// The built-in FFT's AVX2 and SSE2 forms differ in the last bits; the table
// holds the AVX2 form's outputs.
bool TableCoversThisMachine(std::string& why) {
#if defined(DDC_TEST_FFTW)
    (void)why;
    return true;
#elif defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return true;
    why = "the fingerprints are of the built-in FFT's AVX2 form; this processor runs another";
    return false;
#else
    why = "no fingerprints for this processor";
    return false;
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
         {{"d2", 1234567, 2, 65536, 65533,
          "a5a46b718630dde0fe272c19a214dccdeb1adda21c8df865f197906d6e3828aa",
          "d53c097e0405612d9f7a7189d709bffebbee30d3f8610d29d9ec62aa56d40127",
          "ccc32b4614109ad0079a9ee5284a80f8eb1172ccc6de75e5b262237a471eab21",
          "13bc2b3fa22c499ae503e36e2b2e065d7913ee6a67ef19a728bca4ccc55901a9"},
          {"d8", -2500001, 8, 16384, 16383,
          "eaaafa3518909949aeebb48785660aa60984ca66f9ed6dacd0c34290c483f3bd",
          "89c9dfea1cb2748a6a999ec61b142287e1fbfdc88e538e41fed6be25091aa671",
          "f82236fb63ca42e442f71f2b752c6495f8038c4e72bef0ba04d907bdbe876ff8",
          "077ec390424363e065c50f3d9ec0cc9b514be802cacb0e4c4b0a1e21fc88cc1e"},
          {"d64", 4000000, 64, 2048, 2047,
          "87eb0ad831596f78850b83fc8bc7adcd1a22e6ccf0c0013df12984936761b633",
          "26b1b46785c3106b4dc923190be7f84315ce1599ce2840dedf6a131114e6e833",
          "bab6a99a4a6023de08defedc117a371c7acf74d5738ea63a970a36e72edfaf2c",
          "6292bc7f9f3d7eba272b67e2f85aab02860e720361e9e69da0e05da9f3d77d27"},
          {"d4096", -4990000, 4096, 32, 31,
          "6545a90e1872df84643e8c737f717c92cbb30c9252ff8abda25e8c2380f09ae5",
          "6545a90e1872df84643e8c737f717c92cbb30c9252ff8abda25e8c2380f09ae5",
          "a5ca6550825bcd2fb080730a708c53c66f8dc7a8f3046b9f27f69c21270ccf44",
          "a5ca6550825bcd2fb080730a708c53c66f8dc7a8f3046b9f27f69c21270ccf44"},
          {"d131072", 17, 131072, 1, 0,
          "a04554e71e31ef814fdc19f54b566043627b6cb6f9902e2b0b485f41ebac2eb6",
          "a04554e71e31ef814fdc19f54b566043627b6cb6f9902e2b0b485f41ebac2eb6",
          "692a584d4a97f898487675598cbe305337b1729b8867b90f5548c6ad6fcadcd5",
          "692a584d4a97f898487675598cbe305337b1729b8867b90f5548c6ad6fcadcd5"}}},
        {"real", false, 20000000, 40000003, 777,
         {{"d2", 5000000, 2, 131072, 0,
          "3399da5b2714f6eea1d4b5b104c5df6eb1305590808867ed47a65ed7d37ac0e6",
          "2996d38a084140890548f35888b959e7a5dad59d8e1e6cd6028bbc9da6608867",
          "5084f82b4a1149c81f1441fa104390768cf20a0b4d6fae0ebbd2629c40ec3b2f",
          "46cdbd388d0530b3ffb2af3056dc3e1d90ed4128e4ee2df40eebe19f89d4aea8"},
          {"d16", 1234567, 16, 16384, 0,
          "12e82da032eeddfb29b0595273104fe5e95c52975c00c1b46bf4565cea049c7e",
          "9157840f6aae79c82d6af555b7dcb280a719442b3a0a654c2c26a1005e7275f9",
          "9226261986af45366877443eaf90f61787c49a1b46f194078a3f0c936331da7e",
          "376af8797a25e6d995680b7db08dfc39dddecaa06555d78160dba3b1a4a95b64"},
          {"d512", 9876543, 512, 512, 0,
          "0d63420a8e2392f67043befdd1ed477d14491f25dc5771f8a9b3d0c88f29a911",
          "a4d2a93a81f95ce45fdffa8ab2130ac7eb5d7f8eea9f25cb584d232c2d4a4cd1",
          "1e7779154b8dba722a328caa75800bb6da9bc1d706f154821bc7d87280c12b0d",
          "d023aea37e808fa7375cef4814fe57a5e283401f0ece48011251384d55285f69"},
          {"d262144", 4000000, 262144, 1, 0,
          "0c0971f3a8a9dc1afcc7d1c8bc9b1ba6c0a74884c37a9aeddf8df1fbd1ad609e",
          "0c0971f3a8a9dc1afcc7d1c8bc9b1ba6c0a74884c37a9aeddf8df1fbd1ad609e",
          "94f26e7809bcfec5a74179e5c721ab48d0ae8a28094e740ba848ae23e05d8f2f",
          "94f26e7809bcfec5a74179e5c721ab48d0ae8a28094e740ba848ae23e05d8f2f"}}},
        {"short", true, 2400000, 2 * 100003, 99,
         {{"d8", 100000, 8, 0, 0,
          "5cb2029b3294a8bc5c9fc53ee7dc803734c44295348f9a9c2d25095b9161b0b3",
          "35c478dbadd5982d2a3063a7ef18bb253d162b258a891e27a227dc5b58bdf319",
          "5cb2029b3294a8bc5c9fc53ee7dc803734c44295348f9a9c2d25095b9161b0b3",
          "35c478dbadd5982d2a3063a7ef18bb253d162b258a891e27a227dc5b58bdf319"},
          {"d16", -300001, 16, 0, 0,
          "3010b463f69199a76d01b5a4e7989a431c5634bcccced0283509405d62a2d3e9",
          "3010b463f69199a76d01b5a4e7989a431c5634bcccced0283509405d62a2d3e9",
          "3010b463f69199a76d01b5a4e7989a431c5634bcccced0283509405d62a2d3e9",
          "3010b463f69199a76d01b5a4e7989a431c5634bcccced0283509405d62a2d3e9"}}},
    };
}

void PrintTo(const Recording& r, std::ostream* os) { *os << r.label; }

class OutputHashes : public ::testing::TestWithParam<Recording> {};

TEST_P(OutputHashes, AreUnchanged) {
    const Recording& r = GetParam();
    std::string why;
    if (!TableCoversThisMachine(why)) GTEST_SKIP() << why;
    TempDir dir;
    const std::string in = dir / "in";
    WriteRecording(in, r.values, r.seed);
    DDConverter* h = InitDDC(in.c_str(), r.rate, r.isIQ, dir.path().c_str());
    ASSERT_NE(h, nullptr);
    for (const Signal& s : r.signals) ASSERT_TRUE(AddSignal(h, s.name, s.frequency, s.decimation)) << s.name;
    ASSERT_TRUE(Start(h));
    FreeDDC(h);
    for (const Signal& s : r.signals) {
#if defined(DDC_TEST_FFTW)
        const char* expected = s.fftw;
#else
        const char* expected = s.builtin;
#endif
        EXPECT_EQ(testfiles::Sha256OfFile(dir / s.name), expected)
            << r.label << " signal " << s.name << " (" << testfiles::SizeOf(dir / s.name) << " bytes)";
#if defined(DDC_TEST_FFTW)
        const char* inner = s.fftwInner;
#else
        const char* inner = s.builtinInner;
#endif
        const std::vector<int16_t> out = testfiles::ReadInt16(dir / s.name);
        const size_t from = 2 * static_cast<size_t>(s.head), to = out.size() - 2 * static_cast<size_t>(s.tail);
        ASSERT_LE(from, to) << s.name;
        EXPECT_EQ(testfiles::Sha256Hex(out.data() + from, 2 * (to - from)), inner)
            << r.label << " signal " << s.name << ": outputs " << s.head << " .. " << to / 2;
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, OutputHashes, ::testing::ValuesIn(Recordings()),
                         [](const ::testing::TestParamInfo<Recording>& i) { return std::string(i.param.label); });

}  // namespace
