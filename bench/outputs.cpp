// The output stage: the rational resampler after the decimation, and the
// final conversions (truncate, round, cf32) as a pass of their own.
//
//   ddc_bench_outputs [--benchmark_filter=REGEX]   micro benchmarks
//   ddc_bench_outputs share RESULTS                 the resampler's cost for
//       J2's 16 channels at @RATE, beside J2's median time in RESULTS (the
//       lines of bench/run.sh)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/jobs.h"
#include "channelizer/convert.h"
#include "channelizer/kernels.h"
#include "channelizer/resampler.h"
#include "spectral/aligned.h"

namespace {

using ddc::kernels::Isa;

// The rms applies to each component, so the complex magnitude has an rms 1.41 times as large. A
// fixed seed gives the same samples at each call.
std::vector<Ipp32fc> Noise(int32_t n, float rms, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, rms);
    std::vector<Ipp32fc> v(static_cast<size_t>(n));
    for (auto& s : v) s = Ipp32fc{g(rng), g(rng)};
    return v;
}

// The name is only a label in the report; rate and output, in samples per second, are what
// PlanRate receives.
struct RateCase {
    const char* name;
    int64_t rate, output;
};
// The ratios run from simple to awkward. 48000 / 10000000 reduces to 3 / 625, while 48001 shares
// no factor with 10000000 and cannot be reduced at all.
const RateCase kRates[] = {
    {"2.4M@48k", 2400000, 48000},   {"2.4M@250k", 2400000, 250000}, {"2.4M@1M", 2400000, 1000000},
    {"20M@2M", 20000000, 2000000},  {"20M@44.1k", 20000000, 44100}, {"10M@48k", 10000000, 48000},
    {"10M@48001", 10000000, 48001},
};

