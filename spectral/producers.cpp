/*
 * Collects incoming samples into blocks of a power-of-two size, transforms each block in place and
 * hands the spectrum to a sink, once for complex pairs and once for real values. Gather converts
 * input straight into the block buffer and calls Deliver whenever it is full; Flush pads the
 * remainder with zeros and delivers it as the last block. Consecutive blocks share their overlap
 * samples, which pass through kept_ because the transform overwrites the buffer they sit in.
 */
#include "spectral/producers.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace ddc {
namespace {

template <class T>
AlignedArray<T> Allocate(T* (*alloc)(int), int32_t n) {
    AlignedArray<T> a(alloc(n));
    // The allocator also returns null for a length of zero or less, so that ends here too.
    if (a == nullptr) throw std::bad_alloc();
    return a;
}

}  // namespace

void ConvertPairs(const Ipp16s* src, Ipp32fc* dst, int32_t n) {
    // One flat run of 2n values: the compiler vectorises it.
    ConvertValues(src, &dst[0].re, 2 * n);
}

void ConvertValues(const Ipp16s* src, Ipp32f* dst, int32_t n) {
    // Values keep their integer scale; every 16-bit integer is exact in a float.
    for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
}

void ConvertPairs(const Ipp32f* src, Ipp32fc* dst, int32_t n) {
    std::memcpy(dst, src, sizeof(Ipp32fc) * static_cast<size_t>(n));
}

void ConvertValues(const Ipp32f* src, Ipp32f* dst, int32_t n) {
    std::memcpy(dst, src, sizeof(Ipp32f) * static_cast<size_t>(n));
}

// overlapOrder must be below order: Deliver restarts fill at overlap, and Gather needs room left
// after that to advance.
IQProcess::IQProcess(int order, int overlapOrder, SpectrumSink s)
    : blockSize(int32_t{1} << order), overlap(int32_t{1} << overlapOrder), sink(std::move(s)) {
    buffer = Allocate(ippsMalloc_32fc, blockSize);
    ippsZero_32fc(buffer.get(), blockSize);
    kept_ = Allocate(ippsMalloc_32fc, overlap);
    auto e = std::make_unique<IfeCTCFFT>();
    // Any failure of Init, not just lack of memory, surfaces as bad_alloc.
    if (e->Init(order, IPP_FFT_DIV_INV_BY_N, ippAlgHintFast) != ippStsNoErr) throw std::bad_alloc();
    fft = std::move(e);
}

IQProcess::~IQProcess() = default;

void IQProcess::Process(const Ipp16s* data, int32_t count) { Gather(data, count); }
void IQProcess::Process(const Ipp32f* data, int32_t count) { Gather(data, count); }

template <class T>
void IQProcess::Gather(const T* data, int32_t count) {
    while (count > 0) {
        // With order 3 and overlapOrder 1, a block following a full one starts at fill 2 and takes
        // 6 new samples.
        const int32_t take = std::min(count, blockSize - fill);
        ConvertPairs(data, buffer.get() + fill, take);
        fill += take;
        // count is in pairs, data in single values, hence the factor of two.
        data += 2 * static_cast<ptrdiff_t>(take);
        count -= take;
        if (fill < blockSize) return;
        Deliver(false);
    }
}

void IQProcess::Flush() {
    // Beyond fill the buffer may hold the previous spectrum: the last block is
    // its valid samples followed by zeros.
    if (fill < blockSize) ippsZero_32fc(buffer.get() + fill, blockSize - fill);
    Deliver(true);
}

void IQProcess::Deliver(bool last) {
    const int32_t count = fill;
    Ipp32fc* b = buffer.get();
    // Must precede the transform, while the buffer still holds samples.
    if (!last) std::memcpy(kept_.get(), b + blockSize - overlap, sizeof(Ipp32fc) * overlap);
    fft->ForwardInPlace(b);
    sink(b, count, last);
    if (!last) {
        std::memcpy(b, kept_.get(), sizeof(Ipp32fc) * overlap);
        fill = overlap;
    }
}

RealProcess::RealProcess(int order, int overlapOrder, SpectrumSink s)
    : blockSize(int32_t{1} << order), overlap(int32_t{1} << overlapOrder), sink(std::move(s)) {
    // The two extra floats leave room for one more complex value than blockSize / 2.
    buffer = Allocate(ippsMalloc_32f, blockSize + 2);
    ippsZero_32f(buffer.get(), blockSize + 2);
    kept_ = Allocate(ippsMalloc_32f, overlap);
    fft = std::make_unique<RealForward>(order);
}

RealProcess::~RealProcess() = default;

void RealProcess::Process(const Ipp16s* data, int32_t count) { Gather(data, count); }
void RealProcess::Process(const Ipp32f* data, int32_t count) { Gather(data, count); }

template <class T>
void RealProcess::Gather(const T* data, int32_t count) {
    while (count > 0) {
        const int32_t take = std::min(count, blockSize - fill);
        ConvertValues(data, buffer.get() + fill, take);
        fill += take;
        data += take;
        count -= take;
        if (fill < blockSize) return;
        Deliver(false);
    }
}

void RealProcess::Flush() {
    if (fill < blockSize) ippsZero_32f(buffer.get() + fill, blockSize - fill);
    Deliver(true);
}

void RealProcess::Deliver(bool last) {
    Ipp32f* b = buffer.get();
    if (!last) std::memcpy(kept_.get(), b + blockSize - overlap, sizeof(Ipp32f) * overlap);
    fft->Transform(b);
    // The sink's count is in complex units: 8 real samples are reported as 4.
    sink(reinterpret_cast<const Ipp32fc*>(b), fill / 2, last);
    if (!last) {
        std::memcpy(b, kept_.get(), sizeof(Ipp32f) * overlap);
        fill = overlap;
    }
}

}  // namespace ddc
