// The library as a host program uses it: only the four exports of the shared
// library and the files they write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ddc.h"
#include "support/files.h"
#include "support/model.h"

// Drives the library through its exported calls in the order a host needs: InitDDC makes a handle
// from an input file, AddSignal adds a channel and creates its output file, Start runs the
// conversion once, and FreeDDC ends the handle. The first tests cover refused arguments, empty
// input and a handle freed without a run. The last two convert multi-block recordings, complex and
// real, and compare output length and sample values with the model. Output files are read only
// after FreeDDC, and each test works in its own temporary directory.
extern "C" int ddc_c_header_smoke(void);

namespace {

using testfiles::TempDir;

TEST(Exports, HeaderWorksFromC) { EXPECT_EQ(ddc_c_header_smoke(), 0); }

TEST(Exports, NullArgumentsAreRefused) {
    TempDir dir;
    // The input exists, so a null result below can come only from the null argument.
    testfiles::WriteBytes(dir / "in", "");
    const std::string in = dir / "in";
    EXPECT_EQ(InitDDC(nullptr, 1000, true, dir.path().c_str()), nullptr);
    EXPECT_EQ(InitDDC(in.c_str(), 1000, true, nullptr), nullptr);
    EXPECT_FALSE(AddSignal(nullptr, "a", 0, 8));
    EXPECT_FALSE(Start(nullptr));
    // Passes by returning: freeing null has to be harmless.
    FreeDDC(nullptr);
    DDConverter* h = InitDDC(in.c_str(), 1000, true, dir.path().c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(AddSignal(h, nullptr, 0, 8));
    FreeDDC(h);
}

TEST(Exports, InitRefusesWhatIsNotARegularFile) {
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    testfiles::WriteBytes(dir / "empty", "");
    const std::string d = dir.path();
    // A directory, a missing path, an empty path and a device: four ways to not be a regular file.
    for (const std::string& p : {dir / "sub", dir / "missing", std::string(), std::string("/dev/null")}) {
        EXPECT_EQ(InitDDC(p.c_str(), 1000, true, d.c_str()), nullptr) << "'" << p << "'";
    }
    // A rate of 0 is refused although the file is acceptable; the next call opens the same empty
    // file at rate 1000.
    EXPECT_EQ(InitDDC((dir / "empty").c_str(), 0, true, d.c_str()), nullptr);
    DDConverter* h = InitDDC((dir / "empty").c_str(), 1000, false, d.c_str());
    ASSERT_NE(h, nullptr);
    FreeDDC(h);
}

TEST(Exports, EmptyInputGivesEmptyFiles) {
    TempDir dir;
    testfiles::WriteBytes(dir / "in", "");
    DDConverter* h = InitDDC((dir / "in").c_str(), 10000000, true, dir.path().c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(AddSignal(h, "a", 0, 8));
    ASSERT_TRUE(AddSignal(h, "b", 100000, 64));
    EXPECT_TRUE(Start(h));
    // A handle runs once: after a successful Start, both another Start and a new signal are
    // refused.
    EXPECT_FALSE(Start(h));
    EXPECT_FALSE(AddSignal(h, "c", 0, 8));
    FreeDDC(h);
    // Size 0 means present but empty, since AddSignal creates the file even when no sample
    // follows.
    EXPECT_EQ(testfiles::SizeOf(dir / "a"), 0);
    EXPECT_EQ(testfiles::SizeOf(dir / "b"), 0);
    EXPECT_FALSE(testfiles::Exists(dir / "c"));
}

TEST(Exports, FreeWithoutStartClosesTheFiles) {
    TempDir dir;
    // 4000 bytes are 1000 I/Q pairs, so a run at factor 8 would write 125 samples; size 0 shows
    // that none took place.
    testfiles::WriteBytes(dir / "in", std::string(4000, '\1'));
    DDConverter* h = InitDDC((dir / "in").c_str(), 10000000, true, dir.path().c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(AddSignal(h, "a", 0, 8));
    FreeDDC(h);
    EXPECT_EQ(testfiles::SizeOf(dir / "a"), 0);
}

// A recording of several blocks, channels of several factors, every output
// sample against the float64 model.
TEST(Exports, EndToEndMatchesModel) {
    TempDir dir;
    const int64_t rate = 10000000;
    // The odd total, 17252931 pairs, is divisible by none of the factors below, so each channel
    // has a remainder to drop.
    const int64_t pairs = 2 * 8126464 + 1000003;
    const auto raw = testfiles::Tones(
        pairs, rate, {{1234567.3, 9000}, {-3000000, 15000}, {4100000, 2000}, {-120000, 6000}}, 200.0, 3);
    testfiles::WriteInt16(dir / "in", raw);
    const std::vector<model::Signal> sigs = {
        {1234567, 8}, {-3000000, 4}, {4100000, 256}, {-120000, 16}, {-120000, 8192}};
    DDConverter* h = InitDDC((dir / "in").c_str(), rate, true, dir.path().c_str());
    ASSERT_NE(h, nullptr);
    for (size_t i = 0; i < sigs.size(); ++i) {
        ASSERT_TRUE(AddSignal(h, ("s" + std::to_string(i)).c_str(), sigs[i].frequency, sigs[i].decimation));
    }
    ASSERT_TRUE(Start(h));
    FreeDDC(h);
    const auto want = model::Run(raw, true, rate, sigs);
    for (size_t i = 0; i < sigs.size(); ++i) {
        const auto got = testfiles::ReadInt16(dir / ("s" + std::to_string(i)));
        // Each output sample is two int16 values, and a partial last group is dropped: 17252931 /
        // 8192 gives 2106 samples.
        EXPECT_EQ(static_cast<int64_t>(got.size() / 2), pairs / sigs[i].decimation) << i;
        EXPECT_LE(model::MaxErrorLsb(got, want[i]), 1.0) << "signal " << i;
    }
}

TEST(Exports, RealEndToEndMatchesModel) {
    TempDir dir;
    const int64_t rate = 20000000;
    const int64_t values = 16252928 + 3000001;
    std::vector<int16_t> raw(values);
    const double pi = std::acos(-1.0);
    for (int64_t n = 0; n < values; ++n) {
        // fmod keeps only the fraction of a cycle, so the cosine's argument stays small late in
        // the recording. The peak, 12000 + 5000 = 17000, fits int16.
        raw[n] =
            static_cast<int16_t>(std::lround(12000 * std::cos(2 * pi * std::fmod(3333333.0 * n / rate, 1.0)) +
                                             5000 * std::cos(2 * pi * std::fmod(7000000.0 * n / rate, 1.0))));
    }
    testfiles::WriteInt16(dir / "in", raw);
    // The last channel, centred on a quarter of the rate with factor 2, spans 0 to 10 MHz and so
    // holds both tones.
    const std::vector<model::Signal> sigs = {{3333333, 16}, {7000000, 64}, {5000000, 2}};
    DDConverter* h = InitDDC((dir / "in").c_str(), rate, false, dir.path().c_str());
    ASSERT_NE(h, nullptr);
    for (size_t i = 0; i < sigs.size(); ++i) {
        ASSERT_TRUE(AddSignal(h, ("r" + std::to_string(i)).c_str(), sigs[i].frequency, sigs[i].decimation));
    }
    ASSERT_TRUE(Start(h));
    FreeDDC(h);
    const auto want = model::Run(raw, false, rate, sigs);
    for (size_t i = 0; i < sigs.size(); ++i) {
        const auto got = testfiles::ReadInt16(dir / ("r" + std::to_string(i)));
        // Real input counts single values, not pairs, yet the output is still I/Q: 19252929 / 16
        // gives 1203308 pairs.
        EXPECT_EQ(static_cast<int64_t>(got.size() / 2), values / sigs[i].decimation) << i;
        EXPECT_LE(model::MaxErrorLsb(got, want[i]), 1.0) << "signal " << i;
    }
}

}  // namespace
