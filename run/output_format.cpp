#include "run/output_format.h"

#include <csignal>

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "text/numbers.h"
#include "engine/engine.h"
#include "platform/files.h"

namespace ddc::cli {

bool ChooseConversion(const std::optional<std::string>& format, bool truncate, ddc::Conversion& conversion,
                      std::string& problem) {
    const std::string name = format.value_or("ci16_le");
    if (name == "ci16_le") {
        conversion = truncate ? ddc::Conversion::Truncate : ddc::Conversion::Round;
        return true;
    }
    if (name == "cf32_le") {
        if (truncate) {
            problem = "--truncate applies to ci16_le output only: cf32_le keeps every value as it is";
            return false;
        }
        conversion = ddc::Conversion::Float;
        return true;
    }
    problem = "output format '" + name +
              "' is not supported: use ci16_le (int16 I/Q, the default) or cf32_le (float32 I/Q)";
    return false;
}

std::string DescribeConversion(ddc::Conversion conversion) {
    switch (conversion) {
        case ddc::Conversion::Truncate: return "ci16_le, truncated toward zero (as the library's exports)";
        case ddc::Conversion::Round: return "ci16_le, rounded to nearest";
        case ddc::Conversion::Float: return "cf32_le, int16 full scale = 1.0";
    }
    return "";
}

bool PlanOutputRate(const SignalSpec& spec, int64_t rate, bool isIQ, ddc::RatePlan& plan,
                    std::string& problem) {
    const std::string who = "signal '" + spec.name + "': ";
    const int32_t minD = ddc::engine::MinFactor(isIQ), maxD = ddc::engine::MaxFactor(isIQ);
    if (ddc::PlanRate(rate, spec.outputRate, minD, maxD, plan)) return true;
    if (static_cast<__int128>(spec.outputRate) * minD > static_cast<__int128>(rate) * ddc::kMaxRatio) {
        problem = who + "output rate " + std::to_string(spec.outputRate) + " is above what " +
                  (isIQ ? "I/Q" : "real") + " input at " + std::to_string(rate) +
                  " gives (the resampler raises a rate " + std::to_string(ddc::kMaxRatio) +
                  " times at most): ask for at most @" +
                  FormatInt128(static_cast<__int128>(rate) * ddc::kMaxRatio / minD);
    } else if (static_cast<__int128>(spec.outputRate) * maxD * ddc::kMinRatioInverse < rate) {
        const __int128 den = static_cast<__int128>(maxD) * ddc::kMinRatioInverse;
        problem = who + "output rate " + std::to_string(spec.outputRate) +
                  " is too low: the largest factor " + std::to_string(maxD) + " leaves " +
                  FormatRatio(rate, maxD) + ", and the resampler divides by at most " +
                  std::to_string(ddc::kMinRatioInverse) + ": ask for at least @" +
                  FormatInt128((rate + den - 1) / den);
    } else {
        problem = who + "output rate " + std::to_string(spec.outputRate) +
                  " is too odd a fraction of the input's rate " + std::to_string(rate) +
                  " (the resampling ratio needs terms below 2^31): choose a rate nearby";
    }
    return false;
}

int64_t OutputSamples(int64_t inputBytes, bool isIQ, int32_t decimation, const ddc::RatePlan& plan) {
    // The groups count in their own domain: I/Q pairs, or pairs of real values.
    const int64_t samples = inputBytes / 4;
    const int32_t factor = isIQ ? decimation : decimation / 2;
    if (factor <= 0) return 0;
    if (plan.up == plan.down) return samples / factor;
    return ddc::ResampledTotal(samples, factor, plan.up, plan.down);
}

void DescribeResampling(const SignalSpec& spec, int64_t rate, const ddc::RatePlan& plan, std::ostream& out) {
    out << "  output rate    @" << spec.outputRate << ": decimation " << plan.decimation << " (rate "
        << FormatRatio(rate, plan.decimation) << ")";
    if (plan.up == plan.down) {
        out << ", no resampling\n";
    } else {
        const ddc::ResamplerFilter f(plan.up, plan.down);
        out << ", then resampled by " << plan.up << "/" << plan.down << "\n";
        out << "  resampler      polyphase, " << f.taps << " taps per phase, " << f.phases
            << (f.interpolated ? " phases interpolated" : " phases")
            << (plan.up < plan.down
                    ? ", stopband from +-0.5 of the output rate (>= 60 dB)\n"
                    : ", up-sampled: the input's images from +-0.5 of its rate on (>= 60 dB down)\n");
    }
}

bool PrepareStdout(const std::string& inputPath, std::string& problem) {
    if (ddc::StandardStreamWasClosed(1)) {
        problem = "-o - writes the samples to standard output, which is closed: redirect it (> FILE)";
        return false;
    }
#if defined(_WIN32)
    if (_isatty(1)) {
#else
    if (isatty(1)) {
#endif
        problem =
            "-o - writes binary samples to standard output, which is a terminal: "
            "redirect it (> FILE) or pipe it into a program (| ...)";
        return false;
    }
#if !defined(_WIN32)
    struct stat out {
    }, in{};
    if (fstat(1, &out) == 0 && stat(inputPath.c_str(), &in) == 0 && out.st_dev == in.st_dev &&
        out.st_ino == in.st_ino) {
        problem = "standard output is the input recording " + inputPath +
                  " itself: send the samples somewhere else";
        return false;
    }
    std::signal(SIGPIPE, SIG_IGN);
#else
    (void)inputPath;
#endif
    return true;
}

}  // namespace ddc::cli
