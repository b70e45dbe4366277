/* -*- c++ -*- */
/*
 * The channelizer block: the command's planning for the signals, the
 * engine for the samples.
 */

#include "channelizer_impl.h"

#include <gnuradio/io_signature.h>
#include <gnuradio/tpb_detail.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include "audio/band_limit.h"
#include "audio/chain.h"
#include "audio/tee_sink.h"
#include "channelizer/convert.h"
#include "run/job.h"
#include "run/output_format.h"
#include "run/run_steps.h"
#include "run/signal_spec.h"

namespace gr {
namespace ddc {

namespace {

namespace de = ::ddc::engine;

constexpr InputType kInputTypes[] = {
    { "complex", de::Format::Cf32Le, static_cast<int>(sizeof(gr_complex)), 2 },
    { "short", de::Format::Ci16Le, static_cast<int>(sizeof(int16_t)), 1 },
    { "byte", de::Format::Ci8, 1, 1 },
    { "ubyte", de::Format::Cu8, 1, 1 },
};

const InputType& input_type_of(const std::string& name)
{
    for (const InputType& t : kInputTypes)
        if (name == t.name)
            return t;
    throw std::invalid_argument("ddc.channelizer: input_type '" + name +
                                "' is not one of complex, short, byte, ubyte");
}

// The engine's channel output: the writer's bytes into the port's buffer.
class PortSink final : public ::ddc::ChannelSink
{
public:
    PortSink(channelizer_impl* owner, Port* port) : d_owner(owner), d_port(port) {}
    bool Write(const void* data, size_t bytes) override
    {
        d_owner->deliver(*d_port, data, bytes / sizeof(gr_complex));
        d_written += static_cast<int64_t>(bytes);
        return true;
    }
    ::ddc::Status Close() override { return d_status; }
    const ::ddc::Status& status() const override { return d_status; }
    int64_t bytesWritten() const override { return d_written; }
    const std::string& label() const override { return d_port->name; }

private:
    channelizer_impl* d_owner;
    Port* d_port;
    int64_t d_written = 0;
    ::ddc::Status d_status;
};

// A signal with a mode: the channel's cf32 samples through the command's
// audio chain, fed as the command's audio sink feeds it (the same pieces, so
// the same floats), the frames into the signal's port, or for stereo the
// left and right ones into two.
class AudioPortSink final : public ::ddc::ChannelSink
{
public:
    AudioPortSink(channelizer_impl* owner,
                  Port* left,
                  Port* right,
                  std::unique_ptr<::ddc::audio::AudioChain> chain)
        : d_owner(owner), d_left(left), d_right(right), d_chain(std::move(chain)), d_in(kPiece)
    {
    }
    bool Write(const void* data, size_t bytes) override
    {
        if (d_closed)
            return false;
        const size_t n = bytes / sizeof(Ipp32fc);
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n;) {
            const size_t m = std::min(n - i, d_in.size());
            std::memcpy(d_in.data(), p + i * sizeof(Ipp32fc), m * sizeof(Ipp32fc));
            d_chain->Push(d_in.data(), static_cast<int32_t>(m), d_audio);
            i += m;
            hand_over();
        }
        d_written += static_cast<int64_t>(bytes);
        return true;
    }
    ::ddc::Status Close() override
    {
        if (!d_closed) {
            d_closed = true;
            d_chain->Finish(d_audio);
            hand_over();
        }
        return d_status;
    }
    void Abandon() override { d_closed = true; }
    const ::ddc::Status& status() const override { return d_status; }
    int64_t bytesWritten() const override { return d_written; }
    const std::string& label() const override { return d_left->name; }

private:
    // The command's audio sink hands the chain at most this many samples a call.
    static constexpr size_t kPiece = 8192;

