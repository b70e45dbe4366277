// FFT backend of the primitives layer: our own transform (see
// fft_builtin.h for the algorithm).
//
// Everything a specification needs lives inside the caller's specification
// memory (tables are built once, in Init), so a transform allocates nothing,
// holds no lock and touches no shared state. Lengths below 64 complex points
// take a plain radix-2 path; the rest run the vector kernels chosen in Init
// for this CPU.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <new>
#include <utility>

#include "platform/cpu.h"
#include "spectral/fft_builtin.h"
#include "spectral/fft_builtin_twiddle.h"
#include "spectral/ipps_internal.h"

using ddc::ipps::CheckSizeArgs;
using ddc::ipps::FlagSupported;
using ddc::ipps::OrderSupported;

namespace {

using ddc::fftb::Twiddle;
namespace fftb = ddc::fftb;

// Shortest complex transform that runs the vector kernels.
constexpr int kMinKernelOrder = 6;
// Longest complex transform whose leaf writes natural order from a copy held
// in the work buffer (2 MiB at most); longer ones finish with an in-place bit
// reversal instead (about 25% slower at 2^17..2^18, 5-10% at 2^19..2^20, but
// no work buffer the size of the data).
constexpr int kMaxNaturalOrder = 18;
static_assert(kMaxNaturalOrder >= 9, "the bit reversal works on 2^10 points or more");
// Rows of the first level of long transforms: 2^15 points (256 KiB) stay in
// a core's L2 cache for the rest of their transform.
constexpr int kRowOrder = 15;
// Levels with more block twiddles than this use the two-level double table.
constexpr size_t kMaxBlockTable = size_t{1} << 14;
// Levels up to this length keep every twiddle precomputed (8 bytes a point).
constexpr size_t kMaxFullTable = size_t{1} << 13;

// Head of every specification; its tables follow in the same block.
struct SpecHead {
    int order = 0;
    bool divideInverse = false;
    bool real = false;
    // Short lengths: exp(-2 pi i k / 2^tableOrder) for k < 2^tableOrder / 2.
    int tableOrder = 0;
    float* table = nullptr;
    // Longer lengths: the kernels, the complex plan (of 2^(order-1) points for
    // a real transform), and the real split's twiddles.
    const fftb::Kernels* kernels = nullptr;
    fftb::Plan plan;
    fftb::RealPlan realPlan;
    size_t workFloats = 0;  // kernel work area plus the natural-order copy
    size_t copyFloats = 0;
};

// Carves 64-byte aligned tables out of the specification memory; with a null
// base it only adds up the size.
struct Arena {
    Ipp8u* base = nullptr;
    size_t used = 0;
    template <class T>
    T* Take(size_t count) {
        used = (used + 63) & ~size_t{63};
        T* p = base == nullptr ? nullptr : reinterpret_cast<T*>(base + used);
        used += count * sizeof(T);
        return p;
    }
};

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

size_t Reverse(size_t v, int bits) {
    size_t r = 0;
    for (int b = 0; b < bits; ++b) r |= ((v >> b) & 1) << (bits - 1 - b);
    return r;
}

void PutTwiddle(float* re, float* im, uint64_t k, uint64_t n) {
    double r, i;
    Twiddle(k, n, &r, &i);
    *re = static_cast<float>(r);
    *im = static_cast<float>(i);
}

void PutTwiddle(double* re, double* im, uint64_t k, uint64_t n) { Twiddle(k, n, re, im); }

// Column level of length 2^order with 2^colOrder rows: lane and block twiddles.
void BuildLevel(Arena& a, fftb::Level* lv, int order, int colOrder, const int* laneOrder) {
    lv->order = order;
    lv->colOrder = colOrder;
    const size_t rows = size_t{1} << colOrder;
    const size_t blocks = (size_t{1} << (order - colOrder)) / 8;
    const uint64_t len = uint64_t{1} << order;
    float* lane = a.Take<float>(rows * fftb::kRowFloats);
    if (lane != nullptr) {
        for (size_t p = 0; p < rows; ++p) {
            const uint64_t rp = Reverse(p, colOrder);
            for (size_t s = 0; s < 8; ++s) {
                PutTwiddle(&lane[p * fftb::kRowFloats + s], &lane[p * fftb::kRowFloats + 8 + s],
                           rp * static_cast<uint64_t>(laneOrder[s]), len);
            }
        }
    }
    lv->laneTw = lane;
    if (len <= kMaxFullTable) {
        float* full = a.Take<float>(blocks * rows * fftb::kRowFloats);
        if (full != nullptr) {
            for (size_t b = 0; b < blocks; ++b) {
                for (size_t p = 0; p < rows; ++p) {
                    float* row = full + (b * rows + p) * fftb::kRowFloats;
                    for (size_t s = 0; s < 8; ++s) {
                        const uint64_t col = 8 * b + static_cast<uint64_t>(laneOrder[s]);
                        PutTwiddle(&row[s], &row[8 + s], Reverse(p, colOrder) * col, len);
                    }
                }
            }
        }
        lv->fullTw = full;
    }
    if (blocks * rows <= kMaxBlockTable) {
        float* t = a.Take<float>(2 * blocks * rows);
        if (t != nullptr) {
            for (size_t b = 0; b < blocks; ++b)
                for (size_t p = 0; p < rows; ++p)
                    PutTwiddle(&t[2 * (b * rows + p)], &t[2 * (b * rows + p) + 1],
                               Reverse(p, colOrder) * 8 * b, len);
        }
        lv->blockTw = t;
        return;
    }
    const int loLog2 = 4;
    const size_t loCount = size_t{1} << loLog2, hiCount = blocks >> loLog2;
    double* lo = a.Take<double>(2 * loCount * rows);
    double* hi = a.Take<double>(2 * hiCount * rows);
    if (lo != nullptr) {
        for (size_t b = 0; b < loCount; ++b)
            for (size_t p = 0; p < rows; ++p)
                PutTwiddle(&lo[2 * (b * rows + p)], &lo[2 * (b * rows + p) + 1], Reverse(p, colOrder) * 8 * b,
                           len);
        for (size_t b = 0; b < hiCount; ++b)
            for (size_t p = 0; p < rows; ++p)
                PutTwiddle(&hi[2 * (b * rows + p)], &hi[2 * (b * rows + p) + 1],
                           Reverse(p, colOrder) * 8 * (b << loLog2), len);
    }
    lv->blockLo = lo;
    lv->blockHi = hi;
    lv->loBlocksLog2 = loLog2;
}

// Complex plan of 2^order points (order >= kMinKernelOrder).
void BuildPlan(Arena& a, SpecHead* h, int order) {
    fftb::Plan& plan = h->plan;
    plan.order = order;
    const int* laneOrder = h->kernels->laneOrder;
    // Levels: short lengths split in two halves (column, leaf); long ones
    // first into rows of 2^kRowOrder points, which split in two again.
    int remaining = order;
    plan.levels = 0;
    if (order > 2 * fftb::kMaxColumnOrder) {
        BuildLevel(a, &plan.level[plan.levels++], order, order - kRowOrder, laneOrder);
        remaining = kRowOrder;
    }
    const int col = remaining / 2;
    BuildLevel(a, &plan.level[plan.levels++], remaining, col, laneOrder);
    plan.leafOrder = remaining - col;
    plan.naturalLeaf = order <= kMaxNaturalOrder;
    // Butterfly twiddles of the longest column or leaf transform, and the
    // leaf's bit reversal.
    plan.colOrderMax = plan.leafOrder;
    for (int i = 0; i < plan.levels; ++i)
        plan.colOrderMax = std::max(plan.colOrderMax, plan.level[i].colOrder);
    const size_t colLen = size_t{1} << plan.colOrderMax;
    const size_t leafLen = size_t{1} << plan.leafOrder;
    float* colRe = a.Take<float>(colLen);
    float* colIm = a.Take<float>(colLen);
    uint16_t* leafRev = a.Take<uint16_t>(leafLen);
    if (colRe != nullptr) {
        for (size_t t = 0; t < colLen; ++t) PutTwiddle(&colRe[t], &colIm[t], t, colLen);
        for (size_t t = 0; t < leafLen; ++t) leafRev[t] = static_cast<uint16_t>(Reverse(t, plan.leafOrder));
    }
    plan.colRe = colRe;
    plan.colIm = colIm;
    plan.leafRev = leafRev;
    h->copyFloats = plan.naturalLeaf ? (size_t{2} << order) : fftb::kPanelFloats;
    h->workFloats = fftb::kKernelWorkFloats + h->copyFloats;
}

void BuildRealPlan(Arena& a, SpecHead* h) {
    fftb::RealPlan& rp = h->realPlan;
    rp.order = h->order;
    const uint64_t n = uint64_t{1} << h->order;
    const size_t blocks = (n / 4) / 8;  // k0 = 8b < n/4
    int blockBits = 0;
    while ((size_t{1} << blockBits) < blocks) ++blockBits;
    rp.loLog2 = (blockBits + 1) / 2;
    const size_t loCount = size_t{1} << rp.loLog2;
    const size_t hiCount = (blocks + loCount - 1) / loCount;
    double* lo = a.Take<double>(2 * loCount);
    double* hi = a.Take<double>(2 * hiCount);
    float* lane = a.Take<float>(fftb::kRowFloats);
    float* lane8 = a.Take<float>(16);
    if (lo != nullptr) {
        for (size_t b = 0; b < loCount; ++b) PutTwiddle(&lo[2 * b], &lo[2 * b + 1], 8 * b, n);
        for (size_t b = 0; b < hiCount; ++b) PutTwiddle(&hi[2 * b], &hi[2 * b + 1], 8 * (b << rp.loLog2), n);
        for (size_t s = 0; s < 8; ++s) {
            PutTwiddle(&lane[s], &lane[8 + s], static_cast<uint64_t>(h->kernels->laneOrder[s]), n);
            PutTwiddle(&lane8[2 * s], &lane8[2 * s + 1], s, n);
        }
    }
    rp.blockLo = lo;
    rp.blockHi = hi;
    rp.laneTw = lane;
    rp.lane8 = lane8;
}

// Lays out (base null: only sizes) or builds a specification whose head,
// already constructed, starts the block at base.
size_t Layout(Ipp8u* base, SpecHead* head, int order, bool real, int flag, const fftb::Kernels* kernels) {
    Arena a;
    a.base = base;
    a.Take<SpecHead>(1);
    SpecHead local;
    SpecHead* h = base != nullptr ? head : &local;
    h->order = order;
    h->divideInverse = (flag == IPP_FFT_DIV_INV_BY_N);
    h->real = real;
    const int complexOrder = real ? order - 1 : order;
    if (complexOrder < kMinKernelOrder) {
        h->tableOrder = order;
        h->table = a.Take<float>(TableFloats(order));
        if (base != nullptr) BuildTable(h);
        return a.used;
    }
    h->kernels = kernels;
    BuildPlan(a, h, complexOrder);
    if (real) BuildRealPlan(a, h);
    return a.used;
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
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);  // (A + conj B)/2
        const float dr = 0.5f * (ar - br), di = 0.5f * (ai + bi);  // (A - conj B)/2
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

// Work bytes: the kernels' floats plus slack to align the caller's pointer.
int WorkBytes(int order, bool real) {
    SpecHead h;
    const int complexOrder = real ? order - 1 : order;
    if (complexOrder < kMinKernelOrder) return 0;
    Arena a;
    h.kernels = &fftb::KernelsSse2();
    BuildPlan(a, &h, complexOrder);
    return static_cast<int>(h.workFloats * sizeof(float) + 64);
}

// Scalar and SSE2 both run the SSE2 kernels (short lengths have a plain path
// of their own); AVX2 where the processor has it.
const fftb::Kernels* ChooseKernels(ddc::cpu::Isa isa) {
    using ddc::cpu::Isa;
    if (isa == Isa::Avx2 && ddc::cpu::Supported(Isa::Avx2)) return &fftb::KernelsAvx2();
    return &fftb::KernelsSse2();
}

template <class Spec>
IppStatus InitSpec(Spec** spec, int order, int flag, Ipp8u* specMem, bool real, ddc::cpu::Isa isa) {
    if (spec == nullptr || specMem == nullptr) return ippStsNullPtrErr;
    if (!OrderSupported(order)) return ippStsFftOrderErr;
    if (!FlagSupported(flag)) return ippStsFftFlagErr;
    static_assert(sizeof(Spec) == sizeof(SpecHead), "a specification is its head and tables");
    // The tables want 64-byte alignment; memory from elsewhere than the
    // allocator is used from its first aligned byte (GetSize leaves room).
    Ipp8u* base = reinterpret_cast<Ipp8u*>((reinterpret_cast<uintptr_t>(specMem) + 63) & ~uintptr_t{63});
    Spec* s = new (base) Spec();
    Layout(base, &s->head, order, real, flag, ChooseKernels(isa));
    *spec = s;
    return ippStsNoErr;
}

float* WorkArea(Ipp8u* work) {
    const uintptr_t p = (reinterpret_cast<uintptr_t>(work) + 63) & ~uintptr_t{63};
    return reinterpret_cast<float*>(p);
}

bool Aligned(const void* p) { return ddc::ipps::IsAligned(p); }

// Complex transform through the kernels or the short path; src may be dst.
IppStatus RunComplex(const SpecHead& h, const float* src, float* dst, Ipp8u* work, bool inverse) {
    const size_t n = size_t{1} << h.order;
    const float scale = inverse ? InverseScale(h, h.order) : 1.0f;
    if (h.kernels == nullptr) {
        if (src != dst) std::memcpy(dst, src, 2 * n * sizeof(float));
        ComplexFFT(dst, h.order, h.table, 1, inverse);
        if (scale != 1.0f) Scale(dst, 2 * n, scale);
        return ippStsNoErr;
    }
    if (work == nullptr) return ippStsNullPtrErr;
    float* w = WorkArea(work);
    float* copy = w + fftb::kKernelWorkFloats;
    (inverse ? h.kernels->inverse : h.kernels->forward)(h.plan, src, dst, copy, w, scale);
    return ippStsNoErr;
}

IppStatus RunRealForward(const SpecHead& h, const float* src, float* dst, Ipp8u* work) {
    if (h.kernels == nullptr) {
        if (src != dst) std::memcpy(dst, src, (size_t{1} << h.order) * sizeof(float));
        RealForward(dst, h);
        return ippStsNoErr;
    }
    if (work == nullptr) return ippStsNullPtrErr;
    float* w = WorkArea(work);
    h.kernels->forward(h.plan, src, dst, w + fftb::kKernelWorkFloats, w, 1.0f);
    h.kernels->realSplit(h.realPlan, dst);
    return ippStsNoErr;
}

IppStatus RunRealInverse(const SpecHead& h, const float* src, float* dst, Ipp8u* work) {
    if (h.kernels == nullptr) {
        RealInverse(src, dst, h);
        return ippStsNoErr;
    }
    if (work == nullptr) return ippStsNullPtrErr;
    float* w = WorkArea(work);
    h.kernels->realMerge(h.realPlan, src, dst);
    h.kernels->inverse(h.plan, dst, dst, w + fftb::kKernelWorkFloats, w, InverseScale(h, h.order));
    return ippStsNoErr;
}

}  // namespace

