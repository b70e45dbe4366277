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
//
// Optional wisdom (spectral/ipps_tuning.h): once loaded, each plan is first
// asked of the wisdom alone with FFTW_MEASURE, and made with FFTW_ESTIMATE
// when the wisdom does not hold it.
#include <fftw3.h>

#include <mutex>
#include <new>

#include "spectral/ipps_internal.h"
#include "spectral/ipps_tuning.h"

using ddc::ipps::CheckSizeArgs;
using ddc::ipps::FlagSupported;
using ddc::ipps::OrderSupported;

namespace {

std::mutex& PlannerLock() {
    static std::mutex lock;
    return lock;
}

bool Aligned(const void* p) {
    return fftwf_alignment_of(const_cast<float*>(static_cast<const float*>(p))) == 0;
}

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

// Guarded by PlannerLock: wisdom was loaded (or tuned) in this process.
bool wisdomInUse = false;

// Plans under PlannerLock: from the wisdom when there is one and it holds
// this transform, else by estimate. extra: flags both must honour.
template <class Make>
fftwf_plan PlanOne(Make make, unsigned extra = 0) {
    if (wisdomInUse) {
        if (fftwf_plan p = make(FFTW_MEASURE | FFTW_WISDOM_ONLY | extra)) return p;
    }
    return make(FFTW_ESTIMATE | extra);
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

IppStatus ippsFFTInit_C_32fc(IppsFFTSpec_C_32fc** spec, int order, int flag, int /*hint*/, Ipp8u* specMem,
                             Ipp8u* /*initMem*/) {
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
        auto dft = [n](fftwf_complex* in, fftwf_complex* out, int sign) {
            return [=](unsigned flags) { return fftwf_plan_dft_1d(n, in, out, sign, flags); };
        };
        s->plans.fwdInPlace = PlanOne(dft(a, a, FFTW_FORWARD));
        s->plans.fwdOutOfPlace = PlanOne(dft(a, b, FFTW_FORWARD));
        s->plans.invInPlace = PlanOne(dft(a, a, FFTW_BACKWARD));
        s->plans.invOutOfPlace = PlanOne(dft(a, b, FFTW_BACKWARD));
    }
    ddc::ipps::SetCleanup(specMem, &DestroySpec<IppsFFTSpec_C_32fc>);
    if (!s->plans.Complete()) return ippStsMemAllocErr;
    *spec = s;
    return ippStsNoErr;
}

IppStatus ippsFFTInit_R_32f(IppsFFTSpec_R_32f** spec, int order, int flag, int /*hint*/, Ipp8u* specMem,
                            Ipp8u* /*initMem*/) {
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
        auto r2c = [n](float* in, fftwf_complex* out) {
            return [=](unsigned flags) { return fftwf_plan_dft_r2c_1d(n, in, out, flags); };
        };
        auto c2r = [n](fftwf_complex* in, float* out) {
            return [=](unsigned flags) { return fftwf_plan_dft_c2r_1d(n, in, out, flags); };
        };
        s->plans.fwdInPlace = PlanOne(r2c(a, ac));
        s->plans.fwdOutOfPlace = PlanOne(r2c(a, bc));
        s->plans.invInPlace = PlanOne(c2r(ac, a));
        // The out-of-place inverse must leave its source as it was.
        s->plans.invOutOfPlace = PlanOne(c2r(bc, scratch.a), FFTW_PRESERVE_INPUT);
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
    fftwf_execute_dft(spec->plans.fwdOutOfPlace, reinterpret_cast<fftwf_complex*>(const_cast<Ipp32fc*>(src)),
                      reinterpret_cast<fftwf_complex*>(dst));
    return ippStsNoErr;
}

IppStatus ippsFFTInv_CToC_32fc(const Ipp32fc* src, Ipp32fc* dst, const IppsFFTSpec_C_32fc* spec,
                               Ipp8u* work) {
    if (src == nullptr || dst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    if (src == dst) return ippsFFTInv_CToC_32fc_I(dst, spec, work);
    if (!Aligned(src) || !Aligned(dst)) return ippStsMisalignedBuf;
    fftwf_execute_dft(spec->plans.invOutOfPlace, reinterpret_cast<fftwf_complex*>(const_cast<Ipp32fc*>(src)),
                      reinterpret_cast<fftwf_complex*>(dst));
    ScaleInverse(spec->plans, reinterpret_cast<float*>(dst), 2 * static_cast<size_t>(spec->plans.length));
    return ippStsNoErr;
}

IppStatus ippsFFTFwd_RToCCS_32f(const Ipp32f* src, Ipp32f* dst, const IppsFFTSpec_R_32f* spec, Ipp8u* work) {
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

IppStatus ippsFFTInv_CCSToR_32f(const Ipp32f* src, Ipp32f* dst, const IppsFFTSpec_R_32f* spec, Ipp8u* work) {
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

namespace ddc {
namespace ipps {

bool LoadWisdom(const char* path) {
    if (path == nullptr) return false;
    std::lock_guard<std::mutex> guard(PlannerLock());
    if (fftwf_import_wisdom_from_filename(path) == 0) return false;
    wisdomInUse = true;
    return true;
}

bool TuneAndSaveWisdom(const char* path, const TuneOptions& options) {
    if (path == nullptr) return false;
    std::lock_guard<std::mutex> guard(PlannerLock());
    fftwf_set_timelimit(options.secondsPerPlan > 0 ? options.secondsPerPlan : FFTW_NO_TIMELIMIT);
    // Measuring writes into its arrays: transient ones, with the alignment the
    // engines' own planning arrays have, so the wisdom matches their problems.
    auto tune = [&](const char* kind, int order, auto make) {
        if (order < 0 || order > kIppMaxFFTOrder) return true;
        if (options.progress) options.progress(kind, order);
        const size_t n = size_t{1} << order;
        Scratch scratch(2 * n);
        if (!scratch.ok()) return false;
        fftwf_plan p = make(static_cast<int>(n), scratch.a);
        if (p == nullptr) return false;
        fftwf_destroy_plan(p);
        return true;
    };
    bool ok = tune("forward", options.forwardOrder, [](int n, float* a) {
        auto* c = reinterpret_cast<fftwf_complex*>(a);
        return fftwf_plan_dft_1d(n, c, c, FFTW_FORWARD, FFTW_MEASURE);
    });
    for (int order : options.inverseOrders) {
        ok = ok && tune("inverse", order, [](int n, float* a) {
                 auto* c = reinterpret_cast<fftwf_complex*>(a);
                 return fftwf_plan_dft_1d(n, c, c, FFTW_BACKWARD, FFTW_MEASURE);
             });
    }
    fftwf_set_timelimit(FFTW_NO_TIMELIMIT);
    if (!ok || fftwf_export_wisdom_to_filename(path) == 0) return false;
    wisdomInUse = true;
    return true;
}

void ForgetWisdom() {
    std::lock_guard<std::mutex> guard(PlannerLock());
    fftwf_forget_wisdom();
    wisdomInUse = false;
}

bool WisdomInUse() {
    std::lock_guard<std::mutex> guard(PlannerLock());
    return wisdomInUse;
}

}  // namespace ipps
}  // namespace ddc
