// A 64-bit checksum of a byte stream, fed in pieces of any size: four lanes
// of multiply-rotate rounds over 32-byte stripes (the construction of
// XXH64), so that it keeps up with the disk. Any change of a part's bytes
// changes it with near certainty; it is no defence against a forger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ddc::cli {

class Checksum {
public:
    Checksum();
    void Update(const void* data, size_t bytes);
    uint64_t Value() const;
    // Value() as 16 lowercase hexadecimal digits.
    std::string Hex() const;

private:
    uint64_t lanes_[4];
    unsigned char pending_[32];
    size_t pendingBytes_ = 0;
    uint64_t total_ = 0;
};

}  // namespace ddc::cli
