#include "engine/engine.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <utility>

#include "channelizer/decimation.h"
#include "engine/parallel.h"
#include "engine/source.h"
#include "engine/spectrum_tap.h"
#include "platform/cpu.h"
#include "platform/files.h"
#include "spectral/ipps.h"
#include "spectral/producers.h"

namespace ddc::engine {
namespace {

bool IsPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

template <class T>
AlignedArray<T> Allocate(T* (*alloc)(int), int64_t n) {
    AlignedArray<T> a(alloc(static_cast<int>(n)));
    if (a == nullptr) throw std::bad_alloc();
    return a;
}

void MakeFloat(AlignedArray<Ipp32f>& floats, int64_t values) {
    if (floats == nullptr) floats = Allocate(ippsMalloc_32f, values);
}

// The reader fills one slot while the workers take whole ones; a worker
// gives its slot back once the block is in its own buffer. Inline, the
// block is done before the next one is taken: the one filled and the one
// it hands its overlap to.
int SlotCount(int jobs) { return jobs == 0 ? 2 : jobs / 2 + 2; }
int RecordCount(int jobs) { return jobs == 0 ? 1 : jobs + 2; }

Status Refuse(std::string why) { return Status::Fail(Status::Code::Refused, std::move(why)); }
Status Interrupted() { return Status::Fail(Status::Code::Cancelled, "interrupted"); }

// int16 input, every channel truncated to ci16 (the exports' run).
RunShape ExportsShape(bool isIQ, const std::vector<int32_t>& decimations, int32_t order) {
    RunShape run;
    run.isIQ = isIQ;
    run.input = isIQ ? Format::Ci16Le : Format::Ri16Le;
    run.order = order;
    for (int32_t d : decimations) run.channels.push_back({d, Conversion::Truncate, false});
    return run;
}

}  // namespace

int32_t MinFactor(bool isIQ) { return isIQ ? 1 : 2; }
int32_t MaxFactor(bool isIQ) { return isIQ ? 131072 : 262144; }

bool IsAdmissibleFactor(bool isIQ, int32_t decimation) {
    return IsPowerOfTwo(decimation) && decimation >= MinFactor(isIQ) && decimation <= MaxFactor(isIQ);
}

Status ResamplingFor(int64_t sampleRate, const ChannelRequest& request, int64_t& up, int64_t& down) {
    up = down = 1;
    if (request.outputRate == 0) return Status::Ok();
    if (!ResampleRatio(sampleRate, request.decimation, request.outputRate, up, down)) {
        return Status::Fail(Status::Code::Refused, "output rate " + std::to_string(request.outputRate) +
                                                       " not reachable from rate / decimation");
    }
    return Status::Ok();
}

namespace {

// A transform's own memory (its tables, initialisation and work areas), as
// the FFT layer sizes it for the engines to allocate. (FFTW's backend keeps
// its plans itself: they are not in this figure.)
int64_t TransformBytes(int order) {
    int spec = 0, init = 0, work = 0;
    if (ippsFFTGetSize_C_32fc(order, IPP_FFT_NODIV_BY_ANY, ippAlgHintFast, &spec, &init, &work) !=
        ippStsNoErr)
        return 0;
    return int64_t{spec} + init + work;
}

int Log2(int64_t v) {
    int k = 0;
    while ((int64_t{1} << (k + 1)) <= v) ++k;
    return k;
}

}  // namespace

int64_t ParallelMemoryBytes(const RunShape& run, int jobs) {
    const bool isIQ = run.isIQ;
    const int32_t order = run.order;
    const BlockGeometry g(isIQ, order);
    if (jobs <= 1) jobs = 0;                   // the engine runs 0 and 1 inline
    const int64_t bins = int64_t{1} << order;  // transform points of a block
    const int64_t values = g.size * (isIQ ? 2 : 1);
    // A slot's int16 values, and its floats for a float format (the int16
    // values are then the reader's scratch).
    const int64_t slot = values * (Info(run.input).isFloat ? 2 + 4 : 2);
    // The producer's block and the overlap it keeps (I/Q: complex; real: N + 2
    // floats), and its forward transform: the real one runs a complex
    // transform of half the length, which is the same `order` points.
    const int64_t block =
        (isIQ ? 8 * (g.size + g.overlap) : 4 * (g.size + 2 + g.overlap)) + TransformBytes(order);
    int64_t groups = 0, record = 0;
    std::vector<int32_t> seen;
    for (const AccountedChannel& c : run.channels) {
        const int32_t factor = isIQ ? c.decimation : std::max(1, c.decimation / 2);
        const int64_t m = bins / std::max(1, factor);
        const bool floats = c.resampled || c.conversion == Conversion::Float;
        record += (floats ? 8 : 4) * m;
        if (std::find(seen.begin(), seen.end(), c.decimation) != seen.end()) continue;
        seen.push_back(c.decimation);
        // The response, the work array and the int16 samples; the mixed
        // floats once any channel of the factor is not truncated.
        bool plain = true;
        for (const AccountedChannel& other : run.channels) {
            if (other.decimation == c.decimation &&
                (other.resampled || other.conversion != Conversion::Truncate))
                plain = false;
        }
        groups += (plain ? 20 : 28) * m + TransformBytes(Log2(m));
    }
    // The one reader's chunk and its conversion (pipes, and the formats
    // that are not read at offsets).
    const int64_t reader = static_cast<int64_t>(ChunkReader::kChunkBytes) + (int64_t{1} << 16) * 4;
    // Inline (jobs 0): the pushing thread is the one worker.
    return SlotCount(jobs) * slot + int64_t{std::max(1, jobs)} * (block + groups) +
           RecordCount(jobs) * record + reader;
}

int64_t ParallelMemoryBytes(bool isIQ, int jobs, const std::vector<int32_t>& decimations, int32_t order) {
    return ParallelMemoryBytes(ExportsShape(isIQ, decimations, order), jobs);
}

int DefaultJobs(const RunShape& run) {
    int jobs = cpu::AvailableCores();
    const int64_t memory = cpu::PhysicalMemoryBytes();
    if (memory <= 0) return jobs;
    while (jobs > 1 && ParallelMemoryBytes(run, jobs) > memory / 2) --jobs;
    return jobs;
}

int DefaultJobs(bool isIQ, const std::vector<int32_t>& decimations) {
    return DefaultJobs(ExportsShape(isIQ, decimations, kBlockOrder));
}

// Samples of one block as they came: int16 values, or floats once the
// front end has pushed floats (every int16 is a float, so nothing changes).
struct Engine::Slot {
    AlignedArray<Ipp16s> ints;
    AlignedArray<Ipp32f> floats;  // made when floats first arrive
    bool isFloat = false;
};

// One block's output: every channel's bytes, in registration order.
struct Engine::Record {
    int64_t block = 0;
    int writersLeft = 0;  // writers still to take their channels' bytes
    std::vector<std::unique_ptr<unsigned char[]>> data;
    std::vector<size_t> size;
};

struct Engine::Output {
    std::string name;
    int64_t frequency = 0;
    int32_t decimation = 0;
    size_t capacity = 0;      // bytes one block can give
    int64_t sampleBytes = 4;  // of what the groups write: ci16, or cf32
    std::unique_ptr<ChannelSink> sink;
    ResampledOutput resampled;  // sink null: not resampled
};

struct Engine::Worker {
    int index = 0;
    std::unique_ptr<IQProcess> iq;
    std::unique_ptr<RealProcess> real;
    std::map<int32_t, std::unique_ptr<DecimationIQ>> groups;
    Record* record = nullptr;  // where this block's channels write
    // What the producer's spectrum is for: an ordinary block, or the edge
    // block before the recording (head) or after its final block (tail).
    enum class Mode { Block, Head, Tail } mode = Mode::Block;
    int64_t head = 0;                 // input samples that make the head known
    int64_t samples = 0;              // the recording's input samples, for the tail
    int64_t block = 0;                // the ordinary block being run, for the tap
    AlignedArray<Ipp32f> tapSamples;  // an int16 block as floats, when the tap wants samples
};

namespace {

// A channel of a worker's group: its bytes go into the record of the block
// the worker is on. The real output is the writer's.
class RecordSink final : public ChannelSink {
public:
    RecordSink(Engine::Record*& record, size_t index, size_t capacity, std::string label)
        : record_(record), index_(index), capacity_(capacity), label_(std::move(label)) {}
    bool Write(const void* data, size_t bytes) override;
    Status Close() override { return status_; }
    const Status& status() const override { return status_; }
    int64_t bytesWritten() const override { return 0; }
    const std::string& label() const override { return label_; }

private:
    Engine::Record*& record_;
    size_t index_;
    size_t capacity_;
    std::string label_;
    Status status_;
};

}  // namespace

bool RecordSink::Write(const void* data, size_t bytes) {
    Engine::Record& r = *record_;
    size_t& size = r.size[index_];
    // A group writes at most one inverse transform's samples per block.
    if (size + bytes > capacity_) throw std::length_error("a block gave more samples than it holds");
    std::memcpy(r.data[index_].get() + size, data, bytes);
    size += bytes;
    return true;
}

std::unique_ptr<Engine> MakeEngine(const EngineOptions& options) { return std::make_unique<Engine>(options); }

Engine::Engine(const EngineOptions& options)
    : sampleRate_(options.sampleRate),
      isIQ_(options.isIQ),
      jobs_(options.jobs <= 1 ? 0 : options.jobs),
      geometry_(options.isIQ, options.order) {
    slotCount_ = SlotCount(jobs_);
    recordCount_ = RecordCount(jobs_);
    zeros_.assign(static_cast<size_t>(geometry_.overlap / 2 * (isIQ_ ? 2 : 1)), 0.0f);
    // Each worker makes its producer (a block and a transform) on the
    // thread that runs it: in parallel, and in memory first touched there.
    for (int i = 0; i < std::max(1, jobs_); ++i) {
        auto w = std::make_unique<Worker>();
        w->index = i;
        workers_.push_back(std::move(w));
    }
}

void Engine::MakeProducer(Worker& w) const {
    Worker* self = &w;
    SpectrumTap* tap = tap_;
    const int32_t bins = static_cast<int32_t>(isIQ_ ? geometry_.size : geometry_.size / 2 + 1);
    SpectrumSink sink = [self, tap, bins](const Ipp32fc* spectrum, int32_t count, bool last) {
        if (tap != nullptr && self->mode == Worker::Mode::Block)
            tap->OnSpectrum(self->block, spectrum, bins, count, last);
        for (auto& entry : self->groups) {
            DecimationIQ& g = *entry.second;
            switch (self->mode) {
                case Worker::Mode::Block: g.ProcessBlock(spectrum, count, last); break;
                case Worker::Mode::Head: g.ProcessEdge(spectrum, g.HeadEdge(self->head)); break;
                case Worker::Mode::Tail: g.ProcessEdge(spectrum, g.TailEdge(self->samples)); break;
            }
        }
    };
    const int order = geometry_.sizeOrder();
    const int overlapOrder = geometry_.overlapOrder();
    if (isIQ_) {
        w.iq = std::make_unique<IQProcess>(order, overlapOrder, std::move(sink));
    } else {
        w.real = std::make_unique<RealProcess>(order, overlapOrder, std::move(sink));
    }
    if (tap != nullptr && tap->WantsSamples()) {
        w.tapSamples = Allocate(ippsMalloc_32f, geometry_.size * (isIQ_ ? 2 : 1));
    }
}

Engine::~Engine() {
    StopThreads();
    for (Output& o : outputs_) {
        if (o.sink) o.sink->Close();
    }
}

bool Engine::HasGroup(int32_t decimation) const { return workers_.front()->groups.count(decimation) > 0; }
size_t Engine::groupCount() const { return workers_.front()->groups.size(); }

const DecimationIQ* Engine::Group(int32_t decimation) const {
    const auto& groups = workers_.front()->groups;
    const auto it = groups.find(decimation);
    return it == groups.end() ? nullptr : it->second.get();
}

Status Engine::AddChannel(ChannelRequest request) {
    if (started_) return Refuse("channels must be added before the first sample");
    // A group's factor is at most half the overlap's points (the library's
    // order: exactly MaxFactor).
    if (!IsAdmissibleFactor(isIQ_, request.decimation) ||
        geometry_.GroupFactor(request.decimation) > (geometry_.overlap >> geometry_.shift()) / 2) {
        return Refuse("decimation not admissible");
    }
    const int64_t groupRate = isIQ_ ? sampleRate_ : sampleRate_ / 2;
    const int32_t groupFactor = static_cast<int32_t>(geometry_.GroupFactor(request.decimation));
    if (sampleRate_ <= 0 || groupRate / groupFactor == 0) return Refuse("output rate would be 0");
    for (const Output& o : outputs_) {
        if (SameFileName(o.name, request.name)) return Refuse("name already used");
    }
    // Every worker's group first: running out of memory creates no file. A
    // refused band still registers it; a refused output does not.
    const bool newGroup = !HasGroup(request.decimation);
    std::vector<std::unique_ptr<DecimationIQ>> fresh;
    if (newGroup) {
        for (size_t i = 0; i < workers_.size(); ++i) {
            fresh.push_back(std::make_unique<DecimationIQ>(groupRate, groupFactor, geometry_.order,
                                                           geometry_.order - kOrderGap, isIQ_ ? 0 : 1));
        }
    }
    auto registerGroups = [&] {
        for (size_t i = 0; i < fresh.size(); ++i)
            workers_[i]->groups.emplace(request.decimation, std::move(fresh[i]));
        fresh.clear();
    };
    if (!PlaceChannel(groupRate, groupFactor, geometry_.order, !isIQ_, request.frequency).fits) {
        registerGroups();
        return Refuse("band outside the input");
    }
    int64_t up = 1, down = 1;
    const Status ratio = ResamplingFor(sampleRate_, request, up, down);
    if (!ratio.ok()) return ratio;
    const bool resampled = up != down;
    if (resampled && totalSamples_ >= 0 && !geometry_.Whole(totalSamples_, firstBlock_, endBlock_)) {
        return Refuse("a resampled channel needs the whole recording, not a block range");
    }
    // A resampled channel's groups write cf32: the writer resamples (in
    // order) and converts.
    ChannelFormat format;
    format.conversion = resampled ? Conversion::Float : request.conversion;
    std::shared_ptr<const ResamplerFilter> filter;
    if (resampled) {
        std::shared_ptr<const ResamplerFilter>& f = filters_[{up, down}];
        if (!f) f = std::make_shared<const ResamplerFilter>(up, down);
        filter = f;
    }
    Status why;
    std::unique_ptr<ChannelSink> sink = request.sink ? request.sink(why) : nullptr;
    if (sink == nullptr) {
        return why.ok() ? Status::Fail(Status::Code::Create, "no output for", request.name) : why;
    }
    const size_t index = outputs_.size();
    Output o;
    o.name = request.name;
    o.frequency = request.frequency;
    o.decimation = request.decimation;
    o.sampleBytes = static_cast<int64_t>(SampleBytes(format.conversion));
    o.capacity =
        SampleBytes(format.conversion) * static_cast<size_t>(geometry_.OutputsPerBlock(request.decimation));
    if (resampled) {
        auto wrapper = std::make_unique<ResamplingSink>(std::move(sink), filter, request.conversion);
        o.resampled = {wrapper.get(), request.decimation, up, down};
        sink = std::move(wrapper);
    }
    o.sink = std::move(sink);
    registerGroups();
    for (auto& w : workers_) {
        w->groups.at(request.decimation)
            ->AddChannel(request.name, request.frequency,
                         std::make_unique<RecordSink>(w->record, index, o.capacity, request.name), format);
    }
    outputs_.push_back(std::move(o));
    return Status::Ok();
}

Status Engine::SetBlockRange(int64_t totalSamples, int64_t firstBlock, int64_t endBlock) {
    if (started_) return Refuse("block range set after the first sample");
    const int64_t blocks = geometry_.BlockCount(totalSamples);
    if (endBlock < 0 || endBlock > blocks) endBlock = blocks;
    if (totalSamples < 0 || firstBlock < 0 || firstBlock > endBlock) {
        return Refuse("block range outside the recording");
    }
    for (const Output& o : outputs_) {
        if (o.resampled.sink != nullptr && !geometry_.Whole(totalSamples, firstBlock, endBlock)) {
            return Refuse("a resampled channel needs the whole recording, not a block range");
        }
    }
    totalSamples_ = totalSamples;
    firstBlock_ = firstBlock;
    endBlock_ = endBlock;
    nextBlock_ = firstBlock;
    // Set once here, before any block: workers read it while the pushing
    // thread finishes.
    reachesEnd_ = endBlock_ == geometry_.BlockCount(totalSamples_);
    return Status::Ok();
}

bool Engine::CancelRequested() const {
    return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed);
}

