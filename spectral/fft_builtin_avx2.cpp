// Built-in FFT kernels for x86-64 CPUs with AVX2 and FMA. This source alone is
// compiled with -mavx2 -mfma; it is called only after a run-time check.
#include <immintrin.h>

#include "spectral/fft_builtin.h"

namespace ddc {
namespace fftb {
namespace {

// Wraps AVX2 and FMA intrinsics in the small vocabulary that the shared kernel header is written
// against, then publishes the resulting kernels through a table. The header is included after
// these helpers and inside the anonymous namespace, so its kernels bind to this V. Interleaved
// complex data is split into real and imaginary vectors on the way in, computed on in that form,
// and joined on the way out. Splits, joins and transposes must all agree on one slot order.
struct V {
    __m256 v;
};

// The address must be a multiple of 32 bytes, or the aligned load faults.
inline V Load(const float* p) { return {_mm256_load_ps(p)}; }
inline void Store(float* p, V a) { _mm256_store_ps(p, a.v); }
inline V Set1(float f) { return {_mm256_set1_ps(f)}; }
inline V Add(V a, V b) { return {_mm256_add_ps(a.v, b.v)}; }
inline V Sub(V a, V b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline V Mul(V a, V b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline V MulAdd(V a, V b, V c) { return {_mm256_fmadd_ps(a.v, b.v, c.v)}; }
inline V MulSub(V a, V b, V c) { return {_mm256_fmsub_ps(a.v, b.v, c.v)}; }
// Also reverses split vectors, although their slots are not in natural order: slots s and 7-s hold
// complex indices that add up to 7, such as 4 and 3 in slots 2 and 5.
inline V Reverse(V a) { return {_mm256_permutevar8x32_ps(a.v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0))}; }
inline void Prefetch(const void* p) { _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0); }
inline void PrefetchL2(const void* p) { _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T1); }

// Slots of a split vector: complex 0, 1, 4, 5, 2, 3, 6, 7 (one shuffle each way).
constexpr int kLaneOrder[8] = {0, 1, 4, 5, 2, 3, 6, 7};
// Sixteen 256-bit registers hold a radix-8 butterfly's data.
constexpr bool kRadix8 = true;

// Shuffles work within 128-bit halves, so the low half takes complex 0, 1 from a and 4, 5 from b.
// Mask 0x88 picks the even floats (real), 0xDD the odd ones (imaginary).
inline void SplitPair(__m256 a, __m256 b, V& re, V& im) {
    re.v = _mm256_shuffle_ps(a, b, 0x88);
    im.v = _mm256_shuffle_ps(a, b, 0xDD);
}
inline void LoadSplit(const float* p, V& re, V& im) {
    SplitPair(_mm256_load_ps(p), _mm256_load_ps(p + 8), re, im);
}
// RealSplitKernel's mirrored block starts at complex h - k0 - 7, an odd index that cannot be
// 32-byte aligned.
inline void LoadSplitU(const float* p, V& re, V& im) {
    SplitPair(_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8), re, im);
}
inline void StoreJoin(float* p, V re, V im) {
    // Unpacking within each half undoes the split order: the low unpack takes slots 0, 1, 4, 5,
    // which are complex 0 to 3.
    _mm256_store_ps(p, _mm256_unpacklo_ps(re.v, im.v));
    _mm256_store_ps(p + 8, _mm256_unpackhi_ps(re.v, im.v));
}
inline void StoreJoinU(float* p, V re, V im) {
    _mm256_storeu_ps(p, _mm256_unpacklo_ps(re.v, im.v));
    _mm256_storeu_ps(p + 8, _mm256_unpackhi_ps(re.v, im.v));
}

// 4x4 transpose of complex values held as doubles.
inline void Transpose4(__m256d& r0, __m256d& r1, __m256d& r2, __m256d& r3) {
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    // Selector 0x20 joins the low halves, giving columns 0 and 1; 0x31 joins the high halves,
    // giving columns 2 and 3.
    r0 = _mm256_permute2f128_pd(t0, t2, 0x20);
    r1 = _mm256_permute2f128_pd(t1, t3, 0x20);
    r2 = _mm256_permute2f128_pd(t0, t2, 0x31);
    r3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Complex columns off..off+7 of eight rows into buffer rows 0..7.
template <class Row>
inline void TransposeIn(Row* const* rows, size_t off, float* buf) {
    for (size_t half = 0; half < 2; ++half) {
        // Offsets count floats: off = 16 starts at complex column 8, and each half covers four
        // columns.
        const size_t o = off + 8 * half;
        // Doubles serve only as 64-bit containers that keep each real and imaginary pair together;
        // no arithmetic is done on them.
        __m256d a0 = _mm256_load_pd(reinterpret_cast<const double*>(rows[0] + o));
        __m256d a1 = _mm256_load_pd(reinterpret_cast<const double*>(rows[1] + o));
        __m256d a2 = _mm256_load_pd(reinterpret_cast<const double*>(rows[2] + o));
        __m256d a3 = _mm256_load_pd(reinterpret_cast<const double*>(rows[3] + o));
        __m256d b0 = _mm256_load_pd(reinterpret_cast<const double*>(rows[4] + o));
        __m256d b1 = _mm256_load_pd(reinterpret_cast<const double*>(rows[5] + o));
        __m256d b2 = _mm256_load_pd(reinterpret_cast<const double*>(rows[6] + o));
        __m256d b3 = _mm256_load_pd(reinterpret_cast<const double*>(rows[7] + o));
        Transpose4(a0, a1, a2, a3);
        Transpose4(b0, b1, b2, b3);
        const __m256d as[4] = {a0, a1, a2, a3};
        const __m256d bs[4] = {b0, b1, b2, b3};
        for (size_t q = 0; q < 4; ++q) {
            V re, im;
            SplitPair(_mm256_castpd_ps(as[q]), _mm256_castpd_ps(bs[q]), re, im);
            float* dst = buf + (4 * half + q) * kRowFloats;
            Store(dst, re);
            Store(dst + 8, im);
        }
    }
}

inline void TransposeOut(const float* buf, float* const* rows, size_t off) {
    for (size_t half = 0; half < 2; ++half) {
        __m256d as[4], bs[4];
        for (size_t q = 0; q < 4; ++q) {
            const float* src = buf + (4 * half + q) * kRowFloats;
            const __m256 re = _mm256_load_ps(src), im = _mm256_load_ps(src + 8);
            // The unpacks restore row order, leaving rows 0 to 3 in as and rows 4 to 7 in bs.
            as[q] = _mm256_castps_pd(_mm256_unpacklo_ps(re, im));
            bs[q] = _mm256_castps_pd(_mm256_unpackhi_ps(re, im));
        }
        Transpose4(as[0], as[1], as[2], as[3]);
        Transpose4(bs[0], bs[1], bs[2], bs[3]);
        const size_t o = off + 8 * half;
        for (size_t i = 0; i < 4; ++i) {
            _mm256_store_pd(reinterpret_cast<double*>(rows[i] + o), as[i]);
            _mm256_store_pd(reinterpret_cast<double*>(rows[4 + i] + o), bs[i]);
        }
    }
}

#include "spectral/fft_builtin_kernels.h"

}  // namespace

const Kernels& KernelsAvx2() {
    // The lane order is part of the table because twiddles such as laneTw are loaded straight into
    // slots and must be laid out to match.
    static const Kernels k = {"avx2",
                              {kLaneOrder[0], kLaneOrder[1], kLaneOrder[2], kLaneOrder[3], kLaneOrder[4],
                               kLaneOrder[5], kLaneOrder[6], kLaneOrder[7]},
                              ForwardKernel,
                              InverseKernel,
                              RealSplitKernel,
                              RealMergeKernel};
    return k;
}

}  // namespace fftb
}  // namespace ddc
