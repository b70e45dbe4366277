// The two ends of a recording, computed as if it were surrounded by zeros.
//
// The ordinary blocks convolve circularly: the first block's first outputs
// reach back into that block's end, and a nearly full final block's last
// outputs (its tail) wrap onto its start. Those outputs come instead from
// an edge block of their own: a block starting L/2 before the recording
// (zeros, then the recording's first N - L/2 samples), and the block at the
// position after the final one (the recording's last samples, then zeros).
// Each is one forward transform, and per channel one inverse transform; the
// groups give the outputs (DecimationIQ::HeadEdge, TailEdge, ProcessEdge).
//
// The samples are taken as they go past: the first N - L/2 of the
// recording, and of every block the L samples that start the next one
// (about 3 % of the input is copied).
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "channelizer/group.h"
#include "spectral/aligned.h"
#include "spectral/fft.h"
#include "spectral/real_forward.h"

namespace ddc::engine {

class EdgeBlocks {
public:
    using Groups = std::map<int32_t, std::unique_ptr<Decimation>>;

    // blockSize, overlap: in input samples (I/Q pairs, or real values), as
    // the producer cuts them. Allocates the block (64 MiB, touched only when
    // an edge is computed), the L samples of the next block's start and a
    // forward transform. Throws std::bad_alloc.
    EdgeBlocks(bool isIQ, int64_t blockSize, int64_t overlap);
    ~EdgeBlocks();

    // Which ends this run includes: a run of blocks [a, b) has the head when
    // a = 0, the tail when b is the final block.
    void SetEnds(bool head, bool tail);

    // Input samples [position, position + count) of the recording, before
    // the producer takes them (values: I/Q interleaved, or real). Once the
    // recording is known to reach into the first block's wrap, the head is
    // computed and written, before the first block's outputs.
    void Take(const int16_t* values, int64_t position, int64_t count, Groups& groups);
    void Take(const float* values, int64_t position, int64_t count, Groups& groups);

    // Before the final block of a recording of `samples` input samples:
    // the groups leave the tail outputs to FinishTail.
    void PrepareTail(int64_t samples, Groups& groups);
    // After the final block: computes and writes the tail outputs.
    void FinishTail(Groups& groups);

    EdgeBlocks(const EdgeBlocks&) = delete;
    EdgeBlocks& operator=(const EdgeBlocks&) = delete;

private:
    template <class T>
    void TakeValues(const T* values, int64_t position, int64_t count, Groups& groups);
    void RunHead(Groups& groups);
    // Transforms `block_` in place; the spectrum in the groups' form.
    const Ipp32fc* Transform();

    bool isIQ_;
    int64_t size_;     // N, input samples
    int64_t overlap_;  // L, input samples
    int64_t width_;    // floats per input sample
    bool head_ = true;
    bool tail_ = true;
    bool headDone_ = false;
    int64_t samples_ = -1;  // the recording's length, once PrepareTail knows it
    AlignedArray<Ipp32f> block_;  // N samples (+ 2 floats for the real transform)
    AlignedArray<Ipp32f> next_;   // L samples: the start of the block after the current one
    std::unique_ptr<IfeCTCFFT> complexFft_;
    std::unique_ptr<RealForward> realFft_;
};

}  // namespace ddc::engine