void Engine::Fail(Status why) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_.ok()) failure_ = std::move(why);
        stopping_ = true;
        stop_ = true;
    }
    slotFreed_.notify_all();
    workReady_.notify_all();
    recordReady_.notify_all();
    readsDone_.notify_all();
}

Status Engine::StopStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void Engine::StartThreads() {
    if (prepared_) return;
    prepared_ = true;
    const int64_t values = geometry_.size * (isIQ_ ? 2 : 1);
    for (int i = 0; i < slotCount_; ++i) {
        auto s = std::make_unique<Slot>();
        s->ints = Allocate(ippsMalloc_16s, values);
        freeSlots_.push_back(s.get());
        slots_.push_back(std::move(s));
    }
    for (int i = 0; i < recordCount_; ++i) {
        auto r = std::make_unique<Record>();
        for (const Output& o : outputs_) {
            r->data.emplace_back(new unsigned char[o.capacity]);
            r->size.push_back(0);
        }
        freeRecords_.push_back(r.get());
        records_.push_back(std::move(r));
    }
    done_.assign(static_cast<size_t>(recordCount_), nullptr);
    if (jobs_ == 0) {
        // Inline: the pushing thread is the one worker and the one writer.
        try {
            MakeProducer(*workers_.front());
        } catch (...) {
            Fail(Status::Fail(Status::Code::Memory, "out of memory for a worker's block"));
        }
        return;
    }
    // Writing into files is mostly the kernel's copy into the page cache:
    // several writers, each with its own channels, keep up with the workers.
    writerCount_ = static_cast<int>(
        std::max<size_t>(1, std::min<size_t>(outputs_.size(), static_cast<size_t>(jobs_ / 2))));
    workersLeft_ = jobs_;
    int started = 0;
    try {
        for (auto& w : workers_) {
            Worker* self = w.get();
            threads_.emplace_back([this, self] { WorkerLoop(*self); });
            ++started;
        }
        for (int k = 0; k < writerCount_; ++k) threads_.emplace_back([this, k] { WriterLoop(k); });
    } catch (...) {
        // A thread that could not be made: the others stop, the run fails.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            workersLeft_ -= jobs_ - started;
        }
        Fail(Status::Fail(Status::Code::Memory, "cannot start the worker threads"));
    }
}

