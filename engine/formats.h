// Sample formats of recordings (named as SigMF's core:datatype) and their
// conversion into the library's scale: the int16 full scale, whatever the
// recording's own element type.
//
//   ci16/ri16  v -> v                       (byte-swapped for _be)
//   cu8/ru8    u -> (u - 127.5) * 256       = 256 u - 32640, an integer
//   ci8/ri8    s -> 256 s
//   cf32/rf32  x -> 32768 x                 in single precision
//   cf64       x -> (float)(32768 x)        scaled in double, rounded once
//
// The integer formats land on int16 values exactly, so a cu8 recording and
// the same samples written as ci16_le give the same bytes out; the float
// formats go into the transform as floats and never pass through int16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ddc::engine {

enum class Format {
    Ci16Le,
    Ci16Be,
    Ri16Le,
    Ri16Be,
    Cu8,
    Ru8,
    Ci8,
    Ri8,
    Cf32Le,
    Rf32Le,
    Cf64Le,
};

enum class Element { Int16, Uint8, Int8, Float32, Float64 };

struct FormatInfo {
    Format format;
    const char* name;  // SigMF core:datatype, e.g. "cu8"
    bool complex;      // interleaved I/Q (I first), or real values
    Element element;
    int elementBytes;  // bytes of one value (I or Q, or a real value)
    bool bigEndian;
    bool isFloat;  // converts to float, not to int16

    // Bytes of one sample: an I/Q pair, or one real value.
    int sampleBytes() const { return complex ? 2 * elementBytes : elementBytes; }
};

const FormatInfo& Info(Format format);

// Every format, in the order above.
constexpr int kFormatCount = 11;
const FormatInfo* AllFormats();

// The format of a SigMF data type name ("ci16_le", ...); empty if unknown.
std::optional<Format> ParseFormat(std::string_view name);

// "ci16_le, ci16_be, ..., cf64_le": the names accepted, for messages.
std::string FormatNames();

// The format a raw recording's extension names (.cu8, .cs8, .cs16, .cf32,
// .cfile, .fc32; letter case ignored), or empty. extension, if given,
// receives the extension as written in path (".cu8").
std::optional<Format> FormatFromExtension(std::string_view path, std::string* extension = nullptr);

// Conversions of raw bytes in a recording's format. values counts scalars (a
// complex sample is two); src needs no alignment.
//
// Integer formats into int16 values; exact. Must not be called for a float
// format.
void ConvertToInt16(Format format, const void* src, int16_t* dst, size_t values);

// Float formats into floats at the int16 full scale. A value that is not
// finite (NaN, infinity) or whose scaled value exceeds the float range would
// spoil the whole transform block it lands in, in every channel: it is
// written as 0 and counted. Returns that count. Must not be called for an
// integer format.
size_t ConvertToFloat(Format format, const void* src, float* dst, size_t values);

}  // namespace ddc::engine
