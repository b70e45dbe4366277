// FFT backend of the primitives layer over FFTW3 single precision.
//
// Plans are made once per specification with FFTW_ESTIMATE: the planner then
// picks the same algorithm in every process, so a given input gives the same
// output bits in every run (FFTW_MEASURE times candidates and may pick a
// different plan each time). Planning happens on transient arrays, which
// ESTIMATE never touches, and execution uses FFTW's new-array interface on the
// caller's arrays; the allocator's 64-byte alignment satisfies the plans.
//
// FFTW's planner is not thread-safe, so plan creation and destruction are
// serialised behind one process-wide lock. Execution needs no lock.
#include <fftw3.h>

#include <mutex>
#include <new>

#include "spectral/ipps_internal.h"

namespace {

std::mutex& PlannerLock() {
    static std::mutex lock;
    return lock;
}

bool FlagSupported(int flag) { return flag == IPP_FFT_DIV_INV_BY_N || flag == IPP_FFT_NODIV_BY_ANY; }

bool OrderSupported(int order) { return order >= 0 && order <= kIppMaxFFTOrder; }

bool Aligned(const void* p) { return fftwf_alignment_of(const_cast<float*>(static_cast<const float*>(p))) == 0; }

// Four plans: forward and inverse, each in place and out of place.
struct Plans {
    int length = 0;
    bool divideInverse = false;
    fftwf_plan fwdInPlace = nullptr;
    fftwf_plan fwdOutOfPlace = nullptr;
    fftwf_plan invInPlace = nullptr;
    fftwf_plan invOutOfPlace = nullptr;

    bool Complete() const {
        return fwdInPlace != nullptr && fwdOutOfPlace != nullptr && invInPlace != nullptr &&
               invOutOfPlace != nullptr;
    }
    void Destroy() {
        for (fftwf_plan* p : {&fwdInPlace, &fwdOutOfPlace, &invInPlace, &invOutOfPlace}) {
            if (*p != nullptr) fftwf_destroy_plan(*p);
            *p = nullptr;
        }
    }
};

}  // namespace

struct IppsFFTSpec_C_32fc {
    Plans plans;
};
struct IppsFFTSpec_R_32f {
    Plans plans;
};

namespace {

template <class Spec>
void DestroySpec(void* block) {
    std::lock_guard<std::mutex> guard(PlannerLock());
    Spec* spec = static_cast<Spec*>(block);
    spec->plans.Destroy();
    spec->~Spec();
}

// Transient planning arrays; ESTIMATE only looks at their alignment.
struct Scratch {
    float* a = nullptr;
    float* b = nullptr;
    explicit Scratch(size_t floats) {
        a = fftwf_alloc_real(floats);
        b = fftwf_alloc_real(floats);
    }
    ~Scratch() {
        fftwf_free(a);
        fftwf_free(b);
    }
    bool ok() const { return a != nullptr && b != nullptr; }
};

constexpr unsigned kPlanFlags = FFTW_ESTIMATE;

IppStatus CheckSizeArgs(int order, int flag, int* specSize, int* initSize, int* workSize) {
    if (specSize == nullptr || initSize == nullptr || workSize == nullptr) return ippStsNullPtrErr;
    if (!OrderSupported(order)) return ippStsFftOrderErr;
    if (!FlagSupported(flag)) return ippStsFftFlagErr;
    return ippStsNoErr;
}

void ScaleInverse(const Plans& plans, float* data, size_t floats) {
    if (!plans.divideInverse || plans.length <= 1) return;
    const float k = 1.0f / static_cast<float>(plans.length);  // a power of two: exact
    for (size_t i = 0; i < floats; ++i) data[i] *= k;
}

}  // namespace