void Engine::StopThreads() {
    if (threads_.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!inputDone_ && failure_.ok()) {
            // Torn down without Finish: nothing more is written.
            failure_ = Status::Fail(Status::Code::Cancelled, "interrupted");
            stopping_ = true;
            stop_ = true;
        }
        inputDone_ = true;
    }
    slotFreed_.notify_all();
    workReady_.notify_all();
    recordReady_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

Engine::Slot* Engine::TakeSlot() {
    std::unique_lock<std::mutex> lock(mutex_);
    slotFreed_.wait(lock, [this] { return stopping_ || !freeSlots_.empty(); });
    if (stopping_) return nullptr;
    Slot* s = freeSlots_.back();
    freeSlots_.pop_back();
    return s;
}

void Engine::GiveSlot(Slot* slot) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        freeSlots_.push_back(slot);
    }
    slotFreed_.notify_one();
}

void Engine::Enqueue(const Job& job) {
    if (jobs_ == 0) {
        // Inline: the block is run and written before the reader goes on.
        Record* record = freeRecords_.back();
        if (RunBlock(*workers_.front(), job, record)) WriteRecord(*record, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(job);
    }
    workReady_.notify_one();
}

template <class T>
void Engine::CopyIn(const T* values, size_t samples) {
    const int64_t width = isIQ_ ? 2 : 1;
    const int64_t blockValues = geometry_.size * width;
    const int32_t blockSize = static_cast<int32_t>(geometry_.size);
    constexpr bool kFloats = sizeof(T) == sizeof(float);
    if (kFloats && !floatMode_) {
        // From now on the slots hold floats; the block begun so far is
        // converted, exactly.
        floatMode_ = true;
        if (current_ != nullptr && !current_->isFloat) {
            MakeFloat(current_->floats, blockValues);
            ConvertValues(current_->ints.get(), current_->floats.get(), static_cast<int32_t>(fill_ * width));
            current_->isFloat = true;
        }
    }
    while (samples > 0) {
        if (current_ == nullptr) {
            current_ = TakeSlot();
            if (current_ == nullptr) return;
            if (floatMode_) MakeFloat(current_->floats, blockValues);
            current_->isFloat = floatMode_;
            fill_ = 0;
        }
        const size_t take = std::min(samples, static_cast<size_t>(blockSize - fill_));
        const int32_t n = static_cast<int32_t>(take * static_cast<size_t>(width));
        if (current_->isFloat) {
            ConvertValues(values, current_->floats.get() + fill_ * width, n);
        } else if constexpr (!kFloats) {
            std::memcpy(current_->ints.get() + fill_ * width, values,
                        sizeof(Ipp16s) * static_cast<size_t>(n));
        }
        values += n;
        samples -= take;
        fill_ += static_cast<int32_t>(take);
        samplesPushed_ += static_cast<int64_t>(take);
        if (fill_ == blockSize && !HandOff()) return;
    }
}

bool Engine::HandOff() {
    // A whole block: its last L samples start the next one.
    const int64_t width = isIQ_ ? 2 : 1;
    const int64_t blockValues = geometry_.size * width;
    const int32_t blockSize = static_cast<int32_t>(geometry_.size);
    const int32_t overlap = static_cast<int32_t>(geometry_.overlap);
    {
        Slot* next = TakeSlot();
        if (next == nullptr) return false;
        next->isFloat = current_->isFloat;
        const size_t keep = static_cast<size_t>(overlap * width);
        const size_t from = static_cast<size_t>((blockSize - overlap) * width);
        if (next->isFloat) {
            MakeFloat(next->floats, blockValues);
            std::memcpy(next->floats.get(), current_->floats.get() + from, sizeof(Ipp32f) * keep);
        } else {
            std::memcpy(next->ints.get(), current_->ints.get() + from, sizeof(Ipp16s) * keep);
        }
        const int64_t block = nextBlock_++;
        if (endBlock_ < 0 || block < endBlock_) {
            Enqueue(Job{current_, block, blockSize, false});
        } else {
            GiveSlot(current_);  // past the range: nothing to write
        }
        current_ = next;
        fill_ = overlap;
    }
    if (CancelRequested()) {
        Fail(Interrupted());
        return false;
    }
    return !stop_;
}

Status Engine::Start() {
    started_ = true;
    try {
        StartThreads();
    } catch (const std::bad_alloc&) {
        Fail(Status::Fail(Status::Code::Memory, "out of memory for the blocks in flight"));
    }
    return stop_ ? StopStatus() : Status::Ok();
}

Status Engine::CheckRange(int64_t more) const {
    if (totalSamples_ < 0) return Status::Ok();
    int64_t first = 0, end = 0;
    geometry_.InputSpan(totalSamples_, firstBlock_, endBlock_, first, end);
    if (samplesPushed_ + more > end - first) return Refuse("more samples than the block range holds");
    return Status::Ok();
}

int16_t* Engine::Int16Room(size_t& values) {
    values = 0;
    if (finished_ || floatMode_ || split_.pending()) return nullptr;
    if (!Start().ok()) return nullptr;
    if (current_ == nullptr) {
        current_ = TakeSlot();
        if (current_ == nullptr) return nullptr;
        current_->isFloat = false;
        fill_ = 0;
    }
    const int64_t width = isIQ_ ? 2 : 1;
    values = static_cast<size_t>((geometry_.size - fill_) * width);
    return current_->ints.get() + fill_ * width;
}

Status Engine::CommitInt16(size_t values) {
    const size_t width = isIQ_ ? 2 : 1;
    if (current_ == nullptr || current_->isFloat || values % width != 0 ||
        static_cast<int64_t>(values / width) > geometry_.size - fill_) {
        return Status::Fail(Status::Code::Internal, "samples committed without room for them");
    }
    const int64_t samples = static_cast<int64_t>(values / width);
    const Status range = CheckRange(samples);
    if (!range.ok()) return range;
    fill_ += static_cast<int32_t>(samples);
    samplesPushed_ += samples;
    if (fill_ == geometry_.size) HandOff();
    if (stop_) return StopStatus();
    return Status::Ok();
}

Status Engine::PullBlocks(BlockReader& reader, int64_t samples, const ProgressHook& progress) {
    if (finished_) return Refuse("samples after the end of the run");
    if (started_) return Refuse("blocks pulled after samples were pushed");
    if (samples < 0) return Refuse("a negative number of samples");
    floatMode_ = reader.floats();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reader_ = &reader;
    }
    const Status status = HandOutBlocks(samples, progress);
    // Every block read, or the run stopping: either way no worker may be
    // left inside the reader, which the caller may destroy next. A worker
    // that takes a block from now on finds the run stopping (or nothing
    // left to read) and does not read.
    std::unique_lock<std::mutex> lock(mutex_);
    readsDone_.wait(lock, [this] { return reading_ == 0 && (stopping_ || readsLeft_ == 0); });
    reader_ = nullptr;
    return status.ok() && stopping_ ? failure_ : status;
}

