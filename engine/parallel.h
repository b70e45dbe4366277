// The engine on several cores, for the command and the bindings (the four
// exports stay on the host's thread with Engine). The same front-end
// interface as Engine, and the same bytes for every number of workers:
//
//   pushing thread (the reader): copies the samples into whole blocks (the
//     overlap copied into the next), a bounded pool of block slots
//   workers: each owns a producer (forward transform) and its own channel
//     groups; takes a whole block, sets the groups to its absolute position,
//     channelizes it into a per-block record of every channel's bytes
//   writers: hand the records to the real sinks in block order, each
//     writer its share of the channels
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
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"

namespace ddc::engine {

// The cores this process may run on (its CPU affinity); at least 1.
int AvailableCores();

// The machine's physical memory in bytes; 0 when it cannot be told.
int64_t PhysicalMemoryBytes();

// The memory a run on `jobs` workers holds at most, in bytes, for channels
// of the given host factors (one entry per channel): the reader's block
// slots, every worker's block and groups, and the records of the blocks in
// flight (each with one block's bytes of every channel).
int64_t ParallelMemoryBytes(bool isIQ, int jobs, const std::vector<int32_t>& decimations);

// The default number of workers: the available cores, fewer when their
// memory would pass half the machine's (at least 1).
int DefaultJobs(bool isIQ, const std::vector<int32_t>& decimations);

class ParallelEngine {
public:
    // jobs: worker threads, 1 or more. Creates no thread before the first
    // Push or Finish; a worker that cannot have its block fails the run.
    ParallelEngine(int64_t sampleRate, bool isIQ, int jobs);
    ~ParallelEngine();  // stops the threads; outputs not yet closed are closed

    int64_t sampleRate() const { return sampleRate_; }
    bool isIQ() const { return isIQ_; }
    int jobs() const { return jobs_; }
    const BlockGeometry& geometry() const { return geometry_; }

    // As Engine's: refused (nothing created) for an inadmissible factor, a
    // band outside the input, an output rate of 0, a name already used, or
    // once samples have been pushed. Every worker's group is made before the
    // output, so running out of memory creates no file.
    Status AddChannel(ChannelRequest request);
    Status SetBlockRange(int64_t totalSamples, int64_t firstBlock, int64_t endBlock);

    // Samples in, as Engine's. Returns at once with the first failure of any
    // thread (then the run is stopping), or Code::Cancelled.
    Status Push(const int16_t* values, size_t count);
    Status Push(const float* values, size_t count);

    // Pushing without a copy (a reader reading straight into the block):
    // room for up to `values` int16 values in the block being gathered, then
    // CommitInt16 with how many were written there (whole samples). Null
    // when Push must be used instead (floats were pushed, half a pair is
    // pending, the run is stopping or has finished).
    int16_t* Int16Room(size_t& values);
    Status CommitInt16(size_t values);

    // The final block when the range reaches it; waits for every thread,
    // closes every output. A failed or cancelled run abandons its outputs.
    // Returns the first failure of the run: a thread's, then a channel's.
    Status Finish();

    // Polled at every block by the reader, every worker and every writer.
    // Before the first Push.
    void SetCancelFlag(const std::atomic<bool>* flag) { cancel_ = flag; }

    // Called by a worker before it channelizes block `block` (tests: which
    // worker ran what; an exception thrown here is a failure of that worker).
    using BlockObserver = std::function<void(int64_t block, int worker)>;
    void SetBlockObserver(BlockObserver observer) { observer_ = std::move(observer); }

    // Every ordinary block's spectrum (and its samples, when the tap wants
    // them) also goes to `tap`, from the worker that ran it. Before any
    // sample; null: none.
    void SetSpectrumTap(SpectrumTap* tap) { tap_ = tap; }

    const std::vector<ChannelReport>& Reports() const { return reports_; }
    int64_t samplesPushed() const { return samplesPushed_; }
    bool started() const { return started_; }

    // Blocks in flight at most: slots for the reader, records for the writer.
    int slotCount() const { return slotCount_; }
    int recordCount() const { return recordCount_; }

    ParallelEngine(const ParallelEngine&) = delete;
    ParallelEngine& operator=(const ParallelEngine&) = delete;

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
        int64_t samples = 0;  // the final block: the recording's input samples
    };

    template <class T>
    Status PushValues(const T* values, size_t count);
    template <class T>
    void CopyIn(const T* values, size_t samples);
    bool HandOff();  // the full current block to the workers; false when stopping
    Slot* TakeSlot();                     // null when the run is stopping
    void GiveSlot(Slot* slot);
    void Enqueue(const Job& job);
    void StartThreads();
    void StopThreads();
    void MakeProducer(Worker& w) const;
    void WorkerLoop(Worker& w);
    void WriterLoop(int writer);
    void Fail(Status why);                // the first failure wins; stops everyone
    bool CancelRequested() const;
    Status StopStatus();                  // why the run is stopping

    int64_t sampleRate_;
    bool isIQ_;
    int jobs_;
    std::map<std::pair<int64_t, int64_t>, std::shared_ptr<const ResamplerFilter>> filters_;
    BlockGeometry geometry_;
    int slotCount_ = 0;
    int recordCount_ = 0;

    std::vector<Output> outputs_;                 // the real sinks, in registration order
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::unique_ptr<Record>> records_;

    // Reader state (the pushing thread only).
    Slot* current_ = nullptr;
    int32_t fill_ = 0;
    bool floatMode_ = false;  // floats were pushed: slots hold floats from then on
    int64_t nextBlock_ = 0;
    int64_t firstBlock_ = 0;
    int64_t endBlock_ = -1;
    int64_t totalSamples_ = -1;
    int64_t samplesPushed_ = 0;
    bool reachesEnd_ = true;  // the run includes the final block (and the tail)
    std::vector<float> zeros_;  // L/2 samples before the recording
    bool started_ = false;
    bool finished_ = false;
    SplitPair split_;

    // Shared, under mutex_.
    std::mutex mutex_;
    std::condition_variable slotFreed_;    // reader waits
    std::condition_variable workReady_;    // workers wait: a job and a record
    std::condition_variable recordReady_;  // writers wait
    std::vector<Slot*> freeSlots_;
    std::vector<Record*> freeRecords_;
    std::deque<Job> queue_;
    std::vector<Record*> done_;            // by block % recordCount_
    int writerCount_ = 1;
    bool inputDone_ = false;               // no more jobs will come
    int workersLeft_ = 0;
    bool stopping_ = false;
    Status failure_;
    std::atomic<bool> stop_{false};

    const std::atomic<bool>* cancel_ = nullptr;
    BlockObserver observer_;
    SpectrumTap* tap_ = nullptr;
    std::vector<std::thread> threads_;
    std::vector<ChannelReport> reports_;
};

}  // namespace ddc::engine
