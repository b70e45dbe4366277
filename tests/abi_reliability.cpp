// The four exports under misuse and faults, as a host program meets them:
// calls out of order, outputs that cannot be created, hostile names, odd
// inputs, and two handles on two threads.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ddc.h"
#include "support/files.h"
#include "support/model.h"

namespace fs = std::filesystem;

namespace {

using testfiles::TempDir;

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().u8string());
    return names;
}

// Calls in every order a host may get wrong. Input: 1000 I/Q pairs, so a
// channel at D = 8 gets 125 samples (500 bytes).
TEST(ExportsOrder, EveryOrderHasADefinedResult) {
    enum class Op { Add, AddNull, Start, RemoveInput, RestoreInput };
    struct Step {
        Op op;
        const char* name = nullptr;
        int64_t f = 0;
        int32_t d = 8;
        bool expect = true;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::pair<std::string, int64_t>> files;  // size, -1: absent
    };
    const std::vector<Case> cases = {
        {"Start without a signal reads the input and writes nothing; the handle has run",
         {{Op::Start}, {Op::Add, "a", 0, 8, false}, {Op::Start, nullptr, 0, 8, false}},
         {{"a", -1}}},
        {"a refused signal only: its empty group runs and writes nothing",
         {{Op::Add, "a", 4900000, 8, false}, {Op::Start}},
         {{"a", -1}}},
        {"AddSignal after Start",
         {{Op::Add, "a"}, {Op::Start}, {Op::Add, "b", 0, 8, false}, {Op::AddNull, nullptr, 0, 8, false}},
         {{"a", 500}, {"b", -1}}},
        {"a second Start leaves the files as they are",
         {{Op::Add, "a"}, {Op::Start}, {Op::Start, nullptr, 0, 8, false}},
         {{"a", 500}}},
        {"Start on a removed input, FreeDDC after it",
         {{Op::Add, "a"}, {Op::RemoveInput}, {Op::Start, nullptr, 0, 8, false}},
         {{"a", 0}}},
        {"a failed Start keeps the handle: more signals, then Start",
         {{Op::Add, "a"},
          {Op::RemoveInput},
          {Op::Start, nullptr, 0, 8, false},
          {Op::Add, "b", 1000, 16},
          {Op::RestoreInput},
          {Op::Start},
          {Op::Start, nullptr, 0, 8, false}},
         {{"a", 500}, {"b", 248}}},
    };
    const std::string input(4000, '\3');
    for (const Case& c : cases) {
        TempDir dir;
        const std::string in = dir / "in";
        testfiles::WriteBytes(in, input);
        fs::create_directory(dir / "out");
        DDConverter* h = InitDDC(in.c_str(), 10000000, true, (dir / "out").c_str());
        ASSERT_NE(h, nullptr) << c.what;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            bool got = true;
            switch (s.op) {
                case Op::Add: got = AddSignal(h, s.name, s.f, s.d); break;
                case Op::AddNull: got = AddSignal(h, nullptr, s.f, s.d); break;
                case Op::Start: got = Start(h); break;
                case Op::RemoveInput: fs::remove(in); break;
                case Op::RestoreInput: testfiles::WriteBytes(in, input); break;
            }
            EXPECT_EQ(got, s.expect) << c.what << ", step " << i;
        }
        FreeDDC(h);
        for (const auto& file : c.files) {
            EXPECT_EQ(testfiles::SizeOf(dir / ("out/" + file.first)), file.second)
                << c.what << ": " << file.first;
        }
    }
}

