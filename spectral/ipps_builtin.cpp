// FFT backend of the primitives layer: our own transform.
//
// Everything a specification needs lives inside the caller's specification
// memory (tables are built once, in Init), so a transform allocates nothing,
// holds no lock and touches no shared state.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "spectral/fft_builtin_twiddle.h"
#include "spectral/ipps_internal.h"

namespace {

using ddc::fftb::Twiddle;

bool FlagSupported(int flag) { return flag == IPP_FFT_DIV_INV_BY_N || flag == IPP_FFT_NODIV_BY_ANY; }
bool OrderSupported(int order) { return order >= 0 && order <= kIppMaxFFTOrder; }

// Head of every specification; the twiddle table follows it in the same block.
struct SpecHead {
    int order = 0;
    bool divideInverse = false;
    // exp(-2 pi i k / 2^tableOrder) for k < 2^tableOrder / 2, as (re, im).
    int tableOrder = 0;
    float* table = nullptr;
};

constexpr size_t kHeadRoom = 64;  // keeps the table 64-byte aligned
static_assert(sizeof(SpecHead) <= kHeadRoom, "head must fit before the table");

size_t TableFloats(int tableOrder) {
    return tableOrder == 0 ? 0 : (size_t{1} << tableOrder);  // 2^t / 2 complex
}

void BuildTable(SpecHead* h) {
    const uint64_t n = uint64_t{1} << h->tableOrder;
    for (uint64_t k = 0; k < n / 2; ++k) {
        double re, im;
        Twiddle(k, n, &re, &im);
        h->table[2 * k] = static_cast<float>(re);
        h->table[2 * k + 1] = static_cast<float>(im);
    }
}

// In-place complex FFT of 2^order points; twiddle w^k of this length is
// table[2 * k * stride]. Radix-2, decimation in time after a bit reversal.
void ComplexFFT(float* x, int order, const float* table, size_t stride, bool inverse) {
    const size_t n = size_t{1} << order;
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j |= bit;
        if (i < j) {
            std::swap(x[2 * i], x[2 * j]);
            std::swap(x[2 * i + 1], x[2 * j + 1]);
        }
    }
    const float sign = inverse ? -1.0f : 1.0f;
    for (size_t len = 2; len <= n; len <<= 1) {
        const size_t half = len / 2;
        const size_t step = (n / len) * stride;
        for (size_t base = 0; base < n; base += len) {
            for (size_t j = 0; j < half; ++j) {
                const float wr = table[2 * j * step];
                const float wi = sign * table[2 * j * step + 1];
                float* a = x + 2 * (base + j);
                float* b = x + 2 * (base + j + half);
                const float tr = b[0] * wr - b[1] * wi;
                const float ti = b[0] * wi + b[1] * wr;
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] = a[0] + tr;
                a[1] = a[1] + ti;
            }
        }
    }
}

void Scale(float* x, size_t floats, float k) {
    for (size_t i = 0; i < floats; ++i) x[i] *= k;
}

float InverseScale(const SpecHead& h, int order) {
    return h.divideInverse ? 1.0f / static_cast<float>(size_t{1} << order) : 1.0f;
}

// Real forward: x holds 2^order reals in its first floats and room for
// 2^order + 2; on return it holds the CCS spectrum.
void RealForward(float* x, const SpecHead& h) {
    const int order = h.order;
    if (order == 0) {
        x[1] = 0.0f;
        return;
    }
    const size_t half = size_t{1} << (order - 1);  // complex points
    ComplexFFT(x, order - 1, h.table, 2, false);
    // Z = FFT(even + i odd); X[k] = (Z[k] + conj Z[h-k])/2 - i w^k (Z[k] - conj Z[h-k])/2.
    const float z0r = x[0], z0i = x[1];
    x[0] = z0r + z0i;
    x[1] = 0.0f;
    x[2 * half] = z0r - z0i;
    x[2 * half + 1] = 0.0f;
    for (size_t k = 1; k <= half / 2; ++k) {
        const size_t m = half - k;
        const float ar = x[2 * k], ai = x[2 * k + 1];
        const float br = x[2 * m], bi = x[2 * m + 1];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);   // (A + conj B)/2
        const float dr = 0.5f * (ar - br), di = 0.5f * (ai + bi);   // (A - conj B)/2
        const float wr = h.table[2 * k], wi = h.table[2 * k + 1];
        // o = -i w d
        const float pr = wr * dr - wi * di, pi = wr * di + wi * dr;
        const float or_ = pi, oi = -pr;
        x[2 * k] = er + or_;
        x[2 * k + 1] = ei + oi;
        if (m != k) {
            x[2 * m] = er - or_;
            x[2 * m + 1] = -(ei - oi);
        }
    }
}

