/*
 * Opens inputs as byte sources and drives their samples into the engine. Files, pipes, standard
 * input and memory buffers share one interface with two ways to read: in sequence through Read, or
 * at offsets through ReadAt where Positional allows it. Wrappers end a source at its opening size
 * or narrow it to a window. PushSource then takes one of three routes: blocks pulled at offsets,
 * bytes read straight into the engine's buffer, or chunks converted and pushed. The two sequential
 * routes take a successful Read that returns less than was asked for as the end of the input, so a
 * source must fill the buffer whenever it can.
 */
#include "engine/source.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/engine.h"
#include "platform/files.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace ddc::engine {
namespace {

using Code = Status::Code;

class Memory final : public ByteSource {
public:
    Memory(std::vector<unsigned char> b, std::string n) : bytes(std::move(b)), name(std::move(n)) {}
    Status Read(void* buffer, size_t n, size_t& got) override {
        // The position stays at or below the size, so the subtraction cannot wrap. At the end it
        // gives 0, and the read succeeds with nothing in it.
        got = std::min(n, bytes.size() - at);
        if (got > 0) std::memcpy(buffer, bytes.data() + at, got);
        at += got;
        return Status::Ok();
    }
    int64_t Size() const override { return static_cast<int64_t>(bytes.size()); }
    const std::string& Name() const override { return name; }

private:
    std::vector<unsigned char> bytes;
    size_t at = 0;
    std::string name;
};

#if defined(_WIN32)

class Stream final : public ByteSource {
public:
    Stream(std::FILE* f, bool own, int64_t s, std::string n)
        : file(f), owned(own), size(s), name(std::move(n)) {}
    ~Stream() override {
        if (owned) std::fclose(file);
    }
    Status Read(void* buffer, size_t n, size_t& got) override {
        readAny = true;
        got = std::fread(buffer, 1, n, file);
        if (got < n && std::ferror(file)) return Status::Fail(Code::Read, "reading failed:", name, errno);
        return Status::Ok();
    }
    int64_t Size() const override { return size; }
    const std::string& Name() const override { return name; }
    bool Positional(int64_t& bytes) const override {
        // Offsets are offered only for a file opened here and not yet read from; standard input,
        // or a file that has been read in sequence, gives -1 and stays sequential.
        bytes = owned && !readAny ? size : -1;
        return bytes >= 0;
    }
    Status ReadAt(int64_t offset, void* buffer, size_t n, size_t& got) override {
        if (!ddc::ReadAt(file, offset, buffer, n, got))
            return Status::Fail(Code::Read, "reading failed:", name, errno);
        return Status::Ok();
    }

private:
    std::FILE* file;
    bool owned;
    bool readAny = false;
    int64_t size;
    std::string name;
};

#else

// A null flag means the run cannot be stopped from outside. Relaxed order is enough because no
// other data is handed over through the flag.
bool Stopping(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// How often a pipe with nothing to read looks at the stop flag: the signal
// that sets it may reach another thread and leave the read asleep.
constexpr int kStopPollMs = 250;

// Waits until the pipe has data or its end (true), or the run stops (false).
bool WaitReadable(int fd, const std::atomic<bool>* stop) {
    for (;;) {
        if (Stopping(stop)) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, kStopPollMs);
        if (r > 0 || (r < 0 && errno != EINTR)) return true;  // a failure shows in the read
    }
}

// A file descriptor read with read(2): restarts after signals, and reads a
// pipe until the buffer is full or the writer has gone. A pipe with a stop
// flag is polled before each read, so that the stop is seen while no data
// comes.
class Descriptor final : public ByteSource {
public:
    // The stop flag is kept only for inputs of unknown size, so regular files are read without a
    // poll before each call. Its initialiser reads the size member, which must therefore stay
    // declared ahead of it.
    Descriptor(int f, bool own, int64_t s, std::string n, const std::atomic<bool>* stopFlag)
        : fd(f), owned(own), size(s), name(std::move(n)), stop(size < 0 ? stopFlag : nullptr) {
#if defined(F_SETPIPE_SZ)
        // Larger reads from a pipe, where the system allows (1 MiB by
        // default); the default 64 KiB cost a call per 16 µs at 4 GB/s.
        if (size < 0) (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
    }
    ~Descriptor() override {
        if (owned) ::close(fd);
    }
    Status Read(void* buffer, size_t n, size_t& got) override {
        got = 0;
        readAny = true;
        auto* p = static_cast<unsigned char*>(buffer);
        // A pipe hands over what it holds at the moment, often less than was asked for, so the
        // loop goes on until the buffer is full or read returns 0. When a later call fails, got
        // still counts the bytes that came before it.
        while (got < n) {
            if (stop != nullptr && !WaitReadable(fd, stop))
                return Status::Fail(Code::Cancelled, "interrupted");
            // At most 1 GiB per call: some systems refuse larger counts.
            const ssize_t r = ::read(fd, p + got, std::min(n - got, size_t{1} << 30));
            if (r > 0) {
                got += static_cast<size_t>(r);
            } else if (r == 0) {
                break;
            } else if (errno != EINTR) {
                return Status::Fail(Code::Read, "reading failed:", name, errno);
            }
        }
        return Status::Ok();
    }
    int64_t Size() const override { return size; }
    const std::string& Name() const override { return name; }
    // Only a file opened here: standard input redirected from a file may
    // start anywhere in it.
    bool Positional(int64_t& bytes) const override {
        bytes = owned && size >= 0 && !readAny ? size : -1;
        return bytes >= 0;
    }
    Status ReadAt(int64_t offset, void* buffer, size_t n, size_t& got) override {
        if (!ddc::ReadAt(fd, offset, buffer, n, got))
            return Status::Fail(Code::Read, "reading failed:", name, errno);
        return Status::Ok();
    }

private:
    int fd;
    bool owned;
    bool readAny = false;
    int64_t size;
    std::string name;
    const std::atomic<bool>* stop;
};

// The outcomes of waiting on a FIFO. They are kept apart because a stop becomes a cancelled run,
// while a wait without a writer becomes a failure to open.
enum class Writer { Opened, NotInTime, Stopped };

// Waits until a writer has opened the FIFO (or data or its end is there).
// Linux reports nothing on a FIFO that no writer has opened yet, so poll
// waits for the first writer; its close then reads as the end of input.
Writer WaitForWriter(int fd, int waitMs, const std::atomic<bool>* stop) {
    // A negative waitMs means no time limit; the deadline is then computed but not looked at.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (Stopping(stop)) return Writer::Stopped;
        // The poll sleeps for the shorter of the stop interval and the time left. With a stop flag
        // and waitMs 600, it sleeps 250, 250 and then about 100 ms. With neither a flag nor a
        // limit the timeout stays -1, and poll sleeps until something happens.
        int timeout = stop != nullptr ? kStopPollMs : -1;
        if (waitMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const int leftMs = static_cast<int>(std::max<int64_t>(0, left.count()));
            timeout = timeout < 0 ? leftMs : std::min(timeout, leftMs);
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, timeout);
        if (r > 0) return Writer::Opened;
        if (r < 0 && errno != EINTR) return Writer::NotInTime;
        // The clock decides, not the poll's timeout: the poll may have slept only one stop
        // interval, and the time left is rounded down to whole milliseconds, so it can run out
        // slightly before the deadline. The loop then polls again.
        if (r == 0 && waitMs >= 0 && std::chrono::steady_clock::now() >= deadline) return Writer::NotInTime;
    }
}

#endif

}  // namespace

