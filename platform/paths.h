// std::filesystem paths from and to the UTF-8 text the rest of ddc uses.
// On Windows, libstdc++ turns a narrow string into a path byte by byte (and
// back), which garbles every non-ASCII name; u8path and u8string convert as
// UTF-8 there and change nothing elsewhere.
#pragma once

#include <filesystem>
#include <string>

namespace ddc {

inline std::filesystem::path PathOf(const std::string& utf8) { return std::filesystem::u8path(utf8); }

inline std::string TextOf(const std::filesystem::path& p) { return p.u8string(); }

// dir / name as UTF-8 text.
inline std::string JoinedPath(const std::string& dir, const std::string& name) {
    return TextOf(PathOf(dir) / PathOf(name));
}

}  // namespace ddc
