// The one engine every front end drives: the exports (on the host's
// thread), the command, segments, the Python module, the bench. Samples go
// in as chunks of any length (int16 values, or floats at the int16 scale;
// I/Q interleaved); each channel's samples come out through the sink its
// front end made; a run may cover only some blocks of a recording, with
// exactly the bytes a whole run writes for them; failures come back as a
// Status with the cause.
//
// One admission, one block geometry, one edge rule, one finish; the blocks
// run one of two ways, with the same bytes:
//
//   inline (no workers): the pushing thread copies the samples into whole
//     blocks and channelizes each one itself, straight into the outputs;
//     no thread is made
//   on workers: the pushing thread (the reader) copies the samples into a
//     bounded pool of block slots; each worker owns a producer (forward
//     transform) and its own channel groups, takes a whole block, sets the
//     groups to its absolute position and channelizes it into a per-block
//     record of every channel's bytes; writers hand the records to the real
//     sinks in block order, each writer its share of the channels; for a
//     regular file (PullBlocks) the pushing thread only hands out slots and
//     each worker reads its own block, overlap included, at its offset
//
// Memory is bounded: slots and records come from fixed pools, so a slow
// output stalls the workers, and they the reader; nothing grows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channelizer/geometry.h"
#include "channelizer/group.h"
#include "channelizer/resampler.h"
#include "channelizer/sink.h"
#include "engine/split_pair.h"
#include "platform/status.h"
#include "spectral/spectrum.h"

namespace ddc {
class DecimationIQ;
}

namespace ddc::engine {

class SpectrumTap;

using ddc::BlockGeometry;

// What a channel's front end asks for. The factory is called only once the
// channel has passed every check, so a refused channel leaves no output.
using SinkFactory = std::function<std::unique_ptr<ChannelSink>(Status& why)>;

struct ChannelRequest {
    std::string name;
    int64_t frequency = 0;   // offset from the centre (I/Q) or from 0 (real), in the rate's unit
    int32_t decimation = 0;  // the host's factor
    SinkFactory sink;
    // The output: its conversion (the exports truncate), and a rate to
    // resample to after the factor (0: rate / decimation as it is). A rate
    // needs rate / decimation >= outputRate and the whole recording.
    Conversion conversion = Conversion::Truncate;
    int64_t outputRate = 0;
};

// Called with the input samples taken in so far.
using ProgressHook = std::function<void(int64_t samplesDone)>;

// A channel resampled after its factor: its output's wrapper, and what its
// total follows from.
struct ResampledOutput {
    ResamplingSink* sink = nullptr;
    int32_t decimation = 0;
    int64_t up = 1, down = 1;
};

// For a request with an outputRate: the ratio (up == down: none), or a
// refusal.
Status ResamplingFor(int64_t sampleRate, const ChannelRequest& request, int64_t& up, int64_t& down);

// The input of a run whose workers read their own blocks (a regular file):
// any sample range can be read at any time, from any thread at once.
class BlockReader {
public:
    virtual ~BlockReader() = default;
    // Whether the samples go into the blocks as floats (a float format).
    virtual bool floats() const = 0;
    // Input samples [first, first + count) into ints or, for floats(), into
    // floats, using ints (count * (I/Q: 4, real: 2) bytes) as scratch.
    // Samples before freshFrom were read for the block before too (its
    // overlap): anything counted per sample is counted from freshFrom on.
    // A failure (the read, or fewer samples than asked) fails the run.
    virtual Status Read(int64_t first, int64_t count, int64_t freshFrom, int16_t* ints, float* floats) = 0;

protected:
    BlockReader() = default;
};

struct EngineOptions {
    int64_t sampleRate = 0;  // samples per second (I/Q pairs or real values)
    bool isIQ = true;
    // Worker threads. 0 or 1: the pushing thread runs every block itself
    // and no thread is made (the exports' contract).
    int jobs = 0;
    // log2 of the block transform's complex points. The exports and the
    // command always run kBlockOrder; tests run the same logic on short
    // blocks.
    int32_t order = kBlockOrder;
};

class Engine {
public:
    // Creates no thread and allocates no block before the first Push or
    // Finish; a worker that cannot have its block fails the run.
    explicit Engine(const EngineOptions& options);
    Engine(int64_t sampleRate, bool isIQ, int jobs = 0) : Engine(EngineOptions{sampleRate, isIQ, jobs}) {}
    ~Engine();  // stops the threads; outputs not yet closed are closed

