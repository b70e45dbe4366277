// The engine as the front ends drive it: any chunking, floats or int16, and
// runs of some blocks only, all with the bytes of one whole run; failures
// with their cause.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/sinks.h"
#include "support/engine_runs.h"
#include "support/files.h"

namespace {

using ddc::engine::Engine;
using ddc::engine::MemorySink;
using namespace engineruns;

// An engine whose channels write into buffers of the test's.
struct Harness {
    // The constructor needs the engine before it can add channels, so the buffers are filled in
    // its body. Take belongs after Finish, because the final block's outputs are not there until
    // then.
    std::unique_ptr<Engine> engine;
    Buffers buffers;

    explicit Harness(const Recording& r) : engine(EngineFor(r)) { buffers = AddChannels(*engine, r); }
    Outputs Take() { return engineruns::Take(buffers); }
};

// The whole recording in one push.
Outputs Whole(const Recording& r, const std::vector<int16_t>& v) {
    Harness h(r);
    EXPECT_TRUE(h.engine->Push(v.data(), v.size()).ok());
    EXPECT_TRUE(h.engine->Finish().ok());
    return h.Take();
}

// Three blocks and a final one nearly full (I/Q); two and a bit (real).
const Recording kIq{"iq",
                    true,
                    10000000,
                    2 * (3 * 3968 + 128 + 3900),
                    {{"a", 1234567, 8}, {"b", -3000000, 64}, {"c", 17, 32}}};
// 24059 values in blocks of 8192 that advance by 7936: two blocks pass 15872 of them and the final
// one holds 8187. The odd count leaves a last value without a partner.
const Recording kReal{"real", false, 20000000, 2 * 7936 + 8192 - 5, {{"a", 5000001, 16}, {"b", 300000, 128}}};

class EngineRuns : public ::testing::TestWithParam<Recording> {};

TEST_P(EngineRuns, RaggedChunksGiveTheSameBytes) {
    const Recording& r = GetParam();
    const std::vector<int16_t> v = Noise(r.values, 7);
    const Outputs whole = Whole(r, v);
    Harness h(r);
    const size_t sizes[] = {1, 3, 1000, 4097};
    size_t at = 0;
    for (size_t i = 0; at < v.size(); ++i) {
        const size_t n = std::min(sizes[i % 4], v.size() - at);
        ASSERT_TRUE(h.engine->Push(v.data() + at, n).ok());
        at += n;
    }
    ASSERT_TRUE(h.engine->Finish().ok());
    ExpectSame(h.Take(), whole, "ragged chunks");
}

TEST_P(EngineRuns, FloatsOfTheSameValuesGiveTheSameBytes) {
    const Recording& r = GetParam();
    const std::vector<int16_t> v = Noise(r.values, 9);
    const std::vector<float> f(v.begin(), v.end());
    Harness h(r);
    ASSERT_TRUE(h.engine->Push(f.data(), 12345).ok());
    ASSERT_TRUE(h.engine->Push(f.data() + 12345, f.size() - 12345).ok());
    ASSERT_TRUE(h.engine->Finish().ok());
    const Outputs whole = Whole(r, v);
    ExpectSame(h.Take(), whole, "floats");
    // A pair split between a float push and an int16 push keeps both halves.
    Harness mixed(r);
    ASSERT_TRUE(mixed.engine->Push(f.data(), 12345).ok());
    ASSERT_TRUE(mixed.engine->Push(v.data() + 12345, v.size() - 12345).ok());
    ASSERT_TRUE(mixed.engine->Finish().ok());
    ExpectSame(mixed.Take(), whole, "floats, then int16 from inside a pair");
}

// Blocks [0, k) and [k, end) run apart and concatenated are the whole run;
// so are single blocks, for every k.
TEST_P(EngineRuns, BlockRangesConcatenateToTheWholeRun) {
    const Recording& r = GetParam();
    const std::vector<int16_t> v = Noise(r.values, 11);
    const Outputs whole = Whole(r, v);
    const int64_t width = r.isIQ ? 2 : 1;
    const int64_t samples = r.values / width;
    const int64_t blocks = ddc::BlockGeometry(r.isIQ, r.order).BlockCount(samples);
    ASSERT_GE(blocks, 3);
    // Runs blocks [first, end) in a fresh engine that gets only the input they need; an end of -1
    // runs to the last block. The range is set before any sample is pushed. Spans are in samples,
    // and width turns them into int16 counts. For I/Q, block 1 alone reads pairs 3968 to 8063, so
    // neighbouring runs both read the 128 pairs of overlap.
    auto runRange = [&](int64_t first, int64_t end) {
        Harness h(r);
        EXPECT_TRUE(h.engine->SetBlockRange(samples, first, end).ok());
        int64_t from = 0, to = 0;
        h.engine->geometry().InputSpan(samples, first, end, from, to);
        EXPECT_TRUE(h.engine->Push(v.data() + from * width, static_cast<size_t>((to - from) * width)).ok());
        EXPECT_TRUE(h.engine->Finish().ok());
        return h.Take();
    };
    // A run that starts at block k matches only if its mixing phase and output position are those
    // of the whole recording, not counted from its own first sample.
    for (int64_t k = 1; k < blocks; ++k) {
        Outputs joined = runRange(0, k);
        for (auto& [name, bytes] : runRange(k, -1)) {
            joined[name].insert(joined[name].end(), bytes.begin(), bytes.end());
        }
        ExpectSame(joined, whole, "[0, " + std::to_string(k) + ") + [" + std::to_string(k) + ", end)");
    }
    Outputs single;
    // Ascending order matters, since each block's bytes are appended to what the earlier ones
    // gave.
    for (int64_t b = 0; b < blocks; ++b) {
        for (auto& [name, bytes] : runRange(b, b + 1)) {
            single[name].insert(single[name].end(), bytes.begin(), bytes.end());
        }
    }
    ExpectSame(single, whole, "one block at a time");
}

INSTANTIATE_TEST_SUITE_P(Kinds, EngineRuns, ::testing::Values(kIq, kReal),
                         [](const ::testing::TestParamInfo<Recording>& i) {
                             return std::string(i.param.label);
                         });

TEST(Engine, BlockGeometry) {
    const ddc::BlockGeometry g(true, ddc::kBlockOrder);
    EXPECT_EQ(g.size, 8388608);
    EXPECT_EQ(g.advance(), 8126464);
    EXPECT_EQ(g.BlockCount(0), 1);
    EXPECT_EQ(g.BlockCount(8388607), 1);
    // An exactly full block is not the final one: another follows that holds just the overlap. So
    // 8388608 samples make 2 blocks, and one advance more, 16515072, makes 3.
    EXPECT_EQ(g.BlockCount(8388608), 2);
    EXPECT_EQ(g.BlockCount(16515072), 3);
    int64_t from = 0, to = 0;
    g.InputSpan(20000000, 1, 2, from, to);
    EXPECT_EQ(from, 8126464);
    EXPECT_EQ(to, 8126464 + 8388608);
    // Block 2 starts at 16252928 and would reach 24641536 if full; the span is cut at the
    // recording's end.
    g.InputSpan(20000000, 2, -1, from, to);
    EXPECT_EQ(to, 20000000);
    EXPECT_EQ(ddc::BlockGeometry(false, ddc::kBlockOrder).size, 16777216);
    EXPECT_EQ(ddc::BlockGeometry(false, ddc::kBlockOrder).overlap, 524288);
    const ddc::BlockGeometry small(true, 12);
    EXPECT_EQ(small.size, 4096);
    EXPECT_EQ(small.overlap, 128);
    EXPECT_EQ(small.LastBlock(4096 + 3968), 2);
    EXPECT_TRUE(small.IsLast(4095, 0));
}

TEST(Engine, RefusalsSayWhy) {
    Engine e({10000000, true, 0, kTestOrder});
    // The refusals build on each other, so their order matters. A factor of 12 does not divide the
    // block and creates no group, as the count of 1 below shows.
    EXPECT_EQ(e.AddChannel(Request("a", 0, 12)).code, ddc::Status::Code::Refused);
    // At factor 8 the band reaches 625000 Hz to each side, and 4900000 + 625000 is past the edge
    // at 5000000. The name stays free for the accepted request below.
    EXPECT_EQ(e.AddChannel(Request("a", 4900000, 8)).code, ddc::Status::Code::Refused);
    EXPECT_EQ(e.groupCount(), 1u) << "a refused band keeps its group";
    EXPECT_TRUE(e.AddChannel(Request("a", 0, 8)).ok());
    EXPECT_EQ(e.AddChannel(Request("a", 1000, 16)).code, ddc::Status::Code::Refused) << "name used";
    auto failing = Request("b", 0, 16);
    // The sink's maker reports failure by returning null and filling in the status; AddChannel has
    // to pass on its code and path unchanged.
    failing.sink = [](ddc::Status& why) -> std::unique_ptr<ddc::ChannelSink> {
        why = ddc::Status::Fail(ddc::Status::Code::Create, "cannot create", "out/b", 24);
        return nullptr;
    };
    const ddc::Status s = e.AddChannel(std::move(failing));
    EXPECT_EQ(s.code, ddc::Status::Code::Create);
    EXPECT_EQ(s.path, "out/b");
    EXPECT_NE(s.Message().find("cannot create out/b: "), std::string::npos) << s.Message();
    EXPECT_FALSE(e.HasGroup(16)) << "a refused output leaves no group";
    // One pair is far less than a block, yet it already closes the engine to new channels, which
    // would lack the start of the recording.
    const int16_t two[2] = {1, 2};
    ASSERT_TRUE(e.Push(two, 2).ok());
    EXPECT_EQ(e.AddChannel(Request("c", 0, 8)).code, ddc::Status::Code::Refused) << "after samples";
}

TEST(Engine, FileOutputFailureKeepsItsCause) {
    testfiles::TempDir dir;
    ddc::Status why;
    EXPECT_EQ(ddc::engine::FileSink::Create(dir / "missing/a", why), nullptr);
    EXPECT_EQ(why.code, ddc::Status::Code::Create);
    EXPECT_NE(why.Message().find("No such file"), std::string::npos) << why.Message();
#if defined(__linux__)
    Engine e({10000000, true, 0, kTestOrder});
    ddc::engine::ChannelRequest q;
    q.name = "full";
    q.frequency = 0;
    q.decimation = 8;
    // On Linux this device opens normally and refuses every write for lack of space, so the
    // channel is accepted and fails only once outputs are written.
    q.sink = [](ddc::Status& w) { return ddc::engine::FileSink::Create("/dev/full", w); };
    ASSERT_TRUE(e.AddChannel(std::move(q)).ok());
    const std::vector<int16_t> v(2 * 100000, 100);
    // 100000 pairs cover many blocks, so writes fail along the way; Push still returns ok, and the
    // cause is kept until Finish.
    ASSERT_TRUE(e.Push(v.data(), v.size()).ok());
    const ddc::Status s = e.Finish();
    EXPECT_EQ(s.code, ddc::Status::Code::Write);
    EXPECT_NE(s.Message().find("/dev/full: No space left on device"), std::string::npos) << s.Message();
    ASSERT_EQ(e.Reports().size(), 1u);
    EXPECT_TRUE(e.Reports()[0].failed);
#endif
}

TEST(Engine, CancelStopsAtTheNextBlock) {
    Harness h(kIq);
    std::atomic<bool> stop{false};
    h.engine->SetCancelFlag(&stop);
    const std::vector<int16_t> v = Noise(2 * 4096, 3);
    ASSERT_TRUE(h.engine->Push(v.data(), v.size()).ok());
    const size_t before = h.buffers["a"]->size();
    // M is 4096 / 8 = 512 and the discard 128 / 8 = 16, so 504 outputs of 4 bytes each are
    // expected.
    EXPECT_EQ(before, 4u * (512 - 8)) << "block 0: M - discard/2 outputs";
    stop = true;
    // This push holds enough to complete block 1, so the engine reaches a block boundary and sees
    // the flag there.
    EXPECT_EQ(h.engine->Push(v.data(), v.size()).code, ddc::Status::Code::Cancelled);
    EXPECT_EQ(h.engine->Finish().code, ddc::Status::Code::Cancelled);
    // Finish after a cancel must not write the final block or the recording's tail.
    EXPECT_EQ(h.buffers["a"]->size(), before);
}

}  // namespace
