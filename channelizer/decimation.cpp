#include "channelizer/decimation.h"

#include <cmath>
#include <new>

#include "channelizer/filter_design.h"
#include "channelizer/geometry.h"
#include "platform/files.h"

namespace ddc {
namespace {
ChannelReport ReportOf(const Channel& c) {
    ChannelReport r;
    r.name = c.name;
    r.frequency = c.frequency;
    if (c.sink) {
        r.path = c.sink->label();
        r.samplesWritten = c.sink->bytesWritten() / static_cast<int64_t>(SampleBytes(c.conversion));
        r.status = c.sink->status();
        r.failed = !r.status.ok();
    }
    return r;
}
}  // namespace

using numeric::CeilDiv;
using numeric::FloorDiv;

void BandLimits(int64_t inputRate, int32_t decimation, bool oneSided, int64_t& lo, int64_t& hi) {
    lo = 1;
    hi = 0;
    if (inputRate <= 0 || decimation <= 0) return;
    // The band f +- rate / (2 D) must lie inside the input's, exactly: no
    // rounding of rate / D / 2 may let it reach past an edge. For a rate that
    // is a multiple of 2 D these are rate / 2 - rate / D / 2 as before.
    const __int128 r = inputRate, d = decimation;
    if (oneSided) {
        lo = static_cast<int64_t>(CeilDiv(r, 2 * d));
        hi = static_cast<int64_t>(FloorDiv(r * (2 * d - 1), 2 * d));
    } else {
        lo = static_cast<int64_t>(CeilDiv(r * (1 - d), 2 * d));
        hi = static_cast<int64_t>(FloorDiv(r * (d - 1), 2 * d));
    }
}

Placement PlaceChannel(int64_t inputRate, int32_t decimation, int32_t fftOrder, bool oneSided,
                       int64_t frequency) {
    Placement p;
    if (inputRate <= 0 || decimation <= 0 || inputRate / decimation == 0) return p;
    int64_t lo = 0, hi = 0;
    BandLimits(inputRate, decimation, oneSided, lo, hi);
    if (frequency < lo || frequency > hi) return p;

    const int32_t n = int32_t{1} << fftOrder;
    const int32_t halfM = (n / decimation) / 2;
    const double f = static_cast<double>(frequency);
    const double rate = static_cast<double>(inputRate);
    const double bins = static_cast<double>(n);
    if (oneSided) {
        p.centerBin = static_cast<int32_t>(f / rate * bins);
        p.residualOffset = p.centerBin / bins * rate - f;
    } else {
        p.centerBin = static_cast<int32_t>(f / rate * bins + n / 2);
        p.residualOffset = (p.centerBin - n / 2) / bins * rate - f;
    }
    p.startBin = p.centerBin - halfM;
    p.fits = true;
    return p;
}

DecimationIQ::DecimationIQ(int64_t inputRate_, int32_t decimation_, int32_t fftOrder, int32_t overlapOrder,
                           int32_t oneSided_)
    : inputRate(inputRate_),
      outputRate(inputRate_ / decimation_),
      decimation(decimation_),
      fftSize(int32_t{1} << fftOrder),
      overlap(int32_t{1} << overlapOrder),
      discard((int32_t{1} << overlapOrder) / decimation_),
      oneSided(oneSided_),
      scale(1.0 / decimation_),
      subSize((int32_t{1} << fftOrder) / decimation_),
      fftOrder_(fftOrder),
      spectrumBins_(oneSided_ ? (int32_t{1} << fftOrder) + 1 : (int32_t{1} << fftOrder)),
      spectrumOrigin_(oneSided_ ? 0 : (int32_t{1} << fftOrder) / 2) {
    int responseSize = 0;
    response = DesignDecimationFilter(overlapOrder, fftOrder, decimation, 1.25, responseSize);
    work.reset(ippsMalloc_32fc(subSize));
    samples16.reset(ippsMalloc_16sc(subSize));
    if (work == nullptr || samples16 == nullptr) throw std::bad_alloc();
    auto engine = std::make_unique<IfeCTCFFT>();
    const int order = static_cast<int>(std::log2(static_cast<double>(subSize)));
    // Unscaled: ProcessBlock folds the 1/M into the output scale.
    if (engine->Init(order, IPP_FFT_NODIV_BY_ANY, ippAlgHintFast) != ippStsNoErr) {
        throw std::bad_alloc();
    }
    ifft = std::move(engine);
}

DecimationIQ::~DecimationIQ() { Close(); }

bool DecimationIQ::AddChannel(const std::string& name, int64_t frequency, std::unique_ptr<ChannelSink> sink) {
    return AddChannel(name, frequency, std::move(sink), ChannelFormat{});
}

bool DecimationIQ::AddChannel(const std::string& name, int64_t frequency, std::unique_ptr<ChannelSink> sink,
                              const ChannelFormat& format) {
    const Placement p = PlaceChannel(inputRate, decimation, fftOrder_, oneSided != 0, frequency);
    if (!p.fits || sink == nullptr) return false;
    Channel c;
    c.name = name;
    c.decimation = decimation;
    c.frequency = frequency;
    c.startBin = p.startBin;
    c.centerBin = p.centerBin;
    c.residualOffset = p.residualOffset;
    c.conversion = format.conversion;
    if (!format.plain() && samples32 == nullptr) {
        samples32.reset(ippsMalloc_32fc(subSize));
        if (samples32 == nullptr) throw std::bad_alloc();
    }
    channels.reserve(channels.size() + 1);  // nothing throws once the sink is taken
    c.sink = std::move(sink);
    channels.push_back(std::move(c));
    return true;
}

void DecimationIQ::CloseChannel(Channel& c) {
    if (c.closed || c.sink == nullptr) return;
    c.sink->Close();
    c.closed = true;
}

int64_t DecimationIQ::OutputStart(int64_t block) const {
    return BlockGeometry::KeptBefore(subSize, discard, block);
}

EdgeBlock DecimationIQ::HeadEdge(int64_t inputSamples) const {
    // The first block keeps its outputs from index discard/2 on; the first
    // discard/2 of them reach back through the circular wrap into the
    // block's last L/2 samples. Only when the recording has samples there
    // (counted at the input, where real input may have one odd sample) does
    // that differ from zeros.
    const int64_t width = oneSided ? 2 : 1;
    EdgeBlock e;
    if (inputSamples <= width * (int64_t{fftSize} - overlap / 2)) return e;
    // Block index m of a block starting at s stands for input instant
    // s + (m - discard/2) D: from s = -L/2, output j is index discard + j,
    // clear of the wrap.
    e.start = -(overlap / 2);
    e.first = 0;
    e.end = discard / 2;
    return e;
}

EdgeBlock DecimationIQ::TailEdge(int64_t inputSamples) const {
    EdgeBlock e;
    if (inputSamples < 0) return e;
    const int64_t samples = oneSided ? inputSamples / 2 : inputSamples;
    BlockGeometry blocks;  // in the group's complex samples
    blocks.size = fftSize;
    blocks.overlap = overlap;
    const int64_t advance = blocks.advance();
    const int64_t last = blocks.LastBlock(samples);
    const int64_t count = samples - last * advance;
    // The final block keeps indices skip .. count/D + discard/2 - 1; those
    // from M on wrap onto its start.
    const int64_t tail = count / decimation + discard / 2 - subSize;
    if (tail <= 0) return e;
    const int64_t total = samples / decimation;
    // From the next block position, index M of the final block is index
    // discard: the tail outputs lie in the clean range, and past the
    // recording that block holds zeros.
    e.start = (last + 1) * advance;
    e.first = total - tail;
    e.end = total;
    return e;
}

void DecimationIQ::SetWrittenOutputs(int64_t first, int64_t end) {
    writeFirst_ = first;
    writeEnd_ = end;
}

void DecimationIQ::SetPosition(int64_t block) {
    blockCount = block;
    producedTotal = OutputStart(block);
}

void DecimationIQ::Abandon() {
    for (Channel& c : channels) {
        if (c.sink != nullptr && !c.closed) c.sink->Abandon();
    }
}

void DecimationIQ::Close() {
    for (Channel& c : channels) {
        CloseChannel(c);
        closed_.push_back(ReportOf(c));
    }
    channels.clear();
    ifft.reset();
    response.reset();
    work.reset();
    samples16.reset();
    samples32.reset();
}

void DecimationIQ::Report(std::vector<ChannelReport>& out) const {
    out.insert(out.end(), closed_.begin(), closed_.end());
    for (const Channel& c : channels) out.push_back(ReportOf(c));
}

bool DecimationIQ::HasChannel(const std::string& name) const {
    for (const Channel& c : channels) {
        if (SameFileName(c.name, name)) return true;
    }
    return false;
}

}  // namespace ddc
