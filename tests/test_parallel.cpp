// The engine on several workers: the bytes of the inline run for every
// number of workers, chunking, element type and block range; a failure in
// one worker stops the run and comes back once; cancellation; an output that
// fails keeps the other channels whole, as inline; refusals word for word
// the same.
#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/parallel.h"
#include "engine/source.h"
#include "engine/sinks.h"
#include "platform/cpu.h"
#include "platform/files.h"
#include "support/engine_runs.h"
#include "support/files.h"

namespace {

using ddc::engine::Engine;
using ddc::engine::MemorySink;
using namespace engineruns;

// The inline run, the whole recording in one push.
Outputs Reference(const Recording& r, const std::vector<int16_t>& v) {
    auto e = EngineFor(r);
    auto buffers = AddChannels(*e, r);
    EXPECT_TRUE(e->Push(v.data(), v.size()).ok());
    EXPECT_TRUE(e->Finish().ok());
    return Take(buffers);
}

// Six blocks and a final one (I/Q); four and a bit (real). Factors from 1
// (I/Q) and 2 (real) to the largest ones of the order.
const Recording kIq{"iq",
                    true,
                    10000000,
                    2 * (5 * 3968 + 128 + 3900),
                    {{"a", 1234567, 8},
                     {"b", -3000000, 64},
                     {"c", 17, 32},
                     {"d", 0, 2},
                     {"e", 2000000, 8},
                     {"f", -4900000, 64}}};
const Recording kReal{"real",
                      false,
                      20000000,
                      4 * 7936 + 256 + 3401,
                      {{"a", 5000001, 16}, {"b", 300000, 64}, {"c", 5000000, 2}, {"d", 9900000, 128}}};
// At the library's own order: one recording of two blocks and a final one.
const Recording kIqFull{"iq_order23",
                        true,
                        10000000,
                        2 * (2 * 8126464 + 262144 + 8000000),
                        {{"a", 1234567, 8}, {"b", -4999000, 131072}, {"c", 0, 1}},
                        ddc::kBlockOrder};

class ParallelRuns : public ::testing::TestWithParam<Recording> {};

// Ragged pushes, the int16 values and then the same values as floats, on 1,
// 2, 3 and 8 workers: every byte of the inline run's output.
TEST_P(ParallelRuns, EveryWorkerCountGivesTheOneThreadBytes) {
    const Recording& r = GetParam();
    const std::vector<int16_t> v = Noise(r.values, 7);
    const Outputs want = Reference(r, v);
    const std::vector<float> f(v.begin(), v.end());
    const size_t sizes[] = {1, 3, 1000, size_t(r.order > 16 ? (1 << 22) + 1 : 4097),
                            size_t(1) << (r.order + 2)};
    for (int jobs : {1, 2, 3, 8}) {
        for (bool floats : {false, true}) {
            auto engine = EngineFor(r, jobs);
            Engine& e = *engine;
            auto buffers = AddChannels(e, r);
            std::set<int> workers;
            std::mutex m;
            e.SetBlockObserver([&](int64_t, int worker) {
                std::lock_guard<std::mutex> lock(m);
                workers.insert(worker);
            });
            size_t at = 0;
            for (size_t i = 0; at < v.size(); ++i) {
                const size_t n = std::min(sizes[i % 5], v.size() - at);
                // With floats, the first half goes in as int16: the block
                // begun then is converted.
                const bool asFloat = floats && at > v.size() / 2;
                const ddc::Status s = asFloat ? e.Push(f.data() + at, n) : e.Push(v.data() + at, n);
                ASSERT_TRUE(s.ok()) << s.Message();
                at += n;
            }
            const ddc::Status s = e.Finish();
            ASSERT_TRUE(s.ok()) << s.Message();
            const std::string how = std::to_string(jobs) + " workers" + (floats ? ", floats" : "");
            ExpectSame(Take(buffers), want, how);
            ASSERT_EQ(e.Reports().size(), r.channels.size());
            for (const auto& report : e.Reports()) EXPECT_FALSE(report.failed) << report.name;
            if (jobs > 1 && r.order == ddc::kBlockOrder) {
                // (Short blocks may all go to the first worker on one core.)
                EXPECT_GT(workers.size(), 1u) << how << ": the blocks ran on one worker";
            }
        }
    }
}

// The library's own block order: int16 pushes in ragged pieces on two and
// eight workers give the inline run's bytes.
TEST(Parallel, LibraryOrderOnWorkersGivesTheInlineBytes) {
    const Recording& r = kIqFull;
    const std::vector<int16_t> v = Noise(r.values, 7);
    const Outputs want = Reference(r, v);
    for (int jobs : {2, 8}) {
        auto e = EngineFor(r, jobs);
        auto buffers = AddChannels(*e, r);
        std::set<int> workers;
        std::mutex m;
        e->SetBlockObserver([&](int64_t, int worker) {
            std::lock_guard<std::mutex> lock(m);
            workers.insert(worker);
        });
        const size_t piece = (size_t{1} << 22) + 1;
        for (size_t at = 0; at < v.size(); at += piece) {
            ASSERT_TRUE(e->Push(v.data() + at, std::min(piece, v.size() - at)).ok());
        }
        ASSERT_TRUE(e->Finish().ok());
        ExpectSame(Take(buffers), want, std::to_string(jobs) + " workers");
        EXPECT_GT(workers.size(), 1u) << jobs << " workers: the blocks ran on one worker";
    }
}

// Block ranges on three workers concatenate to the whole run.
TEST_P(ParallelRuns, BlockRangesConcatenateToTheWholeRun) {
    const Recording& r = GetParam();
    const std::vector<int16_t> v = Noise(r.values, 11);
    const Outputs want = Reference(r, v);
    const int64_t width = r.isIQ ? 2 : 1;
    const int64_t samples = r.values / width;
    const int64_t blocks = ddc::BlockGeometry(r.isIQ, r.order).BlockCount(samples);
    ASSERT_GE(blocks, 5);
    Outputs joined;
    for (auto [first, end] : {std::pair<int64_t, int64_t>{0, 1}, {1, 4}, {4, -1}}) {
        auto engine = EngineFor(r, 3);
        Engine& e = *engine;
        auto buffers = AddChannels(e, r);
        ASSERT_TRUE(e.SetBlockRange(samples, first, end).ok());
        int64_t from = 0, to = 0;
        e.geometry().InputSpan(samples, first, end, from, to);
        ASSERT_TRUE(e.Push(v.data() + from * width, static_cast<size_t>((to - from) * width)).ok());
        ASSERT_TRUE(e.Finish().ok());
        for (auto& [name, bytes] : Take(buffers))
            joined[name].insert(joined[name].end(), bytes.begin(), bytes.end());
    }
    ExpectSame(joined, want, "ranges [0, 1) [1, 4) [4, end)");
}

// The command's reader: a file read straight into the blocks, and, after a
// first push of half a pair (I/Q) or of floats, through the copying path.
TEST_P(ParallelRuns, FileReadIntoTheBlocksGivesTheSameBytes) {
    const Recording& r = GetParam();
    const std::vector<int16_t> v = Noise(r.values, 17);
    testfiles::TempDir dir;
    struct Start {
        size_t values;
        bool floats;
    };
    for (const Start start : {Start{0, false}, Start{3, false}, Start{3, true}}) {
        const std::string path = dir / ("from" + std::to_string(start.values) + ".raw");
        testfiles::WriteInt16(path, std::vector<int16_t>(v.begin() + start.values, v.end()));
        auto engine = EngineFor(r, 3);
        Engine& e = *engine;
        auto buffers = AddChannels(e, r);
        if (start.floats) {
            const std::vector<float> first(v.begin(), v.begin() + start.values);
            ASSERT_TRUE(e.Push(first.data(), first.size()).ok());
        } else if (start.values > 0) {
            ASSERT_TRUE(e.Push(v.data(), start.values).ok());
        }
        std::unique_ptr<ddc::engine::ByteSource> in;
        ASSERT_TRUE(ddc::engine::OpenSource(path, {}, in).ok());
        int64_t lastProgress = 0;
        const ddc::engine::PushResult run = ddc::engine::PushSource(
            e, *in, r.isIQ ? ddc::engine::Format::Ci16Le : ddc::engine::Format::Ri16Le,
            [&](int64_t samples) { lastProgress = samples; });
        ASSERT_TRUE(run.status.ok()) << run.status.Message();
        EXPECT_EQ(lastProgress, run.samples);
        ASSERT_TRUE(e.Finish().ok());
        // What went in: the first values and every whole sample of the file.
        const int64_t width = r.isIQ ? 2 : 1;
        EXPECT_EQ(run.trailingBytes, int64_t((v.size() - start.values) * 2) % (2 * width));
        const std::vector<int16_t> used(v.begin(), v.begin() + start.values + run.samples * width);
        ExpectSame(
            Take(buffers), Reference(r, used),
            "from a file after " + std::to_string(start.values) + (start.floats ? " floats" : " values"));
    }
}

// A regular file's blocks read by the workers themselves, at their offsets:
// for int16 and float formats, a size that is not a whole number of
// samples, and a block range, on 1, 2, 3 and 8 workers, the bytes (and the
// count of non-finite values) of the single reader's inline run.
TEST_P(ParallelRuns, WorkersReadingTheFileGiveTheSingleReadersBytes) {
    using ddc::engine::Format;
    const Recording& r = GetParam();
    const std::vector<int16_t> v = Noise(r.values, 19);
    const int64_t width = r.isIQ ? 2 : 1;
    const ddc::BlockGeometry g(r.isIQ, r.order);
    // A value in the overlap of blocks 0 and 1: read by both of them.
    const size_t nanAt = static_cast<size_t>((g.advance() + 5) * width);
    auto encode = [&](Format f) {
        std::string bytes;
        auto put = [&](const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); };
        for (size_t i = 0; i < v.size(); ++i) {
            switch (f) {
                case Format::Ci16Be:
                case Format::Ri16Be: {
                    const unsigned char be[2] = {static_cast<unsigned char>(uint16_t(v[i]) >> 8),
                                                 static_cast<unsigned char>(uint16_t(v[i]) & 0xff)};
                    put(be, 2);
                    break;
                }
                case Format::Cf32Le:
                case Format::Rf32Le: {
                    const float x = i == nanAt ? NAN : float(v[i]) / 32768.0f;
                    put(&x, 4);
                    break;
                }
                case Format::Cf64Le: {
                    const double x = i == nanAt ? NAN : double(v[i]) / 32768.0;
                    put(&x, 8);
                    break;
                }
                default: put(&v[i], 2);
            }
        }
        return bytes;
    };
    struct Case {
        Format format;
        int trailing;        // bytes of a partial sample at the end
        int64_t first, end;  // blocks; end -1: to the final one
    };
    const Format int16 = r.isIQ ? Format::Ci16Le : Format::Ri16Le;
    const Format be = r.isIQ ? Format::Ci16Be : Format::Ri16Be;
    const Format f32 = r.isIQ ? Format::Cf32Le : Format::Rf32Le;
    std::vector<Case> cases = {{int16, 0, 0, -1}, {int16, 3, 0, -1}, {be, 1, 0, -1}, {f32, 0, 0, -1},
                               {f32, 5, 0, -1},   {int16, 0, 1, 3},  {f32, 0, 2, -1}};
    if (r.isIQ) cases.push_back({Format::Cf64Le, 7, 0, -1});
    testfiles::TempDir dir;
    for (const Case& c : cases) {
        const ddc::engine::FormatInfo& info = ddc::engine::Info(c.format);
        const std::string bytes = encode(c.format) + std::string(static_cast<size_t>(c.trailing), '\x01');
        const std::string path = dir / (std::string(info.name) + ".raw");
        testfiles::WriteBytes(path, bytes);
        const int64_t samples = static_cast<int64_t>(v.size()) / width;
        int64_t from = 0, to = samples;
        const bool range = c.first != 0 || c.end != -1;
        if (range) g.InputSpan(samples, c.first, c.end, from, to);
        const int64_t sampleBytes = info.sampleBytes();
        auto run = [&](int jobs, bool fromFile, ddc::engine::PushResult& pushed) {
            auto engine = EngineFor(r, jobs);
            auto buffers = AddChannels(*engine, r);
            if (range) {
                EXPECT_TRUE(engine->SetBlockRange(samples, c.first, c.end).ok());
            }
            std::unique_ptr<ddc::engine::ByteSource> in;
            if (fromFile && range) {
                EXPECT_TRUE(
                    ddc::engine::OpenFileWindow(path, from * sampleBytes, (to - from) * sampleBytes, in)
                        .ok());
            } else if (fromFile) {
                EXPECT_TRUE(ddc::engine::OpenSource(path, {}, in).ok());
            } else {
                const size_t at = static_cast<size_t>(from * sampleBytes);
                const size_t n = range ? static_cast<size_t>((to - from) * sampleBytes) : bytes.size();
                in = ddc::engine::MemorySource(
                    std::vector<unsigned char>(bytes.begin() + at, bytes.begin() + at + n));
            }
            int64_t progress = 0;
            pushed = ddc::engine::PushSource(*engine, *in, c.format, [&](int64_t done) { progress = done; });
            EXPECT_TRUE(pushed.status.ok()) << pushed.status.Message();
            EXPECT_EQ(progress, pushed.samples);
            const ddc::Status finished = engine->Finish();
            EXPECT_TRUE(finished.ok()) << finished.Message();
            return Take(buffers);
        };
        ddc::engine::PushResult want;
        const Outputs reference = run(0, false, want);
        for (int jobs : {1, 2, 3, 8}) {
            const std::string how = std::string(info.name) + " +" + std::to_string(c.trailing) +
                                    " bytes, blocks [" + std::to_string(c.first) + ", " +
                                    std::to_string(c.end) + "), " + std::to_string(jobs) + " workers";
            ddc::engine::PushResult got;
            ExpectSame(run(jobs, true, got), reference, how);
            EXPECT_EQ(got.samples, want.samples) << how;
            EXPECT_EQ(got.trailingBytes, range ? 0 : c.trailing % sampleBytes) << how;
            EXPECT_EQ(got.nonFinite, want.nonFinite) << how;
        }
        if (info.isFloat && !range) {
            EXPECT_EQ(want.nonFinite, 1) << info.name;
        }
    }
}

