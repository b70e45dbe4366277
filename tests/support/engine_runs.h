// Recordings of noise and channels written into memory, shared by the tests
// of the engine inline and on several workers. The recordings run at a
// small block order: the same logic as the library's 2^23 blocks in a
// fraction of the time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/sinks.h"

namespace engineruns {

using Bytes = std::vector<unsigned char>;
using Outputs = std::map<std::string, Bytes>;
using Buffers = std::map<std::string, ddc::engine::MemorySink::Buffer>;

struct Channel {
    const char* name;
    int64_t frequency;
    int32_t decimation;
};

// The block order of the engine tests: blocks of 4096 I/Q pairs (8192 real
// values), the overlap 128; group factors up to 64.
constexpr int32_t kTestOrder = 12;

struct Recording {
    const char* label;
    bool isIQ;
    int64_t rate;
    int64_t values;  // int16 values
    std::vector<Channel> channels;
    int32_t order = kTestOrder;
};

// The recording's engine: inline (jobs 0) or on workers.
inline std::unique_ptr<ddc::engine::Engine> EngineFor(const Recording& r, int jobs = 0) {
    return ddc::engine::MakeEngine({r.rate, r.isIQ, jobs, r.order});
}

inline void PrintTo(const Recording& r, std::ostream* os) { *os << r.label; }

inline std::vector<int16_t> Noise(int64_t values, uint32_t seed) {
    std::vector<int16_t> v(static_cast<size_t>(values));
    uint32_t x = seed;
    for (auto& s : v) {
        x = x * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int32_t>(x >> 16) % 9000);
    }
    return v;
}

// A channel written into buffer (a fresh one by default).
inline ddc::engine::ChannelRequest Request(
    const std::string& name, int64_t frequency, int32_t decimation,
    ddc::engine::MemorySink::Buffer buffer = std::make_shared<Bytes>()) {
    ddc::engine::ChannelRequest q;
    q.name = name;
    q.frequency = frequency;
    q.decimation = decimation;
    q.sink = [buffer, name](ddc::Status&) { return std::make_unique<ddc::engine::MemorySink>(buffer, name); };
    return q;
}

// The recording's channels, each into a buffer of the test's.
inline Buffers AddChannels(ddc::engine::Engine& engine, const Recording& r) {
    Buffers buffers;
    for (const Channel& c : r.channels) {
        auto buffer = std::make_shared<Bytes>();
        buffers[c.name] = buffer;
        EXPECT_TRUE(engine.AddChannel(Request(c.name, c.frequency, c.decimation, buffer)).ok()) << c.name;
    }
    return buffers;
}

inline Outputs Take(const Buffers& buffers) {
    Outputs out;
    for (const auto& [name, b] : buffers) out[name] = *b;
    return out;
}

inline void ExpectSame(const Outputs& got, const Outputs& want, const std::string& how) {
    for (const auto& [name, bytes] : want) {
        const Bytes& g = got.at(name);
        ASSERT_EQ(g.size(), bytes.size()) << how << ": channel " << name;
        const auto diff = std::mismatch(g.begin(), g.end(), bytes.begin());
        EXPECT_TRUE(diff.first == g.end())
            << how << ": channel " << name << " differs from byte " << (diff.first - g.begin());
    }
}

}  // namespace engineruns
