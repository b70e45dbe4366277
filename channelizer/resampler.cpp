/*
 * Changes the rate of a complex float stream by a rational factor up / down, using a table of
 * windowed-sinc taps with one row per fractional position. The ratio functions turn rates into a
 * decimation and a fraction in lowest terms, and ResamplerFilter builds the table, which several
 * Resamplers can share. A Resampler slides a buffer over the input: Append drops what is no longer
 * needed and adds samples, then Produce emits outputs until the window runs past the input. Its
 * position is kept in integers, so it does not drift. ResamplingSink puts this in front of another
 * sink, and its Close feeds zeros to bring out the last outputs.
 */
#include "channelizer/resampler.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <stdexcept>

#include "channelizer/kernels.h"
#include "platform/numeric.h"

#if defined(__x86_64__) || defined(__i386__)
// The vector forms carry their own target attributes, so the rest of the file needs no special
// instruction set and the choice is made at run time.
#define DDC_RESAMPLER_X86 1
#include <immintrin.h>
#endif

namespace ddc {
namespace {

constexpr double kPi = 3.141592653589793;
// With both terms below 2^31, a remainder times a term stays below 2^62 and fits int64.
constexpr int64_t kMaxTerm = (int64_t{1} << 31) - 1;
// Lanes of the dot product: float k of the run goes to lane k mod 16, and
// every form adds the lanes in the same order.
constexpr int kLanes = 16;

// Power series of the modified Bessel function: the term for k is the one before times (x^2 / 4) /
// k^2. All terms are positive, and x = 0 gives 1.
double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    const double q = 0.25 * x * x;
    for (int k = 1; k < 200; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        // A term this small is below half a unit in the last place of the sum, and the later ones
        // are smaller still.
        if (term < 1e-17 * sum) break;
    }
    return sum;
}

// Sums the lanes: even lanes are the real part, odd ones the imaginary
// part; in the order vector halves fold (lanes i and i + 8, then i and
// i + 4, then i and i + 2).
inline void SumLanes(const float* a, float* re, float* im) {
    *re = ((a[0] + a[8]) + (a[4] + a[12])) + ((a[2] + a[10]) + (a[6] + a[14]));
    *im = ((a[1] + a[9]) + (a[5] + a[13])) + ((a[3] + a[11]) + (a[7] + a[15]));
}

#if DDC_RESAMPLER_X86
// SumLanes of the lanes in four quarters q0..q3 (lanes 0-3, ..., 12-15).
__attribute__((target("sse2"))) inline void SumQuarters(__m128 q0, __m128 q1, __m128 q2, __m128 q3,
                                                        float* out) {
    // The same pairing as SumLanes: i with i + 8, then with i + 4. Float addition is not
    // associative, so another order would change the bits.
    const __m128 u = _mm_add_ps(_mm_add_ps(q0, q2), _mm_add_ps(q1, q3));
    // (u0 + u2, u1 + u3): the real and the imaginary part.
    const __m128 v = _mm_add_ps(u, _mm_movehl_ps(u, u));
    _mm_storel_pi(reinterpret_cast<__m64*>(out), v);
}
#endif

// floats: 2 * taps, a multiple of kLanes.
void DotScalar(const float* t, const float* x, int32_t floats, float* re, float* im) {
    // Sixteen separate sums, as the widest form keeps them. Each tap is stored twice in a row, so
    // even lanes gather real parts and odd lanes imaginary ones.
    float acc[kLanes] = {};
    for (int32_t k = 0; k < floats; k += kLanes) {
        for (int l = 0; l < kLanes; ++l) acc[l] += t[k + l] * x[k + l];
    }
    SumLanes(acc, re, im);
}

// Two outputs at once (independent chains for the processor to overlap),
// each with exactly the operations of the single form.
void Dot2Scalar(const float* t0, const float* x0, const float* t1, const float* x1, int32_t floats,
                float* out) {
    // out receives re, im of the first output, then re, im of the second.
    DotScalar(t0, x0, floats, out, out + 1);
    DotScalar(t1, x1, floats, out + 2, out + 3);
}

#if DDC_RESAMPLER_X86
// The taps are loaded aligned and the samples unaligned: a row is a multiple of 16 floats, 64
// bytes, so every row shares the alignment of the table's start, while a window may begin at any
// sample.
__attribute__((target("sse2"))) void Dot2Sse2(const float* t0, const float* x0, const float* t1,
                                              const float* x1, int32_t floats, float* out) {
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    __m128 b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    for (int32_t k = 0; k < floats; k += kLanes) {
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(t0 + k), _mm_loadu_ps(x0 + k)));
        b0 = _mm_add_ps(b0, _mm_mul_ps(_mm_load_ps(t1 + k), _mm_loadu_ps(x1 + k)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_load_ps(t0 + k + 4), _mm_loadu_ps(x0 + k + 4)));
        b1 = _mm_add_ps(b1, _mm_mul_ps(_mm_load_ps(t1 + k + 4), _mm_loadu_ps(x1 + k + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_load_ps(t0 + k + 8), _mm_loadu_ps(x0 + k + 8)));
        b2 = _mm_add_ps(b2, _mm_mul_ps(_mm_load_ps(t1 + k + 8), _mm_loadu_ps(x1 + k + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_load_ps(t0 + k + 12), _mm_loadu_ps(x0 + k + 12)));
        b3 = _mm_add_ps(b3, _mm_mul_ps(_mm_load_ps(t1 + k + 12), _mm_loadu_ps(x1 + k + 12)));
    }
    SumQuarters(a0, a1, a2, a3, out);
    SumQuarters(b0, b1, b2, b3, out + 2);
}

// a0 holds lanes 0 to 7 and a1 lanes 8 to 15. Product and sum stay separate instructions, since a
// fused one would round once instead of twice and break the match with the other forms.
__attribute__((target("avx2"))) void Dot2Avx2(const float* t0, const float* x0, const float* t1,
                                              const float* x1, int32_t floats, float* out) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
    for (int32_t k = 0; k < floats; k += kLanes) {
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_load_ps(t0 + k), _mm256_loadu_ps(x0 + k)));
        b0 = _mm256_add_ps(b0, _mm256_mul_ps(_mm256_load_ps(t1 + k), _mm256_loadu_ps(x1 + k)));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_load_ps(t0 + k + 8), _mm256_loadu_ps(x0 + k + 8)));
        b1 = _mm256_add_ps(b1, _mm256_mul_ps(_mm256_load_ps(t1 + k + 8), _mm256_loadu_ps(x1 + k + 8)));
    }
    // Low and high halves are passed as quarters in lane order, so the fold is the one the SSE2
    // form uses.
    SumQuarters(_mm256_castps256_ps128(a0), _mm256_extractf128_ps(a0, 1), _mm256_castps256_ps128(a1),
                _mm256_extractf128_ps(a1, 1), out);
    SumQuarters(_mm256_castps256_ps128(b0), _mm256_extractf128_ps(b0, 1), _mm256_castps256_ps128(b1),
                _mm256_extractf128_ps(b1, 1), out + 2);
}