// Per input sample at the channel's rate (rate / D), in blocks of 32768.
void BM_Resample(benchmark::State& state, RateCase c, Isa isa) {
    if (!ddc::cpu::Supported(isa)) {
        state.SkipWithError("instruction set not supported here");
        return;
    }
    ddc::RatePlan plan;
    // Fills plan, whose up and down factors configure the resampler. A rate in the table that
    // cannot be planned ends the process.
    if (!ddc::PlanRate(c.rate, c.output, 1, 131072, plan)) std::abort();
    // One resampler lives through the whole loop, so its construction is not timed and the pushes
    // follow each other on the same object.
    ddc::Resampler r(plan.up, plan.down, isa);
    const int32_t n = 32768;
    const std::vector<Ipp32fc> in = Noise(n, 1000.0f, 1);
    // The size comes from MaxOutputs, the bound for a push of n inputs. Each push writes from the
    // start of the same buffer, so nothing accumulates.
    std::vector<Ipp32fc> out(static_cast<size_t>(r.MaxOutputs(n)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.Push(in.data(), n, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    // Based on the inputs, so the cost stays comparable between rates that produce very different
    // numbers of outputs. The taps and P columns stand beside it to relate the cost to the filter.
    state.counters["ns/input"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["taps"] = r.taps();
    state.counters["P"] = static_cast<double>(plan.up);
}

// A channel's samples of one block (M - L/D of them for D = 16) through one
// conversion: the pass a float-producing mix leaves to do.
void BM_OutputConvert(benchmark::State& state, ddc::Conversion c, Isa isa) {
    if (!ddc::cpu::Supported(isa)) {
        state.SkipWithError("instruction set not supported here");
        return;
    }
    // 524288 - 16384 = 507904 samples.
    const int32_t n = (1 << 19) - (1 << 14);
    const std::vector<Ipp32fc> in = Noise(n, 3000.0f, 2);
    // Eight bytes a sample, as a cf32 result needs; the same buffer serves each of the
    // conversions.
    ddc::AlignedArray<Ipp32fc> out(ippsMalloc_32fc(n));
    for (auto _ : state) {
        ddc::Convert(isa, c, in.data(), out.get(), n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["ns/sample"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The fused mix, scale and truncation of the same samples, for the ratio.
void BM_MixScaleConvert(benchmark::State& state, Isa isa) {
    if (!ddc::cpu::Supported(isa)) {
        state.SkipWithError("instruction set not supported here");
        return;
    }
    const int32_t n = (1 << 19) - (1 << 14);
    // Here 3e10 is an rms, not a bound. Scaled by 1 / 2^23 it is about 3576, so the int16 limit
    // lies some nine standard deviations away.
    const std::vector<Ipp32fc> in = Noise(n, 3e10f, 3);
    ddc::AlignedArray<Ipp16sc> out(ippsMalloc_16sc(n));
    int64_t base = int64_t{40} << 19;
    for (auto _ : state) {
        ddc::kernels::MixScaleConvert(isa, in.data(), out.get(), n, -0.7236328125, 1250000.0, base,
                                      1.0 / (1 << 23));
        benchmark::ClobberMemory();
        base += n;
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["ns/sample"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The float mix then a conversion: what a rounded or cf32 channel runs.
void BM_MixScaleThenConvert(benchmark::State& state, ddc::Conversion c, Isa isa) {
    if (!ddc::cpu::Supported(isa)) {
        state.SkipWithError("instruction set not supported here");
        return;
    }
    const int32_t n = (1 << 19) - (1 << 14);
    // The same length, level and seed as in BM_MixScaleConvert, so the ratio of the two compares
    // equal input and not different data.
    const std::vector<Ipp32fc> in = Noise(n, 3e10f, 3);
    ddc::AlignedArray<Ipp32fc> mixed(ippsMalloc_32fc(n));
    ddc::AlignedArray<Ipp32fc> out(ippsMalloc_32fc(n));
    int64_t base = int64_t{40} << 19;
    for (auto _ : state) {
        // The whole block is mixed into an intermediate buffer of 3.875 MiB before Convert reads
        // it back. That second trip through memory is part of what is measured, and the fused
        // kernel avoids it.
        ddc::kernels::MixScale(isa, in.data(), mixed.get(), n, -0.7236328125, 1250000.0, base,
                               1.0 / (1 << 23));
        ddc::Convert(isa, c, mixed.get(), out.get(), n);
        benchmark::ClobberMemory();
        base += n;
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["ns/sample"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// For each instruction set, MixScaleThen/Truncate stands beside the fused MixScaleConvert, and
// OutputConvert gives the conversion pass alone, so the cost of splitting the work can be read
// from neighbouring rows.
void RegisterAll() {
    for (const RateCase& c : kRates) {
        for (Isa isa : {Isa::Avx2, Isa::Scalar}) {
            benchmark::RegisterBenchmark(
                (std::string("Resample/") + c.name + "/" + ddc::cpu::Name(isa)).c_str(), BM_Resample, c, isa)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    for (Isa isa : {Isa::Avx2, Isa::Sse2}) {
        const std::string name = ddc::cpu::Name(isa);
        benchmark::RegisterBenchmark(("MixScaleConvert/" + name).c_str(), BM_MixScaleConvert, isa)
            ->Unit(benchmark::kMicrosecond);
        const std::pair<const char*, ddc::Conversion> conversions[] = {
            {"Truncate", ddc::Conversion::Truncate},
            {"Round", ddc::Conversion::Round},
            {"Float", ddc::Conversion::Float}};
        for (const auto& c : conversions) {
            benchmark::RegisterBenchmark((std::string("MixScaleThen/") + c.first + "/" + name).c_str(),
                                         BM_MixScaleThenConvert, c.second, isa)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((std::string("OutputConvert/") + c.first + "/" + name).c_str(),
                                         BM_OutputConvert, c.second, isa)
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

// Seconds to resample 16 channels of the benchmark recording (2^27 samples
// at 20 MS/s) from 20M / D to the rate, in the blocks a run hands over.
double SixteenChannels(int64_t outputRate, int32_t* decimation) {
    ddc::RatePlan plan;
    if (!ddc::PlanRate(bench::kSampleRate, outputRate, 1, 131072, plan)) std::abort();
    *decimation = plan.decimation;
    const int64_t perChannel = bench::kRecordingSamples / plan.decimation;
    // The new samples of one block, N - L, brought down to the channel's rate.
    const int32_t block = ((1 << bench::kFftOrder) - (1 << 18)) / plan.decimation;
    const std::vector<Ipp32fc> in = Noise(block, 1000.0f, 4);
    // The fastest of three rounds counts, as disturbances from the machine only add time. The
    // start value is larger than any real round, so the first one replaces it.
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        // New resamplers in each round, built before the clock starts, so all rounds begin from
        // the same state and construction is not counted.
        std::vector<std::unique_ptr<ddc::Resampler>> rs;
        for (int c = 0; c < 16; ++c) rs.push_back(std::make_unique<ddc::Resampler>(plan.up, plan.down));
        // All 16 share one plan, so the bound of the first holds for each, and one output buffer
        // is enough because the results are not kept.
        std::vector<Ipp32fc> out(static_cast<size_t>(rs[0]->MaxOutputs(block)));
        const auto t0 = std::chrono::steady_clock::now();
        for (int64_t done = 0; done < perChannel; done += block) {
            // The last push is cut to what remains. With D = 16 and blocks of 507904, the 8388608
            // samples take 16 full pushes and one of 262144.
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, perChannel - done));
            // Each block goes through all 16 channels before the next one starts, on the calling
            // thread, so the result is the sum of their work and not the time of a parallel run.
            for (auto& r : rs) benchmark::DoNotOptimize(r->Push(in.data(), n, out.data()));
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s);
    }
    return best;
}

int Share(const char* results) {
    std::ifstream in(results);
    std::vector<double> j2;
    for (std::string line; std::getline(in, line);) {
        std::istringstream ss(line);
        std::string name;
        double seconds = 0;
        // Takes the first two fields of a line and ignores the rest. Lines with another name or
        // without a number are passed over, and a file that cannot be opened gives no lines and
        // ends in the same message.
        if (ss >> name >> seconds && name == "J2") j2.push_back(seconds);
    }
    if (j2.empty()) {
        std::fprintf(stderr, "no J2 lines in %s\n", results);
        return 1;
    }
    std::sort(j2.begin(), j2.end());
    // For an even count this is the upper of the two middle values: 1.0, 1.2, 1.4 and 1.6 give
    // 1.4.
    const double median = j2[j2.size() / 2];
    for (int64_t rate : {int64_t{48000}, int64_t{44100}, int64_t{1000000}}) {
        int32_t d = 0;
        // Also returns the decimation chosen for the rate, for the printed line. A result of 0.5 s
        // against a median of 4 s prints as 12.5 %. The target is shown only for rates below
        // 100000, so not for 1000000.
        const double s = SixteenChannels(rate, &d);
        std::printf(
            "- resampler for J2's 16 channels at @%lld (D = %d): %.3f s = %.1f %% of J2's "
            "%.3f s%s\n",
            static_cast<long long>(rate), d, s, 100.0 * s / median, median,
            rate < 100000 ? " (target <= 20 %)" : "");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before the benchmark library sees the arguments, and only with exactly one file
    // name; in other cases the micro benchmarks run.
    if (argc == 3 && std::strcmp(argv[1], "share") == 0) return Share(argv[2]);
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