Status Engine::HandOutBlocks(int64_t samples, const ProgressHook& progress) {
    const Status started = Start();
    if (!started.ok()) return started;
    const Status range = CheckRange(samples);
    if (!range.ok()) return range;
    const int64_t size = geometry_.size;
    const int64_t advance = geometry_.advance();
    const int64_t overlap = geometry_.overlap;
    // Blocks handed out whole, as pushing hands them over once full; the
    // ones past the range are not read at all.
    int64_t start = 0;
    for (int64_t j = 0; start + size <= samples; ++j, start += advance) {
        const int64_t block = nextBlock_++;
        samplesPushed_ = start + size;
        if (endBlock_ >= 0 && block >= endBlock_) continue;
        Slot* slot = TakeSlot();
        if (slot == nullptr) return StopStatus();
        slot->isFloat = floatMode_;
        Job job{slot, block, static_cast<int32_t>(size), false};
        job.readFrom = start;
        job.freshFrom = j == 0 ? start : start + overlap;
        CountRead();
        Enqueue(job);
        if (CancelRequested()) Fail(Interrupted());
        if (stop_) return StopStatus();
        if (progress) progress(samplesPushed_);
    }
    samplesPushed_ = samples;
    const bool reachesEnd = reachesEnd_;
    if (reachesEnd) {
        // The final block, handed out now: once this returns, every sample
        // has been read (what the reader counts is complete).
        Slot* slot = TakeSlot();
        if (slot == nullptr) return StopStatus();
        slot->isFloat = floatMode_;
        Job last{slot, nextBlock_++, static_cast<int32_t>(samples - start), true};
        last.samples = geometry_.BlockStart(firstBlock_) + samplesPushed_;
        last.readFrom = start;
        last.freshFrom = start == 0 ? 0 : std::min(samples, start + overlap);
        if (CancelRequested()) {
            GiveSlot(slot);
            Fail(Interrupted());
        } else {
            CountRead();
            Enqueue(last);
            lastHandedOut_ = true;
        }
    }
    if (progress) progress(samplesPushed_);
    return stop_ ? StopStatus() : Status::Ok();
}

