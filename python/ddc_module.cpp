// The `ddc` Python module: numpy arrays in and out of the engine, and the
// command's whole job for files. The GIL is released while samples are
// converted, so converters on several Python threads run at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/chain.h"
#include "run/output_format.h"
#include "run/progress.h"
#include "run/run.h"
#include "run/survey_command.h"
#include "run/signal_spec.h"
#include "run/tune.h"
#include "channelizer/convert.h"
#include "channelizer/resampler.h"
#include "converter/converter.h"
#include "engine/signal_plan.h"
#include "engine/engine.h"
#include "engine/formats.h"
#include "survey/survey.h"
#include "engine/parallel.h"

namespace py = pybind11;

namespace {

// The input format by its SigMF name, or a ValueError naming those known.
const ddc::engine::FormatInfo& FindFormat(const std::string& name) {
    // ParseFormat gives a pointer-like result that tests false for an unknown name, so it is
    // dereferenced only after the check.
    const auto f = ddc::engine::ParseFormat(name);
    if (!f) {
        throw py::value_error("format '" + name + "' is not supported: use one of " +
                              ddc::engine::FormatNames());
    }
    // The reference is passed straight on, and Converter keeps it as a reference member, so it has
    // to lead to an entry that outlives the converter, not to a temporary.
    return ddc::engine::Info(*f);
}

// A whole-number argument: a Python int (numpy's integers too) within
// [lo, hi]; a bool, a float (even 8.0) or a number out of range is refused
// with a ValueError that names it.
int64_t WholeArg(const py::handle& value, const std::string& who, const char* what, int64_t lo, int64_t hi) {
    // A Python bool is an int with an __index__ method, so without the first test True would pass
    // as 1. Asking for __index__ instead of the int type is what lets numpy's integers in.
    const bool integral = !py::isinstance<py::bool_>(value) && py::hasattr(value, "__index__") &&
                          !py::isinstance<py::float_>(value);
    if (!integral)
        throw py::value_error(who + what + " must be a whole number, not " +
                              std::string(py::str(py::repr(value))));
    // PyNumber_Index returns a new reference, or null with a Python error set. Stealing it gives
    // number the ownership, so nothing leaks when a later line throws.
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    // The bounds become Python ints so that the comparison is exact at every size: 2**70 is
    // refused with its own digits in the message, and the cast to int64_t runs only on a number
    // known to lie within the limits.
    const py::int_ low(lo), high(hi);
    if (number < low || number > high)
        throw py::value_error(who + what + " " + std::string(py::str(py::handle(number))) +
                              " is out of range: from " + std::to_string(lo) + " to " + std::to_string(hi));
    return number.cast<int64_t>();
}

// The kind decides both the engine's conversion and the item size Take reads: 8 bytes a sample for
// Complex64, 4 bytes (two int16) for the other two, which differ only in how they are quantised.
enum class Output { Complex64, Int16, Int16Truncated };

// Used twice for a channel, in the shape that settles the worker count and in the request to the
// engine, so the two agree on the conversion.
ddc::Conversion ConversionOf(Output o) {
    switch (o) {
        case Output::Complex64: return ddc::Conversion::Float;
        case Output::Int16: return ddc::Conversion::Round;
        case Output::Int16Truncated: return ddc::Conversion::Truncate;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new Output is not handled there.
    return ddc::Conversion::Float;
}

// A channel's new samples: written by the engine (on its writer threads with
// workers), taken by the Python thread between feeds.
struct Collected {
    // Guards bytes between the sink that appends and Take, which copies out and clears. No sink
    // takes the GIL while it holds this lock, so Take may wait for it with the GIL held.
    std::mutex mutex;
    // Untyped, because the item depends on the channel: a cf32 sample, an int16 pair or a float32
    // audio frame. Sinks append whole items, so dividing the size by the item's size in Take
    // leaves no remainder.
    std::vector<unsigned char> bytes;
};

// Appends the engine's converted bytes to the channel's buffer unchanged. Sink and ChannelOut
// share the buffer through shared_ptr, so it stays alive for whichever of them goes last. Memory
// is the one limit: what is not taken by a feed or flush accumulates.
class CollectSink final : public ddc::ChannelSink {
public:
    CollectSink(std::shared_ptr<Collected> into, std::string label)
        : into_(std::move(into)), label_(std::move(label)) {}
    bool Write(const void* data, size_t bytes) override {
        const auto* p = static_cast<const unsigned char*>(data);
        std::lock_guard<std::mutex> hold(into_->mutex);
        into_->bytes.insert(into_->bytes.end(), p, p + bytes);
        // A running total for the sink's whole life. It can't be read from the buffer's size,
        // since Take empties the buffer between feeds.
        written_ += static_cast<int64_t>(bytes);
        return true;
    }
    // Nothing is held back in this sink, so closing it has nothing to write and reports the status
    // unchanged.
    ddc::Status Close() override { return status_; }
    const ddc::Status& status() const override { return status_; }
    int64_t bytesWritten() const override { return written_; }
    const std::string& label() const override { return label_; }

private:
    std::shared_ptr<Collected> into_;
    std::string label_;
    int64_t written_ = 0;
    ddc::Status status_;
};

// A demodulated channel: the group's cf32 through the audio chain, the
// audio's float32 frames collected.
class AudioCollectSink final : public ddc::ChannelSink {
public:
    // The chain comes ready made from Add, where its rates and options were already checked, so
    // building the sink cannot fail for those reasons.
    AudioCollectSink(std::shared_ptr<Collected> into, std::string label,
                     std::shared_ptr<ddc::audio::AudioChain> chain)
        : into_(std::move(into)), label_(std::move(label)), chain_(std::move(chain)) {}
    // Runs the block through the chain on the calling thread and hands over the audio that comes
    // out. The chain carries its state from block to block, so blocks have to arrive in stream
    // order.
    bool Write(const void* data, size_t bytes) override {
        const size_t n = bytes / sizeof(Ipp32fc);
        in_.resize(n);
        // The data arrives as untyped bytes; the copy gives the chain properly aligned Ipp32fc
        // values, and in_ keeps its memory for the next block.
        std::memcpy(in_.data(), data, n * sizeof(Ipp32fc));
        chain_->Push(in_.data(), static_cast<int32_t>(n), audio_);
        taken_ += static_cast<int64_t>(n);
        Hand();
        return true;
    }
    // Ends the chain and hands over the audio it still held. closed_ makes a second Close do
    // nothing but return the status, so the tail cannot be added twice.
    ddc::Status Close() override {
        if (!closed_) {
            closed_ = true;
            chain_->Finish(audio_);
            Hand();
        }
        return status_;
    }
    const ddc::Status& status() const override { return status_; }
    // Counts the I/Q taken in, 8 bytes a sample, and not the audio produced: after 1000 samples it
    // says 8000, however many audio frames the chain made of them.
    int64_t bytesWritten() const override { return taken_ * 8; }
    const std::string& label() const override { return label_; }

private:
    // Moves the pending audio into the shared buffer. The lock covers just this append, so the
    // demodulation before it does not keep Take waiting.
    void Hand() {
        const auto* p = reinterpret_cast<const unsigned char*>(audio_.data());
        std::lock_guard<std::mutex> hold(into_->mutex);
        into_->bytes.insert(into_->bytes.end(), p, p + audio_.size() * sizeof(float));
        // Without this the frames just handed over would go out again with the next block. The
        // vector keeps its capacity.
        audio_.clear();
    }
    std::shared_ptr<Collected> into_;
    std::string label_;
    std::shared_ptr<ddc::audio::AudioChain> chain_;  // the factory's, made once
    std::vector<Ipp32fc> in_;
    std::vector<float> audio_;
    int64_t taken_ = 0;
    bool closed_ = false;
    ddc::Status status_;
};

// What the Converter remembers of a channel after the engine has accepted it: enough for Take to
// shape its array and for Plan to compute its numbers again.
struct ChannelOut {
    std::string name;
    int64_t frequency = 0;
    int32_t decimation = 0;
    // Stays 0 for decimation=, and other code tests it for that. With mode= and rate= it ends up
    // as the I/Q rate feeding the audio chain, which may differ from the rate asked for.
    int64_t outputRate = 0;  // rate= : resampled to it after the factor
    ddc::RatePlan resample;
    Output output = Output::Complex64;
    // Made with the struct and then shared with the sink. A move keeps the link, while a copy of a
    // ChannelOut would share the same buffer rather than get its own.
    std::shared_ptr<Collected> buffer = std::make_shared<Collected>();
    int audioChannels = 0;  // mode=: the audio's channels (0: I/Q)
    // The rate the audio leaves at: rate= as the caller gave it, or the input rate over the
    // factor.
    int64_t audioRate = 0;
};

// One stream: add registers channels, feed pushes samples and returns what is ready, flush ends
// the input. The engine is made at the first add that passes the checks, channels are closed to
// additions once it has started, and add, feed and flush each hold busy_ for their whole length.
class Converter {
public:
    // The format is looked up in the initialiser list, so an unknown format is reported before a
    // bad sample rate. None for jobs keeps the member's default of one.
    Converter(int64_t sampleRate, const std::string& format, py::object jobs)
        : rate_(sampleRate), format_(FindFormat(format)) {
        if (sampleRate <= 0) throw py::value_error("sample_rate must be a positive integer");
        if (!jobs.is_none()) {
            jobs_ = jobs.cast<int>();
            if (jobs_ < 0)
                throw py::value_error("jobs must be 0 (every core) or more, not " + std::to_string(jobs_));
        }
    }

    // Works on a local ChannelOut and stores it last, so a refusal at any step leaves channels_ as
    // it was. The order matters: rate and factor first, then the output, then the mode, which may
    // replace the rate and the output, and Check on the final values.
    void Add(const std::string& name, int64_t frequency, py::object decimation, py::object rate,
             const std::string& output, py::object mode) {
        const auto hold = Hold("add");
        // Late channels would have missed samples already pushed, so they are turned away before
        // their arguments are looked at.
        if (engine_ && engine_->started()) {
            throw py::value_error("signal '" + name + "': channels must be added before the first feed");
        }
        if (!rate.is_none() && !decimation.is_none()) {
            throw py::value_error("signal '" + name + "': give decimation= or rate=, not both");
        }
        if (decimation.is_none() && rate.is_none()) {
            throw py::value_error("signal '" + name + "': give decimation= or rate=");
        }
        ChannelOut c;
        c.name = name;
        c.frequency = frequency;
        const std::string who = "signal '" + name + "': ";
        if (!rate.is_none()) {
            c.outputRate = WholeArg(rate, who, "rate", 1, INT64_MAX);
            // The command's plan of NAME:FREQ:@RATE, and its reasons.
            ddc::cli::SignalSpec spec;
            spec.name = name;
            spec.frequency = frequency;
            spec.outputRate = c.outputRate;
            std::string problem;
            // Fills c.resample with the factor and the up/down ratio, or explains in problem why
            // the rate cannot be had. The factor is copied out because the engine request, Check
            // and Plan read it from c.decimation.
            if (!ddc::cli::PlanOutputRate(spec, rate_, format_.complex, c.resample, problem))
                throw py::value_error(problem);
            c.decimation = c.resample.decimation;
        } else {
            // The limits are just those of int32_t, so that the cast loses nothing. A value such
            // as 0 or -4 gets through here and is refused further down, with a message about
            // factors.
            c.decimation =
                static_cast<int32_t>(WholeArg(decimation, who, "decimation", INT32_MIN, INT32_MAX));
        }
        if (output == "complex64") {
            c.output = Output::Complex64;
        } else if (output == "int16") {
            c.output = Output::Int16;
        } else if (output == "int16_truncated") {
            c.output = Output::Int16Truncated;
        } else {
            throw py::value_error("output '" + output + "' is not one of complex64, int16, int16_truncated");
        }
        // mode=: audio at the rate (or rate / decimation), the channel at the
        // rate the command chooses for it.
        std::unique_ptr<ddc::audio::AudioChain> chain;
        // From here the caller's rate means the audio's rate, and the channel's own I/Q rate is
        // worked out separately below.
        if (!mode.is_none()) {
            ddc::cli::SignalSpec spec;
            std::string why;
            // The mode text is read by the parser for whole signals, so its options follow the
            // command's rules. The 0 and 1 are fillers for frequency and factor and are not used:
            // the real ones come from this method's arguments.
            if (!ddc::cli::ParseSignalSpec(name + ":0:1:" + mode.cast<std::string>(), spec, why) ||
                !spec.demodulated)
                throw py::value_error(
                    why.empty() ? "signal '" + name + "': mode= needs a mode (am, nfm, wfm, ...)" : why);
            if (!format_.complex) throw py::value_error("signal '" + name + "': modes need I/Q input");
            if (spec.keepIq)
                throw py::value_error("signal '" + name +
                                      "': iq=keep writes files: the I/Q is output= without a mode, or "
                                      "ddc.run() keeps it beside the audio");
            if (c.outputRate > 0) {
                c.audioRate = c.outputRate;
            } else {
                // The zero test stands first so that the remainder is not taken by zero. With an
                // input of 2400000, a factor of 64 gives 37500 and passes, while 512 would give
                // 4687.5 and is refused.
                if (c.decimation <= 0 || rate_ % c.decimation != 0)
                    throw py::value_error("signal '" + name +
                                          "': the channel's rate is not a whole number: give rate=");
                c.audioRate = rate_ / c.decimation;
            }
            // A bandwidth of 0 in the parsed signal means none was given, and the mode's default
            // takes its place.
            const double bw =
                spec.bandwidth > 0 ? spec.bandwidth : ddc::audio::DefaultBandwidth(spec.audio.mode);
            const double needed = ddc::audio::MinimumIqRate(spec.audio.mode, bw);
            // Asked only for decimation=, where the caller has fixed the channel's rate. With
            // rate= the channel's rate is still to be chosen, so a low audio rate is no obstacle
            // here.
            if (c.outputRate == 0 && static_cast<double>(c.audioRate) < needed)
                throw py::value_error("signal '" + name + "': the mode needs a channel rate of at least " +
                                      std::to_string(static_cast<int64_t>(std::ceil(needed))) +
                                      ": give rate=");
            if (c.outputRate > 0) {
                // The command's choice of the channel's rate, so that the
                // audio has the command's bits.
                spec.name = name;
                // The audio rate goes in and the I/Q rate comes out. If they are equal, the plan
                // made above for rate= already fits and is kept.
                const int64_t iqRate =
                    ddc::cli::ChannelRateForAudio(spec, c.audioRate, rate_, format_.complex);
                // The plan is made anew for the other rate. Say rate=48000 and a choice of 240000:
                // outputRate becomes 240000 with its own factor and ratio, while audioRate stays
                // 48000 and the chain brings the one down to the other.
                if (iqRate != c.outputRate) {
                    // Planned on a copy, so that spec keeps what was parsed and its audio options
                    // can still go to the chain.
                    ddc::cli::SignalSpec probe = spec;
                    probe.outputRate = iqRate;
                    std::string problem;
                    if (!ddc::cli::PlanOutputRate(probe, rate_, format_.complex, c.resample, problem))
                        throw py::value_error("signal '" + name + "': the mode's channel rate " +
                                              std::to_string(iqRate) +
                                              " cannot be reached from the input: " + problem);
                    c.outputRate = iqRate;
                    c.decimation = c.resample.decimation;
                }
            }
            // With decimation= this equals audioRate, so the chain gets the same rate on both
            // sides.
            const int64_t iqRate = c.outputRate > 0 ? c.outputRate : c.audioRate;
            try {
                // The last argument is the channel's usable half-width, the same 0.4 of the rate
                // that Plan reports: 19200 Hz for a 48000 Hz channel. Options the chain cannot
                // take arrive as invalid_argument and leave as a ValueError with the signal's
                // name.
                chain.reset(new ddc::audio::AudioChain(iqRate, c.audioRate, spec.audio,
                                                       0.4 * static_cast<double>(iqRate)));
            } catch (const std::invalid_argument& e) {
                throw py::value_error("signal '" + name + "': " + e.what());
            }
            c.audioChannels = chain->channels();
            // Replaces whatever output= asked for, although that text was still checked above.
            // AudioCollectSink reads its input as 8-byte samples, so int16 pairs here would be
            // misread.
            c.output = Output::Complex64;  // the chain takes cf32
        }
        // Comes before the engine is made, so a first channel refused here leaves the Converter
        // without an engine and feed still says that no signal was added.
        Check(c);
        // The engine is made once, so the number of workers is settled at this point and later
        // channels are added to the same engine.
        if (!engine_) {
            int jobs = jobs_;
            if (jobs == 0) {
                // Every core this process may run on, within the memory, for
                // the channels added so far and this one.
                ddc::engine::RunShape shape;
                shape.isIQ = format_.complex;
                shape.input = format_.format;
                auto account = [&](const ChannelOut& o) {
                    // The third field says whether a resampler really runs: a rate= reached by
                    // decimation alone has up equal to down and adds no such work.
                    shape.channels.push_back({o.decimation, ConversionOf(o.output),
                                              o.outputRate > 0 && o.resample.up != o.resample.down});
                };
                for (const ChannelOut& o : channels_) account(o);
                account(c);
                jobs = ddc::engine::DefaultJobs(shape);
            }
            engine_ = ddc::engine::MakeEngine({rate_, format_.complex, jobs});
        }
        ddc::engine::ChannelRequest request;
        request.name = name;
        request.frequency = frequency;
        request.decimation = c.decimation;
        request.conversion = ConversionOf(c.output);
        request.outputRate = c.outputRate;
        // Taken as its own shared_ptr because c is moved into channels_ below, while the lambda
        // lives on in the engine.
        auto buffer = c.buffer;
        // A unique_ptr in the capture would make the lambda impossible to copy. For a channel
        // without a mode release() gives null, and the lambda tells the two kinds of sink apart by
        // that.
        std::shared_ptr<ddc::audio::AudioChain> shared(chain.release());
        // The sink is made when the engine calls this, not here. Everything is captured by value,
        // so the lambda depends neither on this call's locals nor on the Converter. Each call
        // would hand out the same chain with its running state.
        request.sink = [buffer, name, shared](ddc::Status&) mutable -> std::unique_ptr<ddc::ChannelSink> {
            if (shared) return std::make_unique<AudioCollectSink>(buffer, name, shared);
            return std::make_unique<CollectSink>(buffer, name);
        };
        // The engine has the last word. Its refusal is thrown before the next step, so channels_
        // lists only channels the engine accepted, and Take finds a sink behind each of them.
        const ddc::Status s = engine_->AddChannel(std::move(request));
        if (!s.ok()) throw py::value_error("signal '" + name + "': " + s.Message());
        channels_.push_back(std::move(c));
    }

    // Computes the placement again from the stored frequency and factor instead of asking the
    // engine, so it works before the first feed as well as after flush. A linear search by name is
    // enough, as Check keeps names distinct.
    py::dict Plan(const std::string& name) const {
        for (const ChannelOut& c : channels_) {
            if (c.name != name) continue;
            const ddc::SignalPlan p = ddc::PlanSignal(rate_, format_.complex, c.frequency, c.decimation);
            py::dict d;
            d["decimation"] = c.decimation;
            d["centre_bin"] = p.centerBin;
            d["start_bin"] = p.startBin;
            d["residual_hz"] = p.residualOffset;
            // For decimation= the rate is a quotient and may have a fraction, hence the double.
            // For a demodulated channel this is the rate of the I/Q going into the audio chain,
            // not the audio's.
            d["output_rate"] = c.outputRate > 0 ? static_cast<double>(c.outputRate)
                                                : static_cast<double>(p.groupInputRate) / p.groupDecimation;
            d["resampling"] = py::make_tuple(c.resample.up, c.resample.down);
            // The command's passband: +-0.4 of the output rate, the resampled one for rate=.
            const double half = 0.4 * (c.outputRate > 0 ? static_cast<double>(c.outputRate)
                                                        : static_cast<double>(rate_) / c.decimation);
            const double f = static_cast<double>(c.frequency);
            d["passband_hz"] = py::make_tuple(f - half, f + half);
            return d;
        }
        throw py::key_error(name);
    }

    // Checks come before the push, so a refused chunk adds nothing to the stream. If the push
    // itself throws, samples already collected stay in the buffers and go out with the next call
    // that takes them.
    py::dict Feed(py::array chunk) {
        const auto hold = Hold("feed");
        Require();
        if (flushed_) throw py::value_error("feed after flush: make a new Converter");
        Push(chunk);
        return Take();
    }

    // Can be called again: the second call does not finish the engine twice but returns whatever
    // is in the buffers, with a key for each channel.
    py::dict Flush() {
        const auto hold = Hold("flush");
        Require();
        if (flushed_) return Take();
        // Set before Finish runs, so even if that fails the stream counts as ended: feed is
        // refused and Finish is not tried again.
        flushed_ = true;
        ddc::Status s;
        {
            // Finishing may wait for worker threads, so other Python threads are let run
            // meanwhile. The status is carried out of the block because exceptions and dicts for
            // Python need the GIL.
            py::gil_scoped_release release;
            s = engine_->Finish();
        }
        py::dict out = Take();
        if (!s.ok()) throw std::runtime_error(s.Message());
        return out;
    }

    int64_t sampleRate() const { return rate_; }
    // The name from the format table, not the text the caller passed.
    std::string format() const { return format_.name; }

private:
    // A missing engine stands for a missing channel, as nothing but add makes one.
    void Require() const {
        if (!engine_) throw py::value_error("no signals: add at least one with add()");
    }

    // Refuses a channel before the engine hears of it. The factor is tested first, since the
    // placement below is computed with it.
    void Check(const ChannelOut& c) const {
        const std::string who = "signal '" + c.name + "': ";
        if (!ddc::IsAdmissibleFactor(format_.complex, c.decimation)) {
            throw py::value_error(who + "decimation " + std::to_string(c.decimation) +
                                  " is not admissible for " + (format_.complex ? "I/Q" : "real") +
                                  " input: use a power of two from " +
                                  std::to_string(ddc::MinFactor(format_.complex)) + " to " +
                                  std::to_string(ddc::MaxFactor(format_.complex)));
        }
        // The plan gives both the verdict and the allowed range, so the limits in the message
        // follow from the same calculation that refused the centre.
        const ddc::SignalPlan p = ddc::PlanSignal(rate_, format_.complex, c.frequency, c.decimation);
        if (!p.fits) {
            throw py::value_error(who + "the band lies outside the input: with decimation " +
                                  std::to_string(c.decimation) + " the centre must lie from " +
                                  std::to_string(p.minFrequency) + " to " + std::to_string(p.maxFrequency));
        }
        // Names are the keys of the dict that feed and flush return; a repeated one would let the
        // second channel's array replace the first's.
        for (const ChannelOut& o : channels_) {
            if (o.name == c.name) throw py::value_error(who + "the name is given twice");
        }
    }

    // Pushes the chunk's bytes, read in the converter's format (a complex
    // array, for a complex format, as its interleaved parts), without the
    // GIL: values of the format's element type straight, others converted
    // by value first (an int32 array of int16 values is fine; for an
    // integer format, values beyond its range are saturated and values that
    // are not finite go in as 0, each with a warning that counts them).
    void Push(py::array chunk) {
        // Every Python step and every check comes before the GIL is released, so a warning turned
        // into an error, or a bad array, stops the chunk before any sample reaches the engine.
        py::module_ np = py::module_::import("numpy");
        if (chunk.dtype().kind() == 'c') {
            if (!format_.complex) {
                throw py::value_error(
                    std::string("a complex array cannot be fed as ") + format_.name +
                    ", which is real samples: give real values, or make the Converter with a "
                    "complex format (ci16_le, cf32_le, ...)");
            }
            // A view with another item size needs contiguous memory, which a slice such as a[::2]
            // does not have; it is copied here, and an array already contiguous is not.
            chunk = np.attr("ascontiguousarray")(chunk);
            // Half a complex item: 4 bytes for complex64 and 8 for complex128. Wider complex types
            // have no matching format and are refused.
            const py::ssize_t part = chunk.dtype().itemsize() / 2;
            if (part != 4 && part != 8)
                throw py::value_error("complex arrays of " + std::to_string(8 * part) +
                                      "-bit parts are not read: give complex64 or complex128");
            // Reinterprets without converting, so n complex values become 2n floats in the order
            // I, Q: [1+2j, 3+4j] is read as 1, 2, 3, 4. From here on the chunk is treated like any
            // real array.
            chunk = chunk.attr("view")(part == 8 ? "<f8" : "<f4");
        }
        const char* dtype = "<i2";
        // Names the element type as numpy writes it, byte order included, so the comparison and
        // the cast below are about the exact bytes the converters read.
        switch (format_.element) {
            case ddc::engine::Element::Int16: dtype = format_.bigEndian ? ">i2" : "<i2"; break;
            case ddc::engine::Element::Uint8: dtype = "u1"; break;
            case ddc::engine::Element::Int8: dtype = "i1"; break;
            case ddc::engine::Element::Float32: dtype = "<f4"; break;
            case ddc::engine::Element::Float64: dtype = "<f8"; break;
        }
        const py::dtype target(dtype);
        const char kind = chunk.dtype().kind();
        // Only numbers going into an integer format from another type need the range check. Float
        // formats, arrays of the right type and other kinds such as bool go straight to the cast
        // below.
        if (!format_.isFloat && !chunk.dtype().equal(target) && (kind == 'f' || kind == 'i' || kind == 'u')) {
            py::object values = np.attr("asarray")(chunk);
            if (kind == 'f') {
                // This has to come before the range check: NaN is neither below nor above a limit,
                // so it would slip through and reach an integer cast with no defined result, while
                // an infinity would be counted as saturated.
                py::object bad = np.attr("logical_not")(np.attr("isfinite")(values));
                const int64_t nonFinite = np.attr("count_nonzero")(bad).cast<int64_t>();
                if (nonFinite > 0) {
                    values = np.attr("where")(bad, 0, values);
                    Warn(std::to_string(nonFinite) +
                         " input values were not finite (NaN or infinity): they went in as 0");
                }
            }
            // The limits are those of the element type: -32768 to 32767 for int16, 0 to 255 for
            // uint8.
            py::object info = np.attr("iinfo")(target);
            py::object lo = info.attr("min"), hi = info.attr("max");
            // Counted before clipping, as the clipped array no longer shows which values changed.
            // Without the clip, 40000 cast to int16 would wrap to -25536; here it becomes 32767.
            py::object outside = np.attr("logical_or")(values.attr("__lt__")(lo), values.attr("__gt__")(hi));
            const int64_t saturated = np.attr("count_nonzero")(outside).cast<int64_t>();
            if (saturated > 0) {
                values = np.attr("clip")(values, lo, hi);
                Warn(std::to_string(saturated) + " input values were beyond the " + format_.name +
                     " range (" + std::string(py::str(lo)) + " .. " + std::string(py::str(hi)) +
                     "): they were saturated");
            }
            chunk = values;
        }
        // Casts to the element type in row order, so an (n, 2) array is read as I, Q pairs.
        // Fractions are cut towards zero for integer formats. An array that already fits is used
        // without a copy.
        py::array flat = np.attr("ascontiguousarray")(chunk, dtype);
        const size_t bytes = static_cast<size_t>(flat.nbytes());
        const size_t valueBytes = static_cast<size_t>(format_.elementBytes);
        if (bytes % valueBytes != 0) {
            throw py::value_error("the chunk holds " + std::to_string(bytes) + " bytes, not whole " +
                                  format_.name + " values");
        }
        // Single numbers, not I/Q pairs: four complex samples are eight values.
        const size_t values = bytes / valueBytes;
        // Points into flat's memory, so flat has to stay in scope until the engine's push has
        // returned.
        const void* src = flat.data();
        ddc::Status s;
        {
            // Nothing in this block touches a Python object: it works on src, the scratch buffers
            // and the engine. A failure is kept in s and thrown once the GIL is back.
            py::gil_scoped_release release;
            if (format_.isFloat) {
                // The scratch vectors live in the Converter so that feeds of similar size do not
                // allocate anew. They need no lock of their own because busy_ lets one call in at
                // a time.
                scratchF_.resize(values);
                ddc::engine::ConvertToFloat(format_.format, src, scratchF_.data(), values);
                s = engine_->Push(scratchF_.data(), values);
            } else if (format_.format == ddc::engine::Format::Ci16Le ||
                       format_.format == ddc::engine::Format::Ri16Le) {
                // Little-endian int16 is what the engine takes, so the samples go in straight from
                // the array. The remaining integer formats, big-endian int16 among them, are
                // converted into scratch16_ first.
                s = engine_->Push(static_cast<const int16_t*>(src), values);
            } else {
                scratch16_.resize(values);
                ddc::engine::ConvertToInt16(format_.format, src, scratch16_.data(), values);
                s = engine_->Push(scratch16_.data(), values);
            }
        }
        if (!s.ok()) throw std::runtime_error(s.Message());
    }

    static void Warn(const std::string& message) {
        // A nonzero result means the caller's filters turn the warning into an exception, which is
        // already set and must be passed on instead of being ignored.
        if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 2) != 0) throw py::error_already_set();
    }