// Real inverse from CCS in src (2^order + 2 floats) into dst (2^order floats,
// may be src). Unnormalised result times `scale`.
void RealInverse(const float* src, float* dst, const SpecHead& h) {
    const int order = h.order;
    const float scale = InverseScale(h, order);
    if (order == 0) {
        dst[0] = src[0] * scale;
        return;
    }
    const size_t half = size_t{1} << (order - 1);
    // Z[k] = (A + conj B) + i w^-k (A - conj B), A = X[k], B = X[h-k].
    const float x0 = src[0], xh = src[2 * half];
    for (size_t k = 1; k <= half / 2; ++k) {
        const size_t m = half - k;
        const float ar = src[2 * k], ai = src[2 * k + 1];
        const float br = src[2 * m], bi = src[2 * m + 1];
        const float er = ar + br, ei = ai - bi;
        const float dr = ar - br, di = ai + bi;
        const float wr = h.table[2 * k], wi = -h.table[2 * k + 1];  // w^-k
        const float pr = wr * dr - wi * di, pi = wr * di + wi * dr;
        // i p
        const float qr = -pi, qi = pr;
        dst[2 * k] = er + qr;
        dst[2 * k + 1] = ei + qi;
        if (m != k) {
            dst[2 * m] = er - qr;
            dst[2 * m + 1] = -(ei - qi);
        }
    }
    dst[0] = x0 + xh;
    dst[1] = x0 - xh;
    ComplexFFT(dst, order - 1, h.table, 2, true);
    if (scale != 1.0f) Scale(dst, 2 * half, scale);
}

IppStatus CheckSizeArgs(int order, int flag, int* specSize, int* initSize, int* workSize) {
    if (specSize == nullptr || initSize == nullptr || workSize == nullptr) return ippStsNullPtrErr;
    if (!OrderSupported(order)) return ippStsFftOrderErr;
    if (!FlagSupported(flag)) return ippStsFftFlagErr;
    return ippStsNoErr;
}

// Complex specifications need w of their own length, real ones of twice the
// complex length (the split needs w^k of the real length).
int TableOrderC(int order) { return order; }
int TableOrderR(int order) { return order; }

template <class Spec>
IppStatus InitSpec(Spec** spec, int order, int flag, Ipp8u* specMem, int tableOrder) {
    if (spec == nullptr || specMem == nullptr) return ippStsNullPtrErr;
    if (!OrderSupported(order)) return ippStsFftOrderErr;
    if (!FlagSupported(flag)) return ippStsFftFlagErr;
    if (!ddc::ipps::IsAligned(specMem)) return ippStsMisalignedBuf;
    auto* s = new (specMem) Spec();
    s->head.order = order;
    s->head.divideInverse = (flag == IPP_FFT_DIV_INV_BY_N);
    s->head.tableOrder = tableOrder;
    s->head.table = reinterpret_cast<float*>(specMem + kHeadRoom);
    BuildTable(&s->head);
    *spec = s;
    return ippStsNoErr;
}

}  // namespace

struct IppsFFTSpec_C_32fc {
    SpecHead head;
};
struct IppsFFTSpec_R_32f {
    SpecHead head;
};

