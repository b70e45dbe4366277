// Sources of recordings: files, standard input and named pipes read in
// chunks of whole samples, with a partial sample at the end counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/source.h"
#include "support/files.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using ddc::engine::ChunkReader;
using ddc::engine::InputKind;

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return s;
}

// Everything a reader delivers, in order; every chunk a whole number of samples.
std::string Drain(ChunkReader& reader, int sampleBytes, size_t* chunks = nullptr) {
    std::string all;
    for (;;) {
        const unsigned char* data = nullptr;
        size_t bytes = 0;
        ddc::Status st = reader.Next(data, bytes);
        EXPECT_TRUE(st.ok()) << st.Message();
        if (!st.ok() || bytes == 0) break;
        EXPECT_EQ(bytes % static_cast<size_t>(sampleBytes), 0u);
        all.append(reinterpret_cast<const char*>(data), bytes);
        if (chunks) ++*chunks;
    }
    return all;
}

// Sizes round the chunk (40 bytes here) and samples of 1 to 16 bytes: every
// whole sample arrives, the rest is counted as trailing.
TEST(Source, FileInChunksOfWholeSamples) {
    testfiles::TempDir dir;
    struct Case {
        size_t size;
        int sampleBytes;
    };
    for (Case c : {Case{0, 4}, Case{3, 4}, Case{40, 4}, Case{41, 4}, Case{80, 16}, Case{95, 16}, Case{119, 2},
                   Case{121, 1}, Case{1000, 8}}) {
        const std::string bytes = Pattern(c.size);
        testfiles::WriteBytes(dir / "rec", bytes);
        std::unique_ptr<ddc::engine::ByteSource> source;
        ASSERT_TRUE(ddc::engine::OpenSource(dir / "rec", {}, source).ok());
        EXPECT_EQ(source->Size(), static_cast<int64_t>(c.size));
        ChunkReader reader(*source, c.sampleBytes, 40);
        size_t chunks = 0;
        const std::string got = Drain(reader, c.sampleBytes, &chunks);
        const size_t whole = c.size / c.sampleBytes * c.sampleBytes;
        EXPECT_EQ(got, bytes.substr(0, whole)) << "size " << c.size;
        EXPECT_EQ(reader.trailingBytes(), static_cast<int64_t>(c.size - whole)) << "size " << c.size;
        EXPECT_EQ(reader.samplesDelivered(), static_cast<int64_t>(c.size / c.sampleBytes));
        const size_t chunk = 40 / c.sampleBytes * c.sampleBytes;  // whole samples per chunk
        EXPECT_EQ(chunks, (whole + chunk - 1) / chunk) << "size " << c.size;
        EXPECT_TRUE(reader.atEnd());
    }
}

// A window of a file (opened at its offset) and of a stream (the bytes
// before it read and dropped, as an archive's member is) gives the same
// bytes, short where the input ends inside the window.
TEST(Source, WindowsOfFilesAndStreamsAgree) {
    testfiles::TempDir dir;
    const std::string bytes = Pattern(10000);
    testfiles::WriteBytes(dir / "rec", bytes);
    struct Case {
        int64_t first, length;
    };
    for (Case c :
         {Case{0, 0}, Case{0, 10000}, Case{4, 40}, Case{9000, 999}, Case{9990, 100}, Case{12000, 40}}) {
        const size_t first = static_cast<size_t>(std::min<int64_t>(c.first, 10000));
        const std::string want = bytes.substr(first, static_cast<size_t>(c.length));
        std::unique_ptr<ddc::engine::ByteSource> file;
        ASSERT_TRUE(ddc::engine::OpenFileWindow(dir / "rec", c.first, c.length, file).ok());
        ChunkReader fromFile(*file, 1, 40);
        EXPECT_EQ(Drain(fromFile, 1), want) << c.first;
        auto stream = ddc::engine::WindowOf(
            ddc::engine::MemorySource(std::vector<unsigned char>(bytes.begin(), bytes.end())), c.first,
            c.length);
        ChunkReader fromStream(*stream, 1, 64);
        EXPECT_EQ(Drain(fromStream, 1), want) << c.first;
        EXPECT_EQ(stream->Size(), -1);
    }
}

// A file that grows after it was opened is read to the size it had then.
TEST(Source, SizeAtOpenIsWhereTheReadingEnds) {
    testfiles::TempDir dir;
    const std::string bytes = Pattern(1000);
    testfiles::WriteBytes(dir / "rec", bytes.substr(0, 600));
    std::unique_ptr<ddc::engine::ByteSource> opened;
    ASSERT_TRUE(ddc::engine::OpenSource(dir / "rec", {}, opened).ok());
    auto source = ddc::engine::LimitToSizeAtOpen(std::move(opened));
    testfiles::WriteBytes(dir / "rec", bytes);  // rewritten in place, longer
    ChunkReader reader(*source, 1, 64);
    EXPECT_EQ(Drain(reader, 1), bytes.substr(0, 600));
}

TEST(Source, WhatIsNotAFileOrPipeIsRefused) {
    testfiles::TempDir dir;
    std::unique_ptr<ddc::engine::ByteSource> source;
    ddc::Status missing = ddc::engine::OpenSource(dir / "none", {}, source);
    EXPECT_EQ(missing.code, ddc::Status::Code::Open);
    EXPECT_NE(missing.Message().find("none"), std::string::npos) << missing.Message();
    EXPECT_NE(missing.sysError, 0);
    ddc::Status directory = ddc::engine::OpenSource(dir.path(), {}, source);
    EXPECT_EQ(directory.code, ddc::Status::Code::Open) << directory.Message();
    EXPECT_EQ(source, nullptr);

    EXPECT_EQ(ddc::engine::ClassifyInput("-"), InputKind::StandardInput);
    EXPECT_EQ(ddc::engine::ClassifyInput(dir / "none"), InputKind::Missing);
    EXPECT_EQ(ddc::engine::ClassifyInput(dir.path()), InputKind::Other);
    testfiles::WriteBytes(dir / "f", "x");
    EXPECT_EQ(ddc::engine::ClassifyInput(dir / "f"), InputKind::File);
}