__attribute__((target("sse2"))) void DotSse2(const float* t, const float* x, int32_t floats, float* re,
                                             float* im) {
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (int32_t k = 0; k < floats; k += kLanes) {
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(t + k), _mm_loadu_ps(x + k)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_load_ps(t + k + 4), _mm_loadu_ps(x + k + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_load_ps(t + k + 8), _mm_loadu_ps(x + k + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_load_ps(t + k + 12), _mm_loadu_ps(x + k + 12)));
    }
    float y[2];
    SumQuarters(a0, a1, a2, a3, y);
    *re = y[0];
    *im = y[1];
}

__attribute__((target("avx2"))) void DotAvx2(const float* t, const float* x, int32_t floats, float* re,
                                             float* im) {
    __m256 a0 = _mm256_setzero_ps(), a1 = a0;
    for (int32_t k = 0; k < floats; k += kLanes) {
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_load_ps(t + k), _mm256_loadu_ps(x + k)));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_load_ps(t + k + 8), _mm256_loadu_ps(x + k + 8)));
    }
    float y[2];
    SumQuarters(_mm256_castps256_ps128(a0), _mm256_extractf128_ps(a0, 1), _mm256_castps256_ps128(a1),
                _mm256_extractf128_ps(a1, 1), y);
    *re = y[0];
    *im = y[1];
}
#endif

