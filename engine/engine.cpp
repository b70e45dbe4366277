#include "engine/engine.h"

#include <algorithm>
#include <new>
#include <utility>

#include "channelizer/decimation.h"
#include "channelizer/resampler.h"
#include "engine/edges.h"
#include "spectral/producers.h"

namespace ddc::engine {
namespace {

constexpr int32_t kFftOrder = 23;
constexpr int32_t kOrderGap = 5;
// Samples handed to the producer per call, so that counts stay int32.
constexpr size_t kPushSamples = size_t{1} << 24;

bool IsPowerOfTwo(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

}  // namespace

int32_t MinFactor(bool isIQ) { return isIQ ? 1 : 2; }

Status ResamplingFor(int64_t sampleRate, const ChannelRequest& request, int64_t& up, int64_t& down) {
    up = down = 1;
    if (request.outputRate == 0) return Status::Ok();
    if (!ResampleRatio(sampleRate, request.decimation, request.outputRate, up, down)) {
        return Status::Fail(Status::Code::Refused, "output rate " + std::to_string(request.outputRate) +
                                                       " not reachable from rate / decimation");
    }
    return Status::Ok();
}

std::shared_ptr<const ResamplerFilter> FilterFor(
    std::map<std::pair<int64_t, int64_t>, std::shared_ptr<const ResamplerFilter>>& filters, int64_t up,
    int64_t down) {
    std::shared_ptr<const ResamplerFilter>& f = filters[{up, down}];
    if (!f) f = std::make_shared<const ResamplerFilter>(up, down);
    return f;
}
int32_t MaxFactor(bool isIQ) { return isIQ ? 131072 : 262144; }

bool IsAdmissibleFactor(bool isIQ, int32_t decimation) {
    return IsPowerOfTwo(decimation) && decimation >= MinFactor(isIQ) &&
           decimation <= MaxFactor(isIQ);
}

BlockGeometry GeometryFor(bool isIQ) {
    BlockGeometry g;
    const int shift = isIQ ? 0 : 1;
    g.size = int64_t{1} << (kFftOrder + shift);
    g.overlap = int64_t{1} << (kFftOrder - kOrderGap + shift);
    return g;
}

int64_t BlockGeometry::BlockCount(int64_t samples) const {
    const int64_t full = samples < size ? 0 : (samples - size) / advance() + 1;
    return full + 1;
}

void BlockGeometry::InputSpan(int64_t samples, int64_t firstBlock, int64_t endBlock,
                              int64_t& first, int64_t& end) const {
    const int64_t blocks = BlockCount(samples);
    if (endBlock < 0 || endBlock > blocks) endBlock = blocks;
    firstBlock = std::clamp<int64_t>(firstBlock, 0, endBlock);
    first = std::min(samples, BlockStart(firstBlock));
    end = firstBlock == endBlock ? first : std::min(samples, BlockStart(endBlock - 1) + size);
}

Engine::Engine(int64_t sampleRate, bool isIQ)
    : sampleRate_(sampleRate), isIQ_(isIQ), geometry_(GeometryFor(isIQ)) {
    SpectrumSink sink = [this](const Ipp32fc* spectrum, int32_t count, bool last) {
        OnSpectrum(spectrum, count, last);
    };
    if (isIQ) {
        process = std::make_unique<IQProcess>(kFftOrder, kFftOrder - kOrderGap, std::move(sink));
    } else {
        process = std::make_unique<RealProcess>(kFftOrder + 1, kFftOrder - kOrderGap + 1,
                                                std::move(sink));
    }
    edges_ = std::make_unique<EdgeBlocks>(isIQ, geometry_.size, geometry_.overlap);
}

Engine::~Engine() {
    process.reset();
    for (auto& entry : groups) entry.second->Close();
    groups.clear();
}

Status Engine::AddChannel(ChannelRequest request) {
    auto refuse = [](std::string why) { return Status::Fail(Status::Code::Refused, std::move(why)); };
    if (started_) return refuse("channels must be added before the first sample");
    if (!IsAdmissibleFactor(isIQ_, request.decimation)) return refuse("decimation not admissible");
    const int64_t groupRate = isIQ_ ? sampleRate_ : sampleRate_ / 2;
    const int32_t groupFactor = isIQ_ ? request.decimation : request.decimation / 2;
    if (sampleRate_ <= 0 || groupRate / groupFactor == 0) return refuse("output rate would be 0");
    for (const auto& entry : groups) {
        if (entry.second->HasChannel(request.name)) return refuse("name already used");
    }
    int64_t up = 1, down = 1;
    const Status ratio = ResamplingFor(sampleRate_, request, up, down);
    if (!ratio.ok()) return ratio;
    const bool resampled = up != down;
    const bool part = firstBlock_ > 0 ||
                      (endBlock_ >= 0 && endBlock_ < geometry_.BlockCount(totalSamples_));
    if (resampled && part) {
        return refuse("a resampled channel needs the whole recording, not a block range");
    }
    // A resampled channel's group writes cf32; its ResamplingSink converts.
    ChannelFormat format;
    format.conversion = resampled ? Conversion::Float : request.conversion;
    std::shared_ptr<const ResamplerFilter> filter = resampled ? FilterFor(filters_, up, down) : nullptr;
    // A new group is built before the output exists, so that running out
    // of memory creates no file. A refused band still registers it; a
    // refused output does not.
    auto it = groups.find(request.decimation);
    std::unique_ptr<DecimationIQ> fresh;
    if (it == groups.end()) {
        fresh = std::make_unique<DecimationIQ>(groupRate, groupFactor, kFftOrder,
                                               kFftOrder - kOrderGap, isIQ_ ? 0 : 1);
        if (firstBlock_ > 0) fresh->SetPosition(firstBlock_);
    }
    if (!PlaceChannel(groupRate, groupFactor, kFftOrder, !isIQ_, request.frequency).fits) {
        if (fresh) groups.emplace(request.decimation, std::move(fresh));
        return refuse("band outside the input");
    }
    Status why;
    std::unique_ptr<ChannelSink> sink = request.sink ? request.sink(why) : nullptr;
    if (sink == nullptr) {
        return why.ok() ? Status::Fail(Status::Code::Create, "no output for", request.name) : why;
    }
    if (resampled) {
        auto wrapper = std::make_unique<ResamplingSink>(std::move(sink), filter, request.conversion);
        resampled_.push_back({wrapper.get(), request.decimation, up, down});
        sink = std::move(wrapper);
    }
    Decimation& group = fresh ? *groups.emplace(request.decimation, std::move(fresh)).first->second
                              : *it->second;
    group.AddChannel(request.name, request.frequency, std::move(sink), format);
    anyResampled_ = anyResampled_ || resampled;
    return Status::Ok();
}

Status Engine::SetBlockRange(int64_t totalSamples, int64_t firstBlock, int64_t endBlock) {
    if (started_) return Status::Fail(Status::Code::Refused, "block range set after the first sample");
    const int64_t blocks = geometry_.BlockCount(totalSamples);
    if (endBlock < 0 || endBlock > blocks) endBlock = blocks;
    if (totalSamples < 0 || firstBlock < 0 || firstBlock > endBlock) {
        return Status::Fail(Status::Code::Refused, "block range outside the recording");
    }
    if (anyResampled_ && (firstBlock > 0 || endBlock < blocks)) {
        return Status::Fail(Status::Code::Refused,
                            "a resampled channel needs the whole recording, not a block range");
    }
    totalSamples_ = totalSamples;
    firstBlock_ = firstBlock;
    endBlock_ = endBlock;
    block_ = firstBlock;
    for (auto& entry : groups) entry.second->SetPosition(firstBlock);
    edges_->SetEnds(firstBlock == 0, endBlock == blocks);
    return Status::Ok();
}

Status Engine::Cancelled() const {
    return Status::Fail(Status::Code::Cancelled, "interrupted");
}

void Engine::OnSpectrum(const Ipp32fc* spectrum, int32_t count, bool last) {
    const int64_t block = block_++;
    if (endBlock_ >= 0 && block >= endBlock_) return;  // past the range: nothing to write
    if (cancelledSeen_ || (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed))) {
        cancelledSeen_ = true;
        return;
    }
    if (tap_ != nullptr) {
        const int32_t bins = static_cast<int32_t>(isIQ_ ? geometry_.size : geometry_.size / 2 + 1);
        tap_->OnSpectrum(block, spectrum, bins, count, last);
    }
    for (auto& entry : groups) entry.second->ProcessBlock(spectrum, count, last);
}

template <class T>
Status Engine::PushValues(const T* values, size_t count) {
    if (finished_) return Status::Fail(Status::Code::Refused, "samples after the end of the run");
    started_ = true;
    if (cancelledSeen_) return Cancelled();
    size_t samples = count;
    if (isIQ_) {
        const Status s = split_.Take(values, count, [this](const auto* pair, size_t n) {
            return this->PushValues(pair, n);
        });
        if (!s.ok()) return s;
        samples = count / 2;
    }
    if (totalSamples_ >= 0) {
        int64_t first = 0, end = 0;
        geometry_.InputSpan(totalSamples_, firstBlock_, endBlock_, first, end);
        if (samplesPushed_ + static_cast<int64_t>(samples) > end - first) {
            return Status::Fail(Status::Code::Refused, "more samples than the block range holds");
        }
    }
    const size_t width = isIQ_ ? 2 : 1;
    while (samples > 0) {
        const size_t n = std::min(samples, kPushSamples);
        if (!cancelledSeen_) {
            edges_->Take(values, geometry_.BlockStart(firstBlock_) + samplesPushed_,
                         static_cast<int64_t>(n), groups);
        }
        process->Process(values, static_cast<int32_t>(n));
        values += n * width;
        samples -= n;
        samplesPushed_ += static_cast<int64_t>(n);
        if (cancelledSeen_) return Cancelled();
    }
    return Status::Ok();
}

Status Engine::Push(const int16_t* values, size_t count) { return PushValues(values, count); }
Status Engine::Push(const float* values, size_t count) { return PushValues(values, count); }

void Engine::CloseGroups() {
    for (auto& entry : groups) {
        entry.second->Close();
        entry.second->Report(reports_);
    }
    groups.clear();
}

Status Engine::Finish() {
    if (finished_) return Status::Fail(Status::Code::Refused, "the run has already finished");
    started_ = true;
    finished_ = true;
    const bool reachesEnd = endBlock_ < 0 || endBlock_ == geometry_.BlockCount(totalSamples_);
    if (reachesEnd && !cancelledSeen_) {
        edges_->PrepareTail(geometry_.BlockStart(firstBlock_) + samplesPushed_, groups);
        process->Flush();
        if (!cancelledSeen_) edges_->FinishTail(groups);
    }
    if (reachesEnd && !cancelledSeen_) {
        // floor(T RATE / rate) outputs for the recording's T input samples.
        const int64_t samples = geometry_.BlockStart(firstBlock_) + samplesPushed_;
        for (const ResampledOutput& r : resampled_) {
            r.sink->SetTotal(ResampledTotal(samples, r.decimation, r.up, r.down));
        }
    }
    resampled_.clear();  // the sinks go with the groups
    if (cancelledSeen_) {
        for (auto& entry : groups) entry.second->Abandon();
    }
    CloseGroups();
    if (cancelledSeen_) return Cancelled();
    for (const ChannelReport& r : reports_) {
        if (r.failed) return r.status;
    }
    return Status::Ok();
}

}  // namespace ddc::engine
