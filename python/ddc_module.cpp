// The `ddc` Python module: numpy arrays in and out of the engine, and the
// command's whole job for files. The GIL is released while samples are
// converted, so converters on several Python threads run at once.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/app.h"
#include "converter/converter.h"
#include "engine/engine.h"
#include "engine/sinks.h"

namespace py = pybind11;

namespace {

// What a chunk's elements are and how they reach the engine.
enum class Element { Int16, UInt8, Int8, Float32, Float64 };

struct InputFormat {
    const char* name;
    bool complex;
    Element element;
};

constexpr InputFormat kInputFormats[] = {
    {"ci16_le", true, Element::Int16},  {"ri16_le", false, Element::Int16},
    {"cu8", true, Element::UInt8},      {"ru8", false, Element::UInt8},
    {"ci8", true, Element::Int8},       {"ri8", false, Element::Int8},
    {"cf32_le", true, Element::Float32}, {"rf32_le", false, Element::Float32},
    {"cf64_le", true, Element::Float64},
};

const InputFormat& FindFormat(const std::string& name) {
    for (const InputFormat& f : kInputFormats) {
        if (name == f.name) return f;
    }
    std::string known;
    for (const InputFormat& f : kInputFormats) known += std::string(known.empty() ? "" : ", ") + f.name;
    throw py::value_error("format '" + name + "' is not supported: use one of " + known);
}

enum class Output { Complex64, Int16Truncated };

struct ChannelOut {
    std::string name;
    int64_t frequency = 0;
    int32_t decimation = 0;
    Output output = Output::Complex64;
    ddc::engine::MemorySink::Buffer buffer = std::make_shared<std::vector<unsigned char>>();
};

class Converter {
public:
    Converter(int64_t sampleRate, const std::string& format)
        : rate_(sampleRate), format_(FindFormat(format)) {
        if (sampleRate <= 0) throw py::value_error("sample_rate must be a positive integer");
    }

