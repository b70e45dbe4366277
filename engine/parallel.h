// Planning a run on several workers: the memory it holds, and how many
// workers a machine takes by default.
#pragma once

#include <cstdint>
#include <vector>

#include "channelizer/convert.h"
#include "channelizer/geometry.h"
#include "engine/engine.h"
#include "engine/formats.h"

namespace ddc::engine {

// A channel as the memory account sees it.
struct AccountedChannel {
    int32_t decimation = 0;
    // What its output is converted to (the request's conversion): cf32
    // records take 8 bytes a sample, ci16 ones 4; rounding and cf32 also give
    // the channel's group a buffer of floats.
    Conversion conversion = Conversion::Truncate;
    // Resampled to an output rate after its factor: the groups then write
    // cf32 whatever the output's format.
    bool resampled = false;
};

// What a run's memory follows from.
struct RunShape {
    bool isIQ = true;
    // The input's format: a float format makes every block slot hold the
    // floats beside its int16 values.
    Format input = Format::Ci16Le;
    std::vector<AccountedChannel> channels;
    int32_t order = kBlockOrder;
};

// The memory a run on `jobs` workers (0 or 1: inline) holds at most, in
// bytes: the reader's block slots and its chunk, every worker's block,
// forward transform and groups (each with its inverse transform), and the
// records of the blocks in flight (each with one block's bytes of every
// channel).
int64_t ParallelMemoryBytes(const RunShape& run, int jobs);

// The same for int16 input and ci16 outputs truncated (the exports'), one
// entry per channel.
int64_t ParallelMemoryBytes(bool isIQ, int jobs, const std::vector<int32_t>& decimations,
                            int32_t order = kBlockOrder);

// The default number of workers: the available cores, fewer when their
// memory would pass half the machine's (at least 1).
int DefaultJobs(const RunShape& run);
int DefaultJobs(bool isIQ, const std::vector<int32_t>& decimations);

}  // namespace ddc::engine
