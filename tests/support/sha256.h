// SHA-256 of a file or a byte string, as lower-case hex: fingerprints of
// outputs that must keep their bytes.
#pragma once

#include <string>

namespace testfiles {

std::string Sha256Hex(const void* data, size_t bytes);
std::string Sha256OfFile(const std::string& path);  // empty when unreadable

}  // namespace testfiles
