// Outputs a channel's samples can go to.
#pragma once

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
    // Null, with why set, when the file cannot be created.
    static std::unique_ptr<FileSink> Create(const std::string& path, Status& why);
    ~FileSink() override;

    bool Write(const void* data, size_t bytes) override;
    Status Close() override;
    const Status& status() const override { return status_; }
    int64_t bytesWritten() const override { return written_; }
    const std::string& label() const override { return path_; }

private:
    FileSink(std::string path, std::FILE* file) : path_(std::move(path)), file_(file) {}
    std::string path_;
    std::FILE* file_;
    int64_t written_ = 0;
    Status status_;
    bool closed_ = false;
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