void Engine::CountRead() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++readsLeft_;
}

Status Engine::ReadSlot(const Job& job) {
    Slot& slot = *job.slot;
    const int64_t width = isIQ_ ? 2 : 1;
    BlockReader* reader = nullptr;
    {
        // Counted under the lock that PullBlocks waits with: once the run
        // is stopping, no read starts.
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || reader_ == nullptr) return failure_.ok() ? Interrupted() : failure_;
        reader = reader_;
        ++reading_;
    }
    Status read;
    try {
        if (slot.isFloat) MakeFloat(slot.floats, geometry_.size * width);
        read = reader->Read(job.readFrom, job.fill, job.freshFrom, slot.ints.get(), slot.floats.get());
    } catch (const std::bad_alloc&) {
        read = Status::Fail(Status::Code::Memory, "out of memory for a block's samples");
    } catch (const std::exception& e) {
        read = Status::Fail(Status::Code::Internal, std::string("reading a block failed: ") + e.what());
    } catch (...) {
        read = Status::Fail(Status::Code::Internal, "reading a block failed");
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --reading_;
        --readsLeft_;
    }
    readsDone_.notify_all();
    return read;
}

template <class T>
Status Engine::PushValues(const T* values, size_t count) {
    if (finished_) return Refuse("samples after the end of the run");
    const Status started = Start();
    if (!started.ok()) return started;
    size_t samples = count;
    if (isIQ_) {
        const Status s = split_.Take(
            values, count, [this](const auto* pair, size_t n) { return this->PushValues(pair, n); });
        if (!s.ok()) return s;
        samples = count / 2;
    }
    const Status range = CheckRange(static_cast<int64_t>(samples));
    if (!range.ok()) return range;
    CopyIn(values, samples);
    if (stop_) return StopStatus();
    return Status::Ok();
}

