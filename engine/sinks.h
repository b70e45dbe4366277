// Outputs a channel's samples can go to.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "channelizer/sink.h"

namespace ddc::engine {

// A file created (or emptied) at once and written unbuffered, so that after
// a failed write it holds exactly the bytes reported written; on failure it
// is cut back to whole samples at Close. What the exports write.
class FileSink final : public ChannelSink {
public:
    // Null, with why set, when the file cannot be created. sampleBytes: the
    // size of one output sample (4 for ci16, 8 for cf32).
    static std::unique_ptr<FileSink> Create(const std::string& path, Status& why, int sampleBytes = 4);
    ~FileSink() override;

    bool Write(const void* data, size_t bytes) override;
    Status Close() override;
    const Status& status() const override { return status_; }
    int64_t bytesWritten() const override { return written_; }
    const std::string& label() const override { return path_; }

private:
    FileSink(std::string path, std::FILE* file, int sampleBytes)
        : path_(std::move(path)), file_(file), sampleBytes_(sampleBytes) {}
    std::string path_;
    std::FILE* file_;
    int sampleBytes_;
    int64_t written_ = 0;
    Status status_;
    bool closed_ = false;
};

// The process's standard output (or another descriptor it holds open),
// written unbuffered with nothing else on it. A reader that has gone away
// (a closed pipe) fails the output like a full disk; the caller must ignore
// SIGPIPE for that to be seen instead of the signal ending the process.
class StdoutSink final : public ChannelSink {
public:
    explicit StdoutSink(int fd = 1, std::string label = "standard output");
    bool Write(const void* data, size_t bytes) override;
    Status Close() override { return status_; }  // the descriptor stays open
    const Status& status() const override { return status_; }
    int64_t bytesWritten() const override { return written_; }
    const std::string& label() const override { return label_; }
    // True when the failure was the reader closing the pipe.
    bool readerGone() const { return readerGone_; }
    // Whether a write has failed, safe to ask from another thread than the
    // writing one (the parallel engine writes from its writer threads).
    bool failed() const { return failed_.load(std::memory_order_acquire); }

private:
    int fd_;
    std::string label_;
    int64_t written_ = 0;
    Status status_;
    bool readerGone_ = false;
    std::atomic<bool> failed_{false};
};

// Appends every byte to a buffer its front end shares (and may empty
// between pushes), so the samples outlive the group that wrote them.
class MemorySink final : public ChannelSink {
public:
    using Buffer = std::shared_ptr<std::vector<unsigned char>>;
    explicit MemorySink(Buffer buffer, std::string label = "memory")
        : buffer_(std::move(buffer)), label_(std::move(label)) {}
    bool Write(const void* data, size_t bytes) override;
    Status Close() override { return status_; }
    const Status& status() const override { return status_; }
    int64_t bytesWritten() const override { return written_; }
    const std::string& label() const override { return label_; }

private:
    Buffer buffer_;
    std::string label_;
    int64_t written_ = 0;
    Status status_;
};

}  // namespace ddc::engine
