// Exhaustive accuracy check of the oscillator's sine and cosine: every float
// theta with |theta| <= 6.3 (the reduced angles reach 2pi), through the
// general form (SinCos) and through the anchored form with every anchor a run
// may choose for it, against the double-precision sin and cos rounded to float.
//
//   ddc_bench_sincos_check [THREADS]
//
// Prints the largest error in ULP and how many results differ from the
// rounded reference. Not a test: it takes about a minute on 8 threads.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "channelizer/kernels.h"

namespace {

using ddc::numeric::kTwoPi;
constexpr double kStep = kTwoPi / 1024;  // the anchors' spacing (kernels.cpp)

double UlpError(float got, double exact) {
    const float rounded = static_cast<float>(exact);
    if (got == rounded) return 0.0;
    const float ulp =
        std::nextafter(std::fabs(rounded), std::numeric_limits<float>::infinity()) - std::fabs(rounded);
    return std::fabs(static_cast<double>(got) - static_cast<double>(rounded)) / ulp;
}

struct Result {
    double worstGeneral = 0, worstAnchored = 0;
    int64_t values = 0, offGeneral = 0, offAnchored = 0, anchoredRuns = 0;
};

void Check(uint32_t fromBits, uint32_t toBits, Result* out) {
    Result r;
    for (uint32_t bits = fromBits; bits < toBits; ++bits) {
        for (int sign = 0; sign < 2; ++sign) {
            const uint32_t b = bits | (sign ? 0x80000000u : 0u);
            float theta;
            std::memcpy(&theta, &b, sizeof theta);
            const double ref_s = std::sin(static_cast<double>(theta));
            const double ref_c = std::cos(static_cast<double>(theta));
            ++r.values;
            float s = 0, c = 0;
            ddc::numeric::SinCos(theta, &s, &c);
            const double eg = std::max(UlpError(s, ref_s), UlpError(c, ref_c));
            r.worstGeneral = std::max(r.worstGeneral, eg);
            r.offGeneral += eg > 0;
            // Runs [theta, theta, A, A] take the anchor nearest A, when theta
            // is within its reach: so every admissible anchor gets tried.
            const long k0 = std::lround(theta / kStep);
            for (long k = k0 - 3; k <= k0 + 3; ++k) {
                const float a = static_cast<float>(static_cast<double>(k) * kStep);
                const float run[4] = {theta, theta, a, a};
                // The admission rule of kernels.cpp: within two steps, and
                // away from zero unless the anchor is 0.
                const double exactA = static_cast<double>(k) * kStep;
                const double th = theta;
                if (!(std::fabs(th - exactA) <= 2 * kStep)) continue;
                if (k != 0 && !(std::fabs(th) >= 0.5 * kStep && (th < 0) == (k < 0))) continue;
                float rs[4], rc[4];
                ddc::kernels::SinCosRun(ddc::cpu::Isa::Scalar, run, 4, rs, rc);
                ++r.anchoredRuns;
                const double ea = std::max(UlpError(rs[0], ref_s), UlpError(rc[0], ref_c));
                r.worstAnchored = std::max(r.worstAnchored, ea);
                r.offAnchored += ea > 0;
            }
        }
    }
    *out = r;
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    float limit = 6.3f;
    uint32_t top;
    std::memcpy(&top, &limit, sizeof top);
    std::vector<Result> results(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    const uint32_t per = top / static_cast<uint32_t>(threads) + 1;
    for (int t = 0; t < threads; ++t) {
        const uint32_t from = static_cast<uint32_t>(t) * per;
        const uint32_t to = std::min(top + 1, from + per);
        pool.emplace_back(Check, from, to, &results[static_cast<size_t>(t)]);
    }
    Result all;
    for (int t = 0; t < threads; ++t) {
        pool[static_cast<size_t>(t)].join();
        const Result& r = results[static_cast<size_t>(t)];
        all.worstGeneral = std::max(all.worstGeneral, r.worstGeneral);
        all.worstAnchored = std::max(all.worstAnchored, r.worstAnchored);
        all.values += r.values;
        all.offGeneral += r.offGeneral;
        all.offAnchored += r.offAnchored;
        all.anchoredRuns += r.anchoredRuns;
    }
    std::printf("floats checked: %lld (|theta| <= 6.3)\n", static_cast<long long>(all.values));
    std::printf("general form:  worst %.3f ULP, %lld results not the rounded reference\n", all.worstGeneral,
                static_cast<long long>(all.offGeneral));
    std::printf(
        "anchored form: worst %.3f ULP over %lld (theta, anchor) pairs, %lld not the rounded reference\n",
        all.worstAnchored, static_cast<long long>(all.anchoredRuns), static_cast<long long>(all.offAnchored));
    return all.worstGeneral <= 1.0 && all.worstAnchored <= 1.0 ? 0 : 1;
}
