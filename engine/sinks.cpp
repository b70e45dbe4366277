/*
 * Carries finished sample bytes to a file, a descriptor or a shared memory buffer. The file and
 * descriptor sinks keep their first write failure and refuse later writes, while their byte counts
 * include what a failing write still got out. Closing a failed file uses that count to cut the
 * file back to whole samples.
 */
#include "engine/sinks.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace ddc::engine {

std::unique_ptr<FileSink> FileSink::Create(const std::string& path, Status& why, int sampleBytes) {
    errno = 0;
    std::FILE* f = OpenOutputFile(path.c_str());
    if (f == nullptr) {
        why = Status::Fail(Status::Code::Create, "cannot create", path, errno);
        return nullptr;
    }
    // Close divides by the sample size, so zero or a negative size becomes 4 here.
    return std::unique_ptr<FileSink>(new FileSink(path, f, sampleBytes > 0 ? sampleBytes : 4));
}

FileSink::~FileSink() { Close(); }

bool FileSink::Write(const void* data, size_t bytes) {
    if (!status_.ok() || closed_) return false;
    errno = 0;
    const size_t n = std::fwrite(data, 1, bytes, file_);
    written_ += static_cast<int64_t>(n);
    if (n != bytes) {
        status_ = Status::Fail(Status::Code::Write, "writing failed:", path_, errno);
        return false;
    }
    return true;
}

Status FileSink::Close() {
    if (closed_) return status_;
    // Set before fclose, so that a second Close, such as the destructor's after an explicit one,
    // returns the stored status and does not close the file twice.
    closed_ = true;
    errno = 0;
    if (std::fclose(file_) != 0 && status_.ok()) {
        status_ = Status::Fail(Status::Code::Write, "closing failed:", path_, errno);
    }
    file_ = nullptr;
    if (!status_.ok() && IsRegularFile(path_.c_str())) {
        // The failing write may have stopped inside a sample: what is left is
        // a clean prefix of the channel's output.
        const int64_t size = FileSize(path_.c_str());
        if (size >= 0) {
            // With 4-byte samples, 1003 bytes on disk and 1002 counted, 1002 / 4 * 4 = 1000 bytes
            // are kept.
            const int64_t keep = std::min(size, written_) / sampleBytes_ * sampleBytes_;
            if (size != keep) TruncateFile(path_.c_str(), keep);
            written_ = keep;
        }
    }
    return status_;
}

StdoutSink::StdoutSink(int fd, std::string label) : fd_(fd), label_(std::move(label)) {
#if defined(_WIN32)
    _setmode(fd_, _O_BINARY);  // no CR added before LF bytes
#endif
}

bool StdoutSink::Write(const void* data, size_t bytes) {
    if (!status_.ok()) return false;
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        // Pipes take at most their buffer at once: loop until all is out.
        const size_t chunk = bytes < (size_t{1} << 30) ? bytes : (size_t{1} << 30);
#if defined(_WIN32)
        const int n = _write(fd_, p, static_cast<unsigned>(chunk));
#else
        const ssize_t n = ::write(fd_, p, chunk);
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO is reported for it.
            const int e = n < 0 ? errno : EIO;
            readerGone_ = e == EPIPE;
            status_ = Status::Fail(Status::Code::Write,
                                   readerGone_ ? "the reader closed" : "writing failed:", label_, e);
            // Stored last and with release order: a thread that sees failed() return true also
            // sees the status and readerGone_ set above.
            failed_.store(true, std::memory_order_release);
            return false;
        }
        p += n;
        bytes -= static_cast<size_t>(n);
        written_ += n;
    }
    return true;
}

bool MemorySink::Write(const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    buffer_->insert(buffer_->end(), p, p + bytes);
    written_ += static_cast<int64_t>(bytes);
    return true;
}

}  // namespace ddc::engine
