// Exact number handling for the command: frequencies and rates are integers in
// the recording's rate unit, so text is parsed with integer arithmetic only and
// derived values (rate / D, band edges) are printed as exact decimals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ddc::cli {

// Parses an integer or decimal with an optional exponent and SI suffix
// (k, M, G, T; an optional trailing "Hz" is ignored), e.g. "1.2345M", "-250k",
// "2G", "1e6", "433920000". The value must be a whole number that fits int64.
// On failure returns false and sets error to one line naming the problem.
bool ParseFrequency(std::string_view text, int64_t& value, std::string& error);

// A sample rate: as ParseFrequency, and positive.
bool ParseRate(std::string_view text, int64_t& value, std::string& error);

// A decimation factor: a plain positive decimal integer that fits int32.
// Whether it is admissible for the input kind is the library's decision.
bool ParseDecimation(std::string_view text, int32_t& value, std::string& error);

// num / den as an exact decimal ("1250000", "76.2939453125", "-0.5").
// den must be positive; the expansion must terminate (den = 2^a 5^b), else
// it is cut after 30 fractional digits.
std::string FormatRatio(__int128 num, __int128 den);

std::string FormatInt128(__int128 v);

}  // namespace ddc::cli
