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
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "ddc.h"
#include "support/files.h"
#include "support/sha256.h"

namespace {

using testfiles::TempDir;

// One fingerprint per form the library can run.
struct Fingerprints {
    const char* builtin;  // built-in FFT, AVX2 and FMA form
    const char* fftw;     // FFTW with its estimated plans
    const char* sse2;     // built-in FFT, SSE2 form
};

struct Signal {
    const char* name;
    int64_t frequency;
    int32_t decimation;
    // Outputs at the recording's two ends, computed as if it were surrounded
    // by zeros: the first discard/2 when the recording reaches into the first
    // block's wrap, and a nearly full final block's tail.
    int64_t head;
    int64_t tail;
    Fingerprints whole;
    // Every output but those at the ends, as the build before the ends were
    // computed with zeros around wrote them: they keep their bytes.
    Fingerprints inner;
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
        {"iq",
         true,
         10000000,
         2 * 24641530,
         12345,
         {{"d2",
           1234567,
           2,
           65536,
           65533,
           {"a5a46b718630dde0fe272c19a214dccdeb1adda21c8df865f197906d6e3828aa",
            "d53c097e0405612d9f7a7189d709bffebbee30d3f8610d29d9ec62aa56d40127",
            "89a2f133d422a8d27abe06f329e7c42389156835210e82962fbf73caebaf035c"},
           {"ccc32b4614109ad0079a9ee5284a80f8eb1172ccc6de75e5b262237a471eab21",
            "13bc2b3fa22c499ae503e36e2b2e065d7913ee6a67ef19a728bca4ccc55901a9",
            "b5efb74de10067f62303dc51bb6b090f90c8db10f86c12f5133e4e80f1b9ba6a"}},
          {"d8",
           -2500001,
           8,
           16384,
           16383,
           {"eaaafa3518909949aeebb48785660aa60984ca66f9ed6dacd0c34290c483f3bd",
            "89c9dfea1cb2748a6a999ec61b142287e1fbfdc88e538e41fed6be25091aa671",
            "d6e7ae5a7359938f35fde6dabff3f547666f3421d7b2b588a226e7e376fe1569"},
           {"f82236fb63ca42e442f71f2b752c6495f8038c4e72bef0ba04d907bdbe876ff8",
            "077ec390424363e065c50f3d9ec0cc9b514be802cacb0e4c4b0a1e21fc88cc1e",
            "9321c019ad064e3b82337d3b91e580c94709d1583e92559755c4da4ecb2b7333"}},
          {"d64",
           4000000,
           64,
           2048,
           2047,
           {"87eb0ad831596f78850b83fc8bc7adcd1a22e6ccf0c0013df12984936761b633",
            "26b1b46785c3106b4dc923190be7f84315ce1599ce2840dedf6a131114e6e833",
            "4ec25cf08875767897242662e7a2d535e2ac85950f4f31112e48b4088c7c6c88"},
           {"bab6a99a4a6023de08defedc117a371c7acf74d5738ea63a970a36e72edfaf2c",
            "6292bc7f9f3d7eba272b67e2f85aab02860e720361e9e69da0e05da9f3d77d27",
            "14e4aa00de602a052dd4fa77bb59cd7a6850143ac80f19e0959c83facc062518"}},
          {"d4096",
           -4990000,
           4096,
           32,
           31,
           {"6545a90e1872df84643e8c737f717c92cbb30c9252ff8abda25e8c2380f09ae5",
            "6545a90e1872df84643e8c737f717c92cbb30c9252ff8abda25e8c2380f09ae5",
            "6545a90e1872df84643e8c737f717c92cbb30c9252ff8abda25e8c2380f09ae5"},
           {"a5ca6550825bcd2fb080730a708c53c66f8dc7a8f3046b9f27f69c21270ccf44",
            "a5ca6550825bcd2fb080730a708c53c66f8dc7a8f3046b9f27f69c21270ccf44",
            "a5ca6550825bcd2fb080730a708c53c66f8dc7a8f3046b9f27f69c21270ccf44"}},
          {"d131072",
           17,
           131072,
           1,
           0,
           {"a04554e71e31ef814fdc19f54b566043627b6cb6f9902e2b0b485f41ebac2eb6",
            "a04554e71e31ef814fdc19f54b566043627b6cb6f9902e2b0b485f41ebac2eb6",
            "a04554e71e31ef814fdc19f54b566043627b6cb6f9902e2b0b485f41ebac2eb6"},
           {"692a584d4a97f898487675598cbe305337b1729b8867b90f5548c6ad6fcadcd5",
            "692a584d4a97f898487675598cbe305337b1729b8867b90f5548c6ad6fcadcd5",
            "692a584d4a97f898487675598cbe305337b1729b8867b90f5548c6ad6fcadcd5"}}}},
        {"real",
         false,
         20000000,
         40000003,
         777,
         {{"d2",
           5000000,
           2,
           131072,
           0,
           {"3399da5b2714f6eea1d4b5b104c5df6eb1305590808867ed47a65ed7d37ac0e6",
            "2996d38a084140890548f35888b959e7a5dad59d8e1e6cd6028bbc9da6608867",
            "1a57bf1d7fd51046bf5ac906764a0ea44eb82991238b5b448fc460fce5898877"},
           {"5084f82b4a1149c81f1441fa104390768cf20a0b4d6fae0ebbd2629c40ec3b2f",
            "46cdbd388d0530b3ffb2af3056dc3e1d90ed4128e4ee2df40eebe19f89d4aea8",
            "629a2e9119d089e0bad4cc8fff8c86d23e79c0ba44576959cffb3d328cd62f9b"}},
          {"d16",
           1234567,
           16,
           16384,
           0,
           {"12e82da032eeddfb29b0595273104fe5e95c52975c00c1b46bf4565cea049c7e",
            "9157840f6aae79c82d6af555b7dcb280a719442b3a0a654c2c26a1005e7275f9",
            "361e1583257cd4fedb95505aa970efa9df96a96ea5844deb83ab67c865110cfb"},
           {"9226261986af45366877443eaf90f61787c49a1b46f194078a3f0c936331da7e",
            "376af8797a25e6d995680b7db08dfc39dddecaa06555d78160dba3b1a4a95b64",
            "15bf15d047ca7a7abb7afa7642ac2e9af226f49d8492f0328a77c6d9eaeae386"}},
          {"d512",
           9876543,
           512,
           512,
           0,
           {"0d63420a8e2392f67043befdd1ed477d14491f25dc5771f8a9b3d0c88f29a911",
            "a4d2a93a81f95ce45fdffa8ab2130ac7eb5d7f8eea9f25cb584d232c2d4a4cd1",
            "c193295b9639e81e4930b9a5d045c43546e4131e52d976d1f5e984631bc6848b"},
           {"1e7779154b8dba722a328caa75800bb6da9bc1d706f154821bc7d87280c12b0d",
            "d023aea37e808fa7375cef4814fe57a5e283401f0ece48011251384d55285f69",
            "a6d12fb55d76fc0459d66695c30acdb9545b6adc4860d38609af22dfdcdd3912"}},
          {"d262144",
           4000000,
           262144,
           1,
           0,
           {"0c0971f3a8a9dc1afcc7d1c8bc9b1ba6c0a74884c37a9aeddf8df1fbd1ad609e",
            "0c0971f3a8a9dc1afcc7d1c8bc9b1ba6c0a74884c37a9aeddf8df1fbd1ad609e",
            "0c0971f3a8a9dc1afcc7d1c8bc9b1ba6c0a74884c37a9aeddf8df1fbd1ad609e"},
           {"94f26e7809bcfec5a74179e5c721ab48d0ae8a28094e740ba848ae23e05d8f2f",
            "94f26e7809bcfec5a74179e5c721ab48d0ae8a28094e740ba848ae23e05d8f2f",
            "94f26e7809bcfec5a74179e5c721ab48d0ae8a28094e740ba848ae23e05d8f2f"}}}},
        {"short",
         true,
         2400000,
         2 * 100003,
         99,
         {{"d8",
           100000,
           8,
           0,
           0,
           {"5cb2029b3294a8bc5c9fc53ee7dc803734c44295348f9a9c2d25095b9161b0b3",
            "35c478dbadd5982d2a3063a7ef18bb253d162b258a891e27a227dc5b58bdf319",
            "6a78a0d57496d0ecc74c4722399d891582cc1f1faab3518262a8c457e811fde8"},
           {"5cb2029b3294a8bc5c9fc53ee7dc803734c44295348f9a9c2d25095b9161b0b3",
            "35c478dbadd5982d2a3063a7ef18bb253d162b258a891e27a227dc5b58bdf319",
            "6a78a0d57496d0ecc74c4722399d891582cc1f1faab3518262a8c457e811fde8"}},
          {"d16",
           -300001,
           16,
           0,
           0,
           {"3010b463f69199a76d01b5a4e7989a431c5634bcccced0283509405d62a2d3e9",
            "3010b463f69199a76d01b5a4e7989a431c5634bcccced0283509405d62a2d3e9",
            "3010b463f69199a76d01b5a4e7989a431c5634bcccced0283509405d62a2d3e9"},
           {"3010b463f69199a76d01b5a4e7989a431c5634bcccced0283509405d62a2d3e9",
            "3010b463f69199a76d01b5a4e7989a431c5634bcccced0283509405d62a2d3e9",
            "3010b463f69199a76d01b5a4e7989a431c5634bcccced0283509405d62a2d3e9"}}}},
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
        auto pick = [t](const Fingerprints& f) {
            return t == Table::Fftw ? f.fftw : t == Table::Sse2 ? f.sse2 : f.builtin;
        };
        EXPECT_EQ(testfiles::Sha256OfFile(dir / s.name), pick(s.whole))
            << r.label << " signal " << s.name << " (" << testfiles::SizeOf(dir / s.name) << " bytes)";
        const std::vector<int16_t> out = testfiles::ReadInt16(dir / s.name);
        const size_t from = 2 * static_cast<size_t>(s.head),
                     to = out.size() - 2 * static_cast<size_t>(s.tail);
        ASSERT_LE(from, to) << s.name;
        EXPECT_EQ(testfiles::Sha256Hex(out.data() + from, 2 * (to - from)), pick(s.inner))
            << r.label << " signal " << s.name << ": outputs " << s.head << " .. " << to / 2;
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, OutputHashes, ::testing::ValuesIn(Recordings()),
                         [](const ::testing::TestParamInfo<Recording>& i) {
                             return std::string(i.param.label);
                         });

}  // namespace