using DotFn = void (*)(const float*, const float*, int32_t, float*, float*);
using Dot2Fn = void (*)(const float*, const float*, const float*, const float*, int32_t, float*);

// A request the processor cannot run falls back to the library's own choice, and a set without a
// vector form here gets the scalar one.
DotFn DotFor(kernels::Isa isa) {
#if DDC_RESAMPLER_X86
    if (!cpu::Supported(isa)) isa = cpu::ChosenIsa();
    switch (isa) {
        case kernels::Isa::Avx2: return DotAvx2;
        case kernels::Isa::Sse2: return DotSse2;
        default: break;
    }
#endif
    return DotScalar;
}

// Chooses by the same rule as DotFor. Each half of a pair equals the single form bit for bit, so
// Produce can mix the two freely.
Dot2Fn Dot2For(kernels::Isa isa) {
#if DDC_RESAMPLER_X86
    if (!cpu::Supported(isa)) isa = cpu::ChosenIsa();
    switch (isa) {
        case kernels::Isa::Avx2: return Dot2Avx2;
        case kernels::Isa::Sse2: return Dot2Sse2;
        default: break;
    }
#endif
    return Dot2Scalar;
}

}  // namespace

// Takes the largest power-of-two decimation within the limits that still leaves at least the
// output rate, then the fraction for the rest. For 1000000 to 48000 with factors 1 to 64: 1000000
// / 16 = 62500 is enough and 31250 is not, so the decimation is 16 and the fraction 96 / 125. On
// failure plan is left untouched.
bool PlanRate(int64_t inputRate, int64_t outputRate, int32_t minFactor, int32_t maxFactor, RatePlan& plan) {
    if (inputRate <= 0 || outputRate <= 0 || minFactor < 1 || maxFactor < minFactor) return false;
    int64_t d = 0;
    // f is 64 bits wide so that doubling past a maxFactor near the int32 limit cannot overflow.
    for (int64_t f = 1; f <= maxFactor; f *= 2) {
        // inputRate / f >= outputRate, exactly.
        if (f >= minFactor && outputRate <= inputRate / f) d = f;
    }
    // Above inputRate / minFactor: the smallest factor, then up-sampled.
    if (d == 0 && maxFactor >= minFactor && outputRate > inputRate / minFactor) d = minFactor;
    // Still 0 when the limits hold no power of two that fits, for example 3 to 3 with an output
    // rate of at most a third of the input.
    if (d == 0) return false;
    int64_t up = 0, down = 0;
    if (!ResampleRatio(inputRate, static_cast<int32_t>(d), outputRate, up, down)) return false;
    plan.decimation = static_cast<int32_t>(d);
    plan.up = up;
    plan.down = down;
    return true;
}

// Finds up / down = outputRate * decimation / inputRate in lowest terms and writes both on success
// alone. Equal rates give 1 / 1, which ResamplerFilter refuses, so a caller has to go without a
// resampler then.
bool ResampleRatio(int64_t inputRate, int32_t decimation, int64_t outputRate, int64_t& up, int64_t& down) {
    if (inputRate <= 0 || decimation <= 0 || outputRate <= 0) return false;
    // RATE <= kMaxRatio rate / D, exactly.
    if (static_cast<__int128>(outputRate) * decimation > static_cast<__int128>(inputRate) * kMaxRatio)
        return false;
    // RATE >= rate / D / 8, exactly.
    if (static_cast<__int128>(outputRate) * decimation * kMinRatioInverse < inputRate) return false;
    // Bounds the 64-bit product below; the comparisons above used 128 bits because they run before
    // any bound is known.
    if (inputRate > std::numeric_limits<int64_t>::max() / kMaxRatio) return false;
    // outputRate * decimation <= kMaxRatio inputRate: no overflow.
    const int64_t num = outputRate * decimation;
    const int64_t g = std::gcd(num, inputRate);
    if (num / g > kMaxTerm || inputRate / g > kMaxTerm) return false;
    up = num / g;
    down = inputRate / g;
    return true;
}