// Outputs that cannot be created: AddSignal refuses them and creates
// nothing; the handle goes on with the channels that could be created.
TEST(ExportsOutputs, UncreatableOutputsAreRefused) {
    TempDir dir;
    const std::string in = dir / "in";
    testfiles::WriteBytes(in, std::string(4000, '\3'));
    testfiles::WriteBytes(dir / "plain", "x");
    fs::create_directory(dir / "out");
    fs::create_directory(dir / "out/sub");
    struct Case {
        const char* what;
        std::string dir;
        std::string name;
    };
    std::vector<Case> cases = {
        {"a directory that does not exist", dir / "missing", "a"},
        {"a directory under a regular file", dir / "plain/deeper", "a"},
        {"a regular file as the directory", dir / "plain", "a"},
        {"a name that is a directory", dir / "out", "sub"},
        {"a name beyond the file system's limit", dir / "out", std::string(256, 'n')},
    };
#if !defined(_WIN32)  // a read-only directory does not stop creating files on Windows
    if (geteuid() != 0) {
        fs::create_directory(dir / "locked");
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({"a directory without write permission", dir / "locked", "a"});
    } else {
        std::printf(
            "[   NOTE   ] running as root: write permission is not checked by the kernel; "
            "the read-only directory case is left out\n");
    }
#endif
    for (const Case& c : cases) {
        DDConverter* h = InitDDC(in.c_str(), 10000000, true, c.dir.c_str());
        ASSERT_NE(h, nullptr) << c.what;
        EXPECT_FALSE(AddSignal(h, c.name.c_str(), 0, 8)) << c.what;
        EXPECT_TRUE(Start(h)) << c.what << ": the run goes on without the channel";
        FreeDDC(h);
        EXPECT_FALSE(testfiles::Exists(c.dir + "/" + c.name) && !fs::is_directory(c.dir + "/" + c.name))
            << c.what;
    }
    EXPECT_EQ(Entries(dir / "out"), (std::set<std::string>{"sub"}));
    EXPECT_EQ(ReadAll(dir / "plain"), "x");

    // One bad name does not spoil the handle.
    DDConverter* h = InitDDC(in.c_str(), 10000000, true, (dir / "out").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(AddSignal(h, "sub", 0, 8));
    EXPECT_TRUE(AddSignal(h, "ok", 0, 8));
    EXPECT_TRUE(Start(h));
    FreeDDC(h);
    EXPECT_EQ(testfiles::SizeOf(dir / "out/ok"), 500);
}

// Names through the exports: plain names of any script and up to the file
// system's limit are files in the output directory, nothing else is; no
// name reaches outside it.
TEST(ExportsOutputs, HostileNames) {
    TempDir dir;
    const std::string in = dir / "in";
    testfiles::WriteBytes(in, std::string(4000, '\3'));
    fs::create_directory(dir / "out");
    const std::vector<std::string> accepted = {
        "канал-1",
        "信号 2",
        "ünïcødé",
        "-dash",
        std::string(255, 'n'),
#if !defined(_WIN32)  // Windows itself forbids these
        " spaced ",
        "new\nline",
        "...",
#endif
    };
    const std::vector<std::string> refused = {
        "", ".", "..", "../escape", "a/b", "a\\b", "/abs", "sub/", std::string(256, 'm'),
    };
    DDConverter* h = InitDDC(in.c_str(), 10000000, true, (dir / "out").c_str());
    ASSERT_NE(h, nullptr);
    for (const std::string& name : refused)
        EXPECT_FALSE(AddSignal(h, name.c_str(), 0, 8)) << "'" << name << "'";
    int64_t f = 0;
    for (const std::string& name : accepted) {
        EXPECT_TRUE(AddSignal(h, name.c_str(), f, 8)) << "'" << name << "'";
        f += 1000;
    }
    ASSERT_TRUE(Start(h));
    FreeDDC(h);
    EXPECT_EQ(Entries(dir / "out"), std::set<std::string>(accepted.begin(), accepted.end()));
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"in", "out"}));
    for (const std::string& name : accepted) EXPECT_EQ(testfiles::SizeOf(dir / ("out/" + name)), 500) << name;
}

