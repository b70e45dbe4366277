/*
 * Drives DDConverter from end to end on temporary files, and checks the arithmetic of PlanSignal
 * and ExpectedOutputSamples beside it. The usual path is Create on an input file, AddSignal for
 * each output, one Start, then a look at Reports, the engine's groups and the files written.
 * Signals with the same factor share a group, and a successful run releases its groups while the
 * reports remain readable. Many tests use empty or tiny inputs, because refusals and placement are
 * decided before samples are read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "channelizer/decimation.h"
#include "converter/converter.h"
#include "engine/signal_plan.h"
#include "support/files.h"

namespace {

using testfiles::TempDir;

// Groups run (and report) in ascending factor order, whatever the order the
// channels came in.
TEST(Converter, GroupsRunInAscendingFactorOrder) {
    TempDir dir;
    testfiles::WriteInt16(dir / "in", std::vector<int16_t>(2 * 8388608, 5));
    auto conv = DDConverter::Create((dir / "in").c_str(), 1000000, true, dir.path().c_str());
    ASSERT_NE(conv, nullptr);
    ASSERT_TRUE(conv->AddSignal("eight", 0, 8));
    ASSERT_TRUE(conv->AddSignal("four", 0, 4));
    ASSERT_TRUE(conv->AddSignal("eight2", 1000, 8));
    ASSERT_TRUE(conv->Start());
    // Reports follow the groups, not the calls: factor 4 comes first although it was added second.
    // Within factor 8 the order of adding is kept.
    ASSERT_EQ(conv->Reports().size(), 3u);
    EXPECT_EQ(conv->Reports()[0].name, "four");
    EXPECT_EQ(conv->Reports()[1].name, "eight");
    EXPECT_EQ(conv->Reports()[2].name, "eight2");
    EXPECT_EQ(conv->engine->groupCount(), 0u) << "released by the end of the run";
}

// An empty regular file is accepted, while a directory, a missing path and a device are not. The
// rate must be positive, and a null input or output path is refused.
TEST(Converter, CreateRefusesWhatIsNotARegularFile) {
    TempDir dir;
    testfiles::WriteBytes(dir / "empty", "");
    std::filesystem::create_directory(dir / "sub");
    const std::string d = dir.path();
    struct Case {
        const char* path;
        int64_t rate;
        const char* out;
        bool ok;
    };
    // The cases hold bare pointers into these strings, so the strings need names that outlive the
    // table; c_str() of a temporary would dangle.
    const std::string empty = dir / "empty", sub = dir / "sub", missing = dir / "missing";
    const std::vector<Case> cases = {
        {empty.c_str(), 1000, d.c_str(), true},    {sub.c_str(), 1000, d.c_str(), false},
        {missing.c_str(), 1000, d.c_str(), false}, {"", 1000, d.c_str(), false},
        {"/dev/null", 1000, d.c_str(), false},     {nullptr, 1000, d.c_str(), false},
        {empty.c_str(), 1000, nullptr, false},     {empty.c_str(), 0, d.c_str(), false},
        {empty.c_str(), -5, d.c_str(), false},
    };
    for (const Case& c : cases) {
        auto conv = DDConverter::Create(c.path, c.rate, true, c.out);
        EXPECT_EQ(conv != nullptr, c.ok) << (c.path ? c.path : "(null)") << " rate " << c.rate;
    }
}

TEST(Converter, AddSignalRefusals) {
    TempDir dir;
    testfiles::WriteBytes(dir / "in", "");
    auto conv = DDConverter::Create((dir / "in").c_str(), 10000000, true, dir.path().c_str());
    ASSERT_NE(conv, nullptr);
    EXPECT_TRUE(conv->AddSignal("ok", 1000, 8));
    EXPECT_TRUE(conv->AddSignal("ünïcødé", 2000, 16));
    EXPECT_TRUE(testfiles::Exists(dir / "ünïcødé"));
    struct Case {
        std::string name;
        int64_t f;
        int32_t d;
    };
    // The frequency 4375001 is one above the limit: half the input rate, 5000000, less half the
    // output rate, 625000. The factor 16777216 is a power of two but would bring the output rate
    // down to 0. The embedded NUL needs the explicit length, or the name would end at "a".
    const std::vector<Case> refused = {
        {"", 0, 8},
        {".", 0, 8},
        {"..", 0, 8},
        {"a/b", 0, 8},
        {"a\\b", 0, 8},
        {std::string("a\0b", 3), 0, 8},
        {"ok", 0, 8},   // duplicate, same group
        {"ok", 0, 32},  // duplicate, another group
        {"x", 0, 0},
        {"x", 0, -8},
        {"x", 0, 12},
        {"x", 0, 262144},
        {"x", 4375001, 8},
        {"y", 0, 16777216},
        {std::string(300, 'n'), 0, 8},  // beyond the file system's name limit
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(conv->AddSignal(c.name, c.f, c.d)) << "'" << c.name << "' f " << c.f << " D " << c.d;
    }
    // A refused signal must leave no output file behind.
    EXPECT_FALSE(testfiles::Exists(dir / "x"));
    // Bad factors and duplicate names are refused before any group is made.
    EXPECT_EQ(conv->engine->groupCount(), 2u);
    EXPECT_EQ(conv->engine->HasGroup(32), false);
    ASSERT_TRUE(conv->Start());
    EXPECT_FALSE(conv->AddSignal("late", 0, 8));
    EXPECT_FALSE(conv->Start());  // one run per converter
}

TEST(Converter, RealInputGroupsUseHalfRateAndFactor) {
    TempDir dir;
    testfiles::WriteBytes(dir / "in", "");
    auto conv = DDConverter::Create((dir / "in").c_str(), 10000000, false, dir.path().c_str());
    ASSERT_NE(conv, nullptr);
    EXPECT_FALSE(conv->AddSignal("one", 2500000, 1));  // real input needs D >= 2
    ASSERT_TRUE(conv->AddSignal("a", 1000000, 8));
    ASSERT_NE(conv->engine->Group(8), nullptr);
    // The group is looked up by the factor the caller gave, 8, although the group itself decimates
    // by 4.
    const ddc::DecimationIQ& g = *conv->engine->Group(8);
    EXPECT_EQ(g.inputRate, 5000000);
    EXPECT_EQ(g.decimation, 4);
    EXPECT_EQ(g.outputRate, 1250000);
    // 1000000 / 5000000 of 8388608 bins is 1677721.6, and the fraction is dropped.
    EXPECT_EQ(g.channels[0].centerBin, 1677721);
}

// The input passes Create and is removed before Start. The failed run writes nothing, so the
// output file made by AddSignal is still there with size 0.
TEST(Converter, StartOnDeletedInputFailsAndKeepsGroups) {
    TempDir dir;
    testfiles::WriteBytes(dir / "in", "abcd");
    auto conv = DDConverter::Create((dir / "in").c_str(), 10000000, true, dir.path().c_str());
    ASSERT_NE(conv, nullptr);
    ASSERT_TRUE(conv->AddSignal("a", 0, 8));
    std::filesystem::remove(dir / "in");
    EXPECT_FALSE(conv->Start());
    EXPECT_EQ(conv->engine->groupCount(), 1u);
    conv.reset();  // teardown closes the still-open file
    EXPECT_EQ(testfiles::SizeOf(dir / "a"), 0);
}

TEST(Converter, TrailingPartialElementsAreIgnored) {
    // 34 bytes of I/Q hold 8 whole pairs, which factor 8 turns into one output sample of 4 bytes;
    // 31 bytes hold only 7 pairs and give none. For real input 33 bytes are 16 samples, again one
    // output at factor 16.
    struct Case {
        bool isIQ;
        std::string bytes;
        int32_t d;
        int64_t outBytes;
    };
    // 4k + 2 bytes of I/Q: 2 pairs; an odd real file: its last byte ignored.
    const std::vector<Case> cases = {
        {true, std::string(4 * 8 + 2, '\1'), 8, 4},    {true, std::string(4 * 8 + 3, '\1'), 8, 4},
        {true, std::string(4 * 7 + 3, '\1'), 8, 0},    {false, std::string(2 * 16 + 1, '\1'), 16, 4},
        {false, std::string(2 * 15 + 1, '\1'), 16, 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        testfiles::WriteBytes(dir / "in", c.bytes);
        auto conv = DDConverter::Create((dir / "in").c_str(), 10000000, c.isIQ, dir.path().c_str());
        ASSERT_NE(conv, nullptr);
        // Real input cannot use frequency 0, since the band would reach below zero, so the signal
        // sits in the middle of the 0 to 5000000 range.
        ASSERT_TRUE(conv->AddSignal("a", c.isIQ ? 0 : 2500000, c.d));
        ASSERT_TRUE(conv->Start());
        EXPECT_EQ(testfiles::SizeOf(dir / "a"), c.outBytes) << c.bytes.size() << " bytes";
        ASSERT_EQ(conv->Reports().size(), 1u);
        EXPECT_EQ(conv->Reports()[0].samplesWritten, c.outBytes / 4);
    }
}

TEST(Converter, ProgressReachesTheWholeFile) {
    TempDir dir;
    testfiles::WriteBytes(dir / "in", std::string(1000, '\0'));
    auto conv = DDConverter::Create((dir / "in").c_str(), 10000000, true, dir.path().c_str());
    ASSERT_NE(conv, nullptr);
    ASSERT_TRUE(conv->AddSignal("a", 0, 8));
    // Starting at -1 makes the test fail if the callback is never called. Progress is counted in
    // bytes, not samples.
    int64_t last = -1, total = -1;
    ASSERT_TRUE(conv->Start([&](int64_t done, int64_t all) {
        last = done;
        total = all;
    }));
    EXPECT_EQ(last, 1000);
    EXPECT_EQ(total, 1000);
}

// A device that refuses every write stands in for a full disk.
TEST(Converter, WriteFailureIsReportedAndTheRunFinishes) {
    if (!testfiles::Exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    testfiles::WriteInt16(dir / "in", std::vector<int16_t>(2 * 100000, 7));
    // With "/dev" as the output directory, the signal named "full" opens /dev/full itself.
    auto conv = DDConverter::Create((dir / "in").c_str(), 10000000, true, "/dev");
    ASSERT_NE(conv, nullptr);
    ASSERT_TRUE(conv->AddSignal("full", 0, 8));
    EXPECT_FALSE(conv->Start());
    ASSERT_EQ(conv->Reports().size(), 1u);
    EXPECT_TRUE(conv->Reports()[0].failed);
    EXPECT_TRUE(conv->engine->groupCount() == 0);  // closed and released all the same
}

TEST(Converter, OutputRateZeroIsRefused) {
    TempDir dir;
    testfiles::WriteBytes(dir / "in", "");
    auto conv = DDConverter::Create((dir / "in").c_str(), 4, true, dir.path().c_str());
    ASSERT_NE(conv, nullptr);
    EXPECT_FALSE(conv->AddSignal("a", 0, 8));
    EXPECT_TRUE(conv->engine->groupCount() == 0);
    EXPECT_FALSE(testfiles::Exists(dir / "a"));
}

// I/Q bins are offset by half of 8388608: 1234567 / 10000000 gives 1035629 after truncation, plus
// 4194304 makes 5229933. The start bin lies half an output band lower, 524288 bins for I/Q at
// factor 8 and 1048576 for real input, where the band is twice as wide in bins.
TEST(Plan, MatchesPlacementAndLimits) {
    const ddc::SignalPlan p = ddc::PlanSignal(10000000, true, 1234567, 8);
    EXPECT_TRUE(p.factorAdmissible);
    EXPECT_TRUE(p.fits);
    EXPECT_EQ(p.centerBin, 5229933);
    EXPECT_EQ(p.startBin, 4705645);
    EXPECT_EQ(p.outputRate, 1250000);
    EXPECT_EQ(p.minFrequency, -4375000);
    EXPECT_EQ(p.maxFrequency, 4375000);
    const ddc::SignalPlan r = ddc::PlanSignal(10000000, false, 1000000, 8);
    EXPECT_EQ(r.centerBin, 1677721);
    EXPECT_EQ(r.startBin, 629145);
    // The residual is the bin's frequency less the requested one: bin 1677721 lies about 0.36 Hz
    // below 1000000, hence the minus sign.
    EXPECT_EQ(r.residualOffset, -0.35762786865234375);
    EXPECT_EQ(r.minFrequency, 625000);
    EXPECT_EQ(r.maxFrequency, 4375000);
    EXPECT_FALSE(ddc::PlanSignal(10000000, true, 0, 3).factorAdmissible);
    EXPECT_FALSE(ddc::PlanSignal(4, true, 0, 8).fits);
    // The size is in bytes. The 3 left over are dropped, and 8388608 pairs / 8 make 1048576.
    EXPECT_EQ(ddc::ExpectedOutputSamples(4 * 8388608 + 3, true, 8), 1048576);
    // 33030145 real samples / 8 is 4128768.125, and the incomplete output sample is not counted.
    EXPECT_EQ(ddc::ExpectedOutputSamples(33030145 * 2 + 1, false, 8), 4128768);
}

}  // namespace
