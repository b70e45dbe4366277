/*
 * Wraps the complex and the real FFT primitives in two engines that differ only in element type
 * and in the functions they call. Both get their sizes, buffers and specification from InitEngine
 * and give them up through ReleaseEngine. The transforms pass on the stored specification and the
 * shared work buffer, so calls on one engine must not overlap in time.
 */
#include "spectral/fft.h"

namespace ddc {
namespace {

// Steps shared by both engines: sizes, the three buffers, then the build.
template <class Engine, class GetSize, class Build>
int InitEngine(Engine& e, int order, int flag, int hint, GetSize getSize, Build build) {
    int spec = 0, init = 0, work = 0;
    const int st = getSize(order, flag, hint, &spec, &init, &work);
    // A refused order or flag returns before anything is stored or allocated.
    if (st != ippStsNoErr) return st;
    e.specSize = spec;
    e.initSize = init;
    e.workSize = work;
    e.specMem.reset(ippsMalloc_8u(e.specSize));
    if (e.initSize > 0) e.initMem.reset(ippsMalloc_8u(e.initSize));
    if (e.workSize > 0) e.workMem.reset(ippsMalloc_8u(e.workSize));
    // A null buffer is an error only where its size is above zero; an unneeded one stays null and
    // is passed on as such.
    if (e.specMem == nullptr || (e.initSize > 0 && e.initMem == nullptr) ||
        (e.workSize > 0 && e.workMem == nullptr)) {
        return ippStsMemAllocErr;
    }
    // The specification is built inside specMem, so e.spec is valid only as long as that block
    // lives.
    return build(&e.spec, order, flag, hint, e.specMem.get(), e.initMem.get());
}

// Release in the order specification, initialisation, work.
template <class Engine>
void ReleaseEngine(Engine& e) {
    // Cleared first, as it points into the block freed next.
    e.spec = nullptr;
    e.specMem.reset();
    e.initMem.reset();
    e.workMem.reset();
}

}  // namespace

IfeCTCFFT::~IfeCTCFFT() { ReleaseEngine(*this); }

int IfeCTCFFT::Init(int order, int flag, int hint) {
    return InitEngine(*this, order, flag, hint, ippsFFTGetSize_C_32fc, ippsFFTInit_C_32fc);
}
int IfeCTCFFT::Forward(const void* source, void* destination) {
    return ippsFFTFwd_CToC_32fc(static_cast<const Ipp32fc*>(source), static_cast<Ipp32fc*>(destination), spec,
                                workMem.get());
}
int IfeCTCFFT::ForwardInPlace(void* data) {
    return ippsFFTFwd_CToC_32fc_I(static_cast<Ipp32fc*>(data), spec, workMem.get());
}
int IfeCTCFFT::Inverse(const void* source, void* destination) {
    return ippsFFTInv_CToC_32fc(static_cast<const Ipp32fc*>(source), static_cast<Ipp32fc*>(destination), spec,
                                workMem.get());
}
int IfeCTCFFT::InverseInPlace(void* data) {
    return ippsFFTInv_CToC_32fc_I(static_cast<Ipp32fc*>(data), spec, workMem.get());
}

IfeRTCFFT::~IfeRTCFFT() { ReleaseEngine(*this); }

int IfeRTCFFT::Init(int order, int flag, int hint) {
    // For order 3 the forward transform takes 8 floats and yields 5 complex bins, 10 floats, so an
    // array used in place needs room for 10.
    return InitEngine(*this, order, flag, hint, ippsFFTGetSize_R_32f, ippsFFTInit_R_32f);
}
int IfeRTCFFT::Forward(const void* source, void* destination) {
    return ippsFFTFwd_RToCCS_32f(static_cast<const Ipp32f*>(source), static_cast<Ipp32f*>(destination), spec,
                                 workMem.get());
}
int IfeRTCFFT::ForwardInPlace(void* data) {
    return ippsFFTFwd_RToCCS_32f_I(static_cast<Ipp32f*>(data), spec, workMem.get());
}
int IfeRTCFFT::Inverse(const void* source, void* destination) {
    return ippsFFTInv_CCSToR_32f(static_cast<const Ipp32f*>(source), static_cast<Ipp32f*>(destination), spec,
                                 workMem.get());
}
int IfeRTCFFT::InverseInPlace(void* data) {
    return ippsFFTInv_CCSToR_32f_I(static_cast<Ipp32f*>(data), spec, workMem.get());
}

}  // namespace ddc