    // One feed, flush or add at a time: the engine and the scratch buffers
    // are the converter's own, and the samples of one stream have one order.
    std::unique_lock<std::mutex> Hold(const char* what) {
        // Must not wait. The holder gives up the GIL during the push and needs it back to finish;
        // a second thread waiting here with the GIL would block the first for good. The lock
        // returned is released when the caller's local goes, on an exception too.
        std::unique_lock<std::mutex> hold(busy_, std::try_to_lock);
        if (!hold.owns_lock())
            throw std::runtime_error(
                std::string(what) +
                ": this Converter is busy on another thread; feed one Converter from one "
                "thread at a time (a Converter per thread runs them at once)");
        return hold;
    }

    // The new samples of every channel, as the channel asked for them.
    py::dict Take() {
        // Called with the GIL held. A channel with nothing new still gets its key, with an empty
        // array, so callers can rely on the names being there.
        py::dict out;
        for (ChannelOut& c : channels_) {
            // One buffer is locked at a time, so workers can go on writing to the other channels
            // while this one is copied.
            std::lock_guard<std::mutex> hold(c.buffer->mutex);
            std::vector<unsigned char>& b = c.buffer->bytes;
            if (c.audioChannels > 0) {
                // Audio: float32 frames, (n,) or (n, 2) for stereo.
                const size_t frames = b.size() / 4 / static_cast<size_t>(c.audioChannels);
                py::array_t<float> a =
                    c.audioChannels == 1
                        ? py::array_t<float>(static_cast<py::ssize_t>(frames))
                        : py::array_t<float>({static_cast<py::ssize_t>(frames), py::ssize_t{2}});
                std::memcpy(a.mutable_data(), b.data(), frames * 4 * static_cast<size_t>(c.audioChannels));
                out[py::str(c.name)] = a;
            } else if (c.output != Output::Complex64) {
                const size_t samples = b.size() / 4;
                py::array_t<int16_t> a({static_cast<py::ssize_t>(samples), py::ssize_t{2}});
                std::memcpy(a.mutable_data(), b.data(), samples * 4);
                out[py::str(c.name)] = a;
            } else {
                // The engine's cf32: the int16 scale over 32768, unquantised.
                const size_t samples = b.size() / 8;
                py::array_t<std::complex<float>> a(static_cast<py::ssize_t>(samples));
                std::memcpy(a.mutable_data(), b.data(), samples * 8);
                out[py::str(c.name)] = a;
            }
            // Each sample is handed out once. Clearing under the same lock as the copy keeps a
            // block that arrives in between from being lost.
            b.clear();
        }
        return out;
    }

