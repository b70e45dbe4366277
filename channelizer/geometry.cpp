/*
 * Works out block counts, input ranges and output positions by integer arithmetic alone. The
 * constructor fixes size and overlap from the order and the input kind, and the other methods
 * derive their results from these. BlockCount decides which block is last; InputSpan, Whole and
 * OutputsBefore rest on it and so agree where a recording ends.
 */
#include "channelizer/geometry.h"

#include <algorithm>

namespace ddc {

BlockGeometry::BlockGeometry(bool iq, int32_t fftOrder) : order(fftOrder), isIQ(iq) {
    size = int64_t{1} << sizeOrder();
    overlap = int64_t{1} << overlapOrder();
}

int64_t BlockGeometry::BlockCount(int64_t samples) const {
    samples = std::max<int64_t>(samples, 0);
    // Without the test, division truncating toward zero would count a short recording as one full
    // block.
    const int64_t full = samples < size ? 0 : (samples - size) / advance() + 1;
    return full + 1;
}

void BlockGeometry::InputSpan(int64_t samples, int64_t firstBlock, int64_t endBlock, int64_t& first,
                              int64_t& end) const {
    const int64_t blocks = BlockCount(samples);
    if (endBlock < 0 || endBlock > blocks) endBlock = blocks;
    // Needs endBlock settled first: clamp requires an upper bound not below 0.
    firstBlock = std::clamp<int64_t>(firstBlock, 0, endBlock);
    first = std::min(samples, BlockStart(firstBlock));
    end = firstBlock == endBlock ? first : std::min(samples, BlockStart(endBlock - 1) + size);
}

bool BlockGeometry::Whole(int64_t samples, int64_t firstBlock, int64_t endBlock) const {
    return firstBlock <= 0 && (endBlock < 0 || endBlock >= BlockCount(samples));
}

int64_t BlockGeometry::OutputsPerBlock(int32_t decimation) const {
    const int64_t factor = GroupFactor(decimation);
    // Real input at decimation 1 has factor 0, which must not divide.
    return factor > 0 ? (size >> shift()) / factor : 0;
}

int64_t BlockGeometry::Discard(int32_t decimation) const {
    const int64_t factor = GroupFactor(decimation);
    return factor > 0 ? (overlap >> shift()) / factor : 0;
}

int64_t BlockGeometry::OutputsBefore(int64_t samples, int32_t decimation, int64_t block) const {
    const int64_t factor = GroupFactor(decimation);
    if (block <= 0 || factor <= 0) return 0;
    samples = std::max<int64_t>(samples, 0);
    const int64_t m = OutputsPerBlock(decimation);
    const int64_t discard = Discard(decimation);
    const int64_t full = LastBlock(samples);
    const int64_t before = KeptBefore(m, discard, std::min(block, full));
    if (block <= full) return before;
    // The flushed last block: what it holds, less what is spoiled at its
    // start, plus the delay's half of the discard at the end of the run.
    const int64_t count = (samples - full * advance()) >> shift();
    const int64_t skip = full == 0 ? discard / 2 : discard;
    // I/Q, size 16, overlap 4, decimation 2, 40 samples: three full blocks keep 19, then 4 / 2 - 2
    // + 1 makes 20.
    return before + count / factor - skip + discard / 2;
}

}  // namespace ddc