// The floor of inputs * up / down. Splitting off whole multiples of down avoids the full product,
// which could overflow on a long stream.
int64_t ResampledCount(int64_t inputs, int64_t up, int64_t down) {
    if (inputs <= 0) return 0;
    // (inputs mod down) * up < 2^62.
    return (inputs / down) * up + ((inputs % down) * up) / down;
}

// The floor of inputs * up / (decimation * down), counting the inputs left over from the last
// incomplete group. With 110 inputs, decimation 16 and 96 / 125: a = 6, b = 14, c = 4, e = 76, and
// (1216 + 1344) / 2000 adds 1, giving 5. Without the leftover the answer would be 4.
int64_t ResampledTotal(int64_t inputs, int32_t decimation, int64_t up, int64_t down) {
    if (inputs <= 0 || decimation <= 0) return 0;
    // inputs = a D + b: a P / Q whole (c) and its remainder e / Q, then
    // (e D + b P) / (Q D), every product below 2^51.
    const int64_t a = inputs / decimation, b = inputs % decimation;
    const int64_t c = ResampledCount(a, up, down);
    const int64_t e = ((a % down) * up) % down;
    return c + (e * decimation + b * up) / (down * decimation);
}

// Designs a Kaiser-windowed sinc low-pass and tabulates it at each fractional position. The taps
// of a row are normalized together, and an invalid ratio or a failed allocation throws.
ResamplerFilter::ResamplerFilter(int64_t up_, int64_t down_) : up(up_), down(down_) {
    if (up < 1 || down < 1 || up == down || down > kMaxTerm || up > kMaxTerm ||
        down > kMinRatioInverse * up || up > kMaxRatio * down || std::gcd(up, down) != 1) {
        throw std::invalid_argument(
            "resampling ratio outside 1/8 <= P/Q <= 4, P != Q, terms < 2^31, in lowest terms");
    }
    // Kaiser's estimates: transition 0.1 of the lower of the two rates (the
    // output's when decimating, the input's when interpolating), in input units.
    const double ratio = up < down ? static_cast<double>(up) / static_cast<double>(down) : 1.0;
    const double transition = (kResamplerStopband - kResamplerPassband) * ratio;
    const double beta = 0.1102 * (kResamplerDesignDb - 8.7);
    const double span = (kResamplerDesignDb - 7.95) / (14.36 * transition) + 1.0;
    // Taps a multiple of 8: whole runs of the 16 lanes.
    half = static_cast<int32_t>(std::ceil(span / 2.0 / 4.0)) * 4;
    taps = 2 * half;
    // The middle of the transition band, in cycles per input sample.
    const double cutoff = 0.5 * (kResamplerPassband + kResamplerStopband) * ratio;

    // A large up would need too many rows; then a fixed number of phases is tabulated and Produce
    // blends two neighbours.
    interpolated = up > kMaxExactPhases;
    phases = interpolated ? kInterpolatedPhases : up;
    // The extra row stands for a fraction of exactly 1, so the last phase also has a neighbour
    // above it.
    const int64_t rows = interpolated ? phases + 1 : phases;
    const int64_t floats = rows * 2 * taps;
    // The allocator takes an int count, so a larger table must be refused before the cast.
    if (floats > std::numeric_limits<int>::max()) throw std::bad_alloc();
    table.reset(ippsMalloc_32f(static_cast<int>(floats)));
    if (table == nullptr) throw std::bad_alloc();

    // Plain arithmetic and our own sine: the same taps with every C library.
    const double i0beta = BesselI0(beta);
    std::unique_ptr<double[]> row(new double[static_cast<size_t>(taps)]);
    for (int64_t p = 0; p < rows; ++p) {
        // Tap i weighs input n0 - half + 1 + i for an output at n0 + p / phases.
        const double frac = static_cast<double>(p) / static_cast<double>(phases);
        double sum = 0.0;
        for (int32_t i = 0; i < taps; ++i) {
            // Distance from the output to input i, running from frac + half - 1 down to frac -
            // half.
            const double t = frac + (half - 1 - i);
            const double x = t / half;
            // The weight is 0 at the very edge, |t| = half. That makes the row for fraction 1 the
            // row for fraction 0 moved by one tap, so blending has no jump where the position
            // passes a whole input.
            const double w = x * x < 1.0 ? BesselI0(beta * std::sqrt(1.0 - x * x)) / i0beta : 0.0;
            const double a = 2.0 * kPi * cutoff * t;
            double sine = 0.0, cosine = 1.0;
            numeric::SinCos(a, &sine, &cosine);
            // In the row for fraction 0, tap half - 1 has t = 0, where the quotient would be 0 /
            // 0.
            const double sinc = t == 0.0 ? 1.0 : sine / a;
            row[i] = 2.0 * cutoff * sinc * w;
            sum += row[i];
        }
        // Unit gain at zero frequency for every phase.
        float* dst = table.get() + p * 2 * taps;
        for (int32_t i = 0; i < taps; ++i) {
            const float v = static_cast<float>(row[i] / sum);
            // Stored twice so that one tap multiplies the real and the imaginary float of its
            // sample without a shuffle.
            dst[2 * i] = v;
            dst[2 * i + 1] = v;
        }
    }
}