    int64_t rate_;
    const ddc::engine::FormatInfo& format_;
    // Read once, when the engine is made; 0 is turned into a real count there.
    int jobs_ = 1;
    // Declared before channels_ and so destroyed after it. Sinks still held by the engine then
    // write into buffers they co-own, not into ones already gone.
    std::unique_ptr<ddc::engine::Engine> engine_;
    std::vector<ChannelOut> channels_;
    std::vector<int16_t> scratch16_;
    std::vector<float> scratchF_;
    // Set by flush and not reset, so a new stream needs a new Converter.
    bool flushed_ = false;
    // Held by add, feed and flush through Hold, also while the GIL is released; the GIL alone
    // would not keep a second thread out then.
    std::mutex busy_;
};

// Splits what is written to it into whole lines and hands each to OnLine; a
// Python callable given the lines (the run goes on without the GIL) keeps
// its exception to be raised again once the run has stopped, and later lines
// are dropped.
class LineStream : public std::streambuf {
public:
    // The callable may be None, in which case Call drops each line.
    explicit LineStream(py::object callback) : callback_(std::move(callback)) {}
    // Dropping a Python reference needs the GIL, so both are let go inside this block. The
    // members' own destructors run after it and find nothing left to release. Taking the GIL again
    // when it is already held does no harm.
    ~LineStream() override {
        py::gil_scoped_acquire gil;
        error.reset();
        callback_ = py::object();
    }
    std::unique_ptr<py::error_already_set> error;  // the callable's exception, with the GIL only

protected:
    // Receives each finished line without its newline, on whichever thread wrote it.
    virtual void OnLine(std::string line) = 0;
    void Call(const std::string& line) {
        // Tests two pointers and runs no Python, so a run without a callable does not pay for
        // taking the GIL at each line.
        if (callback_.is_none() || error) return;
        py::gil_scoped_acquire gil;
        try {
            callback_(line);
        } catch (py::error_already_set& e) {
            // The exception must not travel through the run's own code, so it is caught here and
            // moved aside. The progress hooks see that error is set and ask the run to stop.
            error = std::make_unique<py::error_already_set>(std::move(e));
        }
    }
    // No buffer is ever set up for this stream, so each single character written arrives here.
    // Text after the last newline waits in line_ and is not delivered.
    int overflow(int c) override {
        // This call carries no character; any result but eof counts as success.
        if (c == traits_type::eof()) return 0;
        if (c == '\n') {
            std::string line;
            // The swap empties line_ before OnLine is called, so the next line starts clean even
            // if the call throws.
            line.swap(line_);
            OnLine(std::move(line));
        } else {
            line_ += static_cast<char>(c);
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // Through unsigned char, because a plain char of value 0xFF may become -1, which overflow
        // would take for eof and drop.
        for (std::streamsize i = 0; i < n; ++i) overflow(static_cast<unsigned char>(s[i]));
        return n;
    }

private:
    py::object callback_;
    std::string line_;
};

// Every line to the callable as it comes.
class LineTap final : public LineStream {
public:
    using LineStream::LineStream;

protected:
    void OnLine(std::string line) override { Call(line); }
};

// An option of run() as the text the command line would give it.
std::string OptionText(const std::string& key, const py::handle& value) {
    // str(True) would give the text "True" and go on as if it were a value. Numbers are welcome:
    // 48000 becomes "48000" and 2.4e6 becomes "2400000.0", to be parsed by the command's own
    // rules.
    if (py::isinstance<py::bool_>(value))
        throw py::type_error("option " + key + " takes a value, not " + std::string(py::str(value)));
    return py::str(value);
}

bool OptionFlag(const std::string& key, const py::handle& value) {
    // Only a real bool will do; 1, 0 and "yes" are refused instead of being judged by their truth.
    if (!py::isinstance<py::bool_>(value))
        throw py::type_error("option " + key + " is True or False, not " +
                             std::string(py::str(py::repr(value))));
    return value.cast<bool>();
}

// run()'s options into the command's arguments: the same names as the
// command's long options, with _ for -.
void ApplyOptions(const py::dict& options, ddc::cli::RunArgs& args) {
    for (const auto& item : options) {
        const std::string key = py::str(item.first);
        const py::handle value = item.second;
        // None means not given and leaves the command's default in place, so a wrapper can pass
        // all its keyword arguments on. This is decided before the name is looked at.
        if (value.is_none()) continue;
        if (key == "rate")
            args.rate = OptionText(key, value);
        else if (key == "job")
            args.job = OptionText(key, value);
        else if (key == "format")
            args.format = OptionText(key, value);
        else if (key == "recording")
            args.recording = OptionText(key, value);
        else if (key == "output_format")
            args.outputFormat = OptionText(key, value);
        else if (key == "wisdom")
            args.wisdom = OptionText(key, value);
        else if (key == "iq")
            args.iq = OptionFlag(key, value);
        else if (key == "real")
            args.real = OptionFlag(key, value);
        else if (key == "raw")
            args.raw = OptionFlag(key, value);
        else if (key == "absolute")
            args.absolute = OptionFlag(key, value);
        else if (key == "keep_partial")
            args.keepPartial = OptionFlag(key, value);
        else if (key == "truncate")
            args.truncate = OptionFlag(key, value);
        else if (key == "no_wisdom")
            args.noWisdom = OptionFlag(key, value);
        else if (key == "quiet")
            OptionFlag(key, value);  // run() prints nothing anyway
        else if (key == "jobs" || key == "j") {
            // bool is a subclass of int in Python, so it needs its own test ahead of the int test.
            if (py::isinstance<py::bool_>(value) || !py::isinstance<py::int_>(value))
                throw py::type_error("option " + key + " is a whole number of threads, not " +
                                     std::string(py::str(py::repr(value))));
            const long long jobs = value.cast<long long>();  // the check of its range is the command's
            args.jobs = jobs;
        } else if (key == "segment" || key == "slurm" || key == "dry_run") {
            throw py::value_error("--" + key + " is not available from Python: run the ddc command for it");
        } else {
            throw py::type_error(
                "run() has no option '" + key +
                "' (accepted: rate, job, iq, real, format, recording, raw, absolute, keep_partial, "
                "truncate, output_format, jobs, wisdom, no_wisdom)");
        }
    }
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    // Newlines go between lines and not after the last, so an exception's text does not end in an
    // empty line.
    for (const std::string& l : lines) text += (text.empty() ? "" : "\n") + l;
    return text;
}

// The command's `ddc run`, through the same planning and execution: input
// and output_dir, signals as text (NAME:FREQ:D) or as (name, frequency,
// factor) fields, each field text with the command line's rules; progress
// gets the command's plain progress lines. Returns what the run reports.
py::dict Run(const std::string& input, const std::string& outputDir, const py::list& signals,
             const py::dict& options, py::object progress) {
    // The Python arguments are turned into plain C++ values first, since the planning and the run
    // below go on without the GIL.
    ddc::cli::RunArgs args;
    args.positionals.push_back(input);
    args.output = outputDir;
    args.quiet = true;
    for (const py::handle& s : signals) {
        ddc::cli::GivenSignal given;
        if (py::isinstance<py::str>(s)) {
            given.text = s.cast<std::string>();
        } else {
            const py::tuple fields = s.cast<py::tuple>();
            if (fields.size() < 3)
                throw py::type_error("a signal's fields are (name, frequency, factor[, mode, key=value...])");
            // The fields are kept apart instead of being joined with colons, so each is checked on
            // its own by the command's rules. They have to be text already: a frequency given as a
            // number is not converted here.
            given.name = fields[0].cast<std::string>();
            given.frequency = fields[1].cast<std::string>();
            given.factor = fields[2].cast<std::string>();
            for (size_t i = 3; i < fields.size(); ++i) given.more.push_back(fields[i].cast<std::string>());
        }
        args.signals.push_back(std::move(given));
    }
    ApplyOptions(options, args);

    // Declared outside the released block because the code after it reads them to choose between
    // an exception and a result.
    ddc::cli::RunPlan plan;
    ddc::cli::RunResult result;
    ddc::cli::Problems problems;
    std::ostringstream discarded;  // quiet: nothing but what the values below hold
    LineTap tap(std::move(progress));
    std::ostream lines(&tap);
    {
        // Covers planning, reading the wisdom and the whole run. LineStream takes the GIL back for
        // the length of each call to the callable.
        py::gil_scoped_release release;
        ddc::cli::PlanRun(args, plan, problems, discarded);
        std::string wisdom;
        // Skipped when planning has already found problems. On failure the text in wisdom is the
        // reason, and it joins the list so that the run below is not started.
        if (problems.empty() && !ddc::cli::LoadRunWisdom(args.wisdom, args.noWisdom, true, discarded, wisdom))
            problems.push_back(wisdom);
        if (problems.empty()) {
            ddc::cli::ProgressPrinter printer(ddc::cli::ProgressMode::Plain, lines,
                                              ddc::engine::Info(plan.format).sampleBytes(),
                                              static_cast<double>(plan.rate));
            ddc::cli::RunHooks hooks;
            hooks.progress = [&](int64_t done, int64_t total) {
                // The line is printed before the test, so an exception raised by this very line
                // stops the run at once and not one step later. Comparing the pointer with null
                // needs no GIL.
                printer.Update(done, total);
                return tap.error == nullptr;
            };
            ddc::cli::ExecuteRun(plan, ddc::cli::ProgressMode::None, true, discarded, discarded, &result,
                                 &hooks);
            // The closing progress line belongs to a run that succeeded; one stopped or failed
            // ends without it.
            if (result.code == ddc::cli::kExitOk) printer.Finish();
        }
    }
    // Looked at first, because a callable that raised also makes the run stop early. Tested later,
    // its exception would be hidden behind the run's own error.
    if (tap.error) {
        // Moved out and cleared before the throw, so the exception has one owner while tap is
        // being destroyed.
        py::error_already_set e = std::move(*tap.error);
        tap.error.reset();
        throw e;
    }
    if (!problems.empty()) throw py::value_error(Joined(problems));
    // By the shell's convention a code above 128 is 128 plus a signal's number, 130 for SIGINT.
    // Such a stop is raised as KeyboardInterrupt, as a Python user expects from Ctrl-C.
    if (result.stopped && result.code > 128) {
        PyErr_SetString(PyExc_KeyboardInterrupt, Joined(result.errors).c_str());
        throw py::error_already_set();
    }
    // Bad input is the caller's to correct and becomes a ValueError, like the planning problems;
    // every other failure becomes a RuntimeError.
    if (result.code == ddc::cli::kExitBadInput) throw py::value_error(Joined(result.errors));
    if (result.code != ddc::cli::kExitOk) throw std::runtime_error(Joined(result.errors));

    py::list channels;
    for (const ddc::cli::ChannelOutcome& c : result.channels) {
        py::dict d;
        d["name"] = c.name;
        d["path"] = c.dataPath;
        // An empty path means that no metadata file belongs to this channel, and Python sees None
        // instead of an empty string.
        d["meta_path"] = c.metaPath.empty() ? py::object(py::none()) : py::object(py::str(c.metaPath));
        d["samples"] = c.samples;
        d["rate"] = c.rate;
        channels.append(d);
    }
    py::dict out;
    out["channels"] = channels;
    out["input_samples"] = result.samples;
    out["trailing_bytes"] = result.trailingBytes;
    out["non_finite"] = result.nonFinite;
    out["seconds"] = result.seconds;
    return out;
}

// What ddc survey writes on its error stream, split into lines: progress
// lines go to the callable as they come; errors and warnings come back as
// values (SurveyOutcome), not from here.
class SurveyLines final : public LineStream {
public:
    using LineStream::LineStream;

protected:
    void OnLine(std::string line) override {
        // rfind with position 0 matches only at the start of the line, so a progress line that
        // merely contains one of these texts is still passed on.
        for (const char* other : {"ddc: error: ", "ddc: warning: ", "ddc: interrupted"})
            if (line.rfind(other, 0) == 0) return;
        Call(line);
    }
};

// survey()'s options into the command's arguments: the same names as the
// command's long options, with _ for -.
void ApplySurveyOptions(const py::dict& options, ddc::cli::SurveyArgs& args) {
    // Takes ints and floats but not bools, which are ints to Python and would read as 0 or 1.
    auto number = [](const std::string& key, const py::handle& value) {
        if (py::isinstance<py::bool_>(value) ||
            !(py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)))
            throw py::type_error("option " + key + " is a number, not " +
                                 std::string(py::str(py::repr(value))));
        return value.cast<double>();
    };
    auto whole = [](const std::string& key, const py::handle& value) {
        if (py::isinstance<py::bool_>(value) || !py::isinstance<py::int_>(value))
            throw py::type_error("option " + key + " is a whole number, not " +
                                 std::string(py::str(py::repr(value))));
        return value.cast<long long>();
    };
    for (const auto& item : options) {
        const std::string key = py::str(item.first);
        const py::handle value = item.second;
        if (value.is_none()) continue;
        if (key == "rate")
            args.rate = OptionText(key, value);
        else if (key == "format")
            args.format = OptionText(key, value);
        else if (key == "recording")
            args.recording = OptionText(key, value);
        else if (key == "resolution")
            args.resolution = OptionText(key, value);
        else if (key == "min_duration")
            args.minDuration = OptionText(key, value);
        else if (key == "min_bandwidth")
            args.minBandwidth = OptionText(key, value);
        else if (key == "iq")
            args.iq = OptionFlag(key, value);
        else if (key == "real")
            args.real = OptionFlag(key, value);
        else if (key == "quiet")
            OptionFlag(key, value);  // survey() prints nothing anyway
        else if (key == "threshold")
            args.threshold = number(key, value);
        else if (key == "jobs" || key == "j")
            args.jobs = whole(key, value);  // the check of its range is the command's
        else if (key == "width" || key == "height") {
            // Clamped before it is narrowed: 4294968096 cut to 32 bits would become 800 and pass
            // for a valid width. Here it becomes 1073741824, and -7 becomes -1, so both are still
            // out of range when the command checks them.
            const long long v = whole(key, value);
            // Out of int's range is out of the picture's: the command names the range.
            const int clamped = static_cast<int>(std::max<long long>(std::min<long long>(v, 1 << 30), -1));
            (key == "width" ? args.width : args.height) = clamped;
        } else if (key == "dry_run") {
            throw py::value_error("--dry-run is not available from Python: run the ddc command for it");
        } else {
            throw py::type_error(
                "survey() has no option '" + key +
                "' (accepted: rate, iq, real, format, recording, jobs, threshold, resolution, "
                "min_duration, min_bandwidth, width, height)");
        }
    }
}