// The default for sources that can only be read in sequence. Callers ask Positional first, so
// arriving here is an error inside the program and not a fault of the input.
Status ByteSource::ReadAt(int64_t, void*, size_t, size_t& got) {
    got = 0;
    return Status::Fail(Code::Internal, "not read at offsets:", Name());
}

InputKind ClassifyInput(const std::string& path) {
    // Decided before the file system is asked, so a file that is really named "-" has to be given
    // as "./-".
    if (path == "-") return InputKind::StandardInput;
#if defined(_WIN32)
    if (IsRegularFile(path.c_str())) return InputKind::File;
    return FileSize(path.c_str()) < 0 ? InputKind::Missing : InputKind::Other;
#else
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return InputKind::Missing;
    if (S_ISREG(st.st_mode)) return InputKind::File;
    if (S_ISFIFO(st.st_mode)) return InputKind::Fifo;
    return InputKind::Other;
#endif
}

Status OpenSource(const std::string& path, const OpenOptions& options, std::unique_ptr<ByteSource>& source) {
    // Any source held before is released first, so that after a failure the caller finds a null
    // pointer and not the previous input.
    source.reset();
#if defined(_WIN32)
    (void)options;
    if (path == "-") {
        if (_setmode(_fileno(stdin), _O_BINARY) == -1)
            return Status::Fail(Code::Open, "cannot read standard input in binary mode", "", errno);
        source = std::make_unique<Stream>(stdin, false, -1, "-");
        return Status::Ok();
    }
    int64_t size = 0;
    std::FILE* f = OpenInputFile(path.c_str(), size);
    if (f == nullptr) {
        // Saved at once, because the file queries below may overwrite errno before the message is
        // built.
        const int e = errno;
        if (FileSize(path.c_str()) >= 0 && !IsRegularFile(path.c_str()))
            return Status::Fail(Code::Open, "not a regular file:", path);
        return Status::Fail(Code::Open, "cannot open", path, e);
    }
    source = std::make_unique<Stream>(f, true, size, path);
    return Status::Ok();
#else
    if (path == "-") {
        struct stat st;
        // Redirected from a file (`< FILE`), the size is known.
        const int64_t size =
            ::fstat(0, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
        source = std::make_unique<Descriptor>(0, false, size, "-", options.stop);
        return Status::Ok();
    }
    // Non-blocking for the open itself: a FIFO would wait there for a writer,
    // with no way to give up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Status::Fail(Code::Open, "cannot open", path, errno);
    struct stat st;
    // The type is taken from the open descriptor and not from the path, so it describes the very
    // file that will be read, even if the path is replaced in the meantime.
    if (::fstat(fd, &st) != 0) {
        // close may change errno, so the reason is saved before the descriptor is given up. The
        // failure branch after fcntl does the same.
        const int e = errno;
        ::close(fd);
        return Status::Fail(Code::Open, "cannot open", path, e);
    }
    const bool fifo = S_ISFIFO(st.st_mode);
    if (!S_ISREG(st.st_mode) && !fifo) {
        ::close(fd);
        return Status::Fail(Code::Open, "not a regular file or a pipe:", path);
    }
    if (fifo) {
        // The wait must come before the first read: on a FIFO that has no writer, read returns 0
        // at once, which would pass for an empty input.
        const Writer w = WaitForWriter(fd, options.fifoWaitMs, options.stop);
        if (w != Writer::Opened) {
            ::close(fd);
            return w == Writer::Stopped ? Status::Fail(Code::Cancelled, "interrupted")
                                        : Status::Fail(Code::Open, "no writer opened the pipe", path);
        }
    }
    // Blocking mode is restored for the reads. With O_NONBLOCK left on, an empty pipe whose writer
    // is still there would fail with EAGAIN, and Descriptor::Read would report that as a read
    // error.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int e = errno;
        ::close(fd);
        return Status::Fail(Code::Open, "cannot open", path, e);
    }
    // The descriptor now belongs to the source, which closes it. Size -1 marks a pipe: it turns on
    // the polling of the stop flag and rules out reads at offsets.
    source = std::make_unique<Descriptor>(fd, true, fifo ? -1 : static_cast<int64_t>(st.st_size), path,
                                          options.stop);
    return Status::Ok();
#endif
}

