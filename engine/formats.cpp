#include "engine/formats.h"

#include <cctype>
#include <cstring>

// The kernels read elements with memcpy in the host's byte order.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the format conversions assume a little-endian host"
#endif

namespace ddc::engine {
namespace {

const FormatInfo kFormats[kFormatCount] = {
    {Format::Ci16Le, "ci16_le", true, Element::Int16, 2, false, false},
    {Format::Ci16Be, "ci16_be", true, Element::Int16, 2, true, false},
    {Format::Ri16Le, "ri16_le", false, Element::Int16, 2, false, false},
    {Format::Ri16Be, "ri16_be", false, Element::Int16, 2, true, false},
    {Format::Cu8, "cu8", true, Element::Uint8, 1, false, false},
    {Format::Ru8, "ru8", false, Element::Uint8, 1, false, false},
    {Format::Ci8, "ci8", true, Element::Int8, 1, false, false},
    {Format::Ri8, "ri8", false, Element::Int8, 1, false, false},
    {Format::Cf32Le, "cf32_le", true, Element::Float32, 4, false, true},
    {Format::Rf32Le, "rf32_le", false, Element::Float32, 4, false, true},
    {Format::Cf64Le, "cf64_le", true, Element::Float64, 8, false, true},
};

struct Extension {
    const char* text;
    Format format;
};
// What the field's tools write: rtl_sdr (.cu8), HackRF and the like (.cs8),
// USRP tools and SDR software (.cs16), GNU Radio's file sink (.cfile, .cf32,
// .fc32).
const Extension kExtensions[] = {
    {".cu8", Format::Cu8},     {".cs8", Format::Ci8},      {".cs16", Format::Ci16Le},
    {".cf32", Format::Cf32Le}, {".cfile", Format::Cf32Le}, {".fc32", Format::Cf32Le},
};

// 32768 x with NaN, infinities and values beyond the float range as 0; the
// test is on the exponent bits, so the loop stays free of branches and
// vectorises.
inline float Checked(float v, size_t& bad) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const bool notFinite = (bits & 0x7f800000u) == 0x7f800000u;
    bad += notFinite;
    return notFinite ? 0.0f : v;
}

void FromInt16Be(const unsigned char* src, int16_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint16_t v;
        std::memcpy(&v, src + 2 * i, sizeof v);
        v = static_cast<uint16_t>((v >> 8) | (v << 8));
        dst[i] = static_cast<int16_t>(v);
    }
}

void FromUint8(const unsigned char* src, int16_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<int16_t>(256 * static_cast<int>(src[i]) - 32640);
}

void FromInt8(const unsigned char* src, int16_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i)
        dst[i] = static_cast<int16_t>(256 * static_cast<int>(static_cast<signed char>(src[i])));
}

size_t FromFloat32(const unsigned char* src, float* dst, size_t n) {
    size_t bad = 0;
    for (size_t i = 0; i < n; ++i) {
        float x;
        std::memcpy(&x, src + 4 * i, sizeof x);
        dst[i] = Checked(x * 32768.0f, bad);
    }
    return bad;
}

// Scaled in double, then rounded to float once: the float nearest to the
// exact value 32768 x (scaling by a power of two is exact in double). Rounding
// x to float first and scaling then gives the same value except where x is
// below float's normal range; either is within 1 LSB of a float64 model.
size_t FromFloat64(const unsigned char* src, float* dst, size_t n) {
    size_t bad = 0;
    for (size_t i = 0; i < n; ++i) {
        double x;
        std::memcpy(&x, src + 8 * i, sizeof x);
        dst[i] = Checked(static_cast<float>(x * 32768.0), bad);
    }
    return bad;
}

bool SameLetters(std::string_view a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
}

}  // namespace

const FormatInfo& Info(Format format) { return kFormats[static_cast<int>(format)]; }

const FormatInfo* AllFormats() { return kFormats; }

std::optional<Format> ParseFormat(std::string_view name) {
    for (const FormatInfo& f : kFormats) {
        if (name == f.name) return f.format;
    }
    return std::nullopt;
}

std::string FormatNames() {
    std::string names;
    for (const FormatInfo& f : kFormats) names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

std::optional<Format> FormatFromExtension(std::string_view path, std::string* extension) {
    const size_t slash = path.find_last_of("/\\");
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;  // ".cu8" alone is a hidden file's name
    const std::string_view ext = base.substr(dot);
    for (const Extension& e : kExtensions) {
        if (SameLetters(ext, e.text)) {
            if (extension) *extension = std::string(ext);
            return e.format;
        }
    }
    return std::nullopt;
}

void ConvertToInt16(Format format, const void* src, int16_t* dst, size_t values) {
    const auto* bytes = static_cast<const unsigned char*>(src);
    switch (Info(format).element) {
        case Element::Int16:
            if (Info(format).bigEndian)
                FromInt16Be(bytes, dst, values);
            else
                std::memcpy(dst, bytes, values * sizeof(int16_t));
            return;
        case Element::Uint8: FromUint8(bytes, dst, values); return;
        case Element::Int8: FromInt8(bytes, dst, values); return;
        case Element::Float32:
        case Element::Float64: break;
    }
}

size_t ConvertToFloat(Format format, const void* src, float* dst, size_t values) {
    const auto* bytes = static_cast<const unsigned char*>(src);
    switch (Info(format).element) {
        case Element::Float32: return FromFloat32(bytes, dst, values);
        case Element::Float64: return FromFloat64(bytes, dst, values);
        case Element::Int16:
        case Element::Uint8:
        case Element::Int8: break;
    }
    return 0;
}

}  // namespace ddc::engine
