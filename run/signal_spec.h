// One requested channel, as given on the command line or in a job file.
#pragma once

#include <cstdint>
#include <optional>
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

// The same from its fields, as a caller that holds them apart gives them (a
// job file, the Python module): the name as it is, the frequency and the
// factor as text with the command line's rules ("-250k", "32", "@48k").
// Every field of a signal is parsed here and nowhere else.
bool MakeSignalSpec(const std::string& name, std::string_view frequency, std::string_view factor, SignalSpec& spec,
                    std::string& error);

// A signal as a caller hands it over: NAME:FREQ:D text, or its fields.
struct GivenSignal {
    std::optional<std::string> text;
    std::string name, frequency, factor;  // when there is no text
};
bool ParseGivenSignal(const GivenSignal& given, SignalSpec& spec, std::string& error);

}  // namespace ddc::cli
