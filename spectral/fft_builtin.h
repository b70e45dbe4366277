// Internals of the built-in FFT: the plan a specification holds and the
// kernels that run it, one set per instruction set.
//
// Algorithm (complex, 2^n points, n >= 6): decimation in frequency organised
// as nested "four-step" levels. A level of length L = R * C views its data as
// R rows of C points; it runs the R-point column transforms eight columns at a
// time in an L1-resident buffer (one vector lane per column, so every butterfly
// is vertical SIMD with a broadcast twiddle; radix-8 stages, then one radix-4
// or radix-2 stage), multiplies by the level's twiddles and leaves each row in
// place for the next level. The last level (the leaf) transposes eight rows at
// a time into the buffer and transforms them the same way. Lengths above 2^18
// first split into rows of 2^15 points, which then stay in L2 for the rest of
// their transform.
//
// Everything runs in bit-reversed output order, which keeps every pass in
// place; the result is put in natural order either by the leaf itself, writing
// into a second array (up to 2^18 points: the work buffer holds a copy), or by
// one in-place bit-reversal permutation (longer lengths). Where the leaf is as
// long as the first level's columns (2^23 points: 256 x (128 x 256)), the row
// pass instead places its sub-rows so that what is left is a swap of 8x8
// tiles between rows, done a group of eight rows at a time right after they
// are transformed, while they are still in the caches.
//
// Real transforms of 2^n points are complex transforms of 2^(n-1) points
// followed (forward) or preceded (inverse) by the usual split pass.
//
// Twiddles are computed in double precision and rounded once to float, except
// on levels longer than 2^13 points and in the real split, where a block
// twiddle (rounded once) and a lane twiddle are multiplied in float: one more
// rounding, and tables a fraction of the data's size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "spectral/ipps.h"

namespace ddc {
namespace cpu {
// platform/cpu.h; declared only, since the AVX2 kernels' file, compiled for
// AVX2, includes this header and must not emit shared inline code.
enum class Isa;
}  // namespace cpu
}  // namespace ddc

namespace ddc {
namespace fftb {

// Largest column or leaf transform: 2^9 points times 8 lanes fills 32 KiB.
constexpr int kMaxColumnOrder = 9;
constexpr size_t kMaxColumn = size_t{1} << kMaxColumnOrder;
// Floats in one buffer row: 8 real parts then 8 imaginary parts.
constexpr size_t kRowFloats = 16;

// One column level of a plan.
struct Level {
    int order = 0;     // log2 of the level's length L
    int colOrder = 0;  // log2 of R, the column transform length
    // Twiddle of lane slot s in buffer row p: w_L^(rev(p) * lane(s)), as
    // kRowFloats floats per row (re then im per slot).
    const float* laneTw = nullptr;
    // Block twiddles w_L^(rev(p) * c) for the first column c of each block of
    // eight columns. Either a float table [blocks][R] (re, im pairs)...
    const float* blockTw = nullptr;
    // ...or, for long levels, a double product hi[c / (8 * loBlocks)] * lo[c/8 %
    // loBlocks], each [.][R] (re, im pairs).
    const double* blockHi = nullptr;
    const double* blockLo = nullptr;
    int loBlocksLog2 = 0;
    // Short levels: every twiddle w_L^(rev(p) * (c + lane(s))) precomputed,
    // kRowFloats floats per row of each block, instead of the products above.
    const float* fullTw = nullptr;
};

constexpr int kMaxLevels = 2;

// Everything the kernels need for a complex transform of 2^order points.
struct Plan {
    int order = 0;
    int levels = 0;  // column levels before the leaf
    Level level[kMaxLevels];
    int leafOrder = 0;         // log2 of the leaf length
    bool naturalLeaf = false;  // the leaf writes natural order into a second array
    // exp(-2 pi i t / 2^colOrderMax), t < 2^colOrderMax, for the butterflies
    // of every column and leaf transform (2^colOrderMax is the longest).
    int colOrderMax = 0;
    const float* colRe = nullptr;
    const float* colIm = nullptr;
    // leafRev[p]: p with its leafOrder low bits reversed.
    const uint16_t* leafRev = nullptr;
};

// Twiddles of the real split of 2^order real points (a complex transform of
// 2^(order-1) points): w_N^k for k = 8 * b + s as block(b) * lane(s).
struct RealPlan {
    int order = 0;
    const double* blockHi = nullptr;  // w_N^(8 * b) = hi[b >> loLog2] * lo[b & ...]
    const double* blockLo = nullptr;
    int loLog2 = 0;
    const float* laneTw = nullptr;  // kRowFloats floats: w_N^lane(s), re then im
    const float* lane8 = nullptr;   // w_N^k for k < 8, (re, im) pairs
};

// Work buffer layout shared by every kernel: the column buffer, then room for
// one block of block twiddles.
constexpr size_t kColumnBufferFloats = kMaxColumn * kRowFloats;
constexpr size_t kBlockTwFloats = 2 * kMaxColumn;
constexpr size_t kKernelWorkFloats = kColumnBufferFloats + kBlockTwFloats;
// Plans in bit-reversed order (no natural-order copy) have instead a panel
// of 128 KiB after it for the column pass of their first level, which stays
// in L2 with the rows it came from.
constexpr size_t kPanelFloats = (size_t{1} << 17) / sizeof(float);

struct Kernels {
    const char* name;
    // Slot s of a vector holds lane laneOrder[s] of the eight columns or rows.
    int laneOrder[8];
    // Complex transform: src and dst may be the same array; `copy` (natural
    // plans only) is an array of 2^order complex values. Output times `scale`.
    void (*forward)(const Plan&, const float* src, float* dst, float* copy, float* work, float scale);
    void (*inverse)(const Plan&, const float* src, float* dst, float* copy, float* work, float scale);
    // Real split after a complex transform of 2^(order-1) points held in x;
    // x has room for 2^order + 2 floats and ends in CCS form.
    void (*realSplit)(const RealPlan&, float* x);
    // Its inverse: CCS spectrum in src (2^order + 2 floats) to the complex
    // sequence for the inverse transform in dst (2^order floats; may be src).
    void (*realMerge)(const RealPlan&, const float* src, float* dst);
};

const Kernels& KernelsSse2();
const Kernels& KernelsAvx2();  // only where cpu::Supported(cpu::Isa::Avx2)

// ippsFFTInit_C_32fc / ippsFFTInit_R_32f (which run cpu::ChosenIsa()) with
// the instruction set given instead: tests and benchmarks run both sets on one
// machine. Avx2 on a processor without it, and Scalar, run the SSE2 kernels.
IppStatus InitComplexSpec(IppsFFTSpec_C_32fc** spec, int order, int flag, Ipp8u* specMem, cpu::Isa isa);
IppStatus InitRealSpec(IppsFFTSpec_R_32f** spec, int order, int flag, Ipp8u* specMem, cpu::Isa isa);
// Name of the kernel set a specification runs ("scalar" for short lengths).
const char* KernelName(const IppsFFTSpec_C_32fc* spec);
const char* KernelName(const IppsFFTSpec_R_32f* spec);

}  // namespace fftb
}  // namespace ddc
