// How a recording is cut into blocks, and what each block gives per
// factor. One answer to "how many outputs before block b" and "which block
// is the last", for the engine, its edges, segments and reports.
#pragma once

#include <cstdint>

#include "spectral/block_order.h"

namespace ddc {

// Blocks in input samples (I/Q pairs, or real values): `size` samples each,
// starting `advance` after the one before, the last `overlap` samples of a
// block starting the next. order: log2 of the transform's complex points
// (real input has twice as many values per block).
struct BlockGeometry {
    int32_t order = kBlockOrder;
    bool isIQ = true;
    int64_t size = 0;
    int64_t overlap = 0;

    BlockGeometry() = default;
    BlockGeometry(bool iq, int32_t fftOrder);

    int32_t shift() const { return isIQ ? 0 : 1; }         // log2 input samples per complex point
    int32_t sizeOrder() const { return order + shift(); }  // log2 size
    int32_t overlapOrder() const { return order - kOrderGap + shift(); }
    int64_t advance() const { return size - overlap; }
    // Blocks a recording of `samples` samples gives: the full ones, then the
    // final, zero-padded one (there is always one, also for no samples).
    int64_t BlockCount(int64_t samples) const;
    int64_t LastBlock(int64_t samples) const { return BlockCount(samples) - 1; }
    bool IsLast(int64_t samples, int64_t block) const { return block == LastBlock(samples); }
    int64_t BlockStart(int64_t block) const { return block * advance(); }
    // The input samples [first, end) that blocks [firstBlock, endBlock) of a
    // recording of `samples` samples are made of (endBlock -1: to the end).
    void InputSpan(int64_t samples, int64_t firstBlock, int64_t endBlock, int64_t& first, int64_t& end) const;
    // Whether blocks [firstBlock, endBlock) are the whole recording.
    bool Whole(int64_t samples, int64_t firstBlock, int64_t endBlock) const;

    // Per host factor D (a power of two): the group's factor on the complex
    // spectrum (D for I/Q, D/2 for real), the outputs of one block's inverse
    // transform, and those spoiled by its circular wrap.
    int64_t GroupFactor(int32_t decimation) const { return isIQ ? decimation : decimation / 2; }
    int64_t OutputsPerBlock(int32_t decimation) const;
    int64_t Discard(int32_t decimation) const;
    // A channel's output samples before block `block` of a recording of
    // `samples` samples (block = BlockCount: the channel's total).
    int64_t OutputsBefore(int64_t samples, int32_t decimation, int64_t block) const;
    // What full blocks [0, block) keep of their m outputs each: the first
    // m - discard/2, every later one m - discard.
    static int64_t KeptBefore(int64_t m, int64_t discard, int64_t block) {
        return block <= 0 ? 0 : (m - discard / 2) + (block - 1) * (m - discard);
    }
};

}  // namespace ddc
