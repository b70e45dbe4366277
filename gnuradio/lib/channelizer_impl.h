/* -*- c++ -*- */
/*
 * The channelizer block over the ddc engine (MakeEngine: on `jobs`
 * workers, or with jobs 1 inline on the block's own thread).
 *
 *   general_work (the scheduler's thread): converts the input it is offered
 *     into the engine (Push copies it into the block being gathered),
 *     produces what the writers put in each port's output buffer and
 *     drains the port's queue after it
 *   the engine's workers: channelize whole blocks of 2^23 samples
 *   the engine's writers: copy each finished block's samples straight into
 *     the port's GNU Radio output buffer, past its write pointer, where it
 *     has room and nothing waits before them, else append them to the
 *     port's queue (PortSink); then wake the scheduler, which produces what
 *     was written and drains the queue
 *
 * A signal with a mode goes through the command's audio chain on the
 * writer's thread (AudioPortSink) and comes out as float audio: one port,
 * or two (left, right) for wfm.
 *
 * Memory stays bounded without a writer ever waiting for a sink: input is
 * taken in only while every port's queue holds less than two blocks'
 * output, so a queue holds at most that plus the blocks the engine has in
 * flight; the output buffers are GNU Radio's, of a fixed size.
 */

#ifndef INCLUDED_DDC_CHANNELIZER_IMPL_H
#define INCLUDED_DDC_CHANNELIZER_IMPL_H

#include <gnuradio/block_detail.h>
#include <gnuradio/buffer.h>
#include <gnuradio/ddc/channelizer.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/chain.h"
#include "engine/formats.h"
#include "engine/engine.h"
#include "engine/parallel.h"

namespace gr {
namespace ddc {

// Items on their way from the engine's writer to general_work: fixed
// chunks, reused from a pool once drained, so that the steady state neither
// allocates nor touches fresh pages.
class ItemQueue
{
public:
    static constexpr size_t kChunkBytes = size_t{ 1 } << 19;

    explicit ItemQueue(size_t item_size)
        : d_item(item_size), d_chunk_items(kChunkBytes / item_size)
    {
    }
    void append(const void* in, size_t n); // the writer's thread
    size_t take(void* out, size_t n);      // the scheduler's thread
    void clear();
    int64_t pending() const { return d_pending.load(std::memory_order_acquire); }
    size_t chunk_items() const { return d_chunk_items; }

private:
    struct Chunk {
        std::unique_ptr<char[]> data{ new char[kChunkBytes] };
        size_t filled = 0, read = 0; // items
    };
    const size_t d_item, d_chunk_items;
    std::mutex d_mutex;
    std::deque<std::unique_ptr<Chunk>> d_filled; // front: the oldest
    std::vector<std::unique_ptr<Chunk>> d_free;
    std::atomic<int64_t> d_pending{ 0 };
};

// One output port: what general_work drains, filled by the engine's writer
// (I/Q) or by the signal's audio chain (one port, or two for stereo wfm).
struct Port {
    explicit Port(size_t item_size) : item_size(item_size), queue(item_size) {}
    std::string name;
    size_t item_size;             // gr_complex, or float for audio
    int64_t offset = 0;           // from the centre, in Hz
    double rate = 0;              // output items per second
    int64_t up = 1, down = 1;     // output item = floor(input sample * up / down)
    int64_t cap = 0;              // items held beyond which input waits
    int buffer_items = 0;         // the output buffer asked of GNU Radio
    ItemQueue queue;

    // Written by the port's one writer straight into GNU Radio's output
    // buffer, beyond its write pointer (space no one else touches until the
    // block produces it), while the queue is empty, so that order holds.
    // general_work produces them. Only for a double-mapped buffer (a write
    // never wraps), set for the run by general_work.
    std::mutex direct_mutex;      // the buffer, written, and the queue's order
    gr::buffer_sptr buffer;       // null: through the queue only
    std::atomic<int64_t> written{ 0 }; // items in the buffer not yet produced

