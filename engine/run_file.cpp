/*
 * Fills the engine's own sample buffer from a C stream: each round asks the engine for room, reads
 * whole elements into it and commits what arrived, until the stream ends, the byte limit leaves no
 * whole element or the engine reports a failure.
 */
#include "engine/run_file.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace ddc::engine {

StreamRun PushInt16Stream(Engine& engine, std::FILE* in, const std::string& label, int64_t maxBytes,
                          const std::function<void(int64_t)>& progress) {
    StreamRun run;
    const size_t elementBytes = engine.isIQ() ? 4 : 2;
    for (;;) {
        // Read straight into the block being gathered: the read is the
        // input's only copy.
        size_t room = 0;
        int16_t* into = engine.Int16Room(room);
        if (into == nullptr) {
            run.status = engine.Push(static_cast<const int16_t*>(nullptr), 0);  // why it is stopping
            if (run.status.ok()) run.status = Status::Fail(Status::Code::Internal, "no room for the samples");
            return run;
        }
        size_t want = room * sizeof(int16_t) / elementBytes;
        if (maxBytes >= 0) {
            // The limit is rounded down to whole elements: with 4-byte elements and maxBytes 10,
            // two elements are read, and then (10 - 8) / 4 = 0 ends the loop.
            want = static_cast<size_t>(std::min<int64_t>(
                static_cast<int64_t>(want), (maxBytes - run.bytesRead) / static_cast<int64_t>(elementBytes)));
            if (want == 0) break;
        }
        errno = 0;
        const size_t n = std::fread(into, elementBytes, want, in);
        if (n == 0) break;  // end of file, or a read error
        run.status = engine.CommitInt16(n * elementBytes / sizeof(int16_t));
        run.bytesRead += static_cast<int64_t>(n * elementBytes);
        if (progress) progress(run.bytesRead);
        if (!run.status.ok()) return run;
    }
    // The loop also ends normally at the byte limit, so only the stream's error flag turns the end
    // into a failure.
    if (std::ferror(in) != 0) {
        run.status = Status::Fail(Status::Code::Read, "reading failed:", label, errno);
    }
    return run;
}

}  // namespace ddc::engine
