// Block spectrum producers: gather the int16 stream into overlapping blocks
// of N samples (consecutive blocks start N - L apart), transform each full
// block once, in place, and hand the spectrum to the sink; Flush delivers the
// partial last block, zero-padded, with last = true.
//
// The last L samples of every delivered block are kept in an own copy and
// start the next block, so chunks may have any length.
#pragma once

#include <cstdint>
#include <memory>

#include "spectral/spectrum.h"
#include "spectral/aligned.h"
#include "spectral/fft.h"
#include "spectral/real_forward.h"

namespace ddc {

// Complex int16 pairs in; N-bin two-sided spectrum out in the transform's
// natural order (zero frequency at index 0, negative frequencies above N/2).
class IQProcess final : public DataProcess {
public:
    // order: log2 N (23); overlapOrder: log2 L (18). Throws std::bad_alloc.
    IQProcess(int order, int overlapOrder, SpectrumSink sink);
    ~IQProcess() override;
    void Process(const Ipp16s* data, int32_t count) override;  // count: pairs
    void Process(const Ipp32f* data, int32_t count) override;  // count: pairs
    void Flush() override;
    // Forgets the samples gathered: the next one starts a block (a caller
    // that hands whole blocks of any position, one worker of several).
    void Restart() { fill = 0; }

    std::unique_ptr<IfeFFT> fft;
    int32_t blockSize;
    int32_t overlap;
    AlignedArray<Ipp32fc> buffer;  // the block; after a transform, its spectrum
    int32_t fill = 0;
    SpectrumSink sink;

private:
    template <class T>
    void Gather(const T* data, int32_t count);
    void Deliver(bool last);
    AlignedArray<Ipp32fc> kept_;  // last L samples of the block just delivered
};

// Real int16 values in; one-sided CCS spectrum of N/2 + 1 bins out.
class RealProcess final : public DataProcess {
public:
    // order: log2 N (24); overlapOrder: log2 L (19). Throws std::bad_alloc.
    RealProcess(int order, int overlapOrder, SpectrumSink sink);
    ~RealProcess() override;
    void Process(const Ipp16s* data, int32_t count) override;  // count: values
    void Process(const Ipp32f* data, int32_t count) override;  // count: values
    void Flush() override;
    void Restart() { fill = 0; }  // as IQProcess::Restart

    std::unique_ptr<RealForward> fft;
    int32_t blockSize;
    int32_t overlap;
    AlignedArray<Ipp32f> buffer;  // N + 2 floats: the block; after a transform, its spectrum
    int32_t fill = 0;
    SpectrumSink sink;

private:
    template <class T>
    void Gather(const T* data, int32_t count);
    void Deliver(bool last);
    AlignedArray<Ipp32f> kept_;  // last L samples of the block just delivered
};

// Exact conversions of int16 into the block (every int16 is a float).
void ConvertPairs(const Ipp16s* src, Ipp32fc* dst, int32_t n);
void ConvertValues(const Ipp16s* src, Ipp32f* dst, int32_t n);
void ConvertPairs(const Ipp32f* src, Ipp32fc* dst, int32_t n);
void ConvertValues(const Ipp32f* src, Ipp32f* dst, int32_t n);

}  // namespace ddc