extern "C" {

IppStatus ippsFFTGetSize_C_32fc(int order, int flag, int /*hint*/, int* specSize, int* initSize,
                                int* workSize) {
    IppStatus st = CheckSizeArgs(order, flag, specSize, initSize, workSize);
    if (st != ippStsNoErr) return st;
    *specSize = static_cast<int>(sizeof(IppsFFTSpec_C_32fc));
    *initSize = 0;
    *workSize = 0;
    return ippStsNoErr;
}

IppStatus ippsFFTGetSize_R_32f(int order, int flag, int /*hint*/, int* specSize, int* initSize,
                               int* workSize) {
    IppStatus st = CheckSizeArgs(order, flag, specSize, initSize, workSize);
    if (st != ippStsNoErr) return st;
    *specSize = static_cast<int>(sizeof(IppsFFTSpec_R_32f));
    *initSize = 0;
    *workSize = 0;
    return ippStsNoErr;
}

IppStatus ippsFFTInit_C_32fc(IppsFFTSpec_C_32fc** spec, int order, int flag, int /*hint*/,
                             Ipp8u* specMem, Ipp8u* /*initMem*/) {
    if (spec == nullptr || specMem == nullptr) return ippStsNullPtrErr;
    if (!OrderSupported(order)) return ippStsFftOrderErr;
    if (!FlagSupported(flag)) return ippStsFftFlagErr;
    const int n = 1 << order;
    Scratch scratch(2 * static_cast<size_t>(n));
    if (!scratch.ok()) return ippStsMemAllocErr;
    auto* s = new (specMem) IppsFFTSpec_C_32fc();
    s->plans.length = n;
    s->plans.divideInverse = (flag == IPP_FFT_DIV_INV_BY_N);
    {
        std::lock_guard<std::mutex> guard(PlannerLock());
        auto* a = reinterpret_cast<fftwf_complex*>(scratch.a);
        auto* b = reinterpret_cast<fftwf_complex*>(scratch.b);
        s->plans.fwdInPlace = fftwf_plan_dft_1d(n, a, a, FFTW_FORWARD, kPlanFlags);
        s->plans.fwdOutOfPlace = fftwf_plan_dft_1d(n, a, b, FFTW_FORWARD, kPlanFlags);
        s->plans.invInPlace = fftwf_plan_dft_1d(n, a, a, FFTW_BACKWARD, kPlanFlags);
        s->plans.invOutOfPlace = fftwf_plan_dft_1d(n, a, b, FFTW_BACKWARD, kPlanFlags);
    }
    ddc::ipps::SetCleanup(specMem, &DestroySpec<IppsFFTSpec_C_32fc>);
    if (!s->plans.Complete()) return ippStsMemAllocErr;
    *spec = s;
    return ippStsNoErr;
}

IppStatus ippsFFTInit_R_32f(IppsFFTSpec_R_32f** spec, int order, int flag, int /*hint*/,
                            Ipp8u* specMem, Ipp8u* /*initMem*/) {
    if (spec == nullptr || specMem == nullptr) return ippStsNullPtrErr;
    if (!OrderSupported(order)) return ippStsFftOrderErr;
    if (!FlagSupported(flag)) return ippStsFftFlagErr;
    const int n = 1 << order;
    Scratch scratch(static_cast<size_t>(n) + 2);
    if (!scratch.ok()) return ippStsMemAllocErr;
    auto* s = new (specMem) IppsFFTSpec_R_32f();
    s->plans.length = n;
    s->plans.divideInverse = (flag == IPP_FFT_DIV_INV_BY_N);
    {
        std::lock_guard<std::mutex> guard(PlannerLock());
        float* a = scratch.a;
        auto* ac = reinterpret_cast<fftwf_complex*>(scratch.a);
        auto* bc = reinterpret_cast<fftwf_complex*>(scratch.b);
        s->plans.fwdInPlace = fftwf_plan_dft_r2c_1d(n, a, ac, kPlanFlags);
        s->plans.fwdOutOfPlace = fftwf_plan_dft_r2c_1d(n, a, bc, kPlanFlags);
        s->plans.invInPlace = fftwf_plan_dft_c2r_1d(n, ac, a, kPlanFlags);
        // The out-of-place inverse must leave its source as it was.
        s->plans.invOutOfPlace =
            fftwf_plan_dft_c2r_1d(n, bc, scratch.a, kPlanFlags | FFTW_PRESERVE_INPUT);
    }
    ddc::ipps::SetCleanup(specMem, &DestroySpec<IppsFFTSpec_R_32f>);
    if (!s->plans.Complete()) return ippStsMemAllocErr;
    *spec = s;
    return ippStsNoErr;
}

IppStatus ippsFFTFwd_CToC_32fc_I(Ipp32fc* srcDst, const IppsFFTSpec_C_32fc* spec, Ipp8u*) {
    if (srcDst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    if (!Aligned(srcDst)) return ippStsMisalignedBuf;
    auto* d = reinterpret_cast<fftwf_complex*>(srcDst);
    fftwf_execute_dft(spec->plans.fwdInPlace, d, d);
    return ippStsNoErr;
}

IppStatus ippsFFTInv_CToC_32fc_I(Ipp32fc* srcDst, const IppsFFTSpec_C_32fc* spec, Ipp8u*) {
    if (srcDst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    if (!Aligned(srcDst)) return ippStsMisalignedBuf;
    auto* d = reinterpret_cast<fftwf_complex*>(srcDst);
    fftwf_execute_dft(spec->plans.invInPlace, d, d);
    ScaleInverse(spec->plans, reinterpret_cast<float*>(srcDst), 2 * static_cast<size_t>(spec->plans.length));
    return ippStsNoErr;
}

IppStatus ippsFFTFwd_CToC_32fc(const Ipp32fc* src, Ipp32fc* dst, const IppsFFTSpec_C_32fc* spec,
                               Ipp8u* work) {
    if (src == nullptr || dst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    if (src == dst) return ippsFFTFwd_CToC_32fc_I(dst, spec, work);
    if (!Aligned(src) || !Aligned(dst)) return ippStsMisalignedBuf;
    // Out-of-place complex plans of FFTW leave their input intact.
    fftwf_execute_dft(spec->plans.fwdOutOfPlace,
                      reinterpret_cast<fftwf_complex*>(const_cast<Ipp32fc*>(src)),
                      reinterpret_cast<fftwf_complex*>(dst));
    return ippStsNoErr;
}

IppStatus ippsFFTInv_CToC_32fc(const Ipp32fc* src, Ipp32fc* dst, const IppsFFTSpec_C_32fc* spec,
                               Ipp8u* work) {
    if (src == nullptr || dst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    if (src == dst) return ippsFFTInv_CToC_32fc_I(dst, spec, work);
    if (!Aligned(src) || !Aligned(dst)) return ippStsMisalignedBuf;
    fftwf_execute_dft(spec->plans.invOutOfPlace,
                      reinterpret_cast<fftwf_complex*>(const_cast<Ipp32fc*>(src)),
                      reinterpret_cast<fftwf_complex*>(dst));
    ScaleInverse(spec->plans, reinterpret_cast<float*>(dst), 2 * static_cast<size_t>(spec->plans.length));
    return ippStsNoErr;
}

IppStatus ippsFFTFwd_RToCCS_32f(const Ipp32f* src, Ipp32f* dst, const IppsFFTSpec_R_32f* spec,
                                Ipp8u* work) {
    if (src == nullptr || dst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    if (src == dst) return ippsFFTFwd_RToCCS_32f_I(dst, spec, work);
    if (!Aligned(src) || !Aligned(dst)) return ippStsMisalignedBuf;
    // r2c plans preserve their input by default.
    fftwf_execute_dft_r2c(spec->plans.fwdOutOfPlace, const_cast<float*>(src),
                          reinterpret_cast<fftwf_complex*>(dst));
    return ippStsNoErr;
}

IppStatus ippsFFTFwd_RToCCS_32f_I(Ipp32f* srcDst, const IppsFFTSpec_R_32f* spec, Ipp8u*) {
    if (srcDst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    if (!Aligned(srcDst)) return ippStsMisalignedBuf;
    fftwf_execute_dft_r2c(spec->plans.fwdInPlace, srcDst, reinterpret_cast<fftwf_complex*>(srcDst));
    return ippStsNoErr;
}

IppStatus ippsFFTInv_CCSToR_32f(const Ipp32f* src, Ipp32f* dst, const IppsFFTSpec_R_32f* spec,
                                Ipp8u* work) {
    if (src == nullptr || dst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    if (src == dst) return ippsFFTInv_CCSToR_32f_I(dst, spec, work);
    if (!Aligned(src) || !Aligned(dst)) return ippStsMisalignedBuf;
    fftwf_execute_dft_c2r(spec->plans.invOutOfPlace,
                          reinterpret_cast<fftwf_complex*>(const_cast<Ipp32f*>(src)), dst);
    ScaleInverse(spec->plans, dst, static_cast<size_t>(spec->plans.length));
    return ippStsNoErr;
}

IppStatus ippsFFTInv_CCSToR_32f_I(Ipp32f* srcDst, const IppsFFTSpec_R_32f* spec, Ipp8u*) {
    if (srcDst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    if (!Aligned(srcDst)) return ippStsMisalignedBuf;
    fftwf_execute_dft_c2r(spec->plans.invInPlace, reinterpret_cast<fftwf_complex*>(srcDst), srcDst);
    ScaleInverse(spec->plans, srcDst, static_cast<size_t>(spec->plans.length));
    return ippStsNoErr;
}

}  // extern "C"