// Links planted at output names, as a hostile user of the host would plant
// them: AddSignal refuses a symbolic link (to a file elsewhere, or dangling)
// and nothing is written or created where it points; a hard link to a file
// elsewhere gets a new file, so that file keeps its data.
#if !defined(_WIN32)  // symbolic links need a privilege on Windows
TEST(ExportsOutputs, PlantedLinksAreNeverFollowed) {
    TempDir dir;
    const std::string in = dir / "in";
    testfiles::WriteBytes(in, std::string(4000, '\3'));
    fs::create_directory(dir / "out");
    testfiles::WriteBytes(dir / "victim", "precious");
    fs::create_symlink("../victim", dir / "out/soft");
    fs::create_symlink(dir / "created", dir / "out/dangling");
    fs::create_hard_link(dir / "victim", dir / "out/hard");
    DDConverter* h = InitDDC(in.c_str(), 10000000, true, (dir / "out").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(AddSignal(h, "soft", 0, 8));
    EXPECT_FALSE(AddSignal(h, "dangling", 0, 8));
    EXPECT_TRUE(AddSignal(h, "hard", 0, 8));
    EXPECT_TRUE(Start(h));
    FreeDDC(h);
    EXPECT_EQ(ReadAll(dir / "victim"), "precious");
    EXPECT_FALSE(testfiles::Exists(dir / "created"));
    EXPECT_TRUE(fs::is_symlink(dir / "out/soft"));
    EXPECT_EQ(testfiles::SizeOf(dir / "out/hard"), 500);
    EXPECT_EQ(fs::hard_link_count(dir / "victim"), 1u);
}
#endif

// What InitDDC refuses besides the cases of NullArgumentsAreRefused and
// InitRefusesWhatIsNotARegularFile: a FIFO would block the open, a device
// never ends.
#if !defined(_WIN32)  // FIFOs and these devices are POSIX
TEST(ExportsInputs, FifosAndDevicesAreRefused) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", dir / "to-fifo");
    testfiles::WriteBytes(dir / "regular", std::string(4000, '\3'));
    fs::create_symlink(dir / "regular", dir / "to-regular");
    const std::string out = dir.path();
    for (const std::string& p :
         {dir / "fifo", dir / "to-fifo", std::string("/dev/zero"), std::string("/dev/urandom")}) {
        EXPECT_EQ(InitDDC(p.c_str(), 1000, true, out.c_str()), nullptr) << p;
    }
    DDConverter* h = InitDDC((dir / "to-regular").c_str(), 10000000, true, out.c_str());
    ASSERT_NE(h, nullptr) << "a link to a regular file is that file";
    EXPECT_TRUE(AddSignal(h, "a", 0, 8));
    EXPECT_TRUE(Start(h));
    FreeDDC(h);
    EXPECT_EQ(testfiles::SizeOf(dir / "a"), 500);
}
#else
// Windows devices by their Win32 names: none is a regular file.
TEST(ExportsInputs, DevicesAreRefused) {
    TempDir dir;
    for (const char* p : {"NUL", "CON", "\\\\.\\NUL"}) {
        EXPECT_EQ(InitDDC(p, 1000, true, dir.path().c_str()), nullptr) << p;
    }
}
#endif

