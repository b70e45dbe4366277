// TuneCommand: the whole of `ddc tune`. On its own so that the fuzz targets
// can link the rest of the command without minutes of FFTW measuring.
#include "run/tune.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/paths.h"
#include "spectral/ipps_tuning.h"

namespace fs = std::filesystem;

namespace ddc::cli {
namespace {

#if defined(DDC_FFT_FFTW)
bool IsPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

// Exact for powers of two, which the caller has checked first: 1 gives 0 and 8 gives 3. The shift
// stays in range because the caller admits nothing above 262144, which is 2^18.
int Log2(int v) {
    int order = 0;
    while ((1 << order) < v) ++order;
    return order;
}
#endif

}  // namespace

int TuneCommand(const TuneArgs& args, std::ostream& out, std::ostream& err) {
#if !defined(DDC_FFT_FFTW)
    (void)args;
    (void)err;
    out << "ddc: this ddc uses its built-in FFT, which plans nothing and needs no tuning\n";
    return 0;
#else
    const std::string path = args.wisdom ? *args.wisdom : DefaultWisdomPath();
    if (path.empty()) {
        err << "ddc: error: no place for the wisdom file: give --wisdom FILE (HOME is not set)\n";
        return 2;
    }
    ddc::ipps::TuneOptions options;
    if (!args.decimations.empty()) {
        // Decimations that are given replace the default orders instead of adding to them; without
        // any, the defaults of TuneOptions stay.
        options.inverseOrders.clear();
        for (int d : args.decimations) {
            // Every factor is checked before the measuring starts, so a wrong one costs no
            // waiting.
            if (!IsPowerOfTwo(d) || d > 262144) {
                err << "ddc: error: decimation " << d
                    << " is not admissible: use powers of two from 1 to 262144\n";
                return 2;
            }
            // Real input's groups use half the factor: the same transform as I/Q at D / 2.
            options.inverseOrders.push_back(ddc::kBlockOrder - Log2(d));
            // For D = 8 the two orders are kBlockOrder - 3 and kBlockOrder - 2. D = 1 has no half
            // and adds a single order.
            if (d >= 2) options.inverseOrders.push_back(ddc::kBlockOrder - Log2(d / 2));
        }
    }
    options.secondsPerPlan = args.secondsPerPlan;
    const auto start = std::chrono::steady_clock::now();
    if (!args.quiet) {
        // Holds a reference to out, which is valid for as long as options lives.
        options.progress = [&out](const char* kind, int order) {
            out << "planning the " << kind << " transform of 2^" << order << " points\n" << std::flush;
        };
        out << "measuring FFTW plans (the largest take about a minute each)\n";
    }
    std::error_code ec;
    // ec keeps a failure here from throwing; the result that counts is that of TuneAndSaveWisdom.
    fs::create_directories(PathOf(path).parent_path(), ec);
    if (!ddc::ipps::TuneAndSaveWisdom(path.c_str(), options)) {
        err << "ddc: error: the wisdom file " << path << " cannot be written\n";
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!args.quiet) {
        out << "saved " << path << " after " << seconds
            << " s; `ddc run` now uses these plans (--no-wisdom: the default plans)\n";
    }
    return 0;
#endif
}

}  // namespace ddc::cli
