// What the command writes for each channel: the sample format (rounded or
// truncated ci16_le, or cf32_le), a rate in place of a factor (NAME:FREQ:@RATE:
// a power-of-two factor, then the rational resampler), and standard output
// as the destination of a single channel (-o -).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "channelizer/convert.h"
#include "channelizer/resampler.h"
#include "run/signal_spec.h"

namespace ddc::cli {

// The destination that means standard output.
inline bool IsStdoutName(const std::string& output) { return output == "-"; }

// --output-format (ci16_le, the default, or cf32_le) with --truncate (the
// exports' conversion, ci16_le only). False with a one-line problem.
bool ChooseConversion(const std::optional<std::string>& format, bool truncate, ddc::Conversion& conversion,
                      std::string& problem);

// "ci16_le, rounded to nearest", "ci16_le, truncated toward zero (as the
// library's exports)", "cf32_le, int16 full scale = 1.0".
std::string DescribeConversion(ddc::Conversion conversion);

// For NAME:FREQ:@RATE: the largest admissible factor D with rate / D >= RATE
// and the resampling P/Q after it (P == Q: none). False with a problem that
// names the signal and what would be accepted.
bool PlanOutputRate(const SignalSpec& spec, int64_t rate, bool isIQ, ddc::RatePlan& plan,
                    std::string& problem);

// Output samples of a signal: floor(T / D), or floor(T * RATE / rate) when
// resampled, for an input of inputBytes (int16 I/Q pairs or real values).
int64_t OutputSamples(int64_t inputBytes, bool isIQ, int32_t decimation, const ddc::RatePlan& plan);

// The dry run's lines of a signal given a rate: the factor chosen and the
// resampler after it.
void DescribeResampling(const SignalSpec& spec, int64_t rate, const ddc::RatePlan& plan, std::ostream& out);

// Before writing samples to standard output: refuses a terminal (binary
// samples would garble it) and the input file itself (appending to the
// recording being read would never end), switches SIGPIPE off so that a
// reader that goes away is a write error with a message, not the end of
// the process.
bool PrepareStdout(const std::string& inputPath, std::string& problem);

}  // namespace ddc::cli
