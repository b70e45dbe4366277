// Measures FFT plans for the benchmark's transforms and saves them as FFTW
// wisdom (through the library's tuning API, as the command's tuning does).
//
//   ddc_bench_tune WISDOM [INVERSE_ORDER...]
//
// Plans the 2^23-point forward transform and the inverse transforms of the
// given orders (default: 15 and 19, the groups of D = 256 and D = 16), and
// prints the time each plan took.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "spectral/ipps_tuning.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ddc_bench_tune WISDOM [INVERSE_ORDER...]\n");
        return 2;
    }
    ddc::ipps::TuneOptions options;
    options.inverseOrders.clear();
    for (int i = 2; i < argc; ++i) options.inverseOrders.push_back(std::atoi(argv[i]));
    if (options.inverseOrders.empty()) options.inverseOrders = {15, 19};
    auto last = std::chrono::steady_clock::now();
    const char* pending = nullptr;
    int pendingOrder = 0;
    auto report = [&]() {
        const auto now = std::chrono::steady_clock::now();
        if (pending != nullptr) {
            std::fprintf(stderr, "  %s 2^%d: %.1f s\n", pending, pendingOrder,
                         std::chrono::duration<double>(now - last).count());
        }
        last = now;
    };
    options.progress = [&](const char* kind, int order) {
        report();
        pending = kind;
        pendingOrder = order;
    };
    std::fprintf(stderr, "tuning FFT plans (FFTW_MEASURE) into %s\n", argv[1]);
    const bool ok = ddc::ipps::TuneAndSaveWisdom(argv[1], options);
    report();
    if (!ok) {
        std::fprintf(stderr, "tuning failed (built with the FFTW backend?)\n");
        return 1;
    }
    return 0;
}