// A file that is shorter than when it was opened fails the run with its name.
TEST_P(ParallelRuns, FileShorterThanAtItsOpenFailsTheRun) {
    const Recording& r = GetParam();
    testfiles::TempDir dir;
    const std::string path = dir / "shrinks.raw";
    for (int jobs : {1, 3}) {
        testfiles::WriteInt16(path, Noise(r.values, 5));
        auto engine = EngineFor(r, jobs);
        auto buffers = AddChannels(*engine, r);
        std::unique_ptr<ddc::engine::ByteSource> in;
        ASSERT_TRUE(ddc::engine::OpenSource(path, {}, in).ok());
        ASSERT_TRUE(ddc::TruncateFile(path.c_str(), r.values));  // half of it
        const ddc::engine::PushResult pushed = ddc::engine::PushSource(
            *engine, *in, r.isIQ ? ddc::engine::Format::Ci16Le : ddc::engine::Format::Ri16Le);
        ddc::Status status = pushed.status;
        const ddc::Status finished = engine->Finish();
        if (status.ok()) status = finished;
        EXPECT_FALSE(finished.ok());
        ASSERT_FALSE(status.ok()) << jobs << " workers";
        EXPECT_NE(status.Message().find(path), std::string::npos) << status.Message();
        EXPECT_NE(status.Message().find("cut short under the run"), std::string::npos) << status.Message();
    }
}