    int64_t sampleRate() const { return sampleRate_; }
    bool isIQ() const { return isIQ_; }
    int jobs() const { return jobs_; }  // worker threads; 0: inline
    bool runsInline() const { return jobs_ == 0; }
    const BlockGeometry& geometry() const { return geometry_; }

    // Registers a channel. Refused (Code::Refused, nothing created) once
    // samples have been pushed, for an inadmissible factor, an output rate
    // of 0, a name already used, a band outside the input, an outputRate
    // above rate / decimation (or whose ratio has terms beyond 31 bits, or
    // with a block range that is not the whole recording); the sink
    // factory's failure comes back as it said. The checks and messages are
    // the same in both ways of running. A group made for a refused band
    // stays registered: it sees every block and writes nothing. Every
    // group is made before the output, so running out of memory creates no
    // file.
    Status AddChannel(ChannelRequest request);

    // Runs only blocks [firstBlock, endBlock) of a recording of
    // totalSamples samples (endBlock -1: to its final block). The samples
    // pushed must then be exactly InputSpan's. Before any sample. Refused
    // for a part of the recording when a channel is resampled: its outputs
    // near the range's edges need the blocks on either side.
    Status SetBlockRange(int64_t totalSamples, int64_t firstBlock, int64_t endBlock);

    // Samples in: count int16 values (I/Q: I and Q interleaved; a pair may
    // be split across calls), or floats at the int16 scale. Returns with the
    // first failure of any thread (then the run is stopping), or
    // Code::Cancelled.
    Status Push(const int16_t* values, size_t count);
    Status Push(const float* values, size_t count);

    // Pushing without a copy (a reader reading straight into the block):
    // room for up to `values` int16 values in the block being gathered, then
    // CommitInt16 with how many were written there (whole samples). Null
    // when Push must be used instead (floats were pushed, half a pair is
    // pending, the run is stopping or has finished).
    int16_t* Int16Room(size_t& values);
    Status CommitInt16(size_t values);

    // Instead of Push: the run's `samples` input samples (the block range's
    // when one is set) are read by whoever runs each block, straight into
    // its slot, at its position; this thread only hands the blocks out.
    // The same bytes as pushing the samples. progress(samples handed out)
    // after every block. Before any sample. Returns once every block has
    // been read (not yet run), or, when the run stops, once no read is under
    // way and none will start: the reader may go as soon as this returns.
    // Finish still ends the run.
    Status PullBlocks(BlockReader& reader, int64_t samples, const ProgressHook& progress = {});

    // End of input: the final block when the range reaches it; waits for
    // every thread, closes every output. A failed or cancelled run abandons
    // its outputs. Returns the first failure of the run: a thread's, then a
    // channel's.
    Status Finish();

    // Polled at every block by the reader, every worker and every writer;
    // once set, blocks are no longer channelized and Push and Finish return
    // Code::Cancelled (the outputs are abandoned). Before the first Push.
    void SetCancelFlag(const std::atomic<bool>* flag) { cancel_ = flag; }

    // Sees every ordinary block's spectrum (and, when it asks, its samples)
    // from the thread that ran the block, before the groups. Before the
    // first Push; the tap outlives the run. Null: none (no cost).
    void SetSpectrumTap(SpectrumTap* tap) { tap_ = tap; }

    // Called before block `block` is channelized, from the thread that runs
    // it (tests: which worker ran what; an exception thrown here is a
    // failure of that worker). worker: 0 inline.
    using BlockObserver = std::function<void(int64_t block, int worker)>;
    void SetBlockObserver(BlockObserver observer) { observer_ = std::move(observer); }

    // Per channel, in ascending factor and then registration order; filled
    // by Finish.
    const std::vector<ChannelReport>& Reports() const { return reports_; }
    int64_t samplesPushed() const { return samplesPushed_; }
    bool started() const { return started_; }
    // The groups registered (released by Finish), and the first worker's
    // group of a host factor (null: none), for inspection.
    bool HasGroup(int32_t decimation) const;
    size_t groupCount() const;
    const DecimationIQ* Group(int32_t decimation) const;

