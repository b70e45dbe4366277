/*
 * Turns the text of frequencies, rates and decimation factors into integers, and 128-bit integers
 * and quotients into decimal text, without floating point. Frequencies and rates share one parser,
 * which gathers the digits and a power of ten and multiplies out only once the result is known to
 * be whole and short enough. The parsers write value only on success and error only on failure.
 */
#include "text/numbers.h"

#include <algorithm>
#include <limits>

namespace ddc::cli {
namespace {

const char kFrequencyForms[] =
    "give an integer, or a decimal with an SI suffix k, M, G or T (e.g. 1234567, 1.2345M, -250k, 2G)";

std::string Quote(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace

std::string FormatInt128(__int128 v) {
    if (v == 0) return "0";
    bool negative = v < 0;
    // v + 1 is negated because the lowest __int128 has no positive counterpart; the 1 goes back on
    // in unsigned arithmetic.
    unsigned __int128 u =
        negative ? static_cast<unsigned __int128>(-(v + 1)) + 1u : static_cast<unsigned __int128>(v);
    std::string digits;
    while (u != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(u % 10u)));
        u /= 10u;
    }
    if (negative) digits.push_back('-');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string FormatRatio(__int128 num, __int128 den) {
    if (den < 0) {
        num = -num;
        den = -den;
    }
    bool negative = num < 0;
    if (negative) num = -num;
    __int128 whole = num / den;
    __int128 rest = num % den;
    // The sign is added here because whole is 0 for a value such as -1/2, and FormatInt128 would
    // give no minus.
    std::string text = (negative && (whole != 0 || rest != 0) ? "-" : "") + FormatInt128(whole);
    if (rest != 0) {
        text.push_back('.');
        // Long division, one digit per turn: 3/8 leaves rest 3, then 30/8 gives 3, 60/8 gives 7
        // and 40/8 gives 5, so 0.375. Past 30 digits the rest is dropped, not rounded.
        for (int digits = 0; rest != 0 && digits < 30; ++digits) {
            rest *= 10;
            text.push_back(static_cast<char>('0' + static_cast<int>(rest / den)));
            rest %= den;
        }
    }
    return text;
}

namespace {

// wholeRule ends the message for a value with a fraction: what must be whole.
bool ParseWhole(std::string_view text, int64_t& value, std::string& error, const char* noun,
                const char* wholeRule) {
    if (text.empty()) {
        error = std::string("empty ") + noun + ": " + kFrequencyForms;
        return false;
    }
    size_t i = 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    std::string digits;  // mantissa digits without the point
    int fraction = 0;    // digits after the point
    bool point = false, anyDigit = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
            anyDigit = true;
            if (point) ++fraction;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    long exponent = 0;
    if (anyDigit && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        bool expNegative = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            expNegative = text[j] == '-';
            ++j;
        }
        size_t start = j;
        long e = 0;
        for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j) {
            // Once e reaches 1000, further digits are skipped, so a long exponent cannot overflow
            // it.
            if (e < 1000) e = e * 10 + (text[j] - '0');
        }
        // An e with no digits after it is not an exponent: i stays put, and the e is refused below
        // as an unknown suffix.
        if (j > start) {
            exponent = expNegative ? -e : e;
            i = j;
        }
    }
    std::string_view suffix = text.substr(i);
    // Hz goes before the SI letter is compared, so 1.5MHz leaves M and 50Hz leaves nothing.
    if (suffix.size() >= 2) {
        std::string_view tail = suffix.substr(suffix.size() - 2);
        if ((tail[0] == 'H' || tail[0] == 'h') && (tail[1] == 'z' || tail[1] == 'Z')) suffix.remove_suffix(2);
    }
    if (!anyDigit) {
        error = Quote(text) + " is not a " + noun + ": " + kFrequencyForms;
        return false;
    }
    if (suffix == "k" || suffix == "K")
        exponent += 3;
    else if (suffix == "M")
        exponent += 6;
    else if (suffix == "G")
        exponent += 9;
    else if (suffix == "T")
        exponent += 12;
    else if (suffix == "m") {
        error = Quote(text) + ": 'm' would mean milli; write M for mega (e.g. 1.5M)";
        return false;
    } else if (!suffix.empty()) {
        error = Quote(text) + " is not a " + noun + ": " + kFrequencyForms;
        return false;
    }

    // value = digits * 10^(exponent - fraction), exactly.
    long scale = exponent - fraction;
    // Zeros that end a fraction do not make it one: 2.0 is 20 with scale -1 and becomes 2 with
    // scale 0.
    while (digits.size() > 1 && digits.back() == '0' && scale < 0) {
        digits.pop_back();
        ++scale;
    }
    // Leading zeros would count against the 19-digit limit below. A zero value loses all its
    // digits, so 0e999 is 0, not too large.
    size_t lead = digits.find_first_not_of('0');
    digits = lead == std::string::npos ? std::string() : digits.substr(lead);
    if (digits.empty()) {
        value = 0;
        return true;
    }
    if (scale < 0) {
        // Show the exact value so the user sees what was asked for.
        std::string exact = digits;
        size_t shift = static_cast<size_t>(-scale);
        // For 0.05 the digits are 5 and shift is 2, so two zeros go in front to give 005, and the
        // point lands after the first.
        if (exact.size() <= shift) exact.insert(0, shift - exact.size() + 1, '0');
        exact.insert(exact.size() - shift, ".");
        error = Quote(text) + " is " + (negative ? "-" : "") + exact + ", not a whole number: " + wholeRule;
        return false;
    }
    // No int64 has more than 19 digits. The check also bounds the loops below, so v stays under
    // 10^19 until the exact comparison.
    if (static_cast<long>(digits.size()) + scale > 19) {
        error = Quote(text) + " is too large (the limit is about 9.2e18)";
        return false;
    }
    unsigned __int128 v = 0;
    for (char c : digits) v = v * 10u + static_cast<unsigned>(c - '0');
    for (long k = 0; k < scale; ++k) v *= 10u;
    if (v > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) {
        error = Quote(text) + " is too large (the limit is about 9.2e18)";
        return false;
    }
    // v is at most 2^63 - 1 here, so the cast and the negation both fit; -2^63 itself is refused.
    value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

}  // namespace

bool ParseFrequency(std::string_view text, int64_t& value, std::string& error) {
    return ParseWhole(text, value, error, "frequency",
                      "frequencies must be exact integers in the unit of the sample rate");
}

bool ParseRate(std::string_view text, int64_t& value, std::string& error) {
    int64_t v = 0;
    if (!ParseWhole(text, v, error, "rate", "the sample rate must be a whole number of samples per second")) {
        error = "sample rate " + error;
        return false;
    }
    if (v <= 0) {
        error = "sample rate " + Quote(text) +
                " is not positive: give the input's rate as a positive integer (e.g. 10M)";
        return false;
    }
    value = v;
    return true;
}

bool ParseDecimation(std::string_view text, int32_t& value, std::string& error) {
    // Ten digits hold the largest int32 and keep v far inside int64 until the range check. Signs,
    // points and suffixes fail the digit test.
    bool ok = !text.empty() && text.size() <= 10 &&
              std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    int64_t v = 0;
    if (ok) {
        for (char c : text) v = v * 10 + (c - '0');
        ok = v > 0 && v <= std::numeric_limits<int32_t>::max();
    }
    if (!ok) {
        error = Quote(text) +
                " is not a decimation factor: give a positive integer, a power of two (e.g. 8, 32, 256)";
        return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

}  // namespace ddc::cli
