// The built-in FFT against FFTW, side by side in one run on one thread.
//
// For each length: the built-in backend's time, that of the built-in backend
// as it was before its cache-blocked long lengths (bench/fft_baseline), FFTW's
// with an ESTIMATE plan and with a MEASURE plan (planned once, here), and the
// relative RMS error of the built-in and of FFTW (ESTIMATE) against a float64
// transform, and how many output floats differ in their bits from the
// baseline's ("bits ne").
//
// For the lengths that leave the caches (2^19 complex points and up, and the
// real 2^24) a second table: time per point, the bytes the algorithm's passes
// move per input sample, the rate that makes, and its share of a plain copy
// of the same array timed in the same turns.
//
//   bench_fft [--quick] [--min-order N] [--max-order N] [--no-measure] [--reps-seconds S] [--sse2]
//
// --quick stops the complex sweep at 2^20 and skips MEASURE planning above
// 2^20 (MEASURE plans of the longest lengths take minutes); --max-order N
// runs only the complex lengths up to 2^N, --min-order N from 2^N (the real
// 2^24 runs whenever the maximum is 24); --no-measure skips FFTW's MEASURE
// plans altogether; --sse2 runs the built-in SSE2
// kernels (the fallback of CPUs without AVX2) instead of the best ones.
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/fft_baseline/fft_builtin.h"
#include "platform/cpu.h"
#include "platform/numeric.h"
#include "spectral/fft_builtin.h"
#include "spectral/ipps.h"