// Block 0's read is held while block 1 stops the run; it ends early only if
// PullBlocks returns meanwhile, and says so (the reader of a file is gone
// once PullBlocks has returned: a read still under way then reads freed
// memory).
class HeldFirstRead final : public ddc::engine::BlockReader {
public:
    HeldFirstRead(int64_t second, std::function<ddc::Status()> atSecond)
        : second_(second), atSecond_(std::move(atSecond)) {}
    bool floats() const override { return false; }
    ddc::Status Read(int64_t first, int64_t count, int64_t, int16_t* ints, float*) override {
        std::fill(ints, ints + 2 * count, int16_t{100});
        std::unique_lock<std::mutex> lock(m_);
        if (first == 0) {
            firstStarted_ = true;
            changed_.notify_all();
            // Long enough for a PullBlocks that does not wait to return.
            changed_.wait_for(lock, std::chrono::milliseconds(300), [this] { return returned_; });
            if (returned_) ++readsPastReturn_;
            return ddc::Status::Ok();
        }
        if (returned_) ++readsPastReturn_;
        if (first != second_) return ddc::Status::Ok();
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return firstStarted_; });
        lock.unlock();
        return atSecond_();
    }
    void Returned() {
        std::lock_guard<std::mutex> lock(m_);
        returned_ = true;
        changed_.notify_all();
    }
    int readsPastReturn() {
        std::lock_guard<std::mutex> lock(m_);
        return readsPastReturn_;
    }