std::unique_ptr<ByteSource> MemorySource(std::vector<unsigned char> bytes, std::string name) {
    return std::make_unique<Memory>(std::move(bytes), std::move(name));
}

namespace {

// Ends a source at the size it had when it was wrapped, so that bytes appended to a file during
// the run are not read. A source of unknown size passes through unchanged in sequential reads.
class SizeAtOpen final : public ByteSource {
public:
    // left_ is set from source_, after the pointer has been moved in; this works because source_
    // is declared first.
    explicit SizeAtOpen(std::unique_ptr<ByteSource> source)
        : source_(std::move(source)), left_(source_->Size()) {}
    Status Read(void* buffer, size_t n, size_t& got) override {
        got = 0;
        if (left_ < 0) return source_->Read(buffer, n, got);  // a pipe: to its end
        // Near the end this asks for less than the caller did: with 100 bytes left and n 4096 it
        // reads 100, and the caller sees a short read and takes it as the end.
        const size_t want = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(n)));
        if (want == 0) return Status::Ok();
        const Status status = source_->Read(buffer, want, got);
        left_ -= static_cast<int64_t>(got);
        return status;
    }
    int64_t Size() const override { return source_->Size(); }
    const std::string& Name() const override { return source_->Name(); }
    bool Positional(int64_t& bytes) const override {
        int64_t inner = 0;
        // Both limits hold: the inner source may offer fewer bytes than its size, and no more than
        // left_ are passed on. If the inner source refuses offsets, the answer is -1.
        bytes = source_->Positional(inner) && left_ >= 0 ? std::min(inner, left_) : -1;
        return bytes >= 0;
    }
    Status ReadAt(int64_t offset, void* buffer, size_t n, size_t& got) override {
        got = 0;
        if (offset >= left_) return Status::Ok();
        return source_->ReadAt(
            offset, buffer, static_cast<size_t>(std::min<int64_t>(left_ - offset, static_cast<int64_t>(n))),
            got);
    }

