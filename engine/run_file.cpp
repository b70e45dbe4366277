/*
 * Repeats read, push and progress until the input ends, the byte limit leaves no whole element, or
 * a push fails. A failed push returns at once; the other exits pass the ferror check, since fread
 * gives 0 both at the end and on an error.
 */
#include "engine/run_file.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "spectral/aligned.h"

namespace ddc::engine {
namespace {
constexpr int32_t kReadValues = 33554432;  // 64 MiB of int16
}  // namespace

StreamRun PushInt16Stream(Engine& engine, std::FILE* in, const std::string& label,
                          int64_t maxBytes, const std::function<void(int64_t)>& progress) {
    StreamRun run;
    AlignedArray<Ipp16s> buffer(ippsMalloc_16s(kReadValues));
    if (buffer == nullptr) throw std::bad_alloc();
    const size_t elementBytes = engine.isIQ() ? 4 : 2;
    const size_t chunk = kReadValues * sizeof(Ipp16s) / elementBytes;
    for (;;) {
        size_t want = chunk;
        if (maxBytes >= 0) {
            // Rounds the remaining budget down to whole elements: with maxBytes 10 and I/Q input,
            // 2 pairs (8 bytes) are read, then 2 / 4 = 0 ends the loop.
            want = static_cast<size_t>(
                std::min<int64_t>(static_cast<int64_t>(chunk), (maxBytes - run.bytesRead) /
                                                                   static_cast<int64_t>(elementBytes)));
            if (want == 0) break;
        }
        errno = 0;
        const size_t n = std::fread(buffer.get(), elementBytes, want, in);
        if (n == 0) break;  // end of file, or a read error
        // Push counts int16 values, not pairs: 3 pairs are 12 bytes, so 6.
        run.status = engine.Push(buffer.get(), n * elementBytes / sizeof(Ipp16s));
        run.bytesRead += static_cast<int64_t>(n * elementBytes);
        if (progress) progress(run.bytesRead);
        if (!run.status.ok()) return run;
    }
    if (std::ferror(in) != 0) {
        run.status = Status::Fail(Status::Code::Read, "reading failed:", label, errno);
    }
    return run;
}

}  // namespace ddc::engine
