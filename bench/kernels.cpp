// Micro benchmarks of the per-block kernels (Google Benchmark). Sizes are
// those of the whole-run jobs: N = 2^23 bins, M = N / D for D = 16 and 256.
//
//   ddc_bench_kernels [--benchmark_filter=REGEX] [--wisdom=FILE]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "channelizer/decimation.h"
#include "channelizer/kernels.h"
#include "spectral/aligned.h"
#include "spectral/fft.h"
#include "spectral/ipps_tuning.h"
#include "spectral/producers.h"
#include "spectral/real_forward.h"

namespace {

using ddc::cpu::Isa;

// Block size as a power of two: kBins is 8388608. The later sizes follow from it, with D = kBins /
// m, so m = 524288 means D = 16 and m = 32768 means D = 256.
constexpr int kOrder = 23;
constexpr int32_t kBins = 1 << kOrder;

// Passes a fresh ippsMalloc pointer to its AlignedArray owner. A null pointer ends the process, so
// no benchmark goes on to time a kernel on a null buffer.
template <class T>
ddc::AlignedArray<T> Make(T* p) {
    if (p == nullptr) std::abort();
    return ddc::AlignedArray<T>(p);
}

// The amplitude bounds each component, not the magnitude, which can reach 1.41 times as much. The
// generator restarts from the seed at each call, so equal arguments give equal data and repeated
// runs of a benchmark see the same input.
void Fill(Ipp32fc* a, int32_t n, float amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    for (int32_t i = 0; i < n; ++i) a[i] = Ipp32fc{u(rng), u(rng)};
}

// One spectrum shared by the gather benchmarks (64 MiB, as in a run).
const Ipp32fc* Spectrum() {
    // Built on the first call and kept until the process ends, so the 8388608 random bins are
    // drawn once. Callers get a const pointer because the benchmarks share the data.
    static ddc::AlignedArray<Ipp32fc> s = [] {
        auto a = Make(ippsMalloc_32fc(kBins));
        Fill(a.get(), kBins, 1e6f, 1);
        return a;
    }();
    return s.get();
}

// SkipWithError only marks the run and does not leave the function, so a caller must return at
// once when this is true, before it allocates buffers or enters its timing loop.
bool Skip(benchmark::State& state, Isa isa) {
    if (ddc::cpu::Supported(isa)) return false;
    state.SkipWithError("instruction set not supported here");
    return true;
}

// Call it after the timing loop, when state.iterations() is final; samples is the count for one
// iteration. The inverted rate is a time in seconds per sample, which the console shows with an SI
// suffix: 524288 samples in 1 ms come to 1.9e-9, printed as about 1.9n.
void SetPerSample(benchmark::State& state, int64_t samples) {
    state.SetItemsProcessed(state.iterations() * samples);
    state.counters["ns/sample"] =
        benchmark::Counter(static_cast<double>(samples),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Gather, weight and rotate: one channel's M bins from the 2^23-bin spectrum.
void BM_GatherWeightRotate(benchmark::State& state, Isa isa) {
    if (Skip(state, isa)) return;
    const int32_t m = static_cast<int32_t>(state.range(0));
    auto response = Make(ippsMalloc_32fc(m));
    auto work = Make(ippsMalloc_32fc(m));
    Fill(response.get(), m, 1.0f, 2);
    const Ipp32fc* spectrum = Spectrum();
    // A rotation of unit length (0.36 + 0.64 = 1), so it changes the phase but not the level of
    // the output.
    const Ipp32fc rot{0.6f, 0.8f};
    // An odd start, and an odd step below over an even modulus, make the start alternate between
    // odd and even, so the loop does not measure a single memory alignment.
    int32_t start = 123457;
    for (auto _ : state) {
        // The three runs of ExtractBand on this instruction set (a window
        // that neither wraps nor leaves the spectrum).
        const int32_t half = m / 2;
        auto at = [&](int32_t b) { return spectrum + b; };
        // The upper half of the window goes to the front of work, so bin start + half lands at
        // index 0, where an inverse FFT expects its zero frequency. For m = 32768 the three runs
        // take 16384, 1 and 16383 bins and fill work without gap or overlap.
        ddc::kernels::WeightRotate(isa, at(start + half), response.get(), false, rot, work.get(), half);
        ddc::kernels::WeightRotate(isa, at(start), response.get() + half, false, rot, work.get() + half, 1);
        ddc::kernels::WeightRotate(isa, at(start + 1), response.get() + (m - half - 1), true, rot,
                                   work.get() + half + 1, m - half - 1);
        // Lets the pointer escape, so that together with ClobberMemory the compiler has to treat
        // the stored results as used and cannot drop the work.
        benchmark::DoNotOptimize(work.get());
        benchmark::ClobberMemory();
        // The modulus keeps start below kBins - 2m, so the window of m bins ends well before the
        // end of the spectrum. For m = 524288 the modulus is 7340032, and 123457 is followed by
        // 1172030.
        start = (start + 1048573) % (kBins - 2 * m);  // another channel's place
    }
    SetPerSample(state, m);
}

// The library's ExtractBand (runs split at the edges and the wrap).
void BM_ExtractBand(benchmark::State& state) {
    const int32_t m = static_cast<int32_t>(state.range(0));
    auto response = Make(ippsMalloc_32fc(m));
    auto work = Make(ippsMalloc_32fc(m));
    Fill(response.get(), m, 1.0f, 2);
    // The same weights, first start and step as in BM_GatherWeightRotate, so the difference
    // between the two results is what the library call adds to the bare kernel runs.
    int32_t start = 123457;
    for (auto _ : state) {
        ddc::ExtractBand(Spectrum(), kBins, response.get(), Ipp32fc{0.6f, 0.8f}, start, work.get(), m,
                         kBins / 2);
        benchmark::DoNotOptimize(work.get());
        benchmark::ClobberMemory();
        start = (start + 1048573) % (kBins - 2 * m);
    }
    SetPerSample(state, m);
}

// Inverse FFT of M points in place, unscaled (as the groups run it).
void BM_InverseFFT(benchmark::State& state) {
    const int32_t m = static_cast<int32_t>(state.range(0));
    // m must be a power of two: 524288 gives 19 and 32768 gives 15. With another value the order
    // would no longer match the buffers; 50000 rounds to order 16, a transform of 65536 points.
    const int order = static_cast<int>(std::lround(std::log2(m)));
    ddc::IfeCTCFFT fft;
    if (fft.Init(order, IPP_FFT_NODIV_BY_ANY, ippAlgHintFast) != ippStsNoErr) std::abort();
    auto work = Make(ippsMalloc_32fc(m));
    auto fresh = Make(ippsMalloc_32fc(m));
    Fill(fresh.get(), m, 1.0f, 3);
    for (auto _ : state) {
        // The transform overwrites its input and does not scale. Two passes over the same buffer
        // multiply the values by m, so for m = 524288 they would leave the float range after some
        // 13 iterations. The reload runs with the clock stopped, so only the transform is timed.
        state.PauseTiming();
        std::memcpy(work.get(), fresh.get(), sizeof(Ipp32fc) * m);  // keep values bounded
        state.ResumeTiming();
        fft.InverseInPlace(work.get());
        benchmark::ClobberMemory();
    }
    SetPerSample(state, m);
}

// Oscillator, mix, scale 1/N and int16 conversion of M - L/D samples.
void BM_MixScaleConvert(benchmark::State& state, Isa isa) {
    if (Skip(state, isa)) return;
    const int32_t m = static_cast<int32_t>(state.range(0));
    // L / D output samples of each block are not converted. For m = 524288 that is 262144 / 16 =
    // 16384, leaving 507904; for m = 32768 it is 1024, leaving 31744.
    const int32_t n = m - (1 << 18) / (kBins / m);
    auto work = Make(ippsMalloc_32fc(m));
    auto out = Make(ippsMalloc_16sc(m));
    // After the factor 1 / kBins a component of 3e10 becomes about 3576, and the mix can raise it
    // to 5058 at most, so the values stay inside the int16 range.
    Fill(work.get(), m, 3e10f, 4);   // unscaled inverse output: times M * D
    int64_t base = int64_t{40} * m;  // past the first cycles: the reduction runs
    for (auto _ : state) {
        // The scale 1 / 2^23 is a power of two and therefore exact in binary floating point.
        ddc::kernels::MixScaleConvert(isa, work.get(), out.get(), n, -0.7236328125, 1250000.0, base,
                                      1.0 / kBins);
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
        // Consecutive blocks continue the sample count, as in a stream. It needs 64 bits: for m =
        // 524288 it passes the int32 limit after about 4200 iterations.
        base += n;
    }
    // Counted per converted sample, n and not m.
    SetPerSample(state, n);
}

// One channel's whole share of a block: gather, inverse FFT, mix.
void BM_ChannelBlock(benchmark::State& state) {
    const int32_t m = static_cast<int32_t>(state.range(0));
    const int order = static_cast<int>(std::lround(std::log2(m)));
    ddc::IfeCTCFFT fft;
    if (fft.Init(order, IPP_FFT_NODIV_BY_ANY, ippAlgHintFast) != ippStsNoErr) std::abort();
    auto response = Make(ippsMalloc_32fc(m));
    auto work = Make(ippsMalloc_32fc(m));
    auto out = Make(ippsMalloc_16sc(m));
    Fill(response.get(), m, 1.0f, 2);
    // Here the first L / D samples of the inverse transform are skipped: the mix below starts at
    // work + discard and writes its first result to out[0].
    const int32_t discard = (1 << 18) / (kBins / m);
    int32_t start = 123457;
    int64_t base = int64_t{40} * m;
    for (auto _ : state) {
        ddc::ExtractBand(Spectrum(), kBins, response.get(), Ipp32fc{0.6f, 0.8f}, start, work.get(), m,
                         kBins / 2);
        // No paused reload is needed as in BM_InverseFFT, because ExtractBand writes work anew in
        // each iteration before the transform destroys it.
        fft.InverseInPlace(work.get());
        ddc::kernels::MixScaleConvert(work.get() + discard, out.get(), m - discard, -0.7236328125, 1250000.0,
                                      base, 1.0 / kBins);
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
        start = (start + 1048573) % (kBins - 2 * m);
        base += m - discard;
    }
    // Divided by all m bins, so it compares directly with ExtractBand and InverseFFT.
    // MixScaleConvert counts only m - discard samples, so its figure has to be multiplied by
    // 0.96875 before it is added to those two.
    SetPerSample(state, m);
}

// int16 into the block: 2^23 - 2^18 new I/Q pairs, or 2^24 - 2^19 real values.
void BM_ConvertPairs(benchmark::State& state) {
    const int32_t n = kBins - (1 << 18);
    std::vector<Ipp16s> raw(2 * static_cast<size_t>(n));
    // 7919 is odd, so the low 16 bits run through all 65536 values before they repeat. For i = 5
    // the product 39595 becomes -25941.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<Ipp16s>(i * 7919);
    auto block = Make(ippsMalloc_32fc(kBins));
    for (auto _ : state) {
        ddc::ConvertPairs(raw.data(), block.get(), n);
        benchmark::ClobberMemory();
    }
    SetPerSample(state, n);
}

// Reads as many int16 values as BM_ConvertPairs, 16252928, but counts each as a sample. Compare
// the times per iteration directly; the time per sample of a pair covers two values.
void BM_ConvertValues(benchmark::State& state) {
    const int32_t n = 2 * kBins - (1 << 19);
    std::vector<Ipp16s> raw(static_cast<size_t>(n));
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<Ipp16s>(i * 7919);
    // The block size BM_RealForward uses for 2^24 points, including the two extra floats. The
    // conversion fills only the first n.
    auto block = Make(ippsMalloc_32f(2 * kBins + 2));
    for (auto _ : state) {
        ddc::ConvertValues(raw.data(), block.get(), n);
        benchmark::ClobberMemory();
    }
    SetPerSample(state, n);
}

// The front end: one forward transform of each block.
void BM_ForwardFFT(benchmark::State& state) {
    const int order = static_cast<int>(state.range(0));
    const int32_t n = 1 << order;
    ddc::IfeCTCFFT fft;
    // This flag puts the 1/N on the inverse only, so the forward transform timed here is unscaled.
    // Its input is reloaded off the clock because the transform runs in place.
    if (fft.Init(order, IPP_FFT_DIV_INV_BY_N, ippAlgHintFast) != ippStsNoErr) std::abort();
    auto block = Make(ippsMalloc_32fc(n));
    auto fresh = Make(ippsMalloc_32fc(n));
    Fill(fresh.get(), n, 30000.0f, 5);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(block.get(), fresh.get(), sizeof(Ipp32fc) * n);
        state.ResumeTiming();
        fft.ForwardInPlace(block.get());
        benchmark::ClobberMemory();
    }
    SetPerSample(state, n);
}

// The real front end: 2^24 real points through the half-length complex transform.
void BM_RealForward(benchmark::State& state) {
    const int order = static_cast<int>(state.range(0));
    const int32_t n = 1 << order;
    ddc::RealForward fft(order);
    // A real transform of n points has n / 2 + 1 complex bins, which take n + 2 floats. For n =
    // 16777216 that is 8388609 bins, so an in-place result needs two floats more than the input.
    auto block = Make(ippsMalloc_32f(n + 2));
    std::vector<float> fresh(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) fresh[i] = static_cast<float>((i * 7919) % 60000 - 30000);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(block.get(), fresh.data(), sizeof(float) * n);
        state.ResumeTiming();
        fft.Transform(block.get());
        benchmark::ClobberMemory();
    }
    SetPerSample(state, n);
}

// The layer's own real transform (FFTW r2c), for comparison.
void BM_LayerRealForward(benchmark::State& state) {
    const int order = static_cast<int>(state.range(0));
    const int32_t n = 1 << order;
    ddc::IfeRTCFFT fft;
    if (fft.Init(order, IPP_FFT_DIV_INV_BY_N, ippAlgHintFast) != ippStsNoErr) std::abort();
    auto block = Make(ippsMalloc_32f(n));
    auto spectrum = Make(ippsMalloc_32fc(n / 2 + 1));
    for (int32_t i = 0; i < n; ++i) block[i] = static_cast<float>((i * 7919) % 60000 - 30000);
    for (auto _ : state) {
        // Input and output are separate buffers, and block is filled only once. The loop therefore
        // depends on Forward leaving its input as it was.
        fft.Forward(block.get(), spectrum.get());
        benchmark::ClobberMemory();
    }
    SetPerSample(state, n);
}

void BM_SinCosScalar(benchmark::State& state) {
    std::vector<float> theta(4096);
    // 4096 angles from -6.2 up to about 6.197 in steps of 0.003, just inside one turn either way.
    for (size_t i = 0; i < theta.size(); ++i) theta[i] = -6.2f + 12.4f * static_cast<float>(i) / 4096;
    float acc = 0;
    for (auto _ : state) {
        for (float t : theta) {
            float s = 0, c = 0;
            ddc::numeric::SinCos(t, &s, &c);
            // Both results go into acc, which is handed to DoNotOptimize after the loop; otherwise
            // the compiler could remove the calls. One sample in the report is a sine and cosine
            // pair.
            acc += s + c;
        }
    }
    benchmark::DoNotOptimize(acc);
    SetPerSample(state, static_cast<int64_t>(theta.size()));
}

// The argument of the first groups is m, the bins of one channel. Instruction sets the machine
// lacks are registered too and show up as errors through Skip instead of silently missing from the
// list.
void RegisterAll() {
    for (Isa isa : {Isa::Avx2, Isa::Sse2, Isa::Scalar}) {
        const std::string name = ddc::cpu::Name(isa);
        benchmark::RegisterBenchmark(("GatherWeightRotate/" + name).c_str(), BM_GatherWeightRotate, isa)
            ->Arg(1 << 19)
            ->Arg(1 << 15)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("MixScaleConvert/" + name).c_str(), BM_MixScaleConvert, isa)
            ->Arg(1 << 19)
            ->Arg(1 << 15)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("ExtractBand", BM_ExtractBand)
        ->Arg(1 << 19)
        ->Arg(1 << 15)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("InverseFFT", BM_InverseFFT)
        ->Arg(1 << 19)
        ->Arg(1 << 15)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ChannelBlock", BM_ChannelBlock)
        ->Arg(1 << 19)
        ->Arg(1 << 15)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ConvertPairs", BM_ConvertPairs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ConvertValues", BM_ConvertValues)->Unit(benchmark::kMillisecond);
    // From here the argument is the order, not a length: the benchmark shifts 1 by it. The real
    // transforms take 24 because 2^24 real points match 2^23 complex ones.
    benchmark::RegisterBenchmark("ForwardFFT", BM_ForwardFFT)->Arg(23)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("RealForward", BM_RealForward)->Arg(24)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LayerRealForward", BM_LayerRealForward)
        ->Arg(24)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("SinCosScalar", BM_SinCosScalar)->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    // --wisdom=FILE: plans from that FFTW wisdom, as a tuned command would run.
    std::vector<char*> rest;
    // Wisdom has to be loaded before the benchmarks run, since they create their plans inside
    // their own bodies. The option is kept out of rest, while argv[0] stays first there, as
    // Initialize expects.
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--wisdom=", 9) == 0) {
            if (!ddc::ipps::LoadWisdom(argv[i] + 9)) {
                std::fprintf(stderr, "cannot load wisdom %s\n", argv[i] + 9);
                // Stops here, so that timings of untuned plans are not taken for tuned ones.
                return 1;
            }
            continue;
        }
        rest.push_back(argv[i]);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