    void Add(const std::string& name, int64_t frequency, py::object decimation, py::object rate,
             const std::string& output) {
        if (engine_ && engine_->started()) {
            throw py::value_error("signal '" + name + "': channels must be added before the first feed");
        }
        if (!rate.is_none()) {
            throw py::value_error("signal '" + name +
                                  "': rate= (any output rate) is not available in this build; give decimation=");
        }
        if (decimation.is_none()) throw py::value_error("signal '" + name + "': give decimation=");
        ChannelOut c;
        c.name = name;
        c.frequency = frequency;
        c.decimation = decimation.cast<int32_t>();
        if (output == "complex64") {
            c.output = Output::Complex64;
        } else if (output == "int16_truncated") {
            c.output = Output::Int16Truncated;
        } else {
            throw py::value_error("output '" + output + "' is not one of complex64, int16_truncated");
        }
        Check(c);
        if (!engine_) engine_ = std::make_unique<ddc::engine::Engine>(rate_, format_.complex);
        ddc::engine::ChannelRequest request;
        request.name = name;
        request.frequency = frequency;
        request.decimation = c.decimation;
        auto buffer = c.buffer;
        request.sink = [buffer, name](ddc::Status&) {
            return std::make_unique<ddc::engine::MemorySink>(buffer, name);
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
            d["output_rate"] = static_cast<double>(p.groupInputRate) / p.groupDecimation;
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

    // Converts the chunk into int16 values or floats at the int16 scale and
    // pushes it, without the GIL.
    void Push(py::array chunk) {
        const size_t n = static_cast<size_t>(chunk.size());
        ddc::Status s;
        switch (format_.element) {
            case Element::Int16: {
                auto a = py::array_t<int16_t, py::array::c_style | py::array::forcecast>::ensure(chunk);
                if (!a) throw py::value_error("expected int16 values");
                py::gil_scoped_release release;
                s = engine_->Push(a.data(), n);
                break;
            }
            case Element::UInt8:
            case Element::Int8: {
                auto a = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>::ensure(chunk);
                if (!a) throw py::value_error("expected 8-bit values");
                const bool u = format_.element == Element::UInt8;
                py::gil_scoped_release release;
                scratch16_.resize(n);
                const uint8_t* p = a.data();
                // Exact in the int16 domain: (u - 127.5) * 256 = 256 u - 32640.
                for (size_t i = 0; i < n; ++i) {
                    scratch16_[i] = u ? static_cast<int16_t>(256 * p[i] - 32640)
                                      : static_cast<int16_t>(256 * static_cast<int8_t>(p[i]));
                }
                s = engine_->Push(scratch16_.data(), n);
                break;
            }
            case Element::Float32:
            case Element::Float64: {
                // complex64 / complex128 arrays arrive as their float parts.
                const bool wide = format_.element == Element::Float64;
                py::array flat = chunk;
                if (py::isinstance<py::array_t<std::complex<float>>>(chunk) ||
                    py::isinstance<py::array_t<std::complex<double>>>(chunk)) {
                    flat = chunk.attr("view")(wide ? "float64" : "float32");
                }
                const size_t values = static_cast<size_t>(flat.size());
                if (wide) {
                    auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(flat);
                    py::gil_scoped_release release;
                    scratchF_.resize(values);
                    for (size_t i = 0; i < values; ++i) scratchF_[i] = static_cast<float>(a.data()[i] * 32768.0);
                    s = engine_->Push(scratchF_.data(), values);
                } else {
                    auto a = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(flat);
                    py::gil_scoped_release release;
                    scratchF_.resize(values);
                    for (size_t i = 0; i < values; ++i) scratchF_[i] = a.data()[i] * 32768.0f;
                    s = engine_->Push(scratchF_.data(), values);
                }
                break;
            }
        }
        if (!s.ok()) throw std::runtime_error(s.Message());
    }

    // The new samples of every channel, as the channel asked for them.
    py::dict Take() {
        py::dict out;
        for (ChannelOut& c : channels_) {
            std::vector<unsigned char>& b = *c.buffer;
            const size_t samples = b.size() / 4;
            if (c.output == Output::Int16Truncated) {
                py::array_t<int16_t> a({static_cast<py::ssize_t>(samples), py::ssize_t{2}});
                std::memcpy(a.mutable_data(), b.data(), samples * 4);
                out[py::str(c.name)] = a;
            } else {
                py::array_t<std::complex<float>> a(static_cast<py::ssize_t>(samples));
                auto* dst = a.mutable_data();
                const auto* src = reinterpret_cast<const int16_t*>(b.data());
                for (size_t i = 0; i < samples; ++i) {
                    dst[i] = {src[2 * i] / 32768.0f, src[2 * i + 1] / 32768.0f};
                }
                out[py::str(c.name)] = a;
            }
            b.clear();
        }
        return out;
    }

    int64_t rate_;
    const InputFormat& format_;
    std::unique_ptr<ddc::engine::Engine> engine_;
    std::vector<ChannelOut> channels_;
    std::vector<int16_t> scratch16_;
    std::vector<float> scratchF_;
    bool flushed_ = false;
};

// The command's whole job, as `ddc run ARGS...`: its exit code and what it
// printed on each stream.
py::tuple RunCommand(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int code = 0;
    {
        py::gil_scoped_release release;
        code = ddc::cli::Main(args, out, err, false);
    }
    return py::make_tuple(code, out.str(), err.str());
}

}  // namespace

PYBIND11_MODULE(_ddc, m) {
    m.doc() = "Digital down-conversion: cut narrowband channels out of a wideband recording.";
    m.attr("__version__") = DDC_PYTHON_VERSION;
    py::class_<Converter>(m, "Converter", R"(Streaming conversion of samples already in memory.

sample_rate: samples per second of the input (an integer).
format: how the arrays fed are to be read: ci16_le (int16 I/Q interleaved),
ri16_le, cu8, ru8, ci8, ri8, cf32_le (complex64 or float32 interleaved),
rf32_le, cf64_le. Full scale maps to the int16 full scale of the outputs.)")
        .def(py::init<int64_t, const std::string&>(), py::arg("sample_rate"), py::arg("format") = "ci16_le")
        .def("add", &Converter::Add, py::arg("name"), py::arg("frequency"), py::arg("decimation") = py::none(),
             py::arg("rate") = py::none(), py::arg("output") = "complex64",
             R"(Registers a channel: its centre frequency (offset from the input's centre
for I/Q input, from 0 for real input) and its decimation factor (a power of
two). output: "complex64" (default) or "int16_truncated" (the bytes of the
C library). Raises ValueError with the reason when the channel is refused.)")
        .def("feed", &Converter::Feed, py::arg("chunk"),
             "Converts a chunk of any length; returns {name: new output samples}.")
        .def("flush", &Converter::Flush, "Ends the input; returns the last samples of every channel.")
        .def("plan", &Converter::Plan, py::arg("name"),
             "Where the channel sits: centre and start bin, residual offset, output rate, passband.")
        .def_property_readonly("sample_rate", &Converter::sampleRate)
        .def_property_readonly("format", &Converter::format);
    m.def("_run_command", &RunCommand, py::arg("args"),
          "Runs `ddc` with the arguments; returns (exit code, stdout, stderr).");
}
