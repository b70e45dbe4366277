// Built-in FFT kernels for every x86-64 CPU (SSE2): the eight-lane vector is
// a pair of four-lane registers.
#include <emmintrin.h>
#include <xmmintrin.h>

#include "spectral/fft_builtin.h"

namespace ddc {
namespace fftb {
namespace {

// Lanes 0-3 sit in a and lanes 4-7 in b. Arithmetic treats the halves independently; only Reverse
// moves values between them.
struct V {
    __m128 a, b;
};

// Both halves use aligned moves, so p must be 16-byte aligned here and in Store; a misaligned
// address faults.
inline V Load(const float* p) { return {_mm_load_ps(p), _mm_load_ps(p + 4)}; }
inline void Store(float* p, V x) {
    _mm_store_ps(p, x.a);
    _mm_store_ps(p + 4, x.b);
}
inline V Set1(float f) { return {_mm_set1_ps(f), _mm_set1_ps(f)}; }
inline V Add(V x, V y) { return {_mm_add_ps(x.a, y.a), _mm_add_ps(x.b, y.b)}; }
inline V Sub(V x, V y) { return {_mm_sub_ps(x.a, y.a), _mm_sub_ps(x.b, y.b)}; }
inline V Mul(V x, V y) { return {_mm_mul_ps(x.a, y.a), _mm_mul_ps(x.b, y.b)}; }
// SSE2 has no fused multiply-add: the product is rounded before the sum, so the low bits can
// differ from a fused version.
inline V MulAdd(V x, V y, V z) { return Add(Mul(x, y), z); }
// Computes x*y - z, not z - x*y.
inline V MulSub(V x, V y, V z) { return Sub(Mul(x, y), z); }
inline __m128 Rev4(__m128 x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 1, 2, 3)); }
// Reversing each half is not enough, the halves must swap too: lanes 0..7 come out as 7..0.
inline V Reverse(V x) { return {Rev4(x.b), Rev4(x.a)}; }
// A prefetch is only a hint and does not fault, so p may point past the end of the data.
inline void Prefetch(const void* p) { _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0); }
inline void PrefetchL2(const void* p) { _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T1); }

// Lane s holds column s because Split4 keeps natural order. The twiddle tables are built from this
// order, so it must change together with the load and store shuffles.
constexpr int kLaneOrder[8] = {0, 1, 2, 3, 4, 5, 6, 7};
// An eight-lane vector takes two of the sixteen registers: radix 4 at most.
constexpr bool kRadix8 = false;

// Four interleaved complex values (two registers) to real and imaginary parts.
inline void Split4(__m128 x0, __m128 x1, __m128& re, __m128& im) {
    // With x0 = (r0, i0, r1, i1) and x1 = (r2, i2, r3, i3), the even elements give re = (r0, r1,
    // r2, r3) and the odd ones im.
    re = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1));
}
inline void LoadSplit(const float* p, V& re, V& im) {
    Split4(_mm_load_ps(p), _mm_load_ps(p + 4), re.a, im.a);
    Split4(_mm_load_ps(p + 8), _mm_load_ps(p + 12), re.b, im.b);
}
// For addresses without 16-byte alignment; the lane order is the same as in LoadSplit.
inline void LoadSplitU(const float* p, V& re, V& im) {
    Split4(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), re.a, im.a);
    Split4(_mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12), re.b, im.b);
}
// Exact inverse of LoadSplit: the low unpack gives (re0, im0, re1, im1), the high one pairs 2 and
// 3.
inline void StoreJoin(float* p, V re, V im) {
    _mm_store_ps(p, _mm_unpacklo_ps(re.a, im.a));
    _mm_store_ps(p + 4, _mm_unpackhi_ps(re.a, im.a));
    _mm_store_ps(p + 8, _mm_unpacklo_ps(re.b, im.b));
    _mm_store_ps(p + 12, _mm_unpackhi_ps(re.b, im.b));
}
inline void StoreJoinU(float* p, V re, V im) {
    _mm_storeu_ps(p, _mm_unpacklo_ps(re.a, im.a));
    _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re.a, im.a));
    _mm_storeu_ps(p + 8, _mm_unpacklo_ps(re.b, im.b));
    _mm_storeu_ps(p + 12, _mm_unpackhi_ps(re.b, im.b));
}

