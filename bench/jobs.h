// The benchmark's recordings and jobs, shared by the host and the floor.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

constexpr int64_t kSampleRate = 20000000;                // 20 MS/s
constexpr int64_t kRecordingSamples = int64_t{1} << 27;  // I/Q pairs, or real values
constexpr int kFftOrder = 23;                            // bins per block
constexpr int64_t kMiB = 1 << 20;

struct Signal {
    int64_t frequency;
    int32_t decimation;
};

struct Job {
    const char* name;
    const char* what;
    bool iq;
    std::vector<Signal> signals;
};

inline std::vector<Signal> Spread(int count, int64_t first, int64_t step, int32_t decimation) {
    std::vector<Signal> s;
    for (int k = 0; k < count; ++k) s.push_back(Signal{first + k * step, decimation});
    return s;
}

inline const std::vector<Job>& Jobs() {
    static const std::vector<Job> jobs = {
        {"J0", "I/Q, no channels", true, {}},
        {"J1", "I/Q, 1 channel D=16", true, {{1234567, 16}}},
        {"J2", "I/Q, 16 channels D=16", true, Spread(16, -8400000 + 12345, 1120000, 16)},
        {"J3", "I/Q, 32 channels D=256", true, Spread(32, -9300000 + 777, 600000, 256)},
        {"J4", "real, 8 channels D=32", false, Spread(8, 600000 + 4321, 1200000, 32)},
    };
    return jobs;
}

inline const Job* FindJob(const char* name) {
    for (const Job& j : Jobs()) {
        if (std::strcmp(j.name, name) == 0) return &j;
    }
    return nullptr;
}

// Memory the run is budgeted to hold: the read buffer, the producer's block
// (and, for real input, its spectrum) and, per channel group, the response,
// the work array and the int16 samples of M = N / D points.
inline int64_t BudgetBytes(const Job& job) {
    const int64_t n = int64_t{1} << kFftOrder;
    int64_t bytes = 64 * kMiB + (job.iq ? 64 * kMiB : 128 * kMiB);
    std::vector<int32_t> factors;
    for (const Signal& s : job.signals) {
        bool seen = false;
        for (int32_t f : factors) seen = seen || f == s.decimation;
        if (!seen) factors.push_back(s.decimation);
    }
    for (int32_t d : factors) {
        const int64_t m = n / (job.iq ? d : d / 2);
        bytes += m * (8 + 8 + 4);
    }
    return bytes;
}

// Spectra one run delivers: the full blocks, then the zero-padded last one.
inline int64_t Blocks() {
    const int64_t n = int64_t{1} << kFftOrder, l = n >> 5;
    const int64_t full = kRecordingSamples >= n ? 1 + (kRecordingSamples - n) / (n - l) : 0;
    return full + 1;
}

// Single-core figures of GNU Radio 3.10's freq_xlating_fft_filter_ccc on
// this machine, same input and channel sets (input mega-samples per second).
constexpr double kGnuRadioJ1 = 94.0;
constexpr double kGnuRadioJ2 = 11.4;
constexpr double kGnuRadioJ3 = 2.7;

// The median of the runs' figures.
inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

inline long PeakRssKiB() {
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0) return 0;
    return ru.ru_maxrss;  // KiB on Linux
}

}  // namespace bench