Resampler::Resampler(int64_t up, int64_t down) : Resampler(up, down, cpu::ChosenIsa()) {}

Resampler::Resampler(int64_t up, int64_t down, kernels::Isa isa)
    : Resampler(std::make_shared<const ResamplerFilter>(up, down), isa) {}

// The other members are initialized from filter_, so it must be declared ahead of them in the
// class, and the pointer must not be null.
Resampler::Resampler(std::shared_ptr<const ResamplerFilter> filter, kernels::Isa isa)
    : filter_(std::move(filter)),
      up_(filter_->up),
      down_(filter_->down),
      stepWhole_(filter_->down / filter_->up),
      stepPart_(filter_->down % filter_->up),
      half_(filter_->half),
      taps_(filter_->taps),
      phases_(filter_->phases),
      interpolated_(filter_->interpolated),
      dot_(DotFor(isa)),
      dot2_(Dot2For(isa)) {
    // Once Produce has run out of input, the next window lacks at least one sample, so Compact
    // leaves at most taps_ - 1 of them. At least kChunk places are then free for Append.
    capacity_ = taps_ + kChunk;
    buffer_.reset(ippsMalloc_32fc(capacity_));
    if (buffer_ == nullptr) throw std::bad_alloc();
    std::memset(buffer_.get(), 0, sizeof(Ipp32fc) * static_cast<size_t>(capacity_));
    // Output 0 stands for input time 0: the window reaches half_ - 1 inputs
    // before it, zeros.
    bufferStart_ = -(half_ - 1);
    // The buffer now ends at input time -1, so the first appended sample lands at time 0.
    filled_ = half_ - 1;
}

// Room that outputs for n further inputs can need: the floor plus one, because a block can begin
// just before an output is due. For n = 100 and 96 / 125 that is 76 + 1.
int32_t Resampler::MaxOutputs(int32_t n) const {
    return static_cast<int32_t>(ResampledCount(n, up_, down_) + 1);
}

// Moves the buffer's start to the first input the next output uses. Positions never go back, so
// what is dropped is not needed again.
void Resampler::Compact() {
    // The next output needs inputs from whole_ - half_ + 1 on.
    const int64_t first = whole_ - half_ + 1;
    const int64_t drop = first - bufferStart_;
    if (drop <= 0) return;
    // The next window begins at or past the end of the buffer. bufferStart_ may then lie ahead of
    // received_, and Append skips inputs until the two meet.
    if (drop >= filled_) {
        filled_ = 0;
    } else {
        std::memmove(buffer_.get(), buffer_.get() + drop,
                     sizeof(Ipp32fc) * static_cast<size_t>(filled_ - drop));
        filled_ -= static_cast<int32_t>(drop);
    }
    bufferStart_ = first;
}

