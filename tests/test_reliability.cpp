// Faults around a run: a recording past 4 GiB, a file-size limit reached
// mid-run, inputs that change or fail under the run, outputs that would alias
// the recording or each other.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "channelizer/decimation.h"
#include "converter/converter.h"
#include "engine/run_file.h"
#include "platform/files.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

using testfiles::TempDir;

#if !defined(_WIN32)  // fork, file-size limits and FIFOs are POSIX only
// Runs body in a child process, so that limits and signal settings made there
// stay there; returns what body returned. A child that hangs is ended by an
// alarm and shows as not exited.
struct Child {
    bool exited = false;
    std::string out;
};

Child RunInChild(const std::function<std::string()>& body, unsigned timeoutSeconds) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        close(fds[0]);
        alarm(timeoutSeconds);
        std::string s;
        try {
            s = body();
        } catch (...) {
            s = "exception";
        }
        size_t off = 0;
        while (off < s.size()) {
            const ssize_t n = write(fds[1], s.data() + off, s.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    Child c;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) c.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    c.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return c;
}

#endif

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// "true|false name:samples:ok|failed ..." for one run.
std::string Summary(bool ok, const DDConverter& conv) {
    std::string s = ok ? "true" : "false";
    for (const ddc::ChannelReport& r : conv.Reports()) {
        s += " " + r.name + ":" + std::to_string(r.samplesWritten) + (r.failed ? ":failed" : ":ok");
    }
    return s;
}

void WriteAt(const std::string& path, int64_t offset, const std::vector<int16_t>& values) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(2 * values.size()));
    ASSERT_TRUE(f.good()) << path;
}

#if !defined(_WIN32)
// A file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored, as a full disk behaves)
// reached in the second block of a D = 1 channel, at a byte that does not end
// a sample. That file keeps a prefix of whole samples equal to an unlimited
// run's; the D = 256 channel beside it stays below the limit and is complete.
TEST(Reliability, FileSizeLimitKeepsWholeSamplesAndTheOtherChannels) {
    TempDir dir;
    fs::create_directory(dir / "free");
    fs::create_directory(dir / "limited");
    const int64_t rate = 10000000;
    const int64_t pairs = 2 * 8126464 + 1000003;
    testfiles::WriteInt16(dir / "in",
                          testfiles::Tones(pairs, rate, {{1000000, 9000}, {-2000000, 5000}}, 100, 5));
    const std::string in = dir / "in";
    auto run = [&](const std::string& out) {
        auto conv = DDConverter::Create(in.c_str(), rate, true, out.c_str());
        if (!conv || !conv->AddSignal("wide", 0, 1) || !conv->AddSignal("narrow", -2000000, 256)) {
            return std::string("set-up refused");
        }
        const bool ok = conv->Start();
        return Summary(ok, *conv);
    };
    const std::string narrowSamples = std::to_string(pairs / 256);
    ASSERT_EQ(run(dir / "free"),
              "true wide:" + std::to_string(pairs) + ":ok narrow:" + narrowSamples + ":ok");

    const int64_t limit = 50000001;  // the first block writes 33030144 bytes
    const Child child = RunInChild(
        [&] {
            ddc::IgnoreFileSizeSignal();
            const rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return std::string("no limit");
            return run(dir / "limited");
        },
        300);
    ASSERT_TRUE(child.exited) << child.out;
    const int64_t kept = limit / 4;
    EXPECT_EQ(child.out, "false wide:" + std::to_string(kept) + ":failed narrow:" + narrowSamples + ":ok");

    const std::string wideFree = ReadAll(dir / "free/wide");
    const std::string wideLimited = ReadAll(dir / "limited/wide");
    EXPECT_EQ(static_cast<int64_t>(wideLimited.size()), 4 * kept);
    EXPECT_EQ(wideLimited, wideFree.substr(0, wideLimited.size()));
    EXPECT_EQ(ReadAll(dir / "limited/narrow"), ReadAll(dir / "free/narrow"));
}
#endif

