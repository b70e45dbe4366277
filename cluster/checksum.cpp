/*
 * Hashes a byte stream in stripes of 32 bytes, each split into four 64-bit words that feed four
 * separate lanes. Update keeps an incomplete stripe in pending_ for the next call, so the way the
 * stream is cut into calls does not change the result. Value mixes lanes, length and leftover
 * bytes into a local, so it can be asked for at any point and more data may follow.
 */
#include "cluster/checksum.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ddc::cli {
namespace {

constexpr uint64_t kP1 = 0x9E3779B185EBCA87ULL, kP2 = 0xC2B2AE3D27D4EB4FULL, kP3 = 0x165667B19E3779F9ULL,
                   kP4 = 0x85EBCA77C2B2AE63ULL, kP5 = 0x27D4EB2F165667C5ULL;

uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
uint64_t Round(uint64_t acc, uint64_t lane) { return Rotl(acc + lane * kP2, 31) * kP1; }
uint64_t Merge(uint64_t acc, uint64_t lane) { return (acc ^ Round(0, lane)) * kP1 + kP4; }
// Little-endian words on every host, so that parts checked elsewhere agree.
uint64_t Load64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

Checksum::Checksum() : lanes_{kP1 + kP2, kP2, 0, 0 - kP1}, pending_{} {}

void Checksum::Update(const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    total_ += bytes;
    // The stripe left by the last call is completed first: with 20 bytes pending and 50 new ones,
    // 12 finish it, one whole stripe follows directly and 6 are kept.
    if (pendingBytes_ > 0) {
        const size_t take = std::min(bytes, sizeof pending_ - pendingBytes_);
        std::memcpy(pending_ + pendingBytes_, p, take);
        pendingBytes_ += take;
        p += take;
        bytes -= take;
        if (pendingBytes_ < sizeof pending_) return;
        for (int i = 0; i < 4; ++i) lanes_[i] = Round(lanes_[i], Load64(pending_ + 8 * i));
        pendingBytes_ = 0;
    }
    for (; bytes >= 32; p += 32, bytes -= 32)
        for (int i = 0; i < 4; ++i) lanes_[i] = Round(lanes_[i], Load64(p + 8 * i));
    std::memcpy(pending_, p, bytes);
    pendingBytes_ = bytes;
}

uint64_t Checksum::Value() const {
    uint64_t h = Rotl(lanes_[0], 1) + Rotl(lanes_[1], 7) + Rotl(lanes_[2], 12) + Rotl(lanes_[3], 18);
    for (int i = 0; i < 4; ++i) h = Merge(h, lanes_[i]);
    h += total_;
    size_t i = 0;
    // Of 13 leftover bytes, 8 go in as one word and 5 singly.
    for (; i + 8 <= pendingBytes_; i += 8) h = Rotl(h ^ Round(0, Load64(pending_ + i)), 27) * kP1 + kP4;
    for (; i < pendingBytes_; ++i) h = Rotl(h ^ (pending_[i] * kP5), 11) * kP1;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
}

std::string Checksum::Hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(Value()));
    return text;
}

}  // namespace ddc::cli