private:
    std::unique_ptr<ByteSource> source_;
    int64_t left_;
};

// A window of another source, or of a file opened at its first byte.
class WindowSource final : public ByteSource {
public:
    // Wraps any source, which need not be able to seek: the bytes before the window are read and
    // thrown away on the first Read. The constructor below takes a file already placed at the
    // window's first byte, and only that kind can be read at offsets.
    WindowSource(std::unique_ptr<ByteSource> inner, int64_t skip, int64_t length)
        : inner_(std::move(inner)), skip_(skip), left_(length) {}
    // fileSize: the file's at the open; the window reads no further.
    WindowSource(std::FILE* file, std::string name, int64_t first, int64_t length, int64_t fileSize)
        : file_(file),
          name_(std::move(name)),
          first_(first),
          length_(std::max<int64_t>(0, std::min(length, fileSize - first))),
          left_(length) {}
    ~WindowSource() override {
        if (file_ != nullptr) std::fclose(file_);
    }
    Status Read(void* buffer, size_t n, size_t& got) override {
        got = 0;
        if (inner_) {
            // Discards at most 4 MiB at a time, so skipping 10 MiB takes reads of 4, 4 and 2.
            // skip_ falls by what really arrived and is kept between calls, so a later Read goes
            // on from there and does not skip again.
            while (skip_ > 0) {
                scratch_.resize(std::min<size_t>(size_t{4} << 20, static_cast<size_t>(skip_)));
                size_t skipped = 0;
                Status st = inner_->Read(scratch_.data(), scratch_.size(), skipped);
                if (!st.ok()) return st;
                if (skipped == 0) return Status::Ok();  // ended before the window: the caller sees it short
                skip_ -= static_cast<int64_t>(skipped);
            }
            scratch_ = {};
        }
        const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left_));
        if (want == 0) return Status::Ok();
        if (inner_) {
            Status st = inner_->Read(buffer, want, got);
            left_ -= static_cast<int64_t>(got);
            return st;
        }
        // From here on the file's own position has moved, and Positional answers -1.
        readAny_ = true;
        got = std::fread(buffer, 1, want, file_);
        left_ -= static_cast<int64_t>(got);
        if (got < want && std::ferror(file_))
            return Status::Fail(Status::Code::Read, "reading failed:", name_, errno);
        return Status::Ok();
    }
    // No size is given, even for a file window; the span that can be read at offsets comes from
    // Positional instead.
    int64_t Size() const override { return -1; }
    const std::string& Name() const override { return inner_ ? inner_->Name() : name_; }
    bool Positional(int64_t& bytes) const override {
        bytes = file_ != nullptr && !readAny_ ? length_ : -1;
        return bytes >= 0;
    }
    Status ReadAt(int64_t offset, void* buffer, size_t n, size_t& got) override {
        got = 0;
        if (file_ == nullptr) return ByteSource::ReadAt(offset, buffer, n, got);
        if (offset >= length_) return Status::Ok();
        const size_t want = static_cast<size_t>(std::min<int64_t>(length_ - offset, static_cast<int64_t>(n)));
        // Offsets count from the window's first byte: with first_ 900, offset 20 is byte 920 of
        // the file. The request was already cut at length_, so bytes behind the window are not
        // returned.
        if (!ddc::ReadAt(file_, first_ + offset, buffer, want, got))
            return Status::Fail(Status::Code::Read, "reading failed:", name_, errno);
        return Status::Ok();
    }