// Complex columns off..off+7 of eight rows into buffer rows 0..7.
template <class Row>
inline void TransposeIn(Row* const* rows, size_t off, float* buf) {
    for (size_t qp = 0; qp < 4; ++qp) {  // columns 2qp and 2qp+1
        __m128 x[8];
        // off is added to a float pointer, so it counts floats, two per complex column. x[i] then
        // holds columns 2qp and 2qp+1 of row i.
        for (size_t i = 0; i < 8; ++i) x[i] = _mm_load_ps(rows[i] + off + 4 * qp);
        float* d0 = buf + (2 * qp) * kRowFloats;
        float* d1 = d0 + kRowFloats;
        __m128 re, im;
        // The low halves carry column 2qp. After the split, lane i of the buffer row belongs to
        // source row i, with real parts in floats 0-7 and imaginary parts in 8-15.
        Split4(_mm_movelh_ps(x[0], x[1]), _mm_movelh_ps(x[2], x[3]), re, im);
        _mm_store_ps(d0, re);
        _mm_store_ps(d0 + 8, im);
        Split4(_mm_movelh_ps(x[4], x[5]), _mm_movelh_ps(x[6], x[7]), re, im);
        _mm_store_ps(d0 + 4, re);
        _mm_store_ps(d0 + 12, im);
        // movehl puts its second argument's high half first, hence the swapped operands: (x[1],
        // x[0]) yields row 0 before row 1.
        Split4(_mm_movehl_ps(x[1], x[0]), _mm_movehl_ps(x[3], x[2]), re, im);
        _mm_store_ps(d1, re);
        _mm_store_ps(d1 + 8, im);
        Split4(_mm_movehl_ps(x[5], x[4]), _mm_movehl_ps(x[7], x[6]), re, im);
        _mm_store_ps(d1 + 4, re);
        _mm_store_ps(d1 + 12, im);
    }
}

// Undoes TransposeIn: lane r of each buffer row goes back to rows[r], interleaved again. off
// counts floats here as well.
inline void TransposeOut(const float* buf, float* const* rows, size_t off) {
    for (size_t qp = 0; qp < 4; ++qp) {
        const float* s0 = buf + (2 * qp) * kRowFloats;
        const float* s1 = s0 + kRowFloats;
        for (size_t g = 0; g < 2; ++g) {  // rows 0-3, then 4-7
            const __m128 re0 = _mm_load_ps(s0 + 4 * g), im0 = _mm_load_ps(s0 + 8 + 4 * g);
            const __m128 re1 = _mm_load_ps(s1 + 4 * g), im1 = _mm_load_ps(s1 + 8 + 4 * g);
            // Row r: (re0[r], im0[r], re1[r], im1[r]).
            const __m128 lo0 = _mm_unpacklo_ps(re0, im0), hi0 = _mm_unpackhi_ps(re0, im0);
            const __m128 lo1 = _mm_unpacklo_ps(re1, im1), hi1 = _mm_unpackhi_ps(re1, im1);
            // For g = 0, lo0 = (re0[0], im0[0], re0[1], im0[1]), so joining the low halves of lo0
            // and lo1 completes row 0 and the high halves row 1; hi0 and hi1 do the same for rows
            // 2 and 3.
            _mm_store_ps(rows[4 * g + 0] + off + 4 * qp, _mm_movelh_ps(lo0, lo1));
            _mm_store_ps(rows[4 * g + 1] + off + 4 * qp, _mm_movehl_ps(lo1, lo0));
            _mm_store_ps(rows[4 * g + 2] + off + 4 * qp, _mm_movelh_ps(hi0, hi1));
            _mm_store_ps(rows[4 * g + 3] + off + 4 * qp, _mm_movehl_ps(hi1, hi0));
        }
    }
}

#include "spectral/fft_builtin_kernels.h"

}  // namespace

const Kernels& KernelsSse2() {
    // Built once on first call and never destroyed early, so specifications can keep a pointer to
    // it. Initialisation is positional: the entries must follow the member order of Kernels.
    static const Kernels k = {"sse2",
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