Status Engine::Push(const int16_t* values, size_t count) { return PushValues(values, count); }
Status Engine::Push(const float* values, size_t count) { return PushValues(values, count); }

bool Engine::RunBlock(Worker& w, const Job& job, Record* record) {
    const int64_t width = isIQ_ ? 2 : 1;
    Slot* slot = job.slot;
    if (CancelRequested()) {
        GiveSlot(slot);
        Fail(Interrupted());
        return false;
    }
    try {
        if (job.readFrom >= 0) {
            Status read = ReadSlot(job);
            if (!read.ok()) {
                GiveSlot(slot);
                Fail(std::move(read));
                return false;
            }
        }
        if (observer_) observer_(job.block, w.index);
        record->block = job.block;
        std::fill(record->size.begin(), record->size.end(), 0);
        w.record = record;
        w.block = job.block;
        auto restart = [&] {
            if (w.iq)
                w.iq->Restart();
            else
                w.real->Restart();
        };
        auto feed = [&](const auto* data, int32_t n) {
            if (n <= 0) return;
            if (w.iq)
                w.iq->Process(data, n);
            else
                w.real->Process(data, n);
        };
        auto feedSlot = [&](int64_t from, int32_t n) {
            if (slot->isFloat)
                feed(slot->floats.get() + from * width, n);
            else
                feed(slot->ints.get() + from * width, n);
        };
        auto flush = [&] {
            if (w.iq)
                w.iq->Flush();
            else
                w.real->Flush();
        };
        // The recording's ends as if surrounded by zeros: before block 0,
        // the block that starts L/2 before the recording; after the final
        // block, the block at the next position. Each one transform, in
        // this block's record, in order (DecimationIQ::HeadEdge, TailEdge).
        const int32_t reach = static_cast<int32_t>(geometry_.size - geometry_.overlap / 2);
        const bool head = firstBlock_ == 0 && (job.block > 0 || job.fill > reach);
        w.head = int64_t{reach} + 1;
        if (head && job.block == 0) {
            w.mode = Worker::Mode::Head;
            restart();
            feed(zeros_.data(), static_cast<int32_t>(geometry_.overlap / 2));
            feedSlot(0, reach);  // completes the block: the head's outputs
        }
        bool tail = false;
        for (auto& entry : w.groups) {
            DecimationIQ& g = *entry.second;
            g.SetPosition(job.block);
            g.SetWrittenOutputs(head ? g.HeadEdge(w.head).end : 0, INT64_MAX);
            if (job.last && reachesEnd_) {
                const EdgeBlock t = g.TailEdge(job.samples);
                if (t.empty()) continue;
                tail = true;
                g.SetWrittenOutputs(head ? g.HeadEdge(job.samples).end : 0, t.first);
            }
        }
        if (tap_ != nullptr && tap_->WantsSamples()) {
            const size_t n = static_cast<size_t>(job.fill * width);
            if (slot->isFloat) {
                tap_->OnSamples(job.block, slot->floats.get(), job.fill);
            } else {
                ConvertValues(slot->ints.get(), w.tapSamples.get(), static_cast<int32_t>(n));
                tap_->OnSamples(job.block, w.tapSamples.get(), job.fill);
            }
        }
        w.mode = Worker::Mode::Block;
        restart();
        // A whole block is handed over but for its last sample, which
        // starts the transform once the slot is back with the reader.
        const int32_t held = job.last ? job.fill : job.fill - 1;
        Ipp16s lastInt[2] = {0, 0};
        Ipp32f lastFloat[2] = {0, 0};
        const size_t heldValues = static_cast<size_t>(held * width);
        if (slot->isFloat) {
            feed(slot->floats.get(), held);
            if (!job.last) std::memcpy(lastFloat, slot->floats.get() + heldValues, sizeof(Ipp32f) * width);
        } else {
            feed(slot->ints.get(), held);
            if (!job.last) std::memcpy(lastInt, slot->ints.get() + heldValues, sizeof(Ipp16s) * width);
        }
        const bool isFloat = slot->isFloat;
        if (!job.last) {
            GiveSlot(slot);
            slot = nullptr;
            if (isFloat)
                feed(lastFloat, 1);
            else
                feed(lastInt, 1);
        } else {
            flush();
            if (tail) {
                // The final block's samples from `advance` on start the next block.
                w.mode = Worker::Mode::Tail;
                w.samples = job.samples;
                restart();
                feedSlot(geometry_.advance(),
                         static_cast<int32_t>(std::max<int64_t>(0, job.fill - geometry_.advance())));
                flush();
            }
            GiveSlot(slot);
            slot = nullptr;
        }
    } catch (const std::bad_alloc&) {
        if (slot != nullptr) GiveSlot(slot);
        Fail(Status::Fail(Status::Code::Memory, "out of memory in a worker"));
        return false;
    } catch (const std::exception& e) {
        if (slot != nullptr) GiveSlot(slot);
        Fail(Status::Fail(Status::Code::Internal, std::string("a worker failed: ") + e.what()));
        return false;
    } catch (...) {
        if (slot != nullptr) GiveSlot(slot);
        Fail(Status::Fail(Status::Code::Internal, "a worker failed"));
        return false;
    }
    return true;
}

