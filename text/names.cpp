/*
 * Checks text for well-formed UTF-8 and control characters, and escapes what should not be shown
 * as it is. One decoder serves the public functions, which step through the string by the length
 * it returns. Validation stops at the first bad sequence, while escaping steps over it and goes
 * on.
 */
#include "text/names.h"

#include <cstdint>
#include <cstdio>

namespace ddc::cli {
namespace {

// Length of the well-formed UTF-8 sequence at s[i] and its code point, or 0.
size_t Utf8At(const std::string& s, size_t i, uint32_t& cp) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    size_t n = 0;
    uint32_t min = 0;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        n = 2, cp = b & 0x1Fu, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, cp = b & 0x0Fu, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, cp = b & 0x07u, min = 0x10000;
    } else {
        // Continuation bytes, 0xC0 and 0xC1 (overlong forms only) and 0xF5 up (past U+10FFFF)
        // cannot start a sequence.
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    // min catches overlong forms: E0 80 80 decodes to 0, below the 0x800 a three-byte form must
    // reach.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool IsControl(uint32_t cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F); }

}  // namespace

bool IsValidUtf8(const std::string& s) {
    uint32_t cp = 0;
    for (size_t i = 0; i < s.size();) {
        const size_t n = Utf8At(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string NameProblem(const std::string& name) {
    if (!IsValidUtf8(name)) return "the name is not valid UTF-8 text";
    uint32_t cp = 0;
    for (size_t i = 0; i < name.size();) {
        const size_t n = Utf8At(name, i, cp);
        if (IsControl(cp)) return "the name holds a control character (such as a newline, tab or escape)";
        i += n;
    }
    return "";
}

std::string Printable(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    uint32_t cp = 0;
    for (size_t i = 0; i < s.size();) {
        const size_t n = Utf8At(s, i, cp);
        if (n != 0 && !IsControl(cp)) {
            out.append(s, i, n);
            i += n;
            continue;
        }
        // A bad sequence gives up one byte and decoding resumes at the next; a C1 control such as
        // U+0085 is escaped whole, as \xC2\x85.
        const size_t bytes = n == 0 ? 1 : n;
        // A failed decode can leave cp from the character before, so n == 1 keeps a bad byte after
        // a newline from printing as \n.
        if (cp == '\n' && n == 1)
            out += "\\n";
        else if (cp == '\r' && n == 1)
            out += "\\r";
        else if (cp == '\t' && n == 1)
            out += "\\t";
        else {
            for (size_t k = 0; k < bytes; ++k) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(s[i + k]));
                out += hex;
            }
        }
        i += bytes;
    }
    return out;
}

}  // namespace ddc::cli