// The command's `ddc survey`, through the same steps: the files written into
// output_dir, and the survey's arrays and detections as values; progress
// gets the command's plain progress lines.
py::dict Survey(const std::string& input, const std::string& outputDir, const py::dict& options,
                py::object progress) {
    ddc::cli::SurveyArgs args;
    args.input = input;
    args.output = outputDir;
    ApplySurveyOptions(options, args);
    // Read before progress is moved into the line stream below; afterwards the handle is empty.
    const bool wantsProgress = !progress.is_none();
    args.quiet = !wantsProgress;
    args.progress = wantsProgress ? ddc::cli::ProgressMode::Plain : ddc::cli::ProgressMode::None;

    std::ostringstream discarded;  // the command's summary: the values below hold it
    SurveyLines lines(std::move(progress));
    std::ostream err(&lines);
    ddc::survey::SurveyResult r;
    ddc::cli::SurveyOutcome outcome;
    // A callable that raised stops the survey at the next block.
    ddc::cli::RunHooks hooks;
    // Unlike in Run, the hook prints nothing: the command writes its progress to err itself, and
    // this only tells it whether to go on.
    hooks.progress = [&](int64_t, int64_t) { return lines.error == nullptr; };
    {
        py::gil_scoped_release release;
        ddc::cli::SurveyCommand(args, discarded, err, &r, &outcome, &hooks);
    }
    err.flush();
    // The same order as in Run: the callable's own exception outranks the error that stopping
    // caused.
    if (lines.error) {
        py::error_already_set e = std::move(*lines.error);
        lines.error.reset();
        throw e;
    }
    if (!outcome.problems.empty()) throw py::value_error(Joined(outcome.problems));
    const std::string message = Joined(outcome.errors);
    if (outcome.stopped && outcome.code > 128) {
        PyErr_SetString(PyExc_KeyboardInterrupt, message.c_str());
        throw py::error_already_set();
    }
    if (outcome.code == ddc::cli::kExitBadInput) throw py::value_error(message);
    // A rate of 0 means that r was not filled in, so even a successful code gives no arrays to
    // return. The fixed text serves when the command left no error line.
    if (outcome.code != ddc::cli::kExitOk || r.rate <= 0)
        throw std::runtime_error(message.empty() ? std::string("the survey failed") : message);

    // Shaped from r but filled from v, so v has to hold rows * columns values, row after row: 100
    // rows of 512 columns are 51200 floats. A larger v would write past the end of the array.
    auto matrix = [&](const std::vector<float>& v) {
        py::array_t<float> a({static_cast<py::ssize_t>(r.rows), static_cast<py::ssize_t>(r.columns)});
        if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(float));
        return a;
    };
    auto vector = [](const std::vector<float>& v) {
        py::array_t<float> a(static_cast<py::ssize_t>(v.size()));
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(float));
        return a;
    };
    // One frequency for each column of the matrices, so index c here labels column c of row_mean
    // and row_peak.
    py::array_t<double> freqs(static_cast<py::ssize_t>(r.columns));
    for (int32_t c = 0; c < r.columns; ++c) freqs.mutable_at(c) = r.ColumnHz(c);
    py::list detections;
    for (const ddc::survey::Detection& d : r.detections) {
        py::dict x;
        x["centre"] = d.centre;
        x["bandwidth"] = d.bandwidth;
        x["low"] = d.low;
        x["high"] = d.high;
        x["peak_db"] = d.peakDb;
        x["mean_db"] = d.meanDb;
        x["fraction"] = d.fraction;
        x["first"] = d.first;
        x["last"] = d.last;
        detections.append(x);
    }
    // The arrays hold copies, so the values stay valid after r is gone.
    py::dict d;
    d["sample_rate"] = r.rate;
    d["is_iq"] = r.isIQ;
    d["seconds"] = r.seconds;
    d["row_seconds"] = r.rowSeconds;
    d["frequencies"] = freqs;
    d["row_mean"] = matrix(r.rowMean);
    d["row_peak"] = matrix(r.rowPeak);
    d["mean"] = vector(r.mean);
    d["peak"] = vector(r.peak);
    d["floor"] = vector(r.floor);
    d["detections"] = detections;
    return d;
}

}  // namespace