// Takes as many samples as fit and returns how many were consumed, skipped ones included, which
// can be fewer than n. A null in stands for zeros.
int32_t Resampler::Append(const Ipp32fc* in, int32_t n) {
    Compact();
    // Inputs before bufferStart_ are needed by no output (a step longer than
    // the window): pass over them.
    int32_t skipped = 0;
    if (received_ < bufferStart_) {
        // With bufferStart_ = 10, received_ = 7 and n = 5, three samples are passed over and two
        // stored. With n = 2 both are passed over and the rest of the gap waits for the next call.
        const int64_t gap = bufferStart_ - received_;
        skipped = static_cast<int32_t>(gap < n ? gap : n);
        received_ += skipped;
        n -= skipped;
        if (in != nullptr) in += skipped;
    }
    const int32_t room = capacity_ - filled_;
    const int32_t take = n < room ? n : room;
    Ipp32fc* dst = buffer_.get() + filled_;
    if (in != nullptr) {
        std::memcpy(dst, in, sizeof(Ipp32fc) * static_cast<size_t>(take));
    } else {
        std::memset(dst, 0, sizeof(Ipp32fc) * static_cast<size_t>(take));
    }
    filled_ += take;
    received_ += take;
    return skipped + take;
}

// Steps the position whole_ + part_ / up_ by down / up. For 96 / 125 the step is 1 and 29 / 96:
// after four outputs part_ has gone 29, 58, 87, 116 - 96 = 20 and whole_ is 5, and 4 * 125 / 96 is
// 5 + 20 / 96.
void Resampler::Advance() {
    ++produced_;
    whole_ += stepWhole_;
    part_ += stepPart_;
    // Both addends are below up_, so one subtraction is enough.
    if (part_ >= up_) {
        part_ -= up_;
        ++whole_;
    }
}

// Emits outputs until out is full, produced_ reaches limit (counted from the start of the stream)
// or the window, inputs whole_ - half_ + 1 to whole_ + half_, passes the last buffered sample.
// Returns the number written.
int32_t Resampler::Produce(Ipp32fc* out, int32_t capacity, int64_t limit) {
    const int64_t last = bufferStart_ + filled_ - 1;
    const float* table = filter_->table.get();
    const int64_t rowFloats = 2 * int64_t{taps_};
    // Depends on the current whole_, so it has to be called before Advance moves on.
    const auto window = [&] {
        return reinterpret_cast<const float*>(buffer_.get() + (whole_ - half_ + 1 - bufferStart_));
    };
    int32_t k = 0;
    if (!interpolated_) {
        // Two outputs per step where two are ready.
        while (k < capacity && produced_ < limit && whole_ + half_ <= last) {
            // There are up_ rows here, so part_ is itself the row number.
            const float* t0 = table + part_ * rowFloats;
            const float* x0 = window();
            // Advancing first lets the test below ask whether the following output is ready too.
            // The row and window of this one are already held in t0 and x0, which is why the
            // single branch does not advance again.
            Advance();
            if (k + 1 < capacity && produced_ < limit && whole_ + half_ <= last) {
                float y[4];
                dot2_(t0, x0, table + part_ * rowFloats, window(), 2 * taps_, y);
                Advance();
                out[k++] = Ipp32fc{y[0], y[1]};
                out[k++] = Ipp32fc{y[2], y[3]};
            } else {
                float re = 0.0f, im = 0.0f;
                dot_(t0, x0, 2 * taps_, &re, &im);
                out[k++] = Ipp32fc{re, im};
            }
        }
        return k;
    }
    while (k < capacity && produced_ < limit && whole_ + half_ <= last) {
        // The time between two tabulated phases: both, weighted.
        const int64_t pos = part_ * phases_;
        // The row at or below the position; w is the share of the next one. In small numbers, 4
        // phases and part_ / up_ = 5 / 8 give pos = 20, row = 2 and w = 0.5. As part_ < up_, row +
        // 1 is at most phases_, the extra row.
        const int64_t row = pos / up_;
        const float w = static_cast<float>(static_cast<double>(pos % up_) / static_cast<double>(up_));
        const float* x = window();
        float y[4];
        // One window against two rows: y[0] and y[1] belong to the lower row, y[2] and y[3] to the
        // upper.
        dot2_(table + row * rowFloats, x, table + (row + 1) * rowFloats, x, 2 * taps_, y);
        out[k++] = Ipp32fc{y[0] * (1.0f - w) + y[2] * w, y[1] * (1.0f - w) + y[3] * w};
        Advance();
    }
    return k;
}