    // Blocks in flight at most: slots for the reader, records for the writer.
    int slotCount() const { return slotCount_; }
    int recordCount() const { return recordCount_; }

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Internal: a block's input, a block's output, a worker, a channel.
    struct Slot;
    struct Record;
    struct Worker;
    struct Output;

private:
    struct Job {
        Slot* slot = nullptr;
        int64_t block = 0;
        int32_t fill = 0;  // samples in the slot
        bool last = false;
        int64_t samples = 0;    // the final block: the recording's input samples
        int64_t readFrom = -1;  // >= 0: the runner reads the slot's samples from there first
        int64_t freshFrom = 0;  // of those, the ones no block before read
    };

    template <class T>
    Status PushValues(const T* values, size_t count);
    Status Start();                         // first Push, Int16Room or Finish
    Status CheckRange(int64_t more) const;  // the block range holds `more` samples more
    template <class T>
    void CopyIn(const T* values, size_t samples);
    bool HandOff();    // the full current block to the workers; false when stopping
    Slot* TakeSlot();  // null when the run is stopping
    void GiveSlot(Slot* slot);
    void Enqueue(const Job& job);
    void StartThreads();
    void StopThreads();
    void MakeProducer(Worker& w) const;
    Status HandOutBlocks(int64_t samples, const ProgressHook& progress);
    void CountRead();
    Status ReadSlot(const Job& job);
    bool RunBlock(Worker& w, const Job& job, Record* record);  // false: failed, stopping
    bool WriteRecord(const Record& record, int writer);        // false: failed, stopping
    void WorkerLoop(Worker& w);
    void WriterLoop(int writer);
    void Fail(Status why);  // the first failure wins; stops everyone
    bool CancelRequested() const;
    Status StopStatus();  // why the run is stopping

    int64_t sampleRate_;
    bool isIQ_;
    int jobs_;
    BlockGeometry geometry_;
    int slotCount_ = 0;
    int recordCount_ = 0;

    std::vector<Output> outputs_;                   // the real sinks, in registration order
    std::vector<std::unique_ptr<Worker>> workers_;  // inline: the one the pushing thread runs
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::unique_ptr<Record>> records_;
    std::map<std::pair<int64_t, int64_t>, std::shared_ptr<const ResamplerFilter>> filters_;

    // Reader state (the pushing thread only).
    Slot* current_ = nullptr;
    int32_t fill_ = 0;
    bool floatMode_ = false;  // floats were pushed: slots hold floats from then on
    int64_t nextBlock_ = 0;
    int64_t firstBlock_ = 0;
    int64_t endBlock_ = -1;
    int64_t totalSamples_ = -1;
    int64_t samplesPushed_ = 0;
    bool reachesEnd_ = true;    // the run includes the final block (and the tail)
    std::vector<float> zeros_;  // L/2 samples before the recording
    bool started_ = false;
    bool finished_ = false;
    bool prepared_ = false;  // slots, records (and threads) made
    SplitPair split_;
    BlockReader* reader_ = nullptr;  // PullBlocks: the runners read the blocks
    bool lastHandedOut_ = false;     // PullBlocks handed out the final block

    // Shared, under mutex_.
    std::mutex mutex_;
    std::condition_variable slotFreed_;    // reader waits
    std::condition_variable workReady_;    // workers wait: a job and a record
    std::condition_variable recordReady_;  // writers wait
    std::condition_variable readsDone_;    // PullBlocks waits for the blocks' reads
    int readsLeft_ = 0;                    // blocks handed out and not yet read
    int reading_ = 0;                      // reads under way through reader_
    std::vector<Slot*> freeSlots_;
    std::vector<Record*> freeRecords_;
    std::deque<Job> queue_;
    std::vector<Record*> done_;  // by block % recordCount_
    int writerCount_ = 1;
    bool inputDone_ = false;  // no more jobs will come
    int workersLeft_ = 0;
    bool stopping_ = false;
    Status failure_;
    std::atomic<bool> stop_{false};

    const std::atomic<bool>* cancel_ = nullptr;
    SpectrumTap* tap_ = nullptr;
    BlockObserver observer_;
    std::vector<std::thread> threads_;
    std::vector<ChannelReport> reports_;
};

// The engine for these options: inline for jobs 0 or 1, else on `jobs`
// workers. Every front end makes its engine here.
std::unique_ptr<Engine> MakeEngine(const EngineOptions& options);

// Admissible factors: powers of two, 1..131072 (I/Q) or 2..262144 (real).
bool IsAdmissibleFactor(bool isIQ, int32_t decimation);
int32_t MinFactor(bool isIQ);
int32_t MaxFactor(bool isIQ);

}  // namespace ddc::engine
