#include "engine/edges.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "channelizer/decimation.h"
#include "spectral/producers.h"

namespace ddc::engine {
namespace {

AlignedArray<Ipp32f> Floats(int64_t n) {
    AlignedArray<Ipp32f> a(ippsMalloc_32f(static_cast<int>(n)));
    if (a == nullptr) throw std::bad_alloc();
    return a;
}

int Log2(int64_t n) {
    int order = 0;
    while ((int64_t{1} << order) < n) ++order;
    return order;
}

// Only the library's own groups have edges (test doubles have none).
template <class F>
void ForEachGroup(EdgeBlocks::Groups& groups, F&& f) {
    for (auto& entry : groups) {
        if (auto* g = dynamic_cast<DecimationIQ*>(entry.second.get())) f(*g);
    }
}

}  // namespace

EdgeBlocks::EdgeBlocks(bool isIQ, int64_t blockSize, int64_t overlap)
    : isIQ_(isIQ), size_(blockSize), overlap_(overlap), width_(isIQ ? 2 : 1) {
    block_ = Floats(size_ * width_ + 2);
    next_ = Floats(overlap_ * width_);
    // The two floats past the samples are the real transform's room for bin
    // N/2; every other element is written before each transform.
    block_[size_ * width_] = block_[size_ * width_ + 1] = 0.0f;
    if (isIQ_) {
        complexFft_ = std::make_unique<IfeCTCFFT>();
        if (complexFft_->Init(Log2(size_), IPP_FFT_DIV_INV_BY_N, ippAlgHintFast) != ippStsNoErr) {
            throw std::bad_alloc();
        }
    } else {
        realFft_ = std::make_unique<RealForward>(Log2(size_));
    }
}

EdgeBlocks::~EdgeBlocks() = default;

void EdgeBlocks::SetEnds(bool head, bool tail) {
    head_ = head;
    tail_ = tail;
}

const Ipp32fc* EdgeBlocks::Transform() {
    // The producer's transform and spectrum form: two-sided in the
    // transform's natural order (I/Q), or CCS bins 0..N/2 in place (real).
    if (isIQ_) {
        complexFft_->ForwardInPlace(block_.get());
    } else {
        realFft_->Transform(block_.get());
    }
    return reinterpret_cast<const Ipp32fc*>(block_.get());
}

template <class T>
void EdgeBlocks::TakeValues(const T* values, int64_t position, int64_t count, Groups& groups) {
    const int64_t end = position + count;
    if (head_ && !headDone_) {
        // Input sample p of the recording is sample L/2 + p of the head block.
        const int64_t reach = size_ - overlap_ / 2;
        const int64_t a = std::max<int64_t>(position, 0), b = std::min(end, reach);
        if (b > a) {
            ConvertValues(values + (a - position) * width_, block_.get() + (overlap_ / 2 + a) * width_,
                          static_cast<int32_t>((b - a) * width_));
        }
        if (end > reach) RunHead(groups);
    }
    if (!tail_) return;
    // Block k's samples from N - L on start block k + 1: keep them, so that
    // the block after the final one can be made at the end.
    const int64_t advance = size_ - overlap_;
    for (int64_t p = std::max(position, advance); p < end;) {
        const int64_t r = (p - advance) % advance;
        if (r >= overlap_) {
            p += advance - r;
            continue;
        }
        const int64_t n = std::min(end - p, overlap_ - r);
        ConvertValues(values + (p - position) * width_, next_.get() + r * width_,
                      static_cast<int32_t>(n * width_));
        p += n;
    }
}

void EdgeBlocks::Take(const int16_t* values, int64_t position, int64_t count, Groups& groups) {
    TakeValues(values, position, count, groups);
}

void EdgeBlocks::Take(const float* values, int64_t position, int64_t count, Groups& groups) {
    TakeValues(values, position, count, groups);
}

void EdgeBlocks::RunHead(Groups& groups) {
    headDone_ = true;
    std::fill(block_.get(), block_.get() + overlap_ / 2 * width_, 0.0f);
    const Ipp32fc* spectrum = Transform();
    // The recording reaches past N - L/2: every group has a head.
    const int64_t known = size_ - overlap_ / 2 + 1;
    ForEachGroup(groups, [&](DecimationIQ& g) {
        const EdgeBlock e = g.HeadEdge(known);
        g.ProcessEdge(spectrum, e);
        g.SetWrittenOutputs(e.end, INT64_MAX);
    });
}

void EdgeBlocks::PrepareTail(int64_t samples, Groups& groups) {
    samples_ = -1;
    if (!tail_) return;
    ForEachGroup(groups, [&](DecimationIQ& g) {
        const EdgeBlock t = g.TailEdge(samples);
        if (t.empty()) return;
        samples_ = samples;
        const int64_t first = headDone_ ? g.HeadEdge(samples).end : 0;
        g.SetWrittenOutputs(first, t.first);
    });
}

void EdgeBlocks::FinishTail(Groups& groups) {
    if (samples_ < 0) return;  // no group has a tail
    const int64_t advance = size_ - overlap_;
    const int64_t last = samples_ < size_ ? 0 : (samples_ - size_) / advance + 1;
    const int64_t have = samples_ - (last + 1) * advance;  // below L, kept by Take
    Ipp32f* b = block_.get();
    std::copy(next_.get(), next_.get() + have * width_, b);
    std::fill(b + have * width_, b + size_ * width_ + 2, 0.0f);
    const Ipp32fc* spectrum = Transform();
    ForEachGroup(groups, [&](DecimationIQ& g) { g.ProcessEdge(spectrum, g.TailEdge(samples_)); });
    samples_ = -1;
}

}  // namespace ddc::engine
