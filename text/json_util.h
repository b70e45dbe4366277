// Small helpers over nlohmann::json shared by the job and SigMF readers.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace ddc::cli {

// A JSON number that is a whole number in int64 range (1e7 and 10000000.0
// count). Returns false for anything else.
inline bool JsonWholeNumber(const nlohmann::json& v, int64_t& out) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        out = v.get<int64_t>();
        return true;
    }
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return false;
        out = static_cast<int64_t>(u);
        return true;
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 2^63 is the first double past int64.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
        auto i = static_cast<int64_t>(d);
        if (static_cast<double>(i) != d) return false;
        out = i;
        return true;
    }
    return false;
}

// The parser's message without its "[json.exception.parse_error.101] " prefix.
inline std::string JsonErrorText(const nlohmann::json::exception& e) {
    std::string what = e.what();
    size_t close = what.find("] ");
    return close == std::string::npos ? what : what.substr(close + 2);
}

inline bool ReadWholeFile(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot be read";
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        error = "cannot be read";
        return false;
    }
    text = buffer.str();
    return true;
}

}  // namespace ddc::cli
