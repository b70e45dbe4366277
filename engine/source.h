// Where a recording's bytes come from: a regular file, standard input ("-")
// or a named pipe, read in large chunks of whole samples.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/formats.h"
#include "platform/status.h"

namespace ddc::engine {

// A stream of bytes read front to back.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to n bytes into buffer. Fewer than n (got < n) only at the
    // end of the input; a failure is a Read status (got: the bytes read).
    virtual Status Read(void* buffer, size_t n, size_t& got) = 0;
    // The whole input's bytes when known before reading (a regular file),
    // else -1.
    virtual int64_t Size() const = 0;
    // What the user named ("-" for standard input), for messages.
    virtual const std::string& Name() const = 0;
    // A regular file that nothing has read from yet can be read at offsets
    // by several threads at once: true, with the bytes there are (those
    // ReadAt reads; later growth is not read). Else false (a pipe).
    virtual bool Positional(int64_t& bytes) const {
        bytes = -1;
        return false;
    }
    // Up to n bytes at offset (from this source's first byte); fewer only at
    // its end. Only for a Positional source; leaves Read's position alone.
    virtual Status ReadAt(int64_t offset, void* buffer, size_t n, size_t& got);

    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

protected:
    ByteSource() = default;
};

enum class InputKind {
    Missing,        // no such path
    File,           // a regular file
    StandardInput,  // "-"
    Fifo,           // a named pipe
    Other,          // a directory, a device, a socket
};

// What INPUT names, without opening it.
InputKind ClassifyInput(const std::string& path);

struct OpenOptions {
    // How long to wait for a writer to open a FIFO, in milliseconds; negative:
    // as long as it takes (as `cat FIFO` does). Past it, an Open status.
    int fifoWaitMs = -1;
    // Set when the run is to stop (a signal): a pipe that waits for its
    // writer or for data gives up with a Cancelled status within a quarter
    // of a second, instead of waiting on in a restarted read. Files are read
    // as before.
    const std::atomic<bool>* stop = nullptr;
};

// Opens INPUT for reading: "-" is standard input (in binary mode), anything
// else a regular file or a FIFO; directories and devices are refused. A FIFO
// is opened without blocking, then waited on for its writer.
Status OpenSource(const std::string& path, const OpenOptions& options, std::unique_ptr<ByteSource>& source);

// Bytes that are already in memory (tests, and metadata-sized inputs).
std::unique_ptr<ByteSource> MemorySource(std::vector<unsigned char> bytes, std::string name = "memory");

// Reads no further than the size source had when it was opened (its Size(),
// read once now), so that a file that grows under a run gives the outputs
// the size that was planned, whatever the timing. A source of unknown size
// (a pipe) is read to its end.
std::unique_ptr<ByteSource> LimitToSizeAtOpen(std::unique_ptr<ByteSource> source);

// The bytes [skip, skip + length) of source: the bytes before the window are
// read and dropped (an archive's member cannot seek), a source that ends
// early gives a short window. Size() is -1.
std::unique_ptr<ByteSource> WindowOf(std::unique_ptr<ByteSource> source, int64_t skip, int64_t length);

// The bytes [first, first + length) of a regular file, opened at the offset
// (OpenInputFile: never a FIFO or a device).
Status OpenFileWindow(const std::string& path, int64_t first, int64_t length,
                      std::unique_ptr<ByteSource>& source);

// Reads a source in chunks of whole samples (2 MiB by default: a chunk that
// stays in the cache on its way through the conversion into the engine's
// block made the front end 5 to 10 % faster than 64 MiB chunks, for every
// format; bench/run.sh). A partial
// sample at the end of the input (a file whose size is not a multiple of the
// sample, a pipe cut short) is not delivered; trailingBytes() says how much.
class ChunkReader {
public:
    static constexpr size_t kChunkBytes = size_t{2} << 20;

    // sampleBytes: bytes of one sample (an I/Q pair or one real value).
    ChunkReader(ByteSource& source, int sampleBytes, size_t chunkBytes = kChunkBytes);

    // The next chunk: data and bytes (a multiple of the sample), valid until
    // the next call. bytes is 0 once the input has ended.
    Status Next(const unsigned char*& data, size_t& bytes);

    int64_t bytesDelivered() const { return delivered; }
    int64_t samplesDelivered() const { return delivered / sampleBytes; }
    // Bytes of a partial sample at the end, not delivered (valid at the end).
    int64_t trailingBytes() const { return trailing; }
    bool atEnd() const { return ended; }

private:
    ByteSource& source;
    int64_t sampleBytes;
    std::vector<unsigned char> buffer;
    int64_t delivered = 0;
    int64_t trailing = 0;
    bool ended = false;
};

class Engine;

struct PushResult {
    Status status;              // the first failure: reading, or the engine's
    int64_t samples = 0;        // whole samples pushed (I/Q pairs or real values)
    int64_t trailingBytes = 0;  // a partial sample at the end, not pushed
    int64_t nonFinite = 0;      // float values that went in as 0 (see ConvertToFloat)
};

// Reads source to its end in chunks of chunkBytes and pushes every whole
// sample into engine, converted from format (whose kind, I/Q or real, must
// be the engine's): int16 formats as int16 values (ci16_le straight from
// the read buffer, or straight into the engine's blocks: the reader's only
// copy is the read itself), float formats as floats. progress(samples)
// after every chunk. A Positional source in a format of int16 or float
// values is not read here: the engine's workers read their own blocks at
// their offsets (Engine::PullBlocks), with the same bytes out; pipes and
// byte formats keep this single reader. Does not call Finish. Throws std::bad_alloc when the
// buffers cannot be had.
PushResult PushSource(Engine& engine, ByteSource& source, Format format,
                      const std::function<void(int64_t)>& progress = {},
                      size_t chunkBytes = ChunkReader::kChunkBytes);

}  // namespace ddc::engine