private:
    std::unique_ptr<ByteSource> inner_;
    std::FILE* file_ = nullptr;
    std::string name_;
    int64_t first_ = 0;
    // The part of the window that the file held at the open. A window of 300 bytes from byte 900
    // in a file of 1000 gives min(300, 100) = 100; one that starts behind the end gives 0, not a
    // negative length.
    int64_t length_ = 0;
    bool readAny_ = false;
    int64_t skip_ = 0;
    int64_t left_ = 0;
    std::vector<unsigned char> scratch_;
};

}  // namespace

std::unique_ptr<ByteSource> LimitToSizeAtOpen(std::unique_ptr<ByteSource> source) {
    return std::make_unique<SizeAtOpen>(std::move(source));
}

std::unique_ptr<ByteSource> WindowOf(std::unique_ptr<ByteSource> source, int64_t skip, int64_t length) {
    return std::make_unique<WindowSource>(std::move(source), skip, length);
}

// Seeks before the source is built, because sequential reads simply go on from the file's
// position. After a failed seek the file is closed here; after success the source owns it and
// closes it.
Status OpenFileWindow(const std::string& path, int64_t first, int64_t length,
                      std::unique_ptr<ByteSource>& source) {
    int64_t size = 0;
    std::FILE* in = OpenInputFile(path.c_str(), size);
    if (in == nullptr) return Status::Fail(Status::Code::Open, "cannot open", path, errno);
#ifdef _WIN32
    const bool seekFailed = ::_fseeki64(in, first, SEEK_SET) != 0;
#else
    const bool seekFailed = ::fseeko(in, static_cast<off_t>(first), SEEK_SET) != 0;
#endif
    if (seekFailed) {
        const int e = errno;
        std::fclose(in);
        return Status::Fail(Status::Code::Read, "cannot seek in", path, e);
    }
    source = std::make_unique<WindowSource>(in, path, first, length, size);
    return Status::Ok();
}

ChunkReader::ChunkReader(ByteSource& s, int bytesPerSample, size_t chunkBytes)
    : source(s), sampleBytes(std::max(1, bytesPerSample)) {
    // Whole samples per chunk: only the last read can end inside one.
    const size_t unit = static_cast<size_t>(sampleBytes);
    // Rounded down to whole samples, but never below one: with 4-byte samples, 10 bytes become 8,
    // and 3 bytes become 4.
    buffer.resize(std::max(unit, chunkBytes / unit * unit));
}

// Hands out the next whole samples in the reader's own buffer, which the following call
// overwrites. Success with 0 bytes means the end. A failure is reported once and later calls
// return that same empty success, so the caller has to act on the first status.
Status ChunkReader::Next(const unsigned char*& data, size_t& bytes) {
    data = buffer.data();
    bytes = 0;
    if (ended) return Status::Ok();
    size_t got = 0;
    Status st = source.Read(buffer.data(), buffer.size(), got);
    if (!st.ok()) {
        ended = true;
        return st;
    }
    const size_t unit = static_cast<size_t>(sampleBytes);
    // A short read is the last one, and a sample cut off at its end is dropped but counted: with
    // an 8-byte buffer and 4-byte samples, 7 bytes give one sample and 3 trailing bytes.
    if (got < buffer.size()) {
        ended = true;
        trailing = static_cast<int64_t>(got % unit);
        got -= got % unit;
    }
    delivered += static_cast<int64_t>(got);
    bytes = got;
    return Status::Ok();
}