bool Engine::WriteRecord(const Record& record, int writer) {
    if (CancelRequested()) {
        Fail(Interrupted());
        return false;
    }
    try {
        for (size_t i = static_cast<size_t>(writer); i < outputs_.size();
             i += static_cast<size_t>(writerCount_)) {
            ChannelSink& sink = *outputs_[i].sink;
            // A failed output takes nothing more: it stays a clean prefix.
            if (record.size[i] > 0 && sink.status().ok()) sink.Write(record.data[i].get(), record.size[i]);
        }
    } catch (const std::bad_alloc&) {
        Fail(Status::Fail(Status::Code::Memory, "out of memory in the writer"));
        return false;
    } catch (const std::exception& e) {
        Fail(Status::Fail(Status::Code::Internal, std::string("an output failed: ") + e.what()));
        return false;
    } catch (...) {
        Fail(Status::Fail(Status::Code::Internal, "an output failed"));
        return false;
    }
    return true;
}

void Engine::WorkerLoop(Worker& w) {
    try {
        MakeProducer(w);
    } catch (...) {
        Fail(Status::Fail(Status::Code::Memory, "out of memory for a worker's block"));
    }
    for (;;) {
        Job job;
        Record* record = nullptr;
        {
            // A job and a record are taken together, in block order: the
            // block the writer waits for always has its record.
            std::unique_lock<std::mutex> lock(mutex_);
            workReady_.wait(lock, [this] {
                return stopping_ || (!queue_.empty() && !freeRecords_.empty()) ||
                       (queue_.empty() && inputDone_);
            });
            if (stopping_ || queue_.empty()) break;
            job = queue_.front();
            queue_.pop_front();
            record = freeRecords_.back();
            freeRecords_.pop_back();
        }
        if (!RunBlock(w, job, record)) break;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            record->writersLeft = writerCount_;
            done_[static_cast<size_t>(job.block % recordCount_)] = record;
        }
        recordReady_.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --workersLeft_;
    }
    recordReady_.notify_all();
}

