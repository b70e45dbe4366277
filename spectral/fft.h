// FFT engines: one power-of-two length each, planned once, then any number of
// forward (unscaled) and inverse transforms, in place or out of place.
//
// Calling order: construct, Init once, transforms, delete. Every transform is
// one call of the primitives layer with the engine's specification and work
// buffer, and returns that call's status.
#pragma once

#include <cstdint>

#include "spectral/aligned.h"
#include "spectral/ipps.h"

namespace ddc {

class IfeFFT {
public:
    virtual ~IfeFFT() = default;
    // order: log2 of the length, 0..24; flag: IPP_FFT_DIV_INV_BY_N as used
    // throughout; hint: ippAlgHintFast. Returns the layer's status.
    virtual int Init(int order, int flag, int hint) = 0;
    virtual int Forward(const void* source, void* destination) = 0;
    virtual int ForwardInPlace(void* data) = 0;
    virtual int Inverse(const void* source, void* destination) = 0;
    virtual int InverseInPlace(void* data) = 0;

    IfeFFT(const IfeFFT&) = delete;
    IfeFFT& operator=(const IfeFFT&) = delete;

protected:
    IfeFFT() = default;
};

// Complex to complex: every array holds 2^order Ipp32fc.
class IfeCTCFFT final : public IfeFFT {
public:
    IfeCTCFFT() = default;
    ~IfeCTCFFT() override;
    int Init(int order, int flag, int hint) override;
    int Forward(const void* source, void* destination) override;
    int ForwardInPlace(void* data) override;
    int Inverse(const void* source, void* destination) override;
    int InverseInPlace(void* data) override;

    int32_t specSize = 0;
    int32_t initSize = 0;
    int32_t workSize = 0;
    AlignedArray<Ipp8u> specMem;
    AlignedArray<Ipp8u> initMem;
    AlignedArray<Ipp8u> workMem;
    IppsFFTSpec_C_32fc* spec = nullptr;
};

// Real to complex in CCS packing: the time side is 2^order Ipp32f, the
// frequency side 2^order/2 + 1 Ipp32fc (bins 0..2^order/2). In-place arrays
// hold 2^order + 2 floats. Forward out of place leaves its source unchanged.
class IfeRTCFFT final : public IfeFFT {
public:
    IfeRTCFFT() = default;
    ~IfeRTCFFT() override;
    int Init(int order, int flag, int hint) override;
    int Forward(const void* source, void* destination) override;
    int ForwardInPlace(void* data) override;
    int Inverse(const void* source, void* destination) override;
    int InverseInPlace(void* data) override;

    int32_t specSize = 0;
    int32_t initSize = 0;
    int32_t workSize = 0;
    AlignedArray<Ipp8u> specMem;
    AlignedArray<Ipp8u> initMem;
    AlignedArray<Ipp8u> workMem;
    IppsFFTSpec_R_32f* spec = nullptr;
};

}  // namespace ddc