namespace {

// The copying route, open to every format. It also turns down a format whose kind, I/Q or real,
// differs from the engine's, and PushSource sends such mismatches here for that message.
PushResult PushChunks(Engine& engine, ByteSource& source, Format format,
                      const std::function<void(int64_t)>& progress, size_t chunkBytes) {
    PushResult result;
    const FormatInfo& info = Info(format);
    if (info.complex != engine.isIQ()) {
        result.status = Status::Fail(
            Status::Code::Internal, std::string("format ") + info.name + " does not match the engine's kind");
        return result;
    }
    ChunkReader reader(source, info.sampleBytes(), chunkBytes);
    // Converted in pieces that stay in the cache on their way into the engine.
    constexpr size_t kPiece = size_t{1} << 16;
    std::vector<int16_t> ints;
    std::vector<float> floats;
    // At most one of the two buffers is sized. Both stay empty for little-endian int16, and the
    // loop below takes that as the sign that no conversion is needed.
    if (info.isFloat)
        floats.resize(kPiece);
    else if (format != Format::Ci16Le && format != Format::Ri16Le)
        ints.resize(kPiece);
    for (;;) {
        const unsigned char* data = nullptr;
        size_t bytes = 0;
        result.status = reader.Next(data, bytes);
        if (!result.status.ok() || bytes == 0) break;
        const size_t values = bytes / static_cast<size_t>(info.elementBytes);
        if (ints.empty() && floats.empty()) {
            // The read buffer holds int16 already (std::vector's storage is aligned for it).
            result.status = engine.Push(reinterpret_cast<const int16_t*>(data), values);
        } else {
            // 150000 values go in as 65536, 65536 and 18928. The piece is an even number of
            // values, so an I/Q pair is not split between two pushes.
            for (size_t at = 0; at < values && result.status.ok(); at += kPiece) {
                const size_t n = std::min(kPiece, values - at);
                const unsigned char* src = data + at * static_cast<size_t>(info.elementBytes);
                if (info.isFloat) {
                    result.nonFinite += static_cast<int64_t>(ConvertToFloat(format, src, floats.data(), n));
                    result.status = engine.Push(floats.data(), n);
                } else {
                    ConvertToInt16(format, src, ints.data(), n);
                    result.status = engine.Push(ints.data(), n);
                }
            }
        }
        // Leaves before the count is updated, so samples covers only the chunks that the engine
        // accepted whole.
        if (!result.status.ok()) break;
        result.samples = reader.samplesDelivered();
        if (progress) progress(result.samples);
    }
    result.trailingBytes = reader.trailingBytes();
    return result;
}

// The blocks of a regular file, read by whoever runs them.
class FileBlocks final : public BlockReader {
public:
    FileBlocks(ByteSource& source, Format format) : source_(source), info_(Info(format)) {}
    bool floats() const override { return info_.isFloat; }
    // Reads count samples starting at sample first, with no read position of its own, so blocks
    // can be asked for in any order. Integers end up in ints; for float formats ints only holds
    // the raw bytes, and the result goes to floats. Samples before freshFrom were part of an
    // earlier block.
    Status Read(int64_t first, int64_t count, int64_t freshFrom, int16_t* ints, float* floats) override {
        const int64_t width = info_.complex ? 2 : 1;
        const int64_t sampleBytes = info_.sampleBytes();
        if (!info_.isFloat) {
            const size_t bytes = static_cast<size_t>(count * sampleBytes);
            Status st = ReadExactly(first * sampleBytes, ints, bytes);
            if (!st.ok()) return st;
            if (info_.bigEndian) {
                auto* b = reinterpret_cast<unsigned char*>(ints);
                // Swaps in place, one pair of bytes per value, since the samples already lie where
                // they are wanted.
                for (size_t i = 0; i + 1 < bytes; i += 2) std::swap(b[i], b[i + 1]);
            }
            return Status::Ok();
        }
        // Through the int16 buffer, as many samples at a time as fit there.
        const int64_t scratch = count * width * 2;
        // The int16 buffer has 2 bytes per value. For 1000 samples of cf32 that is 4000 bytes, or
        // 500 samples of 8 bytes, so two rounds are needed; cf64 fits 250 samples and needs four.
        const int64_t piece = std::max<int64_t>(1, scratch / sampleBytes);
        size_t bad = 0;
        for (int64_t at = 0; at < count; at += piece) {
            const int64_t n = std::min(piece, count - at);
            Status st = ReadExactly((first + at) * sampleBytes, ints, static_cast<size_t>(n * sampleBytes));
            if (!st.ok()) return st;
            float* out = floats + at * width;
            // Counted once per sample of the recording: not again in an overlap.
            const size_t old =
                static_cast<size_t>(std::clamp<int64_t>(freshFrom - (first + at), 0, n) * width);
            const size_t values = static_cast<size_t>(n * width);
            const auto* raw = reinterpret_cast<const unsigned char*>(ints);
            (void)ConvertToFloat(info_.format, raw, out, old);
            // The overlap is converted too, but its count is dropped. For I/Q with n 500 and
            // freshFrom 200 samples into the piece, old is 400 values, and only the remaining 600
            // add to bad.
            bad += ConvertToFloat(info_.format, raw + old * static_cast<size_t>(info_.elementBytes),
                                  out + old, values - old);
        }
        // Added once per call and atomically, so that blocks read on different threads can share
        // the total. It guards no other data, hence the relaxed order.
        if (bad > 0) nonFinite_.fetch_add(static_cast<int64_t>(bad), std::memory_order_relaxed);
        return Status::Ok();
    }
    int64_t nonFinite() const { return nonFinite_.load(); }

private:
    // A short read is a failure here, unlike in the sequential routes: the number of blocks was
    // fixed from the size at the start, so missing bytes mean that the file has shrunk since.
    Status ReadExactly(int64_t offset, void* into, size_t bytes) {
        size_t got = 0;
        Status st = source_.ReadAt(offset, into, bytes, got);
        if (!st.ok()) return st;
        if (got < bytes)
            return Status::Fail(Status::Code::Read, "the input " + source_.Name() + " ended at byte " +
                                                        std::to_string(offset + got) + " where its " +
                                                        std::to_string(source_.Size()) +
                                                        " bytes were due (cut short under the run)");
        return Status::Ok();
    }
    ByteSource& source_;
    // Refers to an entry of the constant format table, which lives as long as the program.
    const FormatInfo& info_;
    std::atomic<int64_t> nonFinite_{0};
};

}  // namespace

