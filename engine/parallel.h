// Planning a run on several workers: the memory it holds, and how many
// workers a machine takes by default.
#pragma once

#include <cstdint>
#include <vector>

#include "channelizer/geometry.h"
#include "engine/engine.h"

namespace ddc::engine {

// The memory a run on `jobs` workers (0: inline) holds at most, in bytes, for channels
// of the given host factors (one entry per channel): the reader's block
// slots, every worker's block and groups, and the records of the blocks in
// flight (each with one block's bytes of every channel).
int64_t ParallelMemoryBytes(bool isIQ, int jobs, const std::vector<int32_t>& decimations,
                            int32_t order = kBlockOrder);

// The default number of workers: the available cores, fewer when their
// memory would pass half the machine's (at least 1).
int DefaultJobs(bool isIQ, const std::vector<int32_t>& decimations);

}  // namespace ddc::engine