// The name must match the extension's file name, as Python looks for the entry point PyInit__ddc
// on import.
PYBIND11_MODULE(_ddc, m) {
    m.doc() = "Digital down-conversion: cut narrowband channels out of a wideband recording.";
    m.attr("__version__") = DDC_PYTHON_VERSION;
    py::class_<Converter>(m, "Converter", R"(Streaming conversion of samples already in memory.

sample_rate: samples per second of the input (an integer).
format: how the arrays fed are to be read: ci16_le (int16 I/Q interleaved),
ri16_le, cu8, ru8, ci8, ri8, cf32_le (complex64 or float32 interleaved),
rf32_le, cf64_le. Full scale maps to the int16 full scale of the outputs.
jobs: worker threads (default 1: every feed returns all it completed; more
or 0 for every core: the same bytes, while a feed returns what the workers
have finished so far and flush the rest).)")
        .def(py::init<int64_t, const std::string&, py::object>(), py::arg("sample_rate"),
             py::arg("format") = "ci16_le", py::arg("jobs") = 1)
        .def("add", &Converter::Add, py::arg("name"), py::arg("frequency"),
             py::arg("decimation") = py::none(), py::arg("rate") = py::none(),
             py::arg("output") = "complex64", py::arg("mode") = py::none(),
             R"(Registers a channel: its centre frequency (offset from the input's centre
for I/Q input, from 0 for real input) and either its decimation factor (a
power of two) or an output rate (rate=: the largest factor that keeps it,
then a rational resampler). output: "complex64" (default: float, int16 full
scale = 1.0), "int16" (rounded) or "int16_truncated" (the bytes of the C
library). mode: a demodulator and its options as in a signal's text
("nfm", "wfm:deemph=50u", "usb:agc=off", "nfm:sq=auto"): the channel's
output is then its audio at rate= (or the channel's rate), float32 frames,
(n,) or (n, 2) for wfm: the samples of the command's WAV f32 for the same
signal, bit for bit (the channel runs at the rate the command chooses for
it; iq=keep, which writes files, is ddc.run()'s). Raises ValueError with the
reason when the channel is refused.)")
        .def("feed", &Converter::Feed, py::arg("chunk"),
             "Converts a chunk of any length; returns {name: new output samples}.")
        .def("flush", &Converter::Flush, "Ends the input; returns the last samples of every channel.")
        .def("plan", &Converter::Plan, py::arg("name"),
             "Where the channel sits: centre and start bin, residual offset, output rate, passband.")
        .def_property_readonly("sample_rate", &Converter::sampleRate)
        .def_property_readonly("format", &Converter::format);
    // The options come as one dict, so an unknown name is refused by ApplyOptions, with the list
    // of accepted ones, and not by pybind11's check of keyword arguments.
    m.def("_run", &Run, py::arg("input"), py::arg("output_dir"), py::arg("signals"), py::arg("options"),
          py::arg("progress") = py::none(),
          "ddc run's planning and execution: returns {channels: [{name, path, meta_path, samples, rate}], "
          "input_samples, trailing_bytes, non_finite, seconds}; refusals raise ValueError, failures "
          "RuntimeError.");
    // Like _run, this takes the options as one dict. The two lists of accepted names are separate,
    // so a new option has to be added in ApplySurveyOptions as well if both should know it.
    m.def("_survey", &Survey, py::arg("input"), py::arg("output_dir"), py::arg("options"),
          py::arg("progress") = py::none(),
          "ddc survey's steps: writes the survey's files into output_dir and returns {sample_rate, is_iq, "
          "seconds, "
          "row_seconds, frequencies, row_mean, row_peak, mean, peak, floor, detections}; refusals raise "
          "ValueError, "
          "failures RuntimeError.");
}