// out needs room for MaxOutputs(n) samples, since Produce gets no bound of its own here. Draining
// after each Append is what frees the buffer for the next round.
int32_t Resampler::Push(const Ipp32fc* in, int32_t n, Ipp32fc* out) {
    int32_t written = 0;
    while (n > 0) {
        const int32_t took = Append(in, n);
        in += took;
        n -= took;
        written +=
            Produce(out + written, std::numeric_limits<int32_t>::max(), std::numeric_limits<int64_t>::max());
    }
    return written;
}

// Brings the stream to totalOutputs outputs in all, not that many more, by feeding zeros past the
// end. It can be called repeatedly with a small capacity and returns 0 when the total is reached.
int32_t Resampler::Finish(int64_t totalOutputs, Ipp32fc* out, int32_t capacity) {
    int32_t written = 0;
    while (written < capacity && produced_ < totalOutputs) {
        written += Produce(out + written, capacity - written, totalOutputs);
        // With room left and the total not reached, Produce stopped for lack of input, so zeros
        // are appended.
        if (written < capacity && produced_ < totalOutputs) Append(nullptr, kChunk);
    }
    return written;
}

ResamplingSink::ResamplingSink(std::unique_ptr<ChannelSink> output,
                               std::shared_ptr<const ResamplerFilter> filter, Conversion conversion)
    : output_(std::move(output)), resampler_(std::move(filter), cpu::ChosenIsa()), conversion_(conversion) {
    const int32_t outs = resampler_.MaxOutputs(kPiece);
    in_.reset(ippsMalloc_32fc(kPiece));
    // At least kPiece even when decimating, because Close passes kPiece to Finish as the capacity.
    out_.reset(ippsMalloc_32fc(outs > kPiece ? outs : kPiece));
    int16_.reset(ippsMalloc_16sc(outs > kPiece ? outs : kPiece));
    if (in_ == nullptr || out_ == nullptr || int16_ == nullptr) throw std::bad_alloc();
}

// Close returns early on a second call, so an explicit Close before destruction does no harm.
ResamplingSink::~ResamplingSink() { Close(); }

void ResamplingSink::Emit(int32_t n) {
    // After a failure of the output, further samples are dropped; the callers report its status.
    if (n <= 0 || !output_->status().ok()) return;
    if (conversion_ == Conversion::Float) {
        output_->Write(out_.get(), static_cast<size_t>(n) * 8);
        return;
    }
    // Back to the int16 scale (a power of two: exact), then the conversion.
    float* v = &out_[0].re;
    // Scales in place, over both floats of each sample, so out_ no longer holds the resampled
    // values afterwards.
    for (int32_t k = 0; k < 2 * n; ++k) v[k] *= 32768.0f;
    Convert(conversion_, out_.get(), int16_.get(), n);
    output_->Write(int16_.get(), static_cast<size_t>(n) * 4);
}

// data is a run of complex floats, 8 bytes each; trailing bytes short of a whole sample are
// ignored. Returns false once closed or after the output has failed.
bool ResamplingSink::Write(const void* data, size_t bytes) {
    if (closed_ || !output_->status().ok()) return false;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t samples = bytes / sizeof(Ipp32fc);
    while (samples > 0) {
        const int32_t n = static_cast<int32_t>(samples < kPiece ? samples : kPiece);
        // Copying into in_ also removes any alignment demand on data.
        std::memcpy(in_.get(), p, static_cast<size_t>(n) * sizeof(Ipp32fc));
        Emit(resampler_.Push(in_.get(), n, out_.get()));
        p += static_cast<size_t>(n) * sizeof(Ipp32fc);
        samples -= static_cast<size_t>(n);
    }
    return output_->status().ok();
}

// Flushes the filter's tail, then closes the output. Later calls just return the output's status.
Status ResamplingSink::Close() {
    if (closed_) return output_->status();
    closed_ = true;
    // A negative total_ means no length to fill up to, and an abandoned stream needs no tail; in
    // both cases the output is still closed.
    if (!abandoned_ && total_ >= 0) {
        for (int32_t got; (got = resampler_.Finish(total_, out_.get(), kPiece)) > 0;) Emit(got);
    }
    return output_->Close();
}

// Passes the word on at once but does not close; Close still has to follow and then skips the
// tail.
void ResamplingSink::Abandon() {
    abandoned_ = true;
    output_->Abandon();
}

}  // namespace ddc