void Engine::WriterLoop(int writer) {
    // This writer's channels: every writerCount_-th, from `writer`. A
    // record goes back to the workers once every writer has taken it.
    int64_t next = firstBlock_;
    for (;;) {
        Record* record = nullptr;
        const size_t at = static_cast<size_t>(next % recordCount_);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            auto mine = [&] { return done_[at] != nullptr && done_[at]->block == next; };
            recordReady_.wait(lock, [&] { return stopping_ || mine() || workersLeft_ == 0; });
            if (stopping_ || !mine()) return;
            record = done_[at];
        }
        if (!WriteRecord(*record, writer)) return;
        ++next;
        bool freed = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (--record->writersLeft == 0) {
                done_[at] = nullptr;
                freeRecords_.push_back(record);
                freed = true;
            }
        }
        if (freed) workReady_.notify_one();
    }
}

Status Engine::Finish() {
    if (finished_) return Refuse("the run has already finished");
    finished_ = true;
    Start();
    const bool reachesEnd = reachesEnd_;
    if (!stop_ && reachesEnd && !lastHandedOut_) {
        if (current_ == nullptr) {
            current_ = TakeSlot();
            fill_ = 0;
        }
        if (current_ != nullptr) {
            if (CancelRequested()) {
                Fail(Interrupted());
            } else {
                Job last{current_, nextBlock_++, fill_, true};
                last.samples = geometry_.BlockStart(firstBlock_) + samplesPushed_;
                Enqueue(last);
                current_ = nullptr;
            }
        }
    }
    if (current_ != nullptr) {
        GiveSlot(current_);
        current_ = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inputDone_ = true;
    }
    workReady_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();

    // The groups and blocks go now; the outputs' reports stay.
    for (auto& w : workers_) {
        w->groups.clear();
        w->iq.reset();
        w->real.reset();
        w->tapSamples.reset();
    }
    const Status failure = StopStatus();
    // Reports and closing in ascending factor, then registration order.
    std::vector<size_t> order(outputs_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return outputs_[a].decimation < outputs_[b].decimation; });
    for (size_t i : order) {
        Output& o = outputs_[i];
        if (failure.ok() && reachesEnd && o.resampled.sink != nullptr) {
            // floor(T RATE / rate) outputs for the recording's T input samples.
            const int64_t samples = geometry_.BlockStart(firstBlock_) + samplesPushed_;
            o.resampled.sink->SetTotal(
                ResampledTotal(samples, o.resampled.decimation, o.resampled.up, o.resampled.down));
        }
        if (!failure.ok()) o.sink->Abandon();
        o.sink->Close();
        ChannelReport r;
        r.name = o.name;
        r.frequency = o.frequency;
        r.path = o.sink->label();
        r.samplesWritten = o.sink->bytesWritten() / o.sampleBytes;
        r.status = o.sink->status();
        r.failed = !r.status.ok();
        reports_.push_back(std::move(r));
    }
    if (!failure.ok()) return failure;
    for (const ChannelReport& r : reports_) {
        if (r.failed) return r.status;
    }
    return Status::Ok();
}

}  // namespace ddc::engine