private:
    int64_t second_;
    std::function<ddc::Status()> atSecond_;
    std::mutex m_;
    std::condition_variable changed_;
    bool firstStarted_ = false, returned_ = false;
    int readsPastReturn_ = 0;
};

// However the run stops while a worker is still reading its block (another
// block's read fails, a worker fails on its block, the run is cancelled),
// PullBlocks returns only once no read is under way, and no read starts
// after it; the run fails with the cause.
TEST(Parallel, PullBlocksReturnsOnlyOnceNoBlockIsBeingRead) {
    enum class Stop { ReadFails, WorkerFails, Cancelled };
    const Stop stops[] = {Stop::ReadFails, Stop::WorkerFails, Stop::Cancelled};
    const ddc::Status::Code codes[] = {ddc::Status::Code::Read, ddc::Status::Code::Internal,
                                       ddc::Status::Code::Cancelled};
    for (int k = 0; k < 3; ++k) {
        auto engine = EngineFor(kIq, 3);
        Engine& e = *engine;
        auto buffers = AddChannels(e, kIq);
        std::atomic<bool> cancel{false};
        e.SetCancelFlag(&cancel);
        e.SetBlockObserver([&](int64_t block, int) {
            if (stops[k] == Stop::WorkerFails && block == 1) throw std::runtime_error("injected");
        });
        HeldFirstRead reader(e.geometry().advance(), [&] {
            if (stops[k] == Stop::ReadFails) return ddc::Status::Fail(ddc::Status::Code::Read, "injected");
            if (stops[k] == Stop::Cancelled) cancel = true;
            return ddc::Status::Ok();
        });
        const ddc::Status pulled = e.PullBlocks(reader, kIq.values / 2);
        reader.Returned();
        const ddc::Status finished = e.Finish();
        EXPECT_EQ(reader.readsPastReturn(), 0) << "case " << k;
        EXPECT_EQ(finished.code, codes[k]) << "case " << k << ": " << finished.Message();
        if (!pulled.ok()) {
            EXPECT_EQ(pulled.Message(), finished.Message()) << "case " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ParallelRuns, ::testing::Values(kIq, kReal),
                         [](const ::testing::TestParamInfo<Recording>& i) {
                             return std::string(i.param.label);
                         });

// The recording's ends (the edge blocks before the first block and after the
// final one) at the lengths where they begin to matter, on three workers.
TEST(Parallel, EndsOfShortAndNearlyFullRecordingsAsOneThread) {
    const int64_t n = 4096, l = 128, advance = n - l;
    struct Case {
        bool isIQ;
        int64_t samples;
    };
    const Case cases[] = {
        {true, 0},
        {true, 1000},
        {true, n - l / 2},
        {true, n - l / 2 + 1},
        {true, n - 1},
        {true, n + advance - 1},
        {true, 2 * advance + l / 2 + 5},
        {false, 2 * (n - l / 2) + 1},
        {false, 2 * (n + advance) - 3},
    };
    for (const Case& c : cases) {
        const Recording r{"ends", c.isIQ, c.isIQ ? 10000000 : 20000000, c.samples * (c.isIQ ? 2 : 1),
                          c.isIQ ? std::vector<Channel>{{"a", 1234567, 8}, {"b", -3000000, 64}, {"c", 17, 2}}
                                 : std::vector<Channel>{{"a", 5000001, 16}, {"b", 5000000, 2}}};
        const std::vector<int16_t> v = Noise(r.values, 23);
        const Outputs want = Reference(r, v);
        auto engine = EngineFor(r, 3);
        Engine& e = *engine;
        auto buffers = AddChannels(e, r);
        ASSERT_TRUE(e.Push(v.data(), v.size()).ok());
        ASSERT_TRUE(e.Finish().ok());
        ExpectSame(Take(buffers), want,
                   std::string(c.isIQ ? "I/Q " : "real ") + std::to_string(c.samples) + " samples");
    }
}

// One worker fails on its block: every thread stops, Push or Finish says why,
// the outputs are abandoned, and the run does not hang.
class AbandonCounter final : public ddc::ChannelSink {
public:
    explicit AbandonCounter(std::atomic<int>& abandoned) : abandoned_(abandoned) {}
    bool Write(const void*, size_t bytes) override {
        written_ += static_cast<int64_t>(bytes);
        return true;
    }
    ddc::Status Close() override { return status_; }
    void Abandon() override { ++abandoned_; }
    const ddc::Status& status() const override { return status_; }
    int64_t bytesWritten() const override { return written_; }
    const std::string& label() const override { return label_; }

private:
    std::atomic<int>& abandoned_;
    int64_t written_ = 0;
    ddc::Status status_;
    std::string label_ = "counter";
};

TEST(Parallel, AFailingWorkerStopsTheRunOnce) {
    const std::vector<int16_t> v = Noise(kIq.values, 5);
    for (int64_t failing : {0, 3, 5}) {
        auto engine = EngineFor(kIq, 3);
        Engine& e = *engine;
        std::atomic<int> abandoned{0};
        for (const char* name : {"x", "y"}) {
            ddc::engine::ChannelRequest q;
            q.name = name;
            q.frequency = 1000;
            q.decimation = 16;
            q.sink = [&](ddc::Status&) { return std::make_unique<AbandonCounter>(abandoned); };
            ASSERT_TRUE(e.AddChannel(std::move(q)).ok());
        }
        std::atomic<int> after{0};
        e.SetBlockObserver([&](int64_t block, int) {
            if (block == failing) throw std::runtime_error("injected");
            if (block > failing) ++after;
        });
        ddc::Status pushed;
        for (size_t at = 0; at < v.size() && pushed.ok(); at += size_t{1} << 12) {
            pushed = e.Push(v.data() + at, std::min(size_t{1} << 12, v.size() - at));
        }
        const ddc::Status finished = e.Finish();
        EXPECT_EQ(finished.code, ddc::Status::Code::Internal) << "block " << failing;
        EXPECT_NE(finished.Message().find("injected"), std::string::npos) << finished.Message();
        if (!pushed.ok()) {
            EXPECT_EQ(pushed.Message(), finished.Message()) << "one cause, said once";
        }
        EXPECT_EQ(abandoned.load(), 2) << "block " << failing;
        EXPECT_LE(after.load(), 3 + 2) << "workers stopped within the blocks in flight";
    }
}

TEST(Parallel, CancelStopsEveryThread) {
    const std::vector<int16_t> v = Noise(kIq.values, 3);
    auto engine = EngineFor(kIq, 4);
    Engine& e = *engine;
    auto buffers = AddChannels(e, kIq);
    std::atomic<bool> stop{false};
    e.SetCancelFlag(&stop);
    e.SetBlockObserver([&](int64_t block, int) {
        if (block == 2) stop = true;
    });
    ddc::Status s;
    for (size_t at = 0; at < v.size() && s.ok(); at += size_t{1} << 10) {
        s = e.Push(v.data() + at, std::min(size_t{1} << 10, v.size() - at));
    }
    const ddc::Status finished = e.Finish();
    EXPECT_EQ(finished.code, ddc::Status::Code::Cancelled);
    // Nothing from block 3 on reaches an output: at most blocks 0..2 of a.
    const int64_t samples = kIq.values / 2;
    EXPECT_LE(buffers["a"]->size(), 4u * size_t(e.geometry().OutputsBefore(samples, 8, 3)));
}

#if defined(__linux__)
// An output that fails (a full disk) fails alone, as with one thread: the
// other channel gets every byte, the failed one a clean prefix.
TEST(Parallel, AFailingOutputLeavesTheOthersWhole) {
    const Recording r{"iq", true, 10000000, 2 * (3 * 3968 + 1000), {{"ok", 1234567, 8}}};
    const std::vector<int16_t> v = Noise(r.values, 13);
    const Outputs want = Reference(r, v);
    auto engine = EngineFor(r, 3);
    Engine& e = *engine;
    auto buffers = AddChannels(e, r);
    ddc::engine::ChannelRequest q;
    q.name = "full";
    q.frequency = 0;
    q.decimation = 8;
    q.sink = [](ddc::Status& w) { return ddc::engine::FileSink::Create("/dev/full", w); };
    ASSERT_TRUE(e.AddChannel(std::move(q)).ok());
    ASSERT_TRUE(e.Push(v.data(), v.size()).ok());
    const ddc::Status s = e.Finish();
    EXPECT_EQ(s.code, ddc::Status::Code::Write);
    EXPECT_NE(s.Message().find("/dev/full: No space left on device"), std::string::npos) << s.Message();
    ExpectSame(Take(buffers), want, "the channel beside the failed one");
    ASSERT_EQ(e.Reports().size(), 2u);
    EXPECT_FALSE(e.Reports()[0].failed);
    EXPECT_TRUE(e.Reports()[1].failed);
}
#endif

// One bad request, inline and on eight workers: the same code and the same
// words. Each case starts from a fresh engine with one good channel "a".
struct BadRequest {
    const char* why;
    int64_t rate;
    bool isIQ;
    ddc::engine::ChannelRequest request;
    bool afterSamples = false;
    bool blockRange = false;
};

ddc::engine::ChannelRequest Resampled(const std::string& name, int32_t decimation, int64_t outputRate) {
    ddc::engine::ChannelRequest q = Request(name, 0, decimation);
    q.outputRate = outputRate;
    return q;
}

TEST(Parallel, RefusalsAreTheSameOnAnyNumberOfWorkers) {
    const BadRequest cases[] = {
        {"factor not a power of two", 10000000, true, Request("x", 0, 12)},
        {"factor above the largest", 10000000, true, Request("x", 0, 262144)},
        {"real input at factor 1", 20000000, false, Request("x", 0, 1)},
        {"band outside the input", 10000000, true, Request("x", 4900000, 8)},
        {"name already used", 10000000, true, Request("a", 1000, 16)},
        {"output rate would be 0", 4, true, Request("x", 0, 8)},
        {"rate not reachable", 10000000, true, Resampled("x", 8, 5000001)},  // above 4 x 1250000
        {"rate and a block range", 10000000, true, Resampled("x", 8, 1000000), false, true},
        {"after the first sample", 10000000, true, Request("x", 0, 8), true},
    };
    for (const BadRequest& c : cases) {
        std::string words[2];
        ddc::Status::Code codes[2] = {};
        const int jobs[2] = {1, 8};
        for (int k = 0; k < 2; ++k) {
            auto e = ddc::engine::MakeEngine({c.rate, c.isIQ, jobs[k], kTestOrder});
            if (c.rate > 100) {
                const ddc::Status good = e->AddChannel(Request("a", c.isIQ ? 0 : c.rate / 4, 16));
                ASSERT_TRUE(good.ok()) << c.why << ": " << good.Message();
            }
            if (c.blockRange) {
                ASSERT_TRUE(e->SetBlockRange(100000, 1, -1).ok());
            }
            const int16_t two[2] = {1, 2};
            if (c.afterSamples) {
                ASSERT_TRUE(e->Push(two, 2).ok());
            }
            ddc::engine::ChannelRequest q = c.request;
            const ddc::Status s = e->AddChannel(std::move(q));
            codes[k] = s.code;
            words[k] = s.Message();
        }
        EXPECT_EQ(codes[0], ddc::Status::Code::Refused) << c.why << ": " << words[0];
        EXPECT_EQ(codes[1], codes[0]) << c.why;
        EXPECT_EQ(words[1], words[0]) << c.why;
        EXPECT_FALSE(words[0].empty()) << c.why;
    }
}

TEST(Parallel, FinishTwiceIsRefused) {
    for (int jobs : {1, 2}) {
        auto e = EngineFor(kIq, jobs);
        EXPECT_TRUE(e->Finish().ok());
        EXPECT_EQ(e->Finish().code, ddc::Status::Code::Refused);
        EXPECT_EQ(e->Push(static_cast<const int16_t*>(nullptr), 0).code, ddc::Status::Code::Refused);
    }
}

// The memory of the blocks in flight, worked: 16 channels at D = 16 on 8
// workers hold 6 slots of 32 MiB, 8 x (the 64 + 2 MiB block and a group of
// 20 x 2^19 bytes) and 10 records of 16 x 2 MiB, beside the transforms'
// tables and the reader's chunk. Rounding gives each worker's group 4 MiB of
// floats; cf32 outputs double the records too; a float input gives every
// slot 64 MiB of floats.
TEST(Parallel, MemoryBudgetAndTheDefaultWorkers) {
    using ddc::Conversion;
    using ddc::engine::Format;
    using ddc::engine::ParallelMemoryBytes;
    const int64_t mib = 1 << 20;
    const int64_t buffers = 6 * 32 * mib + 8 * (66 * mib + 10 * mib) + 10 * 32 * mib;
    const int64_t base = ParallelMemoryBytes(true, 8, std::vector<int32_t>(16, 16));
    EXPECT_GE(base, buffers + 2 * mib);
    EXPECT_LE(base, buffers + 64 * mib) << "the transforms' tables and the reader's chunk";
    auto shaped = [](Format input, Conversion conversion, bool resampled) {
        ddc::engine::RunShape run;
        run.input = input;
        run.channels.assign(16, {16, conversion, resampled});
        return ParallelMemoryBytes(run, 8);
    };
    EXPECT_EQ(shaped(Format::Ci16Le, Conversion::Truncate, false), base) << "the exports' shape";
    EXPECT_EQ(shaped(Format::Ci16Le, Conversion::Round, false), base + 8 * 4 * mib);
    EXPECT_EQ(shaped(Format::Cf32Le, Conversion::Float, false),
              base + 8 * 4 * mib + 10 * 32 * mib + 6 * 64 * mib);
    EXPECT_EQ(shaped(Format::Cu8, Conversion::Truncate, true), base + 8 * 4 * mib + 10 * 32 * mib)
        << "resampled: the records hold cf32";
    // Real input: 3 slots of 32 MiB values; groups and records of 2^19 points at D = 32.
    const int64_t real = ParallelMemoryBytes(false, 2, {32, 32});
    ddc::engine::RunShape floats;
    floats.isIQ = false;
    floats.input = Format::Rf32Le;
    floats.channels = {{32, Conversion::Truncate, false}, {32, Conversion::Float, false}};
    EXPECT_EQ(ParallelMemoryBytes(floats, 2), real + 3 * 64 * mib + 2 * 4 * mib + 4 * 2 * mib);
    const int cores = ddc::cpu::AvailableCores();
    EXPECT_EQ(ddc::engine::DefaultJobs(true, {16}), cores) << "a small run takes every core";
    if (ddc::cpu::PhysicalMemoryBytes() > 0) {
        // A thousand channels at D = 1: 32 GiB per block in flight.
        EXPECT_EQ(ddc::engine::DefaultJobs(true, std::vector<int32_t>(1000, 1)), 1);
    }
}

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
// The bytes malloc has handed out and not taken back, in every arena.
int64_t AllocatedBytes() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

// Noise at the int16 scale, as int16 values or floats, at any offset.
class NoiseBlocks final : public ddc::engine::BlockReader {
public:
    NoiseBlocks(bool isIQ, bool floats) : width_(isIQ ? 2 : 1), floats_(floats) {}
    bool floats() const override { return floats_; }
    ddc::Status Read(int64_t first, int64_t count, int64_t, int16_t* ints, float* floats) override {
        for (int64_t i = 0; i < count * width_; ++i) {
            const int16_t v = static_cast<int16_t>(((first * width_ + i) * 2654435761u >> 16) % 9000);
            if (floats_)
                floats[i] = v;
            else
                ints[i] = v;
        }
        return ddc::Status::Ok();
    }

private:
    int64_t width_;
    bool floats_;
};

// What a run read at offsets holds (it has no reader's chunk), counted at
// every block while it runs, against the account for int16 and float
// inputs, ci16 and cf32 outputs, inline and on workers: within a fiftieth
// above it, and at most a tenth below.
TEST(Parallel, TheMemoryAccountCoversWhatARunHolds) {
    using ddc::Conversion;
    using ddc::engine::Format;
    struct Case {
        const char* what;
        bool isIQ;
        Format input;
        Conversion conversion;
        int jobs;
    };
    const Case cases[] = {
        {"ci16 in, ci16 truncated", true, Format::Ci16Le, Conversion::Truncate, 4},
        {"ci16 in, ci16 rounded", true, Format::Ci16Le, Conversion::Round, 3},
        {"cf32 in, cf32 out", true, Format::Cf32Le, Conversion::Float, 4},
        {"rf32 in, cf32 out", false, Format::Rf32Le, Conversion::Float, 3},
        {"inline, cf32 out", true, Format::Ci16Le, Conversion::Float, 1},
    };
    const int32_t order = 18;
    const int32_t factors[] = {8, 16, 16, 64};
    const int64_t reader = static_cast<int64_t>(ddc::engine::ChunkReader::kChunkBytes) + (int64_t{1} << 18);
    for (const Case& c : cases) {
        const int64_t rate = c.isIQ ? 10000000 : 20000000;
        const int64_t before = AllocatedBytes();
        int64_t peak = 0;
        int64_t account = 0;
        {
            auto engine = ddc::engine::MakeEngine({rate, c.isIQ, c.jobs, order});
            ddc::engine::RunShape shape;
            shape.isIQ = c.isIQ;
            shape.input = c.input;
            shape.order = order;
            std::atomic<int> abandoned{0};
            int k = 0;
            for (int32_t d : factors) {
                ddc::engine::ChannelRequest q;
                q.name = "ch" + std::to_string(k);
                q.frequency = (c.isIQ ? -3000000 : 3000000) + (c.isIQ ? 1000000 : 1500000) * k++;
                q.decimation = d;
                q.conversion = c.conversion;
                q.sink = [&](ddc::Status&) { return std::make_unique<AbandonCounter>(abandoned); };
                const ddc::Status added = engine->AddChannel(std::move(q));
                ASSERT_TRUE(added.ok()) << c.what << ": " << added.Message();
                shape.channels.push_back({d, c.conversion, false});
            }
            account = ddc::engine::ParallelMemoryBytes(shape, c.jobs);
            std::mutex m;
            engine->SetBlockObserver([&](int64_t, int) {
                const int64_t now = AllocatedBytes();
                std::lock_guard<std::mutex> lock(m);
                peak = std::max(peak, now);
            });
            NoiseBlocks blocks(c.isIQ, Info(c.input).isFloat);
            const int64_t samples = 12 * engine->geometry().advance() + 1000;
            ASSERT_TRUE(engine->PullBlocks(blocks, samples).ok()) << c.what;
            ASSERT_TRUE(engine->Finish().ok()) << c.what;
        }
        const int64_t held = peak - before;
        if (held < (int64_t{1} << order)) {
            GTEST_SKIP() << "malloc is not glibc's here (a sanitizer or valgrind): " << held << " bytes seen";
        }
#if !defined(DDC_FFT_FFTW)
        // The engine's own bookkeeping (its maps, channel entries, threads)
        // is not in the account: a few tens of KiB. (FFTW keeps its plans,
        // and its planner's tables, out of the layer's sight: not counted.)
        EXPECT_LE(held, account - reader + account / 50)
            << c.what << ": held " << held << ", account " << account;
#endif
        EXPECT_GE(held, (account - reader) * 9 / 10)
            << c.what << ": held " << held << ", account " << account;
    }
}
#endif

}  // namespace