namespace {

using Clock = std::chrono::steady_clock;
using cd = std::complex<double>;
using ddc::numeric::kPi;

double g_seconds = 0.5;  // time spent per length, all contestants together
bool g_quick = false;
int g_maxOrder = 24;
int g_minOrder = 10;
bool g_measure = true;
// Read when a spec is built, so main parses the options before running a transform.
ddc::cpu::Isa g_isa = ddc::cpu::Best();

// Float64 radix-2 reference (sign -1: forward, +1: unscaled inverse).
void ReferenceFft(std::vector<cd>& y, int sign) {
    // The length must be a power of two: the bit reversal and the halving stages below rely on it.
    const size_t n = y.size();
    int bits = 0;
    while ((size_t{1} << bits) < n) ++bits;
    // Bit-reversal permutation, swapping each pair once thanks to i < r. For n = 8, i = 1 (001)
    // gives r = 4 (100) and swaps; at i = 4, r is 1 and nothing happens, or the pair would be
    // swapped back.
    for (size_t i = 0; i < n; ++i) {
        size_t r = 0;
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        if (i < r) std::swap(y[i], y[r]);
    }
    // One twiddle table for all stages. Each entry comes straight from cos and sin rather than
    // from a recurrence, so rounding errors do not build up along the table.
    std::vector<double> wr(n / 2 + 1), wi(n / 2 + 1);
    for (size_t k = 0; k < n / 2; ++k) {
        wr[k] = std::cos(2.0 * kPi * static_cast<double>(k) / static_cast<double>(n));
        wi[k] = sign * std::sin(2.0 * kPi * static_cast<double>(k) / static_cast<double>(n));
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        // step maps a stage's twiddles into the full-length table: for n = 8 and len = 4, half and
        // step are both 2, so j = 1 reads entry 2, the angle pi / 2.
        const size_t half = len / 2, step = n / len;
        for (size_t base = 0; base < n; base += len) {
            for (size_t j = 0; j < half; ++j) {
                const cd b = y[base + j + half];
                const double c = wr[j * step], s = wi[j * step];
                const cd t(b.real() * c - b.imag() * s, b.real() * s + b.imag() * c);
                // The upper half is written first because it needs the old y[base + j], which the
                // next line changes.
                y[base + j + half] = y[base + j] - t;
                y[base + j] += t;
            }
        }
    }
}

// got holds interleaved re, im floats and count is in complex values. The result is the root of
// error energy over reference energy, so want must not be all zeros.
double RelRms(const float* got, const std::vector<cd>& want, size_t count) {
    double num = 0, den = 0;
    for (size_t i = 0; i < count; ++i) {
        const double dr = got[2 * i] - want[i].real(), di = got[2 * i + 1] - want[i].imag();
        num += dr * dr + di * di;
        den += std::norm(want[i]);
    }
    return std::sqrt(num / den);
}

// Best time of one call of each contestant, in microseconds. The calls take
// turns (one of each per round, `prepare` untimed before each) so that a
// change in machine load between contestants does not skew their ratios.
std::vector<double> TimeSideBySide(const std::function<void()>& prepare,
                                   const std::vector<std::function<void()>>& runs) {
    // A start value far above any real timing, so the first round replaces it.
    std::vector<double> best(runs.size(), 1e30);
    for (const auto& run : runs) {  // warm-up
        prepare();
        run();
    }
    double total = 0;
    int rounds = 0;
    // The budget counts timed calls only, summed over the contestants, and is checked between
    // rounds. With 0.5 s and three contestants of 0.1 s each, two rounds already use 0.6 s, but
    // the minimum of three still adds another. The cap of 20000 ends the loop for very short
    // transforms.
    while ((total < g_seconds || rounds < 3) && rounds < 20000) {
        for (size_t i = 0; i < runs.size(); ++i) {
            prepare();
            const auto t0 = Clock::now();
            runs[i]();
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            best[i] = std::min(best[i], s);
            total += s;
        }
        ++rounds;
    }
    for (double& b : best) b *= 1e6;
    return best;
}

struct Row {
    std::string what;
    double builtin = 0, baseline = 0, estimate = 0, measure = -1;
    double errBuiltin = 0, errFftw = 0;
    size_t differing = 0;  // output floats whose bits differ from the baseline's
};

size_t Differing(const float* a, const float* b, size_t count) {
    size_t d = 0;
    for (size_t i = 0; i < count; ++i) d += std::memcmp(a + i, b + i, sizeof(float)) != 0;
    return d;
}

void Print(const Row& r) {
    char m[32] = "         -";
    char ratio[32] = "    -";
    if (r.measure >= 0) {
        std::snprintf(m, sizeof m, "%10.1f", r.measure);
        std::snprintf(ratio, sizeof ratio, "%5.2f", r.builtin / r.measure);
    }
    std::printf("%-22s %10.1f %10.1f %5.2f %10.1f %s   %5.2f %s   %.2e %.2e %8zu\n", r.what.c_str(),
                r.builtin, r.baseline, r.baseline / r.builtin, r.estimate, m, r.builtin / r.estimate, ratio,
                r.errBuiltin, r.errFftw, r.differing);
    std::fflush(stdout);
}

// The memory side of one long transform.
struct MemoryRow {
    std::string what;
    size_t samples = 0;                          // input samples (complex points, or real values)
    double bytesPerSample = 0;                   // moved by the passes, reads and writes
    double builtin = 0, baseline = 0, copy = 0;  // microseconds
    double copyBytes = 0;                        // read plus written by the copy
};
std::vector<MemoryRow> g_memory;

// Passes over memory of a complex transform of 2^order points in place that
// does not fit in the caches: the first level's column pass, the row pass and
// the bit reversal, each reading and writing every point (8 bytes) once. The
// baseline has the same passes.
double ComplexPassBytes(int order) { return order > 18 ? 3 * 16.0 : 0.0; }

void PrintMemory() {
    if (g_memory.empty()) return;
    std::printf("\nmemory side (same turns as above; copy: memcpy of the same array)\n");
    std::printf("%-22s %8s %8s %8s %8s %8s %8s %8s %6s %6s\n", "transform", "ns/pt", "base", "B/sample",
                "GB/s", "base", "copy", "GB/s", "share", "base");
    for (const MemoryRow& m : g_memory) {
        const double n = static_cast<double>(m.samples);
        const double rate = m.bytesPerSample * n / (m.builtin * 1e3);
        const double baseRate = m.bytesPerSample * n / (m.baseline * 1e3);
        const double copyRate = m.copyBytes / (m.copy * 1e3);
        std::printf("%-22s %8.2f %8.2f %8.0f %8.1f %8.1f %8.1f %8.1f %5.0f%% %5.0f%%\n", m.what.c_str(),
                    m.builtin * 1e3 / n, m.baseline * 1e3 / n, m.bytesPerSample, rate, baseRate, m.copy,
                    copyRate, 100 * rate / copyRate, 100 * baseRate / copyRate);
    }
    std::fflush(stdout);
}

// Owns the memory handed to the built-in FFT. work stays null when the size query asks for no work
// buffer.
struct Buffers {
    Ipp8u* spec = nullptr;
    Ipp8u* work = nullptr;
    ~Buffers() {
        ippsFree(spec);
        ippsFree(work);
    }
};

void Complex(int order, bool inverse) {
    const size_t n = size_t{1} << order;
    const int sign = inverse ? +1 : -1;
    std::mt19937 rng(order);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> input(2 * n);
    for (auto& v : input) v = u(rng);
    Ipp32fc* data = ippsMalloc_32fc(static_cast<int>(n));
    auto* f = reinterpret_cast<float*>(data);

    Buffers b;
    int specSize = 0, initSize = 0, workSize = 0;
    ippsFFTGetSize_C_32fc(order, IPP_FFT_NODIV_BY_ANY, 0, &specSize, &initSize, &workSize);
    b.spec = ippsMalloc_8u(std::max(specSize, 1));
    if (workSize > 0) b.work = ippsMalloc_8u(workSize);
    IppsFFTSpec_C_32fc* spec = nullptr;
    ddc::fftb::InitComplexSpec(&spec, order, IPP_FFT_NODIV_BY_ANY, b.spec, g_isa);
    Buffers base;
    base.spec = ippsMalloc_8u(ddc::fftb_base::ComplexSpecBytes(order));
    base.work = ippsMalloc_8u(std::max(ddc::fftb_base::WorkBytesOf(order, false), 1));
    BaseSpecC* baseSpec = nullptr;
    ddc::fftb_base::InitComplexSpec(&baseSpec, order, IPP_FFT_NODIV_BY_ANY, base.spec, g_isa);
    const bool long_ = ComplexPassBytes(order) > 0;
    Ipp32fc* other = long_ ? ippsMalloc_32fc(static_cast<int>(n)) : nullptr;
    if (other != nullptr) std::memset(other, 0, n * sizeof(Ipp32fc));

    auto* fc = reinterpret_cast<fftwf_complex*>(data);
    const int dir = inverse ? FFTW_BACKWARD : FFTW_FORWARD;
    fftwf_plan est = fftwf_plan_dft_1d(static_cast<int>(n), fc, fc, dir, FFTW_ESTIMATE);
    fftwf_plan mea = nullptr;
    if (g_measure && (!g_quick || order <= 20))
        mea = fftwf_plan_dft_1d(static_cast<int>(n), fc, fc, dir, FFTW_MEASURE);

    auto prepare = [&] { std::memcpy(f, input.data(), input.size() * sizeof(float)); };
    Row r;
    r.what = std::string(inverse ? "complex inv 2^" : "complex fwd 2^") + std::to_string(order);
    std::vector<std::function<void()>> runs = {[&] {
                                                   if (inverse)
                                                       ippsFFTInv_CToC_32fc_I(data, spec, b.work);
                                                   else
                                                       ippsFFTFwd_CToC_32fc_I(data, spec, b.work);
                                               },
                                               [&] {
                                                   if (inverse)
                                                       ddc::fftb_base::InverseComplex(baseSpec, f, base.work);
                                                   else
                                                       ddc::fftb_base::ForwardComplex(baseSpec, f, base.work);
                                               },
                                               [&] { fftwf_execute(est); }};
    if (other != nullptr) runs.push_back([&] { std::memcpy(other, data, n * sizeof(Ipp32fc)); });
    if (mea != nullptr) runs.push_back([&] { fftwf_execute(mea); });
    const std::vector<double> t = TimeSideBySide(prepare, runs);
    r.builtin = t[0];
    r.baseline = t[1];
    r.estimate = t[2];
    if (mea != nullptr) r.measure = t.back();
    if (other != nullptr) {
        MemoryRow m;
        m.what = r.what;
        m.samples = n;
        m.bytesPerSample = ComplexPassBytes(order);
        m.builtin = t[0];
        m.baseline = t[1];
        m.copy = t[3];
        m.copyBytes = 2.0 * static_cast<double>(n * sizeof(Ipp32fc));
        g_memory.push_back(m);
        ippsFree(other);
    }

    std::vector<cd> ref(n);
    for (size_t i = 0; i < n; ++i) ref[i] = cd(input[2 * i], input[2 * i + 1]);
    ReferenceFft(ref, sign);
    prepare();
    if (inverse)
        ippsFFTInv_CToC_32fc_I(data, spec, b.work);
    else
        ippsFFTFwd_CToC_32fc_I(data, spec, b.work);
    r.errBuiltin = RelRms(f, ref, n);
    {
        std::vector<float> today(f, f + 2 * n);
        prepare();
        if (inverse)
            ddc::fftb_base::InverseComplex(baseSpec, f, base.work);
        else
            ddc::fftb_base::ForwardComplex(baseSpec, f, base.work);
        r.differing = Differing(today.data(), f, 2 * n);
    }
    prepare();
    fftwf_execute(est);
    r.errFftw = RelRms(f, ref, n);
    Print(r);
    fftwf_destroy_plan(est);
    if (mea != nullptr) fftwf_destroy_plan(mea);
    ippsFree(data);
}

void RealForward(int order) {
    const size_t n = size_t{1} << order;
    std::mt19937 rng(order + 100);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Ipp32f* src = ippsMalloc_32f(static_cast<int>(n));
    Ipp32f* dst = ippsMalloc_32f(static_cast<int>(n + 2));

    Buffers b;
    int specSize = 0, initSize = 0, workSize = 0;
    ippsFFTGetSize_R_32f(order, IPP_FFT_DIV_INV_BY_N, 0, &specSize, &initSize, &workSize);
    b.spec = ippsMalloc_8u(std::max(specSize, 1));
    if (workSize > 0) b.work = ippsMalloc_8u(workSize);
    IppsFFTSpec_R_32f* spec = nullptr;
    ddc::fftb::InitRealSpec(&spec, order, IPP_FFT_DIV_INV_BY_N, b.spec, g_isa);
    Buffers base;
    base.spec = ippsMalloc_8u(ddc::fftb_base::RealSpecBytes(order));
    base.work = ippsMalloc_8u(std::max(ddc::fftb_base::WorkBytesOf(order, true), 1));
    BaseSpecR* baseSpec = nullptr;
    ddc::fftb_base::InitRealSpec(&baseSpec, order, IPP_FFT_DIV_INV_BY_N, base.spec, g_isa);
    Ipp32f* other = ippsMalloc_32f(static_cast<int>(n + 2));
    std::memset(other, 0, (n + 2) * sizeof(float));

    auto* dc = reinterpret_cast<fftwf_complex*>(dst);
    fftwf_plan est = fftwf_plan_dft_r2c_1d(static_cast<int>(n), src, dc, FFTW_ESTIMATE);
    fftwf_plan mea = nullptr;
    if (g_measure && !g_quick) mea = fftwf_plan_dft_r2c_1d(static_cast<int>(n), src, dc, FFTW_MEASURE);
    for (size_t i = 0; i < n; ++i) src[i] = u(rng);  // after planning: MEASURE overwrites

    auto none = [] {};
    Row r;
    r.what = "real fwd 2^" + std::to_string(order) + " (oop)";
    std::vector<std::function<void()>> runs = {
        [&] { ippsFFTFwd_RToCCS_32f(src, dst, spec, b.work); },
        [&] { ddc::fftb_base::ForwardReal(baseSpec, src, dst, base.work); }, [&] { fftwf_execute(est); },
        [&] { std::memcpy(other, src, n * sizeof(float)); }};
    if (mea != nullptr) runs.push_back([&] { fftwf_execute(mea); });
    const std::vector<double> t = TimeSideBySide(none, runs);
    r.builtin = t[0];
    r.baseline = t[1];
    r.estimate = t[2];
    if (mea != nullptr) r.measure = t.back();
    {
        // The complex transform of n/2 points (its passes), then the split,
        // which reads and writes every complex point once more.
        MemoryRow m;
        m.what = r.what;
        m.samples = n;
        m.bytesPerSample = (ComplexPassBytes(order - 1) + 16.0) / 2;
        m.builtin = t[0];
        m.baseline = t[1];
        m.copy = t[3];
        m.copyBytes = 2.0 * static_cast<double>(n * sizeof(float));
        g_memory.push_back(m);
    }
    ippsFree(other);

    std::vector<cd> ref(n);
    for (size_t i = 0; i < n; ++i) ref[i] = cd(src[i], 0.0);
    ReferenceFft(ref, -1);
    ref.resize(n / 2 + 1);
    ippsFFTFwd_RToCCS_32f(src, dst, spec, b.work);
    r.errBuiltin = RelRms(dst, ref, n / 2 + 1);
    {
        std::vector<float> today(dst, dst + n + 2);
        ddc::fftb_base::ForwardReal(baseSpec, src, dst, base.work);
        r.differing = Differing(today.data(), dst, n + 2);
    }
    fftwf_execute(est);
    r.errFftw = RelRms(dst, ref, n / 2 + 1);
    Print(r);
    fftwf_destroy_plan(est);
    if (mea != nullptr) fftwf_destroy_plan(mea);
    ippsFree(src);
    ippsFree(dst);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            g_quick = true;
        } else if (a == "--sse2") {
            g_isa = ddc::cpu::Isa::Sse2;
        } else if (a == "--min-order" && i + 1 < argc) {
            g_minOrder = std::atoi(argv[++i]);
        } else if (a == "--no-measure") {
            g_measure = false;
        } else if (a == "--max-order" && i + 1 < argc) {
            g_maxOrder = std::atoi(argv[++i]);
        } else if (a == "--reps-seconds" && i + 1 < argc) {
            g_seconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: bench_fft [--quick] [--min-order N] [--max-order N] [--no-measure] "
                         "[--reps-seconds S] [--sse2]\n");
            return 2;
        }
    }
    std::printf("built-in kernels: %s; best single call of each, taking turns, one thread\n",
                g_isa == ddc::cpu::Isa::Avx2 ? "avx2" : "sse2");
    std::printf("%-22s %10s %10s %5s %10s %10s   %5s %5s   %8s %8s %8s\n", "transform", "builtin", "baseline",
                "gain", "estimate", "measure", "b/est", "b/mea", "err bi", "err fftw", "bits ne");
    std::printf("%-22s %10s %10s %5s %10s %10s\n", "", "us", "us", "", "us", "us");
    const int maxComplex = std::min(g_quick ? 20 : 24, g_maxOrder);
    for (int order = g_minOrder; order <= maxComplex; ++order) Complex(order, false);
    for (int order = g_minOrder; order <= std::min(20, g_maxOrder); ++order) Complex(order, true);
    if (g_maxOrder >= 24) RealForward(24);
    PrintMemory();
    return 0;
}
