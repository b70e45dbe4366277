// The internal engine that every front end drives: the exports (one thread,
// their files), the command, the Python module. Samples go in as chunks of
// any length (int16 values, or floats at the int16 scale; I/Q interleaved);
// each channel's samples come out through the sink its front end made; a
// run may cover only some blocks of a recording, with exactly the bytes a
// whole run writes for them; failures come back as a Status with the cause.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "channelizer/group.h"
#include "channelizer/resampler.h"
#include "channelizer/sink.h"
#include "engine/spectrum_tap.h"
#include "engine/split_pair.h"
#include "platform/status.h"
#include "spectral/spectrum.h"

namespace ddc::engine {

class EdgeBlocks;

// How a recording is cut into blocks, in input samples (I/Q pairs, or real
// values): blocks of `size` samples, each starting `advance` after the one
// before, the last `overlap` samples of a block starting the next.
struct BlockGeometry {
    int64_t size = 0;
    int64_t overlap = 0;
    int64_t advance() const { return size - overlap; }
    // Blocks a recording of `samples` samples gives: the full ones, then the
    // final, zero-padded one (there is always one, also for no samples).
    int64_t BlockCount(int64_t samples) const;
    int64_t BlockStart(int64_t block) const { return block * advance(); }
    // The input samples [first, end) that blocks [firstBlock, endBlock) of a
    // recording of `samples` samples are made of.
    void InputSpan(int64_t samples, int64_t firstBlock, int64_t endBlock, int64_t& first,
                   int64_t& end) const;
};
BlockGeometry GeometryFor(bool isIQ);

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

// A channel resampled after its factor, as both engines keep it: its
// output's wrapper, and what its total follows from.
struct ResampledOutput {
    ResamplingSink* sink = nullptr;
    int32_t decimation = 0;
    int64_t up = 1, down = 1;
};

// For a request with an outputRate: the ratio (up == down: none), the
// filter of that ratio (made once per engine, in filters), or a refusal.
Status ResamplingFor(int64_t sampleRate, const ChannelRequest& request, int64_t& up, int64_t& down);
std::shared_ptr<const ResamplerFilter> FilterFor(
    std::map<std::pair<int64_t, int64_t>, std::shared_ptr<const ResamplerFilter>>& filters, int64_t up,
    int64_t down);

class Engine {
public:
    // rate: samples per second (I/Q pairs or real values). Builds the block
    // producer and its transform; throws std::bad_alloc when memory runs out.
    Engine(int64_t sampleRate, bool isIQ);
    ~Engine();  // releases everything; outputs not yet closed are closed

    int64_t sampleRate() const { return sampleRate_; }
    bool isIQ() const { return isIQ_; }
    const BlockGeometry& geometry() const { return geometry_; }

    // Registers a channel. Refused (Code::Refused, nothing created) for an
    // inadmissible factor, a band outside the input, an output rate of 0, a
    // name already used, an outputRate above rate / decimation (or whose
    // ratio has terms beyond 31 bits, or with a block range that is not the
    // whole recording), or once samples have been pushed; the sink
    // factory's failure comes back as it said. A group made for a refused
    // band stays registered: it sees every block and writes nothing.
    Status AddChannel(ChannelRequest request);

    // Runs only blocks [firstBlock, endBlock) of a recording of
    // totalSamples samples (endBlock -1: to its final block). The samples
    // pushed must then be exactly InputSpan's. Before any sample. Refused
    // for a part of the recording when a channel is resampled: its outputs
    // near the range's edges need the blocks on either side.
    Status SetBlockRange(int64_t totalSamples, int64_t firstBlock, int64_t endBlock);

    // Samples in: count int16 values (I/Q: I and Q interleaved; a pair may
    // be split across calls), or floats at the int16 scale.
    Status Push(const int16_t* values, size_t count);
    Status Push(const float* values, size_t count);

    // End of input: the final block when the range reaches it, then every
    // output is closed. Returns the first failure of the run, if any.
    Status Finish();

    // Polled at every block; once set, blocks are no longer channelized and
    // Push and Finish return Code::Cancelled (the outputs are abandoned).
    void SetCancelFlag(const std::atomic<bool>* flag) { cancel_ = flag; }

    // Every ordinary block's spectrum also goes to `tap` (null: none), on
    // this thread. Its samples are not offered here (WantsSamples is not
    // asked): the engine of several workers does that. Before any sample.
    void SetSpectrumTap(SpectrumTap* tap) { tap_ = tap; }

    // Per channel, in ascending factor and then registration order; filled
    // by Finish.
    const std::vector<ChannelReport>& Reports() const { return reports_; }
    int64_t samplesPushed() const { return samplesPushed_; }
    bool started() const { return started_; }

    // The producer and the registry, ascending by the host's factor.
    std::unique_ptr<DataProcess> process;
    std::map<int32_t, std::unique_ptr<Decimation>> groups;

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

private:
    void OnSpectrum(const Ipp32fc* spectrum, int32_t count, bool last);
    template <class T>
    Status PushValues(const T* values, size_t count);
    Status Cancelled() const;
    void CloseGroups();

    int64_t sampleRate_;
    bool isIQ_;
    BlockGeometry geometry_;
    int64_t firstBlock_ = 0;
    int64_t endBlock_ = -1;      // -1: to the final block
    int64_t totalSamples_ = -1;  // known only with a range
    int64_t block_ = 0;          // index of the next block delivered
    int64_t samplesPushed_ = 0;
    bool started_ = false;
    bool finished_ = false;
    bool cancelledSeen_ = false;
    bool anyResampled_ = false;
    std::vector<ResampledOutput> resampled_;
    std::map<std::pair<int64_t, int64_t>, std::shared_ptr<const ResamplerFilter>> filters_;
    const std::atomic<bool>* cancel_ = nullptr;
    SpectrumTap* tap_ = nullptr;
    // Half of an I/Q pair left over from the last Push.
    SplitPair split_;
    std::vector<ChannelReport> reports_;
    std::unique_ptr<EdgeBlocks> edges_;  // the recording's two ends
};

// Admissible factors: powers of two, 1..131072 (I/Q) or 2..262144 (real).
bool IsAdmissibleFactor(bool isIQ, int32_t decimation);
int32_t MinFactor(bool isIQ);
int32_t MaxFactor(bool isIQ);

}  // namespace ddc::engine