PushResult PushSource(Engine& engine, ByteSource& source, Format format,
                      const std::function<void(int64_t)>& progress, size_t chunkBytes) {
    const FormatInfo& info = Info(format);
    int64_t bytes = 0;
    // Pulling blocks numbers samples from the start of the source, so it needs an engine that has
    // not taken any yet. The 8-bit formats are left out and go through PushChunks even when the
    // source can be read at offsets.
    if (!engine.started() && info.complex == engine.isIQ() &&
        (info.element == Element::Int16 || info.isFloat) && source.Positional(bytes)) {
        FileBlocks blocks(source, format);
        PushResult result;
        const int64_t sampleBytes = info.sampleBytes();
        // Only whole samples are announced: 1003 bytes of ci16 make 250 samples, and the last 3
        // bytes are reported as trailing.
        result.status = engine.PullBlocks(blocks, bytes / sampleBytes, progress);
        // A stopped run took the blocks handed out by then.
        result.samples = engine.samplesPushed();
        if (result.status.ok()) result.trailingBytes = bytes % sampleBytes;
        result.nonFinite = blocks.nonFinite();
        return result;
    }
    if ((format != Format::Ci16Le && format != Format::Ri16Le) || info.complex != engine.isIQ()) {
        return PushChunks(engine, source, format, progress, chunkBytes);
    }
    PushResult result;
    const size_t sampleBytes = static_cast<size_t>(info.sampleBytes());
    for (;;) {
        size_t room = 0;
        int16_t* into = engine.Int16Room(room);
        if (into == nullptr) {
            // The run is stopping (the push says why), or cannot take the
            // bytes in place: the copying path for the rest.
            PushResult rest = PushChunks(
                engine, source, format,
                [&](int64_t samples) {
                    // PushChunks counts from zero, so the samples already committed in place are
                    // added, both here and to the final result; otherwise progress would jump
                    // back.
                    if (progress) progress(result.samples + samples);
                },
                chunkBytes);
            rest.samples += result.samples;
            return rest;
        }
        const size_t want = room * sizeof(int16_t);
        size_t got = 0;
        result.status = source.Read(into, want, got);
        if (!result.status.ok()) break;
        // Only whole samples are committed: 10 bytes of ci16 give 8 bytes, which are 4 int16
        // values or 2 samples, and 2 trailing bytes.
        const size_t whole = got - got % sampleBytes;
        if (whole > 0) result.status = engine.CommitInt16(whole / sizeof(int16_t));
        result.samples += static_cast<int64_t>(whole / sampleBytes);
        if (progress) progress(result.samples);
        if (!result.status.ok()) break;
        // If the input ends exactly where the room does, this round looks full; the next one reads
        // 0 bytes, commits nothing and ends here.
        if (got < want) {  // the end of the input
            result.trailingBytes = static_cast<int64_t>(got - whole);
            break;
        }
    }
    return result;
}

}  // namespace ddc::engine
