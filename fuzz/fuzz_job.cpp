// Job files: any text is accepted or refused with a reason, and an accepted
// job holds only values the command can use.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "run/job.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ddc::cli::Job job;
    std::string error;
    if (!ddc::cli::ParseJob(text, "base", job, error)) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    if (job.rate && *job.rate <= 0) __builtin_trap();
    if (job.input && job.input->empty()) __builtin_trap();
    if (job.output && job.output->empty()) __builtin_trap();
    if (job.signals) {
        for (const ddc::cli::SignalSpec& s : *job.signals) {
            if (s.name.empty() || s.decimation <= 0) __builtin_trap();
        }
    }
    return 0;
}