    // The scheduler's thread only.
    std::deque<gr::tag_t> tags;   // offsets in this port's items, ascending
    bool announced = false;       // rx_rate and rx_freq given
};

// An input_type: the engine's format of the items and their size.
struct InputType {
    const char* name;
    ::ddc::engine::Format format;
    int item_size;
    int item_values; // values one item holds: 2 for gr_complex, 1 else
};

// One signal as planned: the engine's channel, and its ports.
struct ChannelPlan {
    std::string name;
    int64_t offset = 0;
    int32_t decimation = 0;
    int64_t output_rate = 0;   // 0: rate / decimation
    double bandwidth = 0;      // bw= (Hz); 0: the channel's own band
    double channel_rate = 0;   // the engine's output rate for it (Hz)
    bool resampled = false;    // @RATE past the factor: the rational resampler
    // A mode: audio at audio_rate from the chain (run at iq_rate).
    bool demodulated = false;
    ::ddc::audio::AudioOptions audio;
    int64_t iq_rate = 0, audio_rate = 0;
    // Its ports from first_port: audio_ports float ones (0 for I/Q, 2 for
    // stereo wfm), then with iq_port the channel's I/Q (an I/Q signal, or a
    // mode with iq=keep).
    size_t first_port = 0, audio_ports = 0;
    bool iq_port = true;
};

struct PlannedChannels {
    const InputType* input = nullptr;
    int64_t rate = 0;
    std::vector<ChannelPlan> channels;
    std::vector<int> item_sizes; // per output port
};

class channelizer_impl : public channelizer
{
public:
    channelizer_impl(double sample_rate,
                     double center_freq,
                     const std::vector<std::string>& signals,
                     int jobs,
                     bool absolute,
                     const std::string& input_type);
    ~channelizer_impl() override;

    void forecast(int noutput_items, gr_vector_int& ninput_items_required) override;
    int general_work(int noutput_items,
                     gr_vector_int& ninput_items,
                     gr_vector_const_void_star& input_items,
                     gr_vector_void_star& output_items) override;
    bool start() override;
    bool stop() override;

    std::vector<std::string> names() const override;
    std::vector<double> output_rates() const override;
    std::vector<double> offsets() const override;
    int jobs() const override { return d_jobs; }
    int64_t delay_samples() const override;
    int64_t memory_bytes() const override;

    // The engine's writers: a finished block's items for a port.
    void deliver(Port& port, const void* data, size_t items);

private:
    channelizer_impl(PlannedChannels planned, double center_freq, int jobs);
    void make_engine(); // a fresh engine with every channel registered
    void begin_finish(); // the engine's Finish on a thread of its own
    bool finish_done();  // true once it has returned (then joined)
    void end_engine(bool cancel);
    void push_input(const void* in, int items);
    void take_tags(int items);
    void emit_tags(int k, int produced);
    bool input_finished();
    void attach_buffers(); // the ports' output buffers for direct writes
    void detach_buffers();

    // What was asked for, checked once in the constructor.
    int64_t d_rate;
    double d_center;
    ::ddc::engine::Format d_format;
    int d_item_values;
    int d_jobs;
    std::vector<ChannelPlan> d_channels;
    ::ddc::engine::RunShape memory_shape() const; // for the engine's memory account

    std::unique_ptr<::ddc::engine::Engine> d_engine;
    std::vector<std::unique_ptr<Port>> d_ports;
    std::atomic<bool> d_cancel{ false };
    bool d_flushed = false;      // the engine has finished; ports drain
    // The end of the stream: Finish (the last blocks channelized, every
    // output closed) runs on d_finisher while general_work goes on
    // draining, so that the blocks in flight come out as they complete.
    std::thread d_finisher;
    ::ddc::Status d_finish_status;
    std::atomic<bool> d_finished{ false };
    std::mutex d_finish_mutex;
    std::condition_variable d_finish_cond; // output arrived, or Finish returned
    bool d_used = false;         // samples went in since the engine was made
    int64_t d_non_finite = 0;
    std::vector<float> d_floats; // the input converted, a chunk at a time
    std::vector<int16_t> d_ints;
    std::vector<gr::tag_t> d_tags_in;
    bool d_attached = false;     // the ports hold this run's output buffers

    // The scheduler's thread, woken by the writers when output arrives.
    std::mutex d_wake_mutex;
    gr::block_detail_sptr d_wake;
};

} // namespace ddc
} // namespace gr

#endif /* INCLUDED_DDC_CHANNELIZER_IMPL_H */