struct IppsFFTSpec_C_32fc {
    SpecHead head;
};
struct IppsFFTSpec_R_32f {
    SpecHead head;
};

namespace ddc {
namespace fftb {

IppStatus InitComplexSpec(IppsFFTSpec_C_32fc** spec, int order, int flag, Ipp8u* specMem, cpu::Isa isa) {
    return InitSpec(spec, order, flag, specMem, false, isa);
}

IppStatus InitRealSpec(IppsFFTSpec_R_32f** spec, int order, int flag, Ipp8u* specMem, cpu::Isa isa) {
    return InitSpec(spec, order, flag, specMem, true, isa);
}

const char* KernelName(const IppsFFTSpec_C_32fc* spec) {
    return spec->head.kernels != nullptr ? spec->head.kernels->name : "scalar";
}
const char* KernelName(const IppsFFTSpec_R_32f* spec) {
    return spec->head.kernels != nullptr ? spec->head.kernels->name : "scalar";
}

}  // namespace fftb
}  // namespace ddc

extern "C" {

IppStatus ippsFFTGetSize_C_32fc(int order, int flag, int /*hint*/, int* specSize, int* initSize,
                                int* workSize) {
    IppStatus st = CheckSizeArgs(order, flag, specSize, initSize, workSize);
    if (st != ippStsNoErr) return st;
    *specSize = static_cast<int>(Layout(nullptr, nullptr, order, false, flag, &fftb::KernelsSse2()) + 64);
    *initSize = 0;
    *workSize = WorkBytes(order, false);
    return ippStsNoErr;
}

IppStatus ippsFFTGetSize_R_32f(int order, int flag, int /*hint*/, int* specSize, int* initSize,
                               int* workSize) {
    IppStatus st = CheckSizeArgs(order, flag, specSize, initSize, workSize);
    if (st != ippStsNoErr) return st;
    *specSize = static_cast<int>(Layout(nullptr, nullptr, order, true, flag, &fftb::KernelsSse2()) + 64);
    *initSize = 0;
    *workSize = WorkBytes(order, true);
    return ippStsNoErr;
}

IppStatus ippsFFTInit_C_32fc(IppsFFTSpec_C_32fc** spec, int order, int flag, int /*hint*/, Ipp8u* specMem,
                             Ipp8u* /*initMem*/) {
    return InitSpec(spec, order, flag, specMem, false, ddc::cpu::ChosenIsa());
}

IppStatus ippsFFTInit_R_32f(IppsFFTSpec_R_32f** spec, int order, int flag, int /*hint*/, Ipp8u* specMem,
                            Ipp8u* /*initMem*/) {
    return InitSpec(spec, order, flag, specMem, true, ddc::cpu::ChosenIsa());
}

IppStatus ippsFFTFwd_CToC_32fc(const Ipp32fc* src, Ipp32fc* dst, const IppsFFTSpec_C_32fc* spec,
                               Ipp8u* work) {
    if (src == nullptr || dst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    if (!Aligned(src) || !Aligned(dst)) return ippStsMisalignedBuf;
    return RunComplex(spec->head, reinterpret_cast<const float*>(src), reinterpret_cast<float*>(dst), work,
                      false);
}

IppStatus ippsFFTInv_CToC_32fc(const Ipp32fc* src, Ipp32fc* dst, const IppsFFTSpec_C_32fc* spec,
                               Ipp8u* work) {
    if (src == nullptr || dst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    if (!Aligned(src) || !Aligned(dst)) return ippStsMisalignedBuf;
    return RunComplex(spec->head, reinterpret_cast<const float*>(src), reinterpret_cast<float*>(dst), work,
                      true);
}

IppStatus ippsFFTFwd_CToC_32fc_I(Ipp32fc* srcDst, const IppsFFTSpec_C_32fc* spec, Ipp8u* work) {
    return ippsFFTFwd_CToC_32fc(srcDst, srcDst, spec, work);
}

IppStatus ippsFFTInv_CToC_32fc_I(Ipp32fc* srcDst, const IppsFFTSpec_C_32fc* spec, Ipp8u* work) {
    return ippsFFTInv_CToC_32fc(srcDst, srcDst, spec, work);
}

IppStatus ippsFFTFwd_RToCCS_32f(const Ipp32f* src, Ipp32f* dst, const IppsFFTSpec_R_32f* spec, Ipp8u* work) {
    if (src == nullptr || dst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    if (!Aligned(src) || !Aligned(dst)) return ippStsMisalignedBuf;
    return RunRealForward(spec->head, src, dst, work);
}

IppStatus ippsFFTFwd_RToCCS_32f_I(Ipp32f* srcDst, const IppsFFTSpec_R_32f* spec, Ipp8u* work) {
    return ippsFFTFwd_RToCCS_32f(srcDst, srcDst, spec, work);
}

IppStatus ippsFFTInv_CCSToR_32f(const Ipp32f* src, Ipp32f* dst, const IppsFFTSpec_R_32f* spec, Ipp8u* work) {
    if (src == nullptr || dst == nullptr || spec == nullptr) return ippStsNullPtrErr;
    if (!Aligned(src) || !Aligned(dst)) return ippStsMisalignedBuf;
    return RunRealInverse(spec->head, src, dst, work);
}

IppStatus ippsFFTInv_CCSToR_32f_I(Ipp32f* srcDst, const IppsFFTSpec_R_32f* spec, Ipp8u* work) {
    return ippsFFTInv_CCSToR_32f(srcDst, srcDst, spec, work);
}

}  // extern "C"
