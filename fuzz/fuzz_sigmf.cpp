// SigMF metadata of an input recording: any text is accepted or refused with
// a reason, and accepted metadata holds only values the command can use.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sigmf/sigmf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ddc::cli::SigmfSource source;
    std::string error;
    if (!ddc::cli::ParseSigmfMeta(text, "dir/rec.sigmf-meta", "dir/rec.sigmf-data", source, error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    if (source.dataPath.empty()) __builtin_trap();
    if (source.sampleRate && *source.sampleRate <= 0) __builtin_trap();
    if (source.centreInteger &&
        (!source.centreFrequency || static_cast<double>(*source.centreInteger) != *source.centreFrequency)) {
        __builtin_trap();
    }
    if (source.centreFrequency && !std::isfinite(*source.centreFrequency)) __builtin_trap();
    return 0;
}