    void hand_over()
    {
        if (!d_right) {
            d_owner->deliver(*d_left, d_audio.data(), d_audio.size());
        } else {
            const size_t frames = d_audio.size() / 2;
            d_split.resize(2 * frames);
            for (size_t f = 0; f < frames; ++f) {
                d_split[f] = d_audio[2 * f];
                d_split[frames + f] = d_audio[2 * f + 1];
            }
            d_owner->deliver(*d_left, d_split.data(), frames);
            d_owner->deliver(*d_right, d_split.data() + frames, frames);
        }
        d_audio.clear();
    }

    channelizer_impl* d_owner;
    Port* d_left;
    Port* d_right; // null: mono
    std::unique_ptr<::ddc::audio::AudioChain> d_chain;
    std::vector<Ipp32fc> d_in;
    std::vector<float> d_audio, d_split;
    bool d_closed = false;
    int64_t d_written = 0;
    ::ddc::Status d_status;
};

// Values converted per Push: a quarter MiB of floats.
constexpr size_t kChunkValues = size_t{ 1 } << 16;

// Input items asked of the upstream buffer at a time (see the constructor).
constexpr uint64_t kInputPiece = uint64_t{ 1 } << 20;

// Blocks of output a port may hold before input waits.
constexpr int64_t kHeldBlocks = 2;

// Items of each output buffer: room for two blocks' output of the port
// (a power of two), so that the writers put a whole block straight into it
// while the sinks still read the one before; within these bounds.
constexpr int64_t kMinOutputBuffer = int64_t{ 1 } << 14;
constexpr int64_t kMaxOutputBuffer = int64_t{ 1 } << 20;

} // namespace

channelizer::sptr channelizer::make(double sample_rate,
                                    double center_freq,
                                    const std::vector<std::string>& signals,
                                    int jobs,
                                    bool absolute,
                                    const std::string& input_type)
{
    return gnuradio::make_block_sptr<channelizer_impl>(
        sample_rate, center_freq, signals, jobs, absolute, input_type);
}

namespace {

// Every signal parsed, planned and checked by the command's own steps;
// every refusal in one message.
PlannedChannels plan_channels(double sample_rate,
                              double center_freq,
                              const std::vector<std::string>& signals,
                              int jobs,
                              bool absolute,
                              const std::string& input_type)
{
    PlannedChannels planned;
    planned.input = &input_type_of(input_type);
    if (signals.empty())
        throw std::invalid_argument(
            "ddc.channelizer: no signals: give at least one, e.g. [\"c1:1.2M:16\"]");
    if (!(sample_rate >= 1 && sample_rate < 9.2e18) ||
        sample_rate != std::floor(sample_rate))
        throw std::invalid_argument("ddc.channelizer: sample_rate " +
                                    std::to_string(sample_rate) +
                                    " is not a positive whole number of samples per second");
    planned.rate = static_cast<int64_t>(sample_rate);
    std::string jobs_problem;
    if (jobs != 0 && !::ddc::cli::CheckJobs(jobs, jobs_problem))
        throw std::invalid_argument("ddc.channelizer: jobs " + jobs_problem + "; 0 takes the cores");
    if (!std::isfinite(center_freq))
        throw std::invalid_argument("ddc.channelizer: center_freq is not finite");
    int64_t centre = 0;
    if (absolute) {
        if (center_freq != std::floor(center_freq) || std::fabs(center_freq) > 9.2e18)
            throw std::invalid_argument(
                "ddc.channelizer: with absolute frequencies center_freq must be a whole "
                "number of Hz (the offsets are exact integers)");
        centre = static_cast<int64_t>(center_freq);
    }

    ::ddc::cli::Problems problems;
    const std::vector<::ddc::cli::SignalSpec> specs = ::ddc::cli::ParseSignals(signals, problems);
    ::ddc::cli::RunPlan plan;
    plan.rate = planned.rate;
    plan.isIQ = true;
    plan.inputKnown = true;
    plan.inputBytes = -1;
    plan.absolute = absolute;
    plan.format = planned.input->format;
    ::ddc::cli::CheckSignals(specs, centre, plan);
    for (const ::ddc::cli::PlannedSignal& s : plan.signals)
        problems.insert(problems.end(), s.problems.begin(), s.problems.end());
    if (!problems.empty()) {
        std::string text = "ddc.channelizer: ";
        for (size_t i = 0; i < problems.size(); ++i)
            text += (i ? "; " : "") + problems[i];
        throw std::invalid_argument(text);
    }

    for (const ::ddc::cli::PlannedSignal& s : plan.signals) {
        ChannelPlan c;
        c.name = s.spec.name;
        c.offset = s.offset;
        c.decimation = s.spec.decimation;
        c.output_rate = s.spec.outputRate;
        c.bandwidth = s.spec.bandwidth;
        c.channel_rate = s.spec.outputRate > 0 ? static_cast<double>(s.spec.outputRate)
                                               : static_cast<double>(s.plan.outputRate);
        c.resampled = s.resample.up != s.resample.down;
        c.demodulated = s.spec.demodulated;
        c.audio = s.spec.audio;
        c.iq_rate = s.iqRate;
        c.audio_rate = s.audioRate;
        c.first_port = planned.item_sizes.size();
        // Stereo wfm: left and right, as GNU Radio's own FM receivers give them.
        c.audio_ports = !c.demodulated ? 0 : s.spec.audio.mode == ::ddc::audio::Mode::kWfm ? 2 : 1;
        c.iq_port = !c.demodulated || s.spec.keepIq;
        planned.item_sizes.insert(planned.item_sizes.end(), c.audio_ports, static_cast<int>(sizeof(float)));
        if (c.iq_port)
            planned.item_sizes.push_back(static_cast<int>(sizeof(gr_complex)));
        planned.channels.push_back(std::move(c));
    }
    return planned;
}

} // namespace

channelizer_impl::channelizer_impl(double sample_rate,
                                   double center_freq,
                                   const std::vector<std::string>& signals,
                                   int jobs,
                                   bool absolute,
                                   const std::string& input_type)
    : channelizer_impl(
          plan_channels(sample_rate, center_freq, signals, jobs, absolute, input_type),
          center_freq,
          jobs)
{
}

channelizer_impl::channelizer_impl(PlannedChannels planned, double center_freq, int jobs)
    : gr::block("channelizer",
                gr::io_signature::make(1, 1, planned.input->item_size),
                gr::io_signature::makev(static_cast<int>(planned.item_sizes.size()),
                                        static_cast<int>(planned.item_sizes.size()),
                                        planned.item_sizes)),
      d_rate(planned.rate),
      d_center(center_freq),
      d_format(planned.input->format),
      d_item_values(planned.input->item_values),
      d_jobs(jobs),
      d_channels(std::move(planned.channels))
{
    if (d_jobs == 0)
        d_jobs = std::min(de::DefaultJobs(memory_shape()), ::ddc::cli::kMaxJobs);

    for (const ChannelPlan& c : d_channels) {
        for (size_t k = 0; k < c.audio_ports + (c.iq_port ? 1 : 0); ++k) {
            const bool audio = k < c.audio_ports;
            auto port = std::make_unique<Port>(audio ? sizeof(float) : sizeof(gr_complex));
            port->name = !audio ? (c.demodulated ? c.name + ".iq" : c.name)
                         : c.audio_ports == 1 ? c.name
                                              : c.name + (k == 0 ? ".L" : ".R");
            port->offset = c.offset;
            // The port's rate; input sample n becomes item floor(n * up / down).
            const int64_t rate = audio ? c.audio_rate : c.output_rate > 0 ? c.output_rate : 0;
            if (rate > 0) {
                const int64_t g = std::gcd(rate, d_rate);
                port->up = rate / g;
                port->down = d_rate / g;
                port->rate = static_cast<double>(rate);
            } else {
                port->up = 1;
                port->down = c.decimation;
                port->rate = static_cast<double>(d_rate) / c.decimation;
            }
            d_ports.push_back(std::move(port));
        }
    }
    d_floats.resize(kChunkValues);
    if (d_format == de::Format::Ci8 || d_format == de::Format::Cu8)
        d_ints.resize(kChunkValues);

    set_tag_propagation_policy(TPP_DONT);
    // For a block like this one (general_work, its own forecast, no tag
    // propagation) GNU Radio reads the relative rate only to size the
    // upstream buffer: 2 * kInputPiece items, so that the input comes in
    // pieces of up to about kInputPiece rather than 16 Ki samples and the
    // source's thread and this one wake some 60 times less often (measured
    // on J2: 45 000 context switches a run down to 4 000, 6 to 9 % less CPU).
    // The engine takes 2^23 samples before anything comes out anyway.
    set_relative_rate(1, kInputPiece);
    make_engine();
    const int64_t advance = d_engine->geometry().advance();
    for (size_t k = 0; k < d_ports.size(); ++k) {
        Port& p = *d_ports[k];
        const int64_t per_block = static_cast<int64_t>(
            static_cast<__int128>(advance) * p.up / p.down + 1);
        int64_t items = kMinOutputBuffer;
        while (items < 2 * per_block && items < kMaxOutputBuffer)
            items *= 2;
        p.buffer_items = static_cast<int>(items);
        set_min_output_buffer(static_cast<int>(k), p.buffer_items);
    }
}

channelizer_impl::~channelizer_impl() { end_engine(true); }

void channelizer_impl::make_engine()
{
    if (d_finisher.joinable())
        d_finisher.join();
    d_engine.reset();
    d_cancel = false;
    d_finished = false;
    d_flushed = false;
    d_used = false;
    d_non_finite = 0;
    d_engine = de::MakeEngine(de::EngineOptions{ d_rate, true, d_jobs });
    d_engine->SetCancelFlag(&d_cancel);
    const int64_t advance = d_engine->geometry().advance();
    for (auto& port : d_ports) {
        port->queue.clear();
        port->tags.clear();
        port->announced = false;
        // Input waits once a port holds kHeldBlocks blocks' output: enough
        // that the workers go on while general_work drains the last one.
        port->cap = std::max<int64_t>(
            1,
            static_cast<int64_t>(static_cast<__int128>(advance) * kHeldBlocks * port->up /
                                 port->down));
    }
    for (const ChannelPlan& c : d_channels) {
        de::ChannelRequest request;
        request.name = c.name;
        request.frequency = c.offset;
        request.decimation = c.decimation;
        request.outputRate = c.output_rate;
        std::string problem;
        if (!::ddc::cli::ChooseConversion(std::string("cf32_le"), false, request.conversion,
                                          problem))
            throw std::logic_error(problem);
        Port* left = c.audio_ports > 0 ? d_ports[c.first_port].get() : nullptr;
        Port* right = c.audio_ports > 1 ? d_ports[c.first_port + 1].get() : nullptr;
        Port* iq = c.iq_port ? d_ports[c.first_port + c.audio_ports].get() : nullptr;
        request.sink = [this, &c, left, right, iq](
                           ::ddc::Status& why) -> std::unique_ptr<::ddc::ChannelSink> {
            if (c.demodulated) {
                // The command's audio chain, with its rates and passband.
                std::unique_ptr<::ddc::audio::AudioChain> chain;
                try {
                    chain = std::make_unique<::ddc::audio::AudioChain>(
                        c.iq_rate, c.audio_rate, c.audio, 0.4 * c.channel_rate);
                } catch (const std::invalid_argument& e) {
                    why = ::ddc::Status::Fail(::ddc::Status::Code::Refused, e.what());
                    return nullptr;
                }
                auto audio = std::make_unique<AudioPortSink>(this, left, right, std::move(chain));
                if (!iq)
                    return audio;
                // iq=keep: the channel's I/Q too, as the demodulator takes it.
                return std::make_unique<::ddc::audio::TeeSink>(std::move(audio),
                                                               std::make_unique<PortSink>(this, iq));
            }
            auto sink = std::make_unique<PortSink>(this, iq);
            if (c.bandwidth <= 0)
                return sink;
            // bw=: the command's band limit at the channel's rate.
            std::vector<double> taps = ::ddc::audio::BandLimitTaps(
                c.bandwidth, c.channel_rate, 0.4 * c.channel_rate);
            if (taps.empty())
                taps = { 1.0 };
            return std::make_unique<::ddc::audio::BandLimitSink>(
                std::move(sink), taps, ::ddc::Conversion::Float);
        };
        const ::ddc::Status added = d_engine->AddChannel(std::move(request));
        if (!added.ok())
            throw std::invalid_argument("ddc.channelizer: signal '" + c.name +
                                        "': " + added.Message());
    }
}

void channelizer_impl::begin_finish()
{
    d_finished = false;
    d_finisher = std::thread([this] {
        try {
            d_finish_status = d_engine->Finish();
        } catch (const std::exception& e) { // nothing may leave a thread
            d_finish_status = ::ddc::Status::Fail(::ddc::Status::Code::Memory, e.what());
        }
        {
            std::lock_guard<std::mutex> lock(d_finish_mutex);
            d_finished = true;
        }
        d_finish_cond.notify_all();
        std::lock_guard<std::mutex> lock(d_wake_mutex);
        if (d_wake)
            d_wake->d_tpb.notify_msg();
    });
}

bool channelizer_impl::finish_done()
{
    if (!d_finisher.joinable() || !d_finished)
        return false;
    d_finisher.join();
    return true;
}

void channelizer_impl::end_engine(bool cancel)
{
    if (!d_engine || d_flushed)
        return;
    if (cancel)
        d_cancel = true;
    // Finish once: on the finisher (joined here if it still runs), or here.
    if (d_finisher.joinable())
        d_finisher.join();
    const ::ddc::Status status = d_finished ? d_finish_status : d_engine->Finish();
    d_flushed = true;
    if (!cancel && !status.ok())
        d_logger->error("the engine failed: {}", status.Message());
    if (d_non_finite > 0)
        d_logger->warn("{} input values were not finite (NaN or infinity): they went in as 0",
                       d_non_finite);
}

void ItemQueue::append(const void* in, size_t n)
{
    const char* from = static_cast<const char*>(in);
    std::lock_guard<std::mutex> lock(d_mutex);
    for (size_t done = 0; done < n;) {
        if (d_filled.empty() || d_filled.back()->filled == d_chunk_items) {
            if (d_free.empty()) {
                d_filled.push_back(std::make_unique<Chunk>());
            } else {
                d_filled.push_back(std::move(d_free.back()));
                d_free.pop_back();
            }
        }
        Chunk& c = *d_filled.back();
        const size_t m = std::min(n - done, d_chunk_items - c.filled);
        std::memcpy(c.data.get() + c.filled * d_item, from + done * d_item, m * d_item);
        c.filled += m;
        done += m;
    }
    d_pending.fetch_add(static_cast<int64_t>(n), std::memory_order_release);
}

size_t ItemQueue::take(void* out, size_t n)
{
    char* to = static_cast<char*>(out);
    std::lock_guard<std::mutex> lock(d_mutex);
    size_t done = 0;
    while (done < n && !d_filled.empty()) {
        Chunk& c = *d_filled.front();
        const size_t m = std::min(n - done, c.filled - c.read);
        std::memcpy(to + done * d_item, c.data.get() + c.read * d_item, m * d_item);
        c.read += m;
        done += m;
        if (c.read == c.filled && (c.filled == d_chunk_items || d_filled.size() > 1)) {
            c.filled = c.read = 0;
            d_free.push_back(std::move(d_filled.front()));
            d_filled.pop_front();
        } else if (c.read == c.filled) {
            break; // the chunk the writer is filling
        }
    }
    d_pending.fetch_sub(static_cast<int64_t>(done), std::memory_order_release);
    return done;
}

void ItemQueue::clear()
{
    std::lock_guard<std::mutex> lock(d_mutex);
    while (!d_filled.empty()) {
        d_filled.front()->filled = d_filled.front()->read = 0;
        d_free.push_back(std::move(d_filled.front()));
        d_filled.pop_front();
    }
    d_pending = 0;
}

void channelizer_impl::deliver(Port& port, const void* data, size_t items)
{
    {
        std::lock_guard<std::mutex> lock(port.direct_mutex);
        size_t direct = 0;
        if (port.buffer && port.queue.pending() == 0) {
            int64_t room;
            char* to;
            {
                gr::thread::scoped_lock guard(*port.buffer->mutex());
                room = port.buffer->space_available() - port.written;
                to = static_cast<char*>(port.buffer->write_pointer());
            }
            if (room > 0) {
                // Double-mapped: the room past the write pointer is contiguous.
                direct = std::min(items, static_cast<size_t>(room));
                std::memcpy(to + static_cast<size_t>(port.written) * port.item_size,
                            data,
                            direct * port.item_size);
                port.written += static_cast<int64_t>(direct);
            }
        }
        if (direct < items)
            port.queue.append(static_cast<const char*>(data) + direct * port.item_size,
                              items - direct);
    }
    d_finish_cond.notify_all(); // general_work may wait for it at the end
    std::lock_guard<std::mutex> lock(d_wake_mutex);
    if (d_wake)
        d_wake->d_tpb.notify_msg();
}

bool channelizer_impl::start()
{
    if (d_used || d_flushed)
        make_engine();
    return block::start();
}

void channelizer_impl::attach_buffers()
{
    for (size_t k = 0; k < d_ports.size(); ++k) {
        Port& p = *d_ports[k];
        gr::buffer_sptr b = detail()->output(static_cast<int>(k));
        std::lock_guard<std::mutex> lock(p.direct_mutex);
        p.buffer = b && b->get_mapping_type() == gr::buffer_mapping_type::double_mapped
                       ? b
                       : nullptr;
    }
    d_attached = true;
}

void channelizer_impl::detach_buffers()
{
    // The engine has stopped: no writer is left to use them.
    for (auto& p : d_ports) {
        std::lock_guard<std::mutex> lock(p->direct_mutex);
        p->buffer.reset();
        p->written = 0;
    }
    d_attached = false;
}

bool channelizer_impl::stop()
{
    end_engine(true);
    detach_buffers();
    // GNU Radio before 3.10.7 records the size it allocated as the port's
    // maximum, which on the next run overrides the minimum asked for (its
    // default buffers, "max output buffer set to 8192"). A maximum that is
    // our own size is cleared; one set by the user is not.
    for (size_t k = 0; k < d_ports.size(); ++k)
        if (max_output_buffer(k) == d_ports[k]->buffer_items)
            set_max_output_buffer(static_cast<int>(k), -1);
    {
        std::lock_guard<std::mutex> lock(d_wake_mutex);
        d_wake.reset();
    }
    return block::stop();
}

std::vector<std::string> channelizer_impl::names() const
{
    std::vector<std::string> v;
    for (const auto& p : d_ports)
        v.push_back(p->name);
    return v;
}

std::vector<double> channelizer_impl::output_rates() const
{
    std::vector<double> v;
    for (const auto& p : d_ports)
        v.push_back(p->rate);
    return v;
}

std::vector<double> channelizer_impl::offsets() const
{
    std::vector<double> v;
    for (const auto& p : d_ports)
        v.push_back(static_cast<double>(p->offset));
    return v;
}

int64_t channelizer_impl::delay_samples() const { return d_engine->geometry().size; }

de::RunShape channelizer_impl::memory_shape() const
{
    // As the command accounts a run: every channel's output is cf32 here
    // (records of 8 bytes a sample), and complex input goes in as floats.
    de::RunShape shape;
    shape.isIQ = true;
    shape.input = d_format;
    for (const ChannelPlan& c : d_channels)
        shape.channels.push_back({ c.decimation, ::ddc::Conversion::Float, c.resampled });
    return shape;
}

int64_t channelizer_impl::memory_bytes() const
{
    int64_t bytes = de::ParallelMemoryBytes(memory_shape(), std::max(1, d_jobs));
    // A port holds up to cap samples before input waits, plus the blocks
    // the engine may hand over meanwhile (one per slot and record), in
    // whole chunks; then GNU Radio's output buffer.
    const int64_t in_flight = d_engine->slotCount() + d_engine->recordCount();
    for (const auto& p : d_ports)
        bytes += (p->cap + in_flight * p->cap / kHeldBlocks + p->buffer_items) *
                     static_cast<int64_t>(p->item_size) +
                 2 * static_cast<int64_t>(ItemQueue::kChunkBytes);
    bytes += static_cast<int64_t>(d_floats.size() * sizeof(float) +
                                  d_ints.size() * sizeof(int16_t));
    // The upstream buffer the relative rate asks for.
    bytes += static_cast<int64_t>(2 * kInputPiece) * input_signature()->sizeof_stream_item(0);
    return bytes;
}

void channelizer_impl::forecast(int, gr_vector_int& ninput_items_required)
{
    bool waiting = d_flushed || d_finisher.joinable();
    for (const auto& p : d_ports)
        waiting = waiting || p->queue.pending() > 0 || p->written > 0;
    // With output to hand out, or the input at its end, general_work must
    // run even without input: the scheduler would otherwise wait, or call
    // the block done before the final block is flushed.
    if (!waiting && detail()) {
        gr::buffer_reader_sptr reader = detail()->input(0);
        gr::thread::scoped_lock guard(*reader->mutex());
        waiting = reader->done();
    }
    ninput_items_required[0] = waiting ? 0 : 1;
}

void channelizer_impl::push_input(const void* in, int items)
{
    const size_t values = static_cast<size_t>(items) * static_cast<size_t>(d_item_values);
    ::ddc::Status status;
    switch (d_format) {
    case de::Format::Cf32Le:
        for (size_t done = 0; done < values && status.ok();) {
            const size_t n = std::min(kChunkValues, values - done);
            d_non_finite += static_cast<int64_t>(de::ConvertToFloat(
                d_format, static_cast<const float*>(in) + done, d_floats.data(), n));
            status = d_engine->Push(d_floats.data(), n);
            done += n;
        }
        break;
    case de::Format::Ci16Le:
        status = d_engine->Push(static_cast<const int16_t*>(in), values);
        break;
    default:
        for (size_t done = 0; done < values && status.ok();) {
            const size_t n = std::min(kChunkValues, values - done);
            de::ConvertToInt16(
                d_format, static_cast<const unsigned char*>(in) + done, d_ints.data(), n);
            status = d_engine->Push(d_ints.data(), n);
            done += n;
        }
        break;
    }
    d_used = true;
    if (!status.ok())
        throw std::runtime_error("ddc.channelizer: " + status.Message());
}

void channelizer_impl::take_tags(int items)
{
    const uint64_t first = nitems_read(0);
    get_tags_in_range(d_tags_in, 0, first, first + static_cast<uint64_t>(items));
    if (d_tags_in.empty())
        return;
    static const pmt::pmt_t rx_rate = pmt::intern("rx_rate");
    static const pmt::pmt_t rx_freq = pmt::intern("rx_freq");
    const uint64_t per_sample = d_item_values == 2 ? 1 : 2;
    for (const gr::tag_t& tag : d_tags_in) {
        if (pmt::eqv(tag.key, rx_rate))
            continue; // every output has its own
        const __int128 sample = static_cast<__int128>(tag.offset / per_sample);
        for (auto& p : d_ports) {
            gr::tag_t t = tag;
            t.offset = static_cast<uint64_t>(sample * p->up / p->down);
            if (pmt::eqv(tag.key, rx_freq) && pmt::is_number(tag.value))
                t.value = pmt::from_double(pmt::to_double(tag.value) +
                                           static_cast<double>(p->offset));
            p->tags.push_back(std::move(t));
        }
    }
}

void channelizer_impl::emit_tags(int k, int produced)
{
    Port& p = *d_ports[k];
    const uint64_t base = nitems_written(k);
    if (!p.announced) {
        add_item_tag(k, base, pmt::intern("rx_rate"), pmt::from_double(p.rate), alias_pmt());
        add_item_tag(k,
                     base,
                     pmt::intern("rx_freq"),
                     pmt::from_double(d_center + static_cast<double>(p.offset)),
                     alias_pmt());
        p.announced = true;
    }
    while (!p.tags.empty() &&
           p.tags.front().offset < base + static_cast<uint64_t>(produced)) {
        add_item_tag(k, p.tags.front());
        p.tags.pop_front();
    }
}

bool channelizer_impl::input_finished()
{
    gr::buffer_reader_sptr reader = detail()->input(0);
    gr::thread::scoped_lock guard(*reader->mutex());
    return reader->done() && reader->items_available() == 0;
}

int channelizer_impl::general_work(int noutput_items,
                                   gr_vector_int& ninput_items,
                                   gr_vector_const_void_star& input_items,
                                   gr_vector_void_star& output_items)
{
    {
        std::lock_guard<std::mutex> lock(d_wake_mutex);
        if (!d_wake)
            d_wake = detail();
    }
    if (!d_attached)
        attach_buffers();
    try {
        if (d_finisher.joinable()) {
            if (finish_done()) {
                end_engine(false);
            } else {
                // Nothing to hand out yet: wait for the finisher's next
                // output rather than spin (forecast asks for no input now).
                bool any = false;
                for (const auto& p : d_ports)
                    any = any || p->queue.pending() > 0 || p->written > 0;
                std::unique_lock<std::mutex> lock(d_finish_mutex);
                if (!any && !d_finished)
                    d_finish_cond.wait_for(lock, std::chrono::milliseconds(20));
            }
        } else if (!d_flushed) {
            bool room = true;
            for (const auto& p : d_ports)
                room = room && p->queue.pending() < p->cap;
            const int n = ninput_items[0];
            if (room && n > 0) {
                push_input(input_items[0], n);
                take_tags(n);
                consume(0, n);
            }
            if (room && input_finished())
                begin_finish(); // the final block, as the command's end of input
        }
    } catch (const std::exception& e) {
        d_logger->error("{}", e.what());
        end_engine(true);
        return WORK_DONE;
    }

    bool left = false;
    for (size_t k = 0; k < d_ports.size(); ++k) {
        Port& p = *d_ports[k];
        // A writer copying into this port now: its wake-up brings us back.
        std::unique_lock<std::mutex> lock(p.direct_mutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            left = true;
            continue;
        }
        // What the writer put in the buffer comes first, then the queue's
        // items after it, as far as this port's buffer has room.
        const int64_t written = p.written;
        int64_t room = noutput_items;
        if (p.buffer) {
            gr::thread::scoped_lock guard(*p.buffer->mutex());
            room = p.buffer->space_available();
        }
        size_t taken = 0;
        if (room > written)
            taken = p.queue.take(static_cast<char*>(output_items[k]) +
                                     static_cast<size_t>(written) * p.item_size,
                                 static_cast<size_t>(room - written));
        const int n = static_cast<int>(written + static_cast<int64_t>(taken));
        if (n > 0) {
            emit_tags(static_cast<int>(k), n);
            produce(static_cast<int>(k), n);
        }
        p.written = 0;
        left = left || p.queue.pending() > 0;
    }
    if (d_flushed && !left) {
        // Tags past the last output have no sample to sit on.
        for (auto& p : d_ports)
            p->tags.clear();
    }
    return d_flushed && !left ? WORK_DONE : WORK_CALLED_PRODUCE;
}

} // namespace ddc
} // namespace gr
