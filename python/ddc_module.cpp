// The `ddc` Python module: numpy arrays in and out of the engine, and the
// command's whole job for files. The GIL is released while samples are
// converted, so converters on several Python threads run at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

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
#include "cli/app.h"
#include "run/signal_spec.h"
#include "channelizer/convert.h"
#include "channelizer/resampler.h"
#include "converter/converter.h"
#include "engine/engine.h"
#include "engine/formats.h"
#include "engine/parallel.h"

namespace py = pybind11;

namespace {

// The input format by its SigMF name, or a ValueError naming those known.
const ddc::engine::FormatInfo& FindFormat(const std::string& name) {
    const auto f = ddc::engine::ParseFormat(name);
    if (!f) {
        throw py::value_error("format '" + name + "' is not supported: use one of " +
                              ddc::engine::FormatNames());
    }
    return ddc::engine::Info(*f);
}

enum class Output { Complex64, Int16, Int16Truncated };

ddc::Conversion ConversionOf(Output o) {
    switch (o) {
        case Output::Complex64: return ddc::Conversion::Float;
        case Output::Int16: return ddc::Conversion::Round;
        case Output::Int16Truncated: return ddc::Conversion::Truncate;
    }
    return ddc::Conversion::Float;
}

// A channel's new samples: written by the engine (on its writer threads with
// workers), taken by the Python thread between feeds.
struct Collected {
    std::mutex mutex;
    std::vector<unsigned char> bytes;
};

class CollectSink final : public ddc::ChannelSink {
public:
    CollectSink(std::shared_ptr<Collected> into, std::string label)
        : into_(std::move(into)), label_(std::move(label)) {}
    bool Write(const void* data, size_t bytes) override {
        const auto* p = static_cast<const unsigned char*>(data);
        std::lock_guard<std::mutex> hold(into_->mutex);
        into_->bytes.insert(into_->bytes.end(), p, p + bytes);
        written_ += static_cast<int64_t>(bytes);
        return true;
    }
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
    AudioCollectSink(std::shared_ptr<Collected> into, std::string label, std::shared_ptr<ddc::audio::AudioChain> chain)
        : into_(std::move(into)), label_(std::move(label)), chain_(std::move(chain)) {}
    bool Write(const void* data, size_t bytes) override {
        const size_t n = bytes / sizeof(Ipp32fc);
        in_.resize(n);
        std::memcpy(in_.data(), data, n * sizeof(Ipp32fc));
        chain_->Push(in_.data(), static_cast<int32_t>(n), audio_);
        taken_ += static_cast<int64_t>(n);
        Hand();
        return true;
    }
    ddc::Status Close() override {
        if (!closed_) {
            closed_ = true;
            chain_->Finish(audio_);
            Hand();
        }
        return status_;
    }
    const ddc::Status& status() const override { return status_; }
    int64_t bytesWritten() const override { return taken_ * 8; }
    const std::string& label() const override { return label_; }

private:
    void Hand() {
        const auto* p = reinterpret_cast<const unsigned char*>(audio_.data());
        std::lock_guard<std::mutex> hold(into_->mutex);
        into_->bytes.insert(into_->bytes.end(), p, p + audio_.size() * sizeof(float));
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

struct ChannelOut {
    std::string name;
    int64_t frequency = 0;
    int32_t decimation = 0;
    int64_t outputRate = 0;      // rate= : resampled to it after the factor
    ddc::RatePlan resample;
    Output output = Output::Complex64;
    std::shared_ptr<Collected> buffer = std::make_shared<Collected>();
    int audioChannels = 0;       // mode=: the audio's channels (0: I/Q)
    int64_t audioRate = 0;
};

class Converter {
public:
    Converter(int64_t sampleRate, const std::string& format, py::object jobs)
        : rate_(sampleRate), format_(FindFormat(format)) {
        if (sampleRate <= 0) throw py::value_error("sample_rate must be a positive integer");
        if (!jobs.is_none()) {
            jobs_ = jobs.cast<int>();
            if (jobs_ < 0) throw py::value_error("jobs must be 0 (every core) or more, not " + std::to_string(jobs_));
        }
    }

    void Add(const std::string& name, int64_t frequency, py::object decimation, py::object rate,
             const std::string& output, py::object mode) {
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
        if (!rate.is_none()) {
            c.outputRate = rate.cast<int64_t>();
            if (!ddc::PlanRate(rate_, c.outputRate, ddc::MinFactor(format_.complex),
                               ddc::MaxFactor(format_.complex), c.resample)) {
                throw py::value_error("signal '" + name + "': rate " + std::to_string(c.outputRate) +
                                      " cannot be reached: it must be positive and at most the input's rate / " +
                                      std::to_string(ddc::MinFactor(format_.complex)));
            }
            c.decimation = c.resample.decimation;
        } else {
            c.decimation = decimation.cast<int32_t>();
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
        // smallest multiple of it that holds the mode's band.
        std::unique_ptr<ddc::audio::AudioChain> chain;
        if (!mode.is_none()) {
            ddc::cli::SignalSpec spec;
            std::string why;
            if (!ddc::cli::ParseSignalSpec(name + ":0:1:" + mode.cast<std::string>(), spec, why) || !spec.demodulated)
                throw py::value_error(why.empty() ? "signal '" + name + "': mode= needs a mode (am, nfm, wfm, ...)" : why);
            if (!format_.complex) throw py::value_error("signal '" + name + "': modes need I/Q input");
            if (c.outputRate > 0) {
                c.audioRate = c.outputRate;
            } else {
                if (c.decimation <= 0 || rate_ % c.decimation != 0)
                    throw py::value_error("signal '" + name + "': the channel's rate is not a whole number: give rate=");
                c.audioRate = rate_ / c.decimation;
            }
            const double bw = spec.bandwidth > 0 ? spec.bandwidth : ddc::audio::DefaultBandwidth(spec.audio.mode);
            const double needed = ddc::audio::MinimumIqRate(spec.audio.mode, bw);
            const int64_t k = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(needed / static_cast<double>(c.audioRate))));
            if (k > 1) {
                if (c.outputRate == 0)
                    throw py::value_error("signal '" + name + "': the mode needs a channel rate of at least " +
                                          std::to_string(static_cast<int64_t>(needed)) + ": give rate=");
                c.outputRate = c.audioRate * k;
                if (!ddc::PlanRate(rate_, c.outputRate, ddc::MinFactor(true), ddc::MaxFactor(true), c.resample))
                    throw py::value_error("signal '" + name + "': the mode's channel rate " +
                                          std::to_string(c.outputRate) + " cannot be reached from the input");
                c.decimation = c.resample.decimation;
            }
            const int64_t iqRate = c.outputRate > 0 ? c.outputRate : c.audioRate;
            try {
                chain.reset(new ddc::audio::AudioChain(iqRate, c.audioRate, spec.audio, 0.4 * static_cast<double>(iqRate)));
            } catch (const std::invalid_argument& e) {
                throw py::value_error("signal '" + name + "': " + e.what());
            }
            c.audioChannels = chain->channels();
            c.output = Output::Complex64;  // the chain takes cf32
        }
        Check(c);
        if (!engine_) {
            int jobs = jobs_;
            if (jobs == 0) {
                // Every core this process may run on, within the memory, for
                // the channels added so far and this one.
                std::vector<int32_t> factors;
                for (const ChannelOut& o : channels_) factors.push_back(o.decimation);
                factors.push_back(c.decimation);
                jobs = ddc::engine::DefaultJobs(format_.complex, factors);
            }
            engine_ = ddc::engine::MakeEngine({rate_, format_.complex, jobs});
        }
        ddc::engine::ChannelRequest request;
        request.name = name;
        request.frequency = frequency;
        request.decimation = c.decimation;
        request.conversion = ConversionOf(c.output);
        request.outputRate = c.outputRate;
        auto buffer = c.buffer;
        std::shared_ptr<ddc::audio::AudioChain> shared(chain.release());
        request.sink = [buffer, name, shared](ddc::Status&) mutable -> std::unique_ptr<ddc::ChannelSink> {
            if (shared) return std::make_unique<AudioCollectSink>(buffer, name, shared);
            return std::make_unique<CollectSink>(buffer, name);
        };
        const ddc::Status s = engine_->AddChannel(std::move(request));
        if (!s.ok()) throw py::value_error("signal '" + name + "': " + s.Message());
        channels_.push_back(std::move(c));
    }

    py::dict Plan(const std::string& name) const {
        for (const ChannelOut& c : channels_) {
            if (c.name != name) continue;
            const ddc::SignalPlan p = ddc::PlanSignal(rate_, format_.complex, c.frequency, c.decimation);
            py::dict d;
            d["decimation"] = c.decimation;
            d["centre_bin"] = p.centerBin;
            d["start_bin"] = p.startBin;
            d["residual_hz"] = p.residualOffset;
            d["output_rate"] = c.outputRate > 0 ? static_cast<double>(c.outputRate)
                                                : static_cast<double>(p.groupInputRate) / p.groupDecimation;
            d["resampling"] = py::make_tuple(c.resample.up, c.resample.down);
            const double half = 0.4 * static_cast<double>(rate_) / c.decimation;
            const double f = static_cast<double>(c.frequency);
            d["passband_hz"] = py::make_tuple(f - half, f + half);
            return d;
        }
        throw py::key_error(name);
    }

    py::dict Feed(py::array chunk) {
        Require();
        if (flushed_) throw py::value_error("feed after flush: make a new Converter");
        Push(chunk);
        return Take();
    }

    py::dict Flush() {
        Require();
        if (flushed_) return Take();
        flushed_ = true;
        ddc::Status s;
        {
            py::gil_scoped_release release;
            s = engine_->Finish();
        }
        py::dict out = Take();
        if (!s.ok()) throw std::runtime_error(s.Message());
        return out;
    }

    int64_t sampleRate() const { return rate_; }
    std::string format() const { return format_.name; }

private:
    void Require() const {
        if (!engine_) throw py::value_error("no signals: add at least one with add()");
    }

    void Check(const ChannelOut& c) const {
        const std::string who = "signal '" + c.name + "': ";
        if (!ddc::IsAdmissibleFactor(format_.complex, c.decimation)) {
            throw py::value_error(who + "decimation " + std::to_string(c.decimation) + " is not admissible for " +
                                  (format_.complex ? "I/Q" : "real") + " input: use a power of two from " +
                                  std::to_string(ddc::MinFactor(format_.complex)) + " to " +
                                  std::to_string(ddc::MaxFactor(format_.complex)));
        }
        const ddc::SignalPlan p = ddc::PlanSignal(rate_, format_.complex, c.frequency, c.decimation);
        if (!p.fits) {
            throw py::value_error(who + "the band lies outside the input: with decimation " +
                                  std::to_string(c.decimation) + " the centre must lie from " +
                                  std::to_string(p.minFrequency) + " to " + std::to_string(p.maxFrequency));
        }
        for (const ChannelOut& o : channels_) {
            if (o.name == c.name) throw py::value_error(who + "the name is given twice");
        }
    }

    // Pushes the chunk's bytes, read in the converter's format (a complex
    // array counts as its interleaved parts), without the GIL: int16 values
    // straight, other integers and floats through the recording conversions.
    void Push(py::array chunk) {
        // The values as the format's element type (numpy's casting keeps
        // them: an int32 array of int16 values is fine); complex arrays as
        // their parts.
        py::module_ np = py::module_::import("numpy");
        if (format_.isFloat && chunk.dtype().kind() == 'c') {
            chunk = chunk.attr("view")(format_.elementBytes == 8 ? "<c16" : "<c8");
            chunk = chunk.attr("view")(format_.elementBytes == 8 ? "<f8" : "<f4");
        }
        const char* dtype = "<i2";
        switch (format_.element) {
            case ddc::engine::Element::Int16: dtype = format_.bigEndian ? ">i2" : "<i2"; break;
            case ddc::engine::Element::Uint8: dtype = "u1"; break;
            case ddc::engine::Element::Int8: dtype = "i1"; break;
            case ddc::engine::Element::Float32: dtype = "<f4"; break;
            case ddc::engine::Element::Float64: dtype = "<f8"; break;
        }
        py::array flat = np.attr("ascontiguousarray")(chunk, dtype);
        const size_t bytes = static_cast<size_t>(flat.nbytes());
        const size_t valueBytes = static_cast<size_t>(format_.elementBytes);
        if (bytes % valueBytes != 0) {
            throw py::value_error("the chunk holds " + std::to_string(bytes) + " bytes, not whole " +
                                  format_.name + " values");
        }
        const size_t values = bytes / valueBytes;
        const void* src = flat.data();
        ddc::Status s;
        {
            py::gil_scoped_release release;
            if (format_.isFloat) {
                scratchF_.resize(values);
                ddc::engine::ConvertToFloat(format_.format, src, scratchF_.data(), values);
                s = engine_->Push(scratchF_.data(), values);
            } else if (format_.format == ddc::engine::Format::Ci16Le ||
                       format_.format == ddc::engine::Format::Ri16Le) {
                s = engine_->Push(static_cast<const int16_t*>(src), values);
            } else {
                scratch16_.resize(values);
                ddc::engine::ConvertToInt16(format_.format, src, scratch16_.data(), values);
                s = engine_->Push(scratch16_.data(), values);
            }
        }
        if (!s.ok()) throw std::runtime_error(s.Message());
    }

    // The new samples of every channel, as the channel asked for them.
    py::dict Take() {
        py::dict out;
        for (ChannelOut& c : channels_) {
            std::lock_guard<std::mutex> hold(c.buffer->mutex);
            std::vector<unsigned char>& b = c.buffer->bytes;
            if (c.audioChannels > 0) {
                // Audio: float32 frames, (n,) or (n, 2) for stereo.
                const size_t frames = b.size() / 4 / static_cast<size_t>(c.audioChannels);
                py::array_t<float> a = c.audioChannels == 1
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
            b.clear();
        }
        return out;
    }

    int64_t rate_;
    const ddc::engine::FormatInfo& format_;
    int jobs_ = 1;
    std::unique_ptr<ddc::engine::Engine> engine_;
    std::vector<ChannelOut> channels_;
    std::vector<int16_t> scratch16_;
    std::vector<float> scratchF_;
    bool flushed_ = false;
};

// Keeps what the command prints on stderr and hands every whole line to a
// Python callable as it comes (the command runs without the GIL).
class LineTap final : public std::streambuf {
public:
    explicit LineTap(py::object callback) : callback_(std::move(callback)) {}
    std::string text;
    bool failed = false;  // the callable raised: its error is pending, later lines are dropped

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return 0;
        text += static_cast<char>(c);
        if (c == '\n') Emit();
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        for (std::streamsize i = 0; i < n; ++i) overflow(static_cast<unsigned char>(s[i]));
        return n;
    }

private:
    void Emit() {
        const size_t start = text.rfind('\n', text.size() - 2);
        const std::string line = text.substr(start == std::string::npos ? 0 : start + 1);
        if (callback_.is_none() || failed) return;
        py::gil_scoped_acquire gil;
        try {
            callback_(line.substr(0, line.size() - 1));
        } catch (py::error_already_set&) {
            failed = true;  // reported once the run is over
        }
    }
    py::object callback_;
};

// The command's whole job, as `ddc run ARGS...`: its exit code and what it
// printed on each stream; lines of stderr go to `lines` as they come.
py::tuple RunCommand(const std::vector<std::string>& args, py::object lines) {
    std::ostringstream out;
    LineTap tap(std::move(lines));
    std::ostream err(&tap);
    int code = 0;
    {
        py::gil_scoped_release release;
        code = ddc::cli::Main(args, out, err, false);
    }
    if (tap.failed) throw std::runtime_error("the progress callback raised an exception");
    return py::make_tuple(code, out.str(), tap.text);
}

}  // namespace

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
        .def("add", &Converter::Add, py::arg("name"), py::arg("frequency"), py::arg("decimation") = py::none(),
             py::arg("rate") = py::none(), py::arg("output") = "complex64", py::arg("mode") = py::none(),
             R"(Registers a channel: its centre frequency (offset from the input's centre
for I/Q input, from 0 for real input) and either its decimation factor (a
power of two) or an output rate (rate=: the largest factor that keeps it,
then a rational resampler). output: "complex64" (default: float, int16 full
scale = 1.0), "int16" (rounded) or "int16_truncated" (the bytes of the C
library). mode: a demodulator and its options as in a signal's text
("nfm", "wfm:deemph=50u", "usb:agc=off", "nfm:sq=auto"): the channel's
output is then its audio at rate= (or the channel's rate), float32 frames,
(n,) or (n, 2) for wfm. Raises ValueError with the reason when the channel
is refused.)")
        .def("feed", &Converter::Feed, py::arg("chunk"),
             "Converts a chunk of any length; returns {name: new output samples}.")
        .def("flush", &Converter::Flush, "Ends the input; returns the last samples of every channel.")
        .def("plan", &Converter::Plan, py::arg("name"),
             "Where the channel sits: centre and start bin, residual offset, output rate, passband.")
        .def_property_readonly("sample_rate", &Converter::sampleRate)
        .def_property_readonly("format", &Converter::format);
    m.def("_run_command", &RunCommand, py::arg("args"), py::arg("lines") = py::none(),
          "Runs `ddc` with the arguments; returns (exit code, stdout, stderr); lines(text) for each stderr line as it comes.");
}