extern "C" {

IppStatus ippsFFTGetSize_C_32fc(int order, int flag, int /*hint*/, int* specSize, int* initSize,
                                int* workSize) {
    IppStatus st = CheckSizeArgs(order, flag, specSize, initSize, workSize);
    if (st != ippStsNoErr) return st;
    *specSize = static_cast<int>(kHeadRoom + TableFloats(TableOrderC(order)) * sizeof(float));
    *initSize = 0;
    *workSize = 0;
    return ippStsNoErr;
}

IppStatus ippsFFTGetSize_R_32f(int order, int flag, int /*hint*/, int* specSize, int* initSize,
                               int* workSize) {
    IppStatus st = CheckSizeArgs(order, flag, specSize, initSize, workSize);
    if (st != ippStsNoErr) return st;
    *specSize = static_cast<int>(kHeadRoom + TableFloats(TableOrderR(order)) * sizeof(float));
    *initSize = 0;
    *workSize = 0;
    return ippStsNoErr;
}

IppStatus ippsFFTInit_C_32fc(IppsFFTSpec_C_32fc** spec, int order, int flag, int /*hint*/,
                             Ipp8u* specMem, Ipp8u* /*initMem*/) {
    return InitSpec(spec, order, flag, specMem, TableOrderC(order));
}

IppStatus ippsFFTInit_R_32f(IppsFFTSpec_R_32f** spec, int order, int flag, int /*hint*/,
                            Ipp8u* specMem, Ipp8u* /*initMem*/) {
    return InitSpec(spec, order, flag, specMem, TableOrderR(order));
}

IppStatus ippsFFTFwd_CToC_32fc_I(Ipp32fc* srcDst, const IppsFFTSpec_C_32fc* spec, Ipp8u*) {
    if (srcDst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    ComplexFFT(reinterpret_cast<float*>(srcDst), spec->head.order, spec->head.table, 1, false);
    return ippStsNoErr;
}

IppStatus ippsFFTInv_CToC_32fc_I(Ipp32fc* srcDst, const IppsFFTSpec_C_32fc* spec, Ipp8u*) {
    if (srcDst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    float* x = reinterpret_cast<float*>(srcDst);
    ComplexFFT(x, spec->head.order, spec->head.table, 1, true);
    const float k = InverseScale(spec->head, spec->head.order);
    if (k != 1.0f) Scale(x, size_t{2} << spec->head.order, k);
    return ippStsNoErr;
}

IppStatus ippsFFTFwd_CToC_32fc(const Ipp32fc* src, Ipp32fc* dst, const IppsFFTSpec_C_32fc* spec,
                               Ipp8u* work) {
    if (src == nullptr || dst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    if (src != dst) std::memcpy(dst, src, sizeof(Ipp32fc) << spec->head.order);
    return ippsFFTFwd_CToC_32fc_I(dst, spec, work);
}

IppStatus ippsFFTInv_CToC_32fc(const Ipp32fc* src, Ipp32fc* dst, const IppsFFTSpec_C_32fc* spec,
                               Ipp8u* work) {
    if (src == nullptr || dst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    if (src != dst) std::memcpy(dst, src, sizeof(Ipp32fc) << spec->head.order);
    return ippsFFTInv_CToC_32fc_I(dst, spec, work);
}

IppStatus ippsFFTFwd_RToCCS_32f(const Ipp32f* src, Ipp32f* dst, const IppsFFTSpec_R_32f* spec,
                                Ipp8u* work) {
    if (src == nullptr || dst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    if (src != dst) std::memcpy(dst, src, sizeof(Ipp32f) << spec->head.order);
    return ippsFFTFwd_RToCCS_32f_I(dst, spec, work);
}

IppStatus ippsFFTFwd_RToCCS_32f_I(Ipp32f* srcDst, const IppsFFTSpec_R_32f* spec, Ipp8u*) {
    if (srcDst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    RealForward(srcDst, spec->head);
    return ippStsNoErr;
}

IppStatus ippsFFTInv_CCSToR_32f(const Ipp32f* src, Ipp32f* dst, const IppsFFTSpec_R_32f* spec,
                                Ipp8u*) {
    if (src == nullptr || dst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    RealInverse(src, dst, spec->head);
    return ippStsNoErr;
}

IppStatus ippsFFTInv_CCSToR_32f_I(Ipp32f* srcDst, const IppsFFTSpec_R_32f* spec, Ipp8u*) {
    if (srcDst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    RealInverse(srcDst, srcDst, spec->head);
    return ippStsNoErr;
}

}  // extern "C"