// A read that fails reaches the caller as a Read status, not as an end.
TEST(Source, ReadFailureIsAnError) {
    class Failing final : public ddc::engine::ByteSource {
    public:
        ddc::Status Read(void*, size_t, size_t& got) override {
            got = 0;
            return ddc::Status::Fail(ddc::Status::Code::Read, "reading failed:", name, 5);
        }
        int64_t Size() const override { return -1; }
        const std::string& Name() const override { return name; }
        std::string name = "dev";
    } failing;
    ChunkReader reader(failing, 4, 64);
    const unsigned char* data = nullptr;
    size_t bytes = 1;
    EXPECT_EQ(reader.Next(data, bytes).code, ddc::Status::Code::Read);
    EXPECT_EQ(bytes, 0u);
}

#if !defined(_WIN32)

// Standard input redirected from a file: read as "-", size known.
TEST(Source, StandardInputFromAFile) {
    testfiles::TempDir dir;
    const std::string bytes = Pattern(1003);
    testfiles::WriteBytes(dir / "rec", bytes);
    const int saved = ::dup(0);
    const int fd = ::open((dir / "rec").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 0), 0);
    ::close(fd);
    std::unique_ptr<ddc::engine::ByteSource> source;
    ddc::Status st = ddc::engine::OpenSource("-", {}, source);
    std::string got;
    int64_t trailing = -1, size = -2;
    if (st.ok()) {
        size = source->Size();
        ChunkReader reader(*source, 4, 256);
        got = Drain(reader, 4);
        trailing = reader.trailingBytes();
    }
    ::dup2(saved, 0);
    ::close(saved);
    ASSERT_TRUE(st.ok()) << st.Message();
    EXPECT_EQ(size, 1003);
    EXPECT_EQ(got, bytes.substr(0, 1000));
    EXPECT_EQ(trailing, 3);
}

// Opens a FIFO for writing once a reader is there, giving up after a while,
// so that a reader that never comes cannot hang the test.
int OpenWriter(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

TEST(Source, FifoWithoutWriterGivesUp) {
    testfiles::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(ddc::engine::ClassifyInput(dir / "pipe"), InputKind::Fifo);
    std::unique_ptr<ddc::engine::ByteSource> source;
    const auto start = std::chrono::steady_clock::now();
    ddc::Status st = ddc::engine::OpenSource(dir / "pipe", {100}, source);
    EXPECT_EQ(st.code, ddc::Status::Code::Open);
    EXPECT_NE(st.Message().find("no writer"), std::string::npos) << st.Message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A stop (the command's Ctrl-C) reaches a pipe that waits: for its writer,
// and for more than the few bytes a writer sent. Either gives up as
// cancelled, not as an unreadable input, and soon.
TEST(Source, StopEndsAWaitOnAPipe) {
    testfiles::TempDir dir;
    const std::string path = dir / "pipe";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    for (const bool writerOpens : {false, true}) {
        SCOPED_TRACE(writerOpens ? "a writer that sends 10 bytes, then nothing" : "no writer");
        std::atomic<bool> stop{false};
        ddc::engine::OpenOptions options;
        options.stop = &stop;
        int writer = -1;
        std::thread opener;
        if (writerOpens)
            opener = std::thread([&] {
                writer = OpenWriter(path);
                if (writer >= 0) {
                    EXPECT_EQ(::write(writer, "0123456789", 10), 10);
                }
            });
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop.store(true);
        });
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<ddc::engine::ByteSource> source;
        ddc::Status st = ddc::engine::OpenSource(path, options, source);
        if (writerOpens && st.ok()) {
            std::vector<char> buffer(4096);
            size_t got = 0;
            st = source->Read(buffer.data(), buffer.size(), got);
            EXPECT_EQ(got, 10u);
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        stopper.join();
        if (opener.joinable()) opener.join();
        if (writer >= 0) ::close(writer);
        EXPECT_EQ(st.code, ddc::Status::Code::Cancelled) << st.Message();
        EXPECT_LT(waited, std::chrono::seconds(5));
    }
}

// A writer that comes late, writes in pieces with pauses (short reads) and
// stops in the middle of a sample: every whole sample arrives, in order, and
// the cut sample is counted.
TEST(Source, FifoWriterInPiecesCutMidSample) {
    testfiles::TempDir dir;
    const std::string path = dir / "pipe";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const std::string bytes = Pattern(5 * 4096 + 3);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int fd = OpenWriter(path);
        if (fd < 0) return;
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = std::min<size_t>(1500, bytes.size() - at);
            if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
            at += n;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::close(fd);
    });
    std::unique_ptr<ddc::engine::ByteSource> source;
    ddc::Status st = ddc::engine::OpenSource(path, {5000}, source);
    std::string got;
    int64_t trailing = -1, size = -2;
    if (st.ok()) {
        size = source->Size();
        ChunkReader reader(*source, 16, 4096);
        got = Drain(reader, 16);
        trailing = reader.trailingBytes();
    }
    writer.join();
    ASSERT_TRUE(st.ok()) << st.Message();
    EXPECT_EQ(size, -1);
    const size_t whole = bytes.size() / 16 * 16;
    EXPECT_EQ(got.size(), whole);
    EXPECT_TRUE(got == bytes.substr(0, whole));
    EXPECT_EQ(trailing, static_cast<int64_t>(bytes.size() - whole));
}

#endif

}  // namespace
