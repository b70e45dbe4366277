/*
 * Writes channel samples to a file or appends them to a shared memory buffer. In the file sink the
 * first failure stays in status_: later writes are refused, and Close trims the file because of
 * it. The destructor runs Close too, so a dropped sink gets the same treatment.
 */
#include "engine/sinks.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.h"

namespace ddc::engine {

std::unique_ptr<FileSink> FileSink::Create(const std::string& path, Status& why) {
    errno = 0;
    std::FILE* f = OpenOutputFile(path.c_str());
    if (f == nullptr) {
        why = Status::Fail(Status::Code::Create, "cannot create", path, errno);
        return nullptr;
    }
    return std::unique_ptr<FileSink>(new FileSink(path, f));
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
    closed_ = true;
    errno = 0;
    // fclose comes first in the condition so that the file is closed even after a failed write,
    // whose status is then kept.
    if (std::fclose(file_) != 0 && status_.ok()) {
        status_ = Status::Fail(Status::Code::Write, "closing failed:", path_, errno);
    }
    file_ = nullptr;
    if (!status_.ok() && IsRegularFile(path_.c_str())) {
        // The failing write may have stopped inside a sample: what is left is
        // a clean prefix of the channel's output.
        const int64_t size = FileSize(path_.c_str());
        if (size >= 0) {
            // With 10 bytes written and 10 on disk, 10 / 4 * 4 keeps 8, two whole samples.
            const int64_t keep = std::min(size, written_) / 4 * 4;
            if (size != keep) TruncateFile(path_.c_str(), keep);
            written_ = keep;
        }
    }
    return status_;
}

bool MemorySink::Write(const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    buffer_->insert(buffer_->end(), p, p + bytes);
    // A running total, which does not shrink when the buffer is emptied.
    written_ += static_cast<int64_t>(bytes);
    return true;
}

}  // namespace ddc::engine