// The smallest inputs: lengths in bytes around one element, and the sample
// count floor(T / D) at D = 1 and D = 2.
TEST(ExportsInputs, SmallestInputs) {
    struct Case {
        bool isIQ;
        size_t bytes;
        int32_t d;
        int64_t samples;
    };
    const std::vector<Case> cases = {
        {true, 0, 1, 0},  {true, 3, 1, 0},  {true, 4, 1, 1},  {true, 7, 1, 1},  {true, 12, 2, 1},
        {false, 0, 2, 0}, {false, 1, 2, 0}, {false, 2, 2, 0}, {false, 5, 2, 1}, {false, 8, 4, 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        testfiles::WriteBytes(dir / "in", std::string(c.bytes, '\5'));
        DDConverter* h = InitDDC((dir / "in").c_str(), 10000000, c.isIQ, dir.path().c_str());
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(AddSignal(h, "a", c.isIQ ? 0 : 2500000, c.d));
        EXPECT_TRUE(Start(h));
        FreeDDC(h);
        EXPECT_EQ(testfiles::SizeOf(dir / "a"), 4 * c.samples)
            << (c.isIQ ? "I/Q " : "real ") << c.bytes << " bytes, D " << c.d;
    }
}

// One I/Q pair at D = 1: the one output sample against the float64 model.
TEST(ExportsInputs, OnePairMatchesModel) {
    TempDir dir;
    const std::vector<int16_t> raw = {12345, -23456};
    testfiles::WriteInt16(dir / "in", raw);
    DDConverter* h = InitDDC((dir / "in").c_str(), 10000000, true, dir.path().c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(AddSignal(h, "a", 0, 1));
    ASSERT_TRUE(Start(h));
    FreeDDC(h);
    const auto want = model::Run(raw, true, 10000000, {{0, 1}});
    const auto got = testfiles::ReadInt16(dir / "a");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_LE(model::MaxErrorLsb(got, want[0]), 1.0);
}

// The input cut short between InitDDC and Start: Start reads what is there,
// exactly as a fresh handle on the shorter file would.
TEST(ExportsInputs, TruncatedBetweenInitAndStart) {
    TempDir dir;
    const std::string in = dir / "in";
    testfiles::WriteInt16(in, testfiles::Tones(100000, 10000000, {{1000000, 8000}}, 50, 9));
    fs::create_directory(dir / "early");
    fs::create_directory(dir / "fresh");
    DDConverter* early = InitDDC(in.c_str(), 10000000, true, (dir / "early").c_str());
    ASSERT_NE(early, nullptr);
    ASSERT_TRUE(AddSignal(early, "a", 1000000, 8));
    fs::resize_file(in, 4 * 40001 + 2);
    EXPECT_TRUE(Start(early));
    FreeDDC(early);
    DDConverter* fresh = InitDDC(in.c_str(), 10000000, true, (dir / "fresh").c_str());
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(AddSignal(fresh, "a", 1000000, 8));
    EXPECT_TRUE(Start(fresh));
    FreeDDC(fresh);
    EXPECT_EQ(testfiles::SizeOf(dir / "early/a"), 4 * (40001 / 8));
    EXPECT_EQ(ReadAll(dir / "early/a"), ReadAll(dir / "fresh/a"));
}

// A complete run small enough for valgrind: one block, two groups, a tone at
// each channel's centre bin comes out at its amplitude.
TEST(ExportsSmall, OneBlockEndToEnd) {
    TempDir dir;
    const int64_t rate = 1 << 23;  // 1 Hz bins
    const int64_t pairs = 700007;
    testfiles::WriteInt16(dir / "in", testfiles::Tones(pairs, rate, {{1000000, 10000}, {-2000000, 4000}}));
    DDConverter* h = InitDDC((dir / "in").c_str(), rate, true, dir.path().c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(AddSignal(h, "a", 1000000, 16));
    ASSERT_TRUE(AddSignal(h, "b", -2000000, 512));
    ASSERT_TRUE(Start(h));
    FreeDDC(h);
    struct Want {
        const char* name;
        int32_t d;
        double amplitude;
    };
    for (const Want& w : {Want{"a", 16, 10000}, Want{"b", 512, 4000}}) {
        const auto got = testfiles::ReadInt16(dir / w.name);
        ASSERT_EQ(static_cast<int64_t>(got.size()), 2 * (pairs / w.d)) << w.name;
        // Away from the edges, where the filter sees only the tone.
        const size_t edge = 2 * static_cast<size_t>((1 << 18) / w.d);
        double sum = 0;
        int n = 0;
        for (size_t k = edge; k + edge < got.size(); k += 2, ++n) sum += std::hypot(got[k], got[k + 1]);
        ASSERT_GT(n, 0) << w.name;
        EXPECT_NEAR(sum / n, w.amplitude, w.amplitude * 1e-3) << w.name;
    }
}

// Two handles on two threads, each with its own input and output: byte for
// byte what they give one after the other. Run under ThreadSanitizer too.
TEST(ExportsThreads, TwoHandlesAtOnceMatchOneAfterTheOther) {
    TempDir dir;
    const int64_t rate = 10000000;
    testfiles::WriteInt16(
        dir / "iq", testfiles::Tones(8126464 + 400003, rate, {{1234567, 9000}, {-3000000, 5000}}, 100, 1));
    {
        const auto tones = testfiles::Tones(8126464 + 300001, rate, {{2000000, 7000}}, 100, 2);
        std::vector<int16_t> real(tones.size() / 2 * 2);
        for (size_t i = 0; i < tones.size(); ++i) real[i] = tones[i];  // I and Q as one real stream
        testfiles::WriteInt16(dir / "real", real);
    }
    struct Job {
        std::string input;
        bool isIQ;
        std::vector<model::Signal> signals;
    };
    const std::vector<Job> jobs = {
        {dir / "iq", true, {{1234567, 8}, {-3000000, 64}, {0, 1}}},
        {dir / "real", false, {{2000000, 16}, {2500000, 2}}},
    };
    auto run = [&](size_t j, const std::string& out, bool& ok) {
        ok = false;
        fs::create_directory(out);
        DDConverter* h = InitDDC(jobs[j].input.c_str(), rate, jobs[j].isIQ, out.c_str());
        if (h == nullptr) return;
        bool added = true;
        for (size_t i = 0; i < jobs[j].signals.size(); ++i) {
            const model::Signal& s = jobs[j].signals[i];
            added = AddSignal(h, ("s" + std::to_string(i)).c_str(), s.frequency, s.decimation) && added;
        }
        ok = added && Start(h);
        FreeDDC(h);
    };
    bool ok[4] = {false, false, false, false};
    run(0, dir / "seq0", ok[0]);
    run(1, dir / "seq1", ok[1]);
    std::thread t0(run, 0, dir / "par0", std::ref(ok[2]));
    std::thread t1(run, 1, dir / "par1", std::ref(ok[3]));
    t0.join();
    t1.join();
    for (bool b : ok) EXPECT_TRUE(b);
    for (size_t j = 0; j < jobs.size(); ++j) {
        for (size_t i = 0; i < jobs[j].signals.size(); ++i) {
            const std::string name = "/s" + std::to_string(i);
            const std::string seq = ReadAll(dir / ("seq" + std::to_string(j)) + name);
            EXPECT_FALSE(seq.empty());
            EXPECT_TRUE(seq == ReadAll(dir / ("par" + std::to_string(j)) + name)) << "job " << j << name;
        }
    }
}

}  // namespace
