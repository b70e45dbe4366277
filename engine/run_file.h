// Feeding the engine from an open stream of raw int16 values, in 64 MiB
// chunks read straight into one aligned buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "engine/engine.h"
#include "platform/status.h"

namespace ddc::engine {

struct StreamRun {
    Status status;          // the first failure: a read error, a cancelled run
    int64_t bytesRead = 0;  // whole elements only
};

// Reads `in` to its end (or to maxBytes, when not negative) and pushes
// every whole element; progress(bytesRead) after every chunk. Does not call
// Finish. Throws std::bad_alloc when the buffer cannot be had.
StreamRun PushInt16Stream(Engine& engine, std::FILE* in, const std::string& label, int64_t maxBytes,
                          const std::function<void(int64_t)>& progress);

}  // namespace ddc::engine
