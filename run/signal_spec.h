// One requested channel, as given on the command line or in a job file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ddc::cli {

struct SignalSpec {
    std::string name;
    int64_t frequency = 0;  // as given: an offset, or an absolute frequency with --absolute
    int32_t decimation = 0;   // given, or chosen for outputRate when the input is known
    int64_t outputRate = 0;   // NAME:FREQ:@RATE: the rate asked for instead of a factor
};

// Parses NAME:FREQ:D or NAME:FREQ:@RATE. The name is everything before the last two colons, so
// it may itself hold colons; only the library decides whether it is a plain
// file name. On failure, error is one line that names the problem.
bool ParseSignalSpec(std::string_view text, SignalSpec& spec, std::string& error);

}  // namespace ddc::cli