// A file that shrinks while it is read: what was read is converted and
// written, and Start reports that the input did not reach the length it had.
TEST(Reliability, InputThatShrinksUnderTheRunFailsTheRun) {
    TempDir dir;
    const int64_t chunk = int64_t{64} << 20;  // one read of the run loop
    const std::string in = dir / "in";
    testfiles::WriteBytes(in, "");
    fs::resize_file(in, static_cast<uintmax_t>(chunk + 4096));
    auto conv = DDConverter::Create(in.c_str(), 10000000, true, dir.path().c_str());
    ASSERT_NE(conv, nullptr);
    ASSERT_TRUE(conv->AddSignal("a", 0, 8));
    bool cut = false;
    const bool ok = conv->Start([&](int64_t, int64_t) {
        if (!cut) fs::resize_file(in, static_cast<uintmax_t>(chunk));
        cut = true;
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(Summary(ok, *conv), "false a:" + std::to_string(chunk / 4 / 8) + ":ok");
    EXPECT_EQ(testfiles::SizeOf(dir / "a"), chunk / 8);
}

// A file that grows while it is read is read to the size it had when the
// run opened it, so the output's length does not depend on timing.
TEST(Reliability, InputThatGrowsUnderTheRunIsReadToItsStartingSize) {
    TempDir dir;
    const int64_t chunk = int64_t{64} << 20;  // one read of the run loop
    const std::string in = dir / "in";
    testfiles::WriteBytes(in, "");
    fs::resize_file(in, static_cast<uintmax_t>(chunk + 4096));
    auto conv = DDConverter::Create(in.c_str(), 10000000, true, dir.path().c_str());
    ASSERT_NE(conv, nullptr);
    ASSERT_TRUE(conv->AddSignal("a", 0, 8));
    bool grown = false;
    const bool ok = conv->Start([&](int64_t, int64_t) {
        if (!grown) fs::resize_file(in, static_cast<uintmax_t>(2 * chunk));
        grown = true;
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(testfiles::SizeOf(dir / "a"), (chunk + 4096) / 4 / 8 * 4);
}

// A read that fails is not the end of the input: the stream of a directory
// opens, and every read of it fails (EISDIR).
TEST(Reliability, ReadErrorFailsTheRun) {
    TempDir dir;
    std::FILE* f = std::fopen(dir.path().c_str(), "rb");
    if (f == nullptr) GTEST_SKIP() << "a directory does not open as a stream here";
    ddc::engine::Engine engine(10000000, true);
    const ddc::engine::StreamRun run = ddc::engine::PushInt16Stream(engine, f, dir.path(), -1, {});
    std::fclose(f);
    EXPECT_EQ(run.status.code, ddc::Status::Code::Read);
    EXPECT_EQ(run.bytesRead, 0);
    EXPECT_NE(run.status.Message().find(dir.path()), std::string::npos) << run.status.Message();
}

#if !defined(_WIN32)
// The path checked by Create names a FIFO by the time of Start: refused at
// once instead of waiting for a writer that never comes.
TEST(Reliability, InputReplacedByFifoIsRefusedWithoutBlocking) {
    TempDir dir;
    const std::string in = dir / "in";
    testfiles::WriteBytes(in, std::string(4000, '\1'));
    auto conv = DDConverter::Create(in.c_str(), 10000000, true, dir.path().c_str());
    ASSERT_NE(conv, nullptr);
    ASSERT_TRUE(conv->AddSignal("a", 0, 8));
    fs::remove(in);
    ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
    const Child child =
        RunInChild([&] { return conv->Start() ? std::string("true") : std::string("false"); }, 20);
    EXPECT_TRUE(child.exited) << "Start blocked on the FIFO";
    EXPECT_EQ(child.out, "false");
}
#endif

// Opening an output truncates it: never the recording itself (by name, hard
// link or symbolic link), never another channel's file under a second name
// (a link here; two spellings of one name on a case-insensitive disk).
TEST(Reliability, OutputNeverAliasesTheInputOrAnotherOutput) {
    TempDir dir;
    const std::string in = dir / "in";
    testfiles::WriteBytes(in, std::string(4000, '\1'));
    // Windows makes symbolic links only with a privilege: there the second
    // name of a channel's file is another spelling instead.
    std::error_code noLinks;
    fs::create_symlink(in, dir / "soft", noLinks);
    fs::create_hard_link(in, dir / "hard");
    auto conv = DDConverter::Create(in.c_str(), 10000000, true, dir.path().c_str());
    ASSERT_NE(conv, nullptr);
    for (const char* name : {"in", "soft", "hard"}) {
        if (noLinks && std::string(name) == "soft") continue;
        EXPECT_FALSE(conv->AddSignal(name, 0, 8)) << name;
        EXPECT_EQ(testfiles::SizeOf(in), 4000) << name;
    }
    ASSERT_TRUE(conv->AddSignal("a", 0, 8));
    if (!noLinks) fs::create_symlink(dir / "a", dir / "alias");
    EXPECT_FALSE(conv->AddSignal(noLinks ? "A" : "alias", 1000, 16));
    EXPECT_TRUE(!conv->engine->HasGroup(16)) << "a refused signal leaves no group behind";
    ASSERT_TRUE(conv->Start());
    EXPECT_EQ(testfiles::SizeOf(in), 4000);
    EXPECT_EQ(testfiles::SizeOf(dir / "a"), 4000 / 4 / 8 * 4);
}

// An empty directory string is the current directory, not the root.
TEST(Reliability, EmptyOutputDirectoryIsTheCurrentOne) {
    TempDir dir;
    testfiles::WriteBytes(dir / "in", std::string(4000, '\1'));
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const std::string name = "ddc-empty-dir-" + fs::path(dir.path()).filename().u8string();
    auto conv = DDConverter::Create("in", 10000000, true, "");
    const bool added = conv != nullptr && conv->AddSignal(name, 0, 8);
    const bool ran = added && conv->Start();
    conv.reset();
    fs::current_path(before);
    std::error_code ec;
    const bool atRoot = fs::remove("/" + name, ec);
    EXPECT_TRUE(added);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(atRoot);
    EXPECT_EQ(testfiles::SizeOf(dir / name), 4000 / 4 / 8 * 4);
}

// A real recording of 2^31 + 2^22 + 12345 values (sparse), so byte offsets
// pass 2^32 and the value count 2^31; its last 2^22 values, all past 4 GiB,
// are a tone. Run only by the big_recording test of a Release build (~40 s).
//
// Oracle: a short recording with the same tail and the same position of the
// tail relative to the block grid gives the same spectra for the last blocks,
// hence the same output samples: centre frequencies on bins that are a
// multiple of N / L leave no residual offset and no block rotation, so
// nothing depends on the absolute sample index.
TEST(BigRecording, DISABLED_RealInputPast4GiB) {
    const int64_t values = (int64_t{1} << 31) + (1 << 22) + 12345;
    const int64_t rate = int64_t{1} << 24;      // 1 Hz bins at the group rate 2^23
    const int64_t hop = (1 << 24) - (1 << 19);  // values between block starts
    const int64_t tail = 1 << 22;
    const int32_t d = 1024;
    const int64_t f0 = 1000000;  // bin 1000000 = 31250 * 32
    const double amplitude = 20000;
    const double pi = std::acos(-1.0);
    std::vector<int16_t> tone(static_cast<size_t>(tail));
    for (int64_t n = 0; n < tail; ++n) {
        const double cycles = std::fmod(static_cast<double>(f0 * n) / static_cast<double>(rate), 1.0);
        tone[n] = static_cast<int16_t>(std::lround(amplitude * std::cos(2 * pi * cycles)));
    }
    TempDir dir;
    const int64_t shortValues = values - (values / hop - 3) * hop;
    struct Input {
        std::string name;
        int64_t values;
    };
    for (const Input& input : {Input{"big", values}, Input{"short", shortValues}}) {
        const std::string path = dir / input.name;
        testfiles::WriteBytes(path, "");
        fs::resize_file(path, static_cast<uintmax_t>(2 * input.values));
        WriteAt(path, 2 * (input.values - tail), tone);
        fs::create_directory(dir / (input.name + ".out"));
        auto conv = DDConverter::Create(path.c_str(), rate, false, (dir / (input.name + ".out")).c_str());
        ASSERT_NE(conv, nullptr);
        ASSERT_TRUE(conv->AddSignal("tone", f0, d));
        ASSERT_TRUE(conv->AddSignal("far", 3000000, 262144));
        int64_t done = -1, total = -1;
        const bool ok = conv->Start([&](int64_t a, int64_t b) {
            done = a;
            total = b;
        });
        EXPECT_EQ(Summary(ok, *conv), "true tone:" + std::to_string(input.values / d) +
                                          ":ok far:" + std::to_string(input.values / 262144) + ":ok")
            << input.name;
        EXPECT_EQ(done, 2 * input.values) << input.name;
        EXPECT_EQ(total, 2 * input.values) << input.name;
        EXPECT_EQ(testfiles::SizeOf(dir / (input.name + ".out/tone")), 4 * (input.values / d));
    }
    ASSERT_GT(values, int64_t{1} << 31);
    ASSERT_GT(2 * (values - tail), int64_t{1} << 32);  // the tone lies past 4 GiB

    const std::vector<int16_t> big = testfiles::ReadInt16(dir / "big.out/tone");
    const std::vector<int16_t> small = testfiles::ReadInt16(dir / "short.out/tone");
    // All but the short run's first block (which drops half the overlap).
    const size_t firstBlock = 2 * static_cast<size_t>((1 << 23) / (d / 2) - (1 << 18) / (d / 2) / 2);
    ASSERT_GT(small.size(), firstBlock);
    const size_t n = small.size() - firstBlock;
    ASSERT_TRUE(std::equal(small.end() - static_cast<ptrdiff_t>(n), small.end(),
                           big.end() - static_cast<ptrdiff_t>(n)))
        << "the last blocks differ";
    // The tone where it is steady: its amplitude, at the centre frequency,
    // so a constant I/Q value.
    // The filter reaches 256 output samples to each side of the tone's edges.
    double sum = 0;
    int count = 0;
    for (size_t k = big.size() - 2 * 3500; k < big.size() - 2 * 600; k += 2, ++count) {
        sum += std::hypot(static_cast<double>(big[k]), static_cast<double>(big[k + 1]));
    }
    const double mean = sum / count;
    EXPECT_NEAR(mean, amplitude, amplitude * 1e-3);
    // Silence before the tone: the samples well before its start are zero.
    const size_t start = big.size() - 2 * static_cast<size_t>(tail / d);
    for (size_t k = start - 2 * 4096; k < start - 2 * 1024; ++k) ASSERT_EQ(big[k], 0) << k;
}

// Outputs are opened by name and never through a link: a planted symbolic
// link (to a file outside, or dangling) is refused and nothing is created or
// changed where it points; a file with a second hard link gets a new file so
// that the other name keeps its data; a file of our own is emptied; a FIFO
// is refused without waiting for a reader.
TEST(OutputFiles, NeverThroughALink) {
    TempDir dir;
    fs::create_directory(dir / "out");
    testfiles::WriteBytes(dir / "victim", "precious");
    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;  // at the output path
        int error;                                      // 0: opened
        std::string victim;                             // what dir/victim holds after
        const char* absent;                             // must not exist after (or null)
    };
    const std::vector<Case> cases = {
        {"nothing there", [](const std::string&) {}, 0, "precious", nullptr},
        {"a file of its own", [](const std::string& p) { testfiles::WriteBytes(p, "old bytes"); }, 0,
         "precious", nullptr},
        {"a hard link to a file outside",
         [&](const std::string& p) { fs::create_hard_link(dir / "victim", p); }, 0, "precious", nullptr},
#if !defined(_WIN32)  // links need a privilege there; FIFOs do not exist
        {"a symbolic link to a file outside",
         [&](const std::string& p) { fs::create_symlink(dir / "victim", p); }, ELOOP, "precious", nullptr},
        {"a dangling symbolic link", [&](const std::string& p) { fs::create_symlink(dir / "created", p); },
         ELOOP, "precious", "created"},
        {"a relative link to the victim", [](const std::string& p) { fs::create_symlink("../victim", p); },
         ELOOP, "precious", nullptr},
        {"a FIFO without a reader", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         ENXIO, "precious", nullptr},
#endif
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string path = dir / ("out/o" + std::to_string(index++));
        c.plant(path);
        errno = 0;
        std::FILE* f = ddc::OpenOutputFile(path.c_str());
        if (c.error == 0) {
            ASSERT_NE(f, nullptr) << c.what << ": " << std::strerror(errno);
            EXPECT_EQ(std::fwrite("new", 1, 3, f), 3u) << c.what;
            EXPECT_EQ(std::fclose(f), 0) << c.what;
            EXPECT_EQ(ReadAll(path), "new") << c.what;
        } else {
            EXPECT_EQ(f, nullptr) << c.what;
            if (f != nullptr) std::fclose(f);
            EXPECT_EQ(errno, c.error) << c.what;
        }
        EXPECT_EQ(ReadAll(dir / "victim"), c.victim) << c.what;
        if (c.absent != nullptr) {
            EXPECT_FALSE(testfiles::Exists(dir / c.absent)) << c.what;
        }
    }
}

// Temporaries: made exclusively under fresh names, renamed over the output
// in one step. A link at the output is replaced itself, never written
// through; a directory there is not replaced.
TEST(OutputFiles, TemporaryThenReplace) {
    TempDir dir;
    std::string a, b;
    std::FILE* fa = ddc::CreateTempFile(dir.path(), "x.sigmf-data", a);
    std::FILE* fb = ddc::CreateTempFile(dir.path(), "x.sigmf-data", b);
    ASSERT_NE(fa, nullptr);
    ASSERT_NE(fb, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::path(a).filename().string().size(),
              std::string("x.sigmf-data").size() + ddc::kTempNameExtra);
    EXPECT_EQ(fs::path(a).parent_path(), fs::path(dir.path()));
    EXPECT_EQ(std::fwrite("data", 1, 4, fa), 4u);
    EXPECT_TRUE(ddc::SyncFile(fa));
    EXPECT_EQ(std::fclose(fa), 0);
    EXPECT_EQ(std::fclose(fb), 0);

    testfiles::WriteBytes(dir / "victim", "precious");
    std::error_code noLinks;
    fs::create_symlink(dir / "victim", dir / "x.sigmf-data", noLinks);
    ASSERT_TRUE(ddc::MoveIntoPlace(a.c_str(), (dir / "x.sigmf-data").c_str()));
    EXPECT_TRUE(ddc::SyncDirectory(dir.path().c_str()));
    EXPECT_FALSE(ddc::IsLink((dir / "x.sigmf-data").c_str()));
    EXPECT_EQ(ReadAll(dir / "x.sigmf-data"), "data");
    EXPECT_EQ(ReadAll(dir / "victim"), "precious");
    EXPECT_FALSE(testfiles::Exists(a));

    fs::create_directory(dir / "in-the-way");
    EXPECT_FALSE(ddc::MoveIntoPlace(b.c_str(), (dir / "in-the-way").c_str()));
    EXPECT_TRUE(fs::is_directory(dir / "in-the-way"));
    EXPECT_TRUE(ddc::RemoveFile(b.c_str()));
    EXPECT_FALSE(testfiles::Exists(b));
    errno = 0;
    EXPECT_EQ(ddc::CreateTempFile(dir / "missing", "y", a), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// A whole file written in one step through a link-proof temporary, and files
// appended whole (the join's concatenation), larger than one copy chunk; a
// FIFO is not read (it could block the join forever).
TEST(OutputFiles, ReplacedContentsAndAppendedFiles) {
    TempDir dir;
    testfiles::WriteBytes(dir / "victim", "precious");
    std::error_code noLinks;
    fs::create_symlink(dir / "victim", dir / "meta", noLinks);
    ASSERT_TRUE(ddc::ReplaceFileContents(dir / "meta", "{}\n").ok());
    EXPECT_FALSE(ddc::IsLink((dir / "meta").c_str()));
    EXPECT_EQ(ReadAll(dir / "meta"), "{}\n");
    EXPECT_EQ(ReadAll(dir / "victim"), "precious");
    fs::create_directory(dir / "in-the-way");
    const ddc::Status refused = ddc::ReplaceFileContents(dir / "in-the-way", "x");
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.Message().find("in-the-way"), std::string::npos) << refused.Message();
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path().extension() == ".tmp";
    EXPECT_EQ(entries, 0u) << "a temporary was left";

    std::string big(size_t{5} << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 2654435761u >> 13);
    testfiles::WriteBytes(dir / "p0", big);
    testfiles::WriteBytes(dir / "p1", "");
    testfiles::WriteBytes(dir / "p2", "tail");
    std::string temp;
    std::FILE* out = ddc::CreateTempFile(dir.path(), "joined", temp);
    ASSERT_NE(out, nullptr);
    for (const char* part : {"p0", "p1", "p2"}) EXPECT_TRUE(ddc::AppendFile(dir / part, out).ok()) << part;
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const ddc::Status fifo = ddc::AppendFile(dir / "fifo", out);
    EXPECT_FALSE(fifo.ok());
#endif
    const ddc::Status missing = ddc::AppendFile(dir / "missing", out);
    EXPECT_NE(missing.Message().find("cannot open " + (dir / "missing")), std::string::npos)
        << missing.Message();
    EXPECT_EQ(std::fclose(out), 0);
    EXPECT_EQ(ReadAll(temp), big + "tail");
}

// One run per directory: a second lock on it is refused and learns who
// holds it; once released, the lock file is gone and the lock can be taken.
TEST(OutputFiles, DirectoryLockNamesItsHolder) {
    TempDir dir;
    ddc::DirectoryLock first, second;
    std::string other;
    ASSERT_TRUE(first.Acquire(dir.path(), "pid 4242: ddc run in -o out a:0:8", other));
    EXPECT_TRUE(testfiles::Exists(dir / ddc::kLockFileName));
    errno = 0;
    EXPECT_FALSE(second.Acquire(dir.path(), "pid 5353: ddc run", other));
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(other, "pid 4242: ddc run in -o out a:0:8");
    EXPECT_FALSE(second.held());
    first.Release();
    EXPECT_FALSE(testfiles::Exists(dir / ddc::kLockFileName));
    EXPECT_TRUE(second.Acquire(dir.path(), "pid 5353: ddc run", other));
    EXPECT_TRUE(second.held());
    EXPECT_FALSE(ddc::DirectoryLock().Acquire(dir / "missing", "x", other));
}

#if !defined(_WIN32)
// The lock is the process's: one that ends (even by SIGKILL) lets go of it,
// and the lock file it leaves is taken over.
TEST(OutputFiles, DirectoryLockEndsWithItsProcess) {
    TempDir dir;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ddc::DirectoryLock lock;
        std::string other;
        const char ok = lock.Acquire(dir.path(), "child", other) ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    ddc::DirectoryLock lock;
    std::string other;
    EXPECT_FALSE(lock.Acquire(dir.path(), "parent", other));
    EXPECT_EQ(other, "child");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_TRUE(testfiles::Exists(dir / ddc::kLockFileName));
    EXPECT_TRUE(lock.Acquire(dir.path(), "parent", other));
}

// Past the file-size limit a write fails with EFBIG, and the process lives.
TEST(OutputFiles, FileSizeLimitIsAWriteError) {
    TempDir dir;
    const std::string path = dir / "big";
    const Child child = RunInChild(
        [&] {
            ddc::IgnoreFileSizeSignal();
            const rlimit rl{4096, 4096};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return std::string("no limit");
            std::FILE* f = ddc::OpenOutputFile(path.c_str());
            if (f == nullptr) return std::string("no file");
            const std::string block(8192, 'x');
            errno = 0;
            const size_t n = std::fwrite(block.data(), 1, block.size(), f);
            const int e = errno;
            std::fclose(f);
            return std::to_string(n) + (e == EFBIG ? " EFBIG" : " other");
        },
        20);
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.out, "4096 EFBIG");
}
#endif

// Through the converter: a link planted at an output name makes AddSignal
// refuse that channel and leaves its target alone; a hard link to a file
// outside keeps that file's data; the other channels run.
TEST(Reliability, PlantedLinksAtOutputsChangeNothingOutside) {
    TempDir dir;
    const std::string in = dir / "in";
    testfiles::WriteBytes(in, std::string(4000, '\1'));
    fs::create_directory(dir / "out");
    testfiles::WriteBytes(dir / "victim", "precious");
    fs::create_hard_link(dir / "victim", dir / "out/hard");
    std::error_code noLinks;
    fs::create_symlink("../victim", dir / "out/soft", noLinks);
    fs::create_symlink(dir / "created", dir / "out/dangling", noLinks);
    auto conv = DDConverter::Create(in.c_str(), 10000000, true, (dir / "out").c_str());
    ASSERT_NE(conv, nullptr);
    if (!noLinks) {
        EXPECT_FALSE(conv->AddSignal("soft", 0, 8));
        EXPECT_FALSE(conv->AddSignal("dangling", 0, 8));
    }
    ASSERT_TRUE(conv->AddSignal("hard", 0, 8));
    ASSERT_TRUE(conv->Start());
    EXPECT_EQ(ReadAll(dir / "victim"), "precious");
    EXPECT_FALSE(testfiles::Exists(dir / "created"));
    EXPECT_EQ(testfiles::SizeOf(dir / "out/hard"), 4000 / 4 / 8 * 4);
}

// The band test in exact arithmetic: a channel fits when its band, centre
// +- rate / (2 D), lies inside the input's band. For rates that are a
// multiple of 2 D that is the truncating test; below, the truncation admits
// bands that cross the edge (rate 2, real, factor 2: the band 0 +- 0.5 at
// 0 Hz). BandLimits computes
//   two-sided: lo = ceil(rate (1 - D) / (2 D)), hi = floor(rate (D - 1) / (2 D))
//   one-sided: lo = ceil(rate / (2 D)),        hi = floor(rate (2 D - 1) / (2 D))
// (in 128 bits), which also refuses the rate-999999 channel whose window
// reaches past the last bin.
TEST(Reliability, BandTestIsExact) {
    struct Case {
        int64_t rate;
        int32_t d;
        bool oneSided;
        int64_t lo, hi;
    };
    const Case cases[] = {
        {10000000, 8, false, -4375000, 4375000},  // a multiple of 2 D: unchanged
        {5000000, 4, true, 625000, 4375000},
        {1, 1, true, 1, 0},   // rate 2 real, D 2: nothing fits
        {2, 1, false, 0, 0},  // rate 2 I/Q, D 1: the band +-1 fills the input
        {999999, 8, false, -437499, 437499},
        {3, 2, false, 0, 0},  // band 0 +- 0.75 inside +-1.5
    };
    for (const Case& c : cases) {
        int64_t lo = 0, hi = 0;
        ddc::BandLimits(c.rate, c.d, c.oneSided, lo, hi);
        EXPECT_EQ(lo, c.lo) << c.rate << "/" << c.d;
        EXPECT_EQ(hi, c.hi) << c.rate << "/" << c.d;
    }
}

}  // namespace
