/*
 * Proves the converter end to end on a recording whose content is known exactly. DemoCommand
 * synthesises a scene, writes it as a data and metadata pair, converts it through the same
 * planning and execution as a normal run, then reads each channel back and measures it. The
 * DemoScene feeds both the generator and the expected values, so changing a scene number moves
 * both together. Each measurement becomes a DemoCheck row, and the rows decide the exit code,
 * while the pictures only illustrate them.
 */
#include "demo/demo.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "text/json_util.h"
#include "text/numbers.h"
#include "run/run.h"
#include "demo/svg.h"
#include "converter/converter.h"
#include "platform/numeric.h"
#include "platform/paths.h"

namespace ddc::cli {
namespace {

namespace fs = std::filesystem;
using ddc::numeric::kPi;

using Content = DemoChannel::Content;

// Levels are powers in dB, hence 20 and not 10 in the divisor: -20 dB is an amplitude of 0.1.
double Amplitude(double db) { return std::pow(10.0, db / 20); }

// exp(2 pi i f n / rate) with the phase reduced exactly in integers.
Complex Phasor(int64_t frequency, int64_t n, int64_t rate) {
    // The 128-bit product cannot overflow, and only the fraction of a turn reaches floating point,
    // so the phase is as precise late in the recording as at its start. For frequency 3, n = 7 and
    // rate 10, 21 % 10 leaves 1, a tenth of a turn. A negative frequency leaves a negative
    // remainder, which is the same angle.
    int64_t cycles = static_cast<int64_t>((static_cast<__int128>(frequency) * n) % rate);
    double angle = 2 * kPi * static_cast<double>(cycles) / static_cast<double>(rate);
    return Complex(std::cos(angle), std::sin(angle));
}

// A small deterministic generator: the state advances by a constant and the output is a mix of its
// bits. The same seed gives the same noise on every run and platform, which a library distribution
// would not promise.
uint64_t SplitMix(uint64_t& state) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Uses the top 53 bits, as many as a double holds. The added half keeps the result above 0, so the
// logarithm taken of it in the noise step stays finite.
double Uniform(uint64_t& state) { return (static_cast<double>(SplitMix(state) >> 11) + 0.5) * 0x1.0p-53; }

// Full scale 1.0 maps to 32767, the same scale ReadCi16 divides by. The clamp precedes the cast
// because converting an out-of-range double to int16_t is undefined.
int16_t ToInt16(double v) {
    double r = std::round(v * 32767.0);
    return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
}

const int64_t kNoiseChunk = 65536;  // one noise seed per chunk: the result does not depend on the split

// Samples [begin, end) of the scene; begin is a multiple of kNoiseChunk.
void SynthesizeRange(const DemoScene& scene, int64_t begin, int64_t end, int16_t* out) {
    const double sigma = std::sqrt(std::pow(10.0, scene.noiseDb / 10) / 2);  // per component
    const int64_t fs = scene.rate;
    // Every carrier and modulating tone is a phasor turned by one complex
    // multiply per sample and re-anchored to its exact phase every 256.
    struct Rotator {
        // A whole number of Hz, as the exact phase reduction in Phasor needs.
        int64_t frequency;
        Complex value, step;
    };
    std::vector<Rotator> rotators;
    // Returns an index and not a pointer, because later additions may move the vector's storage.
    auto add = [&](int64_t frequency) {
        rotators.push_back({frequency, {}, Phasor(frequency, 1, fs)});
        return rotators.size() - 1;
    };
    struct Part {
        const DemoChannel* channel;
        double amplitude;
        // Indices into rotators. For a part without modulation the second one is a placeholder 0,
        // which the synthesis loop does not read.
        size_t carrier, modulation;
    };
    std::vector<Part> parts, interferers;
    for (const DemoChannel& c : scene.channels) {
        size_t mod =
            c.content == Content::Fm || c.content == Content::Am ? add(std::llround(c.modulation)) : 0;
        // A noise channel contributes no signal of its own, only its interferer, so what is left
        // in its band is the noise floor to be measured.
        if (c.content != Content::Noise)
            parts.push_back({&c, Amplitude(c.levelDb), add(c.centre + c.signalOffset), mod});
        interferers.push_back({&c, Amplitude(c.interfererDb), add(c.centre + c.interfererOffset), 0});
    }
    uint64_t state = 0;
    for (int64_t n = begin; n < end; ++n) {
        // Seeding from the chunk's index makes a chunk's noise independent of the thread that
        // computes it. Since begin is a chunk boundary, the first pass always replaces the initial
        // zero state.
        if (n % kNoiseChunk == 0) state = 0x5eed0000ull + static_cast<uint64_t>(n / kNoiseChunk);
        // Repeated multiplication slowly drifts in phase and magnitude, and this resets both.
        // 65536 is a multiple of 256, so the rotators, which start at zero, also get their first
        // value on the first pass.
        if (n % 256 == 0)
            for (Rotator& r : rotators) r.value = Phasor(r.frequency, n, fs);
        Complex x = 0;
        for (const Part& p : interferers) x += p.amplitude * rotators[p.carrier].value;
        for (const Part& p : parts) {
            const DemoChannel& c = *p.channel;
            const Complex carrier = rotators[p.carrier].value;
            if (c.content == Content::Tone) {
                x += p.amplitude * carrier;
            } else if (c.content == Content::Fm) {
                // A frequency swing of deviation * cos integrates to a phase of deviation /
                // modulation * sin, hence the imaginary part. A deviation of 30000 Hz at 1000 Hz
                // swings the phase by 30 radians either way.
                double phase = c.deviation / c.modulation * rotators[p.modulation].value.imag();
                x += p.amplitude * carrier * Complex(std::cos(phase), std::sin(phase));
            } else {
                // Only AM reaches this branch, as noise channels were never added to parts. A
                // depth of 0.5 moves the envelope between 0.5 and 1.5 times the carrier.
                x += p.amplitude * (1 + c.depth * rotators[p.modulation].value.real()) * carrier;
            }
        }
        // Turned after use, so that the value read above belongs to sample n and not n + 1.
        for (Rotator& r : rotators) r.value *= r.step;
        // Gaussian noise (Box-Muller), added before the one rounding to int16.
        double radius = sigma * std::sqrt(-2 * std::log(Uniform(state)));
        // The second draw must follow the first: each sample takes exactly two numbers, in this
        // order, and another order would change the recording.
        double angle = 2 * kPi * Uniform(state);
        x += Complex(radius * std::cos(angle), radius * std::sin(angle));
        // out is addressed relative to begin, so the caller passes a pointer to its own range and
        // not to the start of the recording.
        out[2 * (n - begin)] = ToInt16(x.real());
        out[2 * (n - begin) + 1] = ToInt16(x.imag());
    }
}

std::string Fixed(double v, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// A frequency folded into the output band [-rate/2, rate/2).
double Alias(double f, double rate) {
    // fmod keeps the sign of f and stays within one rate of zero, so a single correction is
    // enough. For f = 1000000 and rate = 1250000 the remainder is over 625000 and folds to
    // -250000.
    double a = std::fmod(f, rate);
    if (a >= rate / 2) a -= rate;
    if (a < -rate / 2) a += rate;
    return a;
}

// Shared by the check and the input picture's legend, so that both state the same limit.
const double kMinRejectionDb = 60;

// Returns an empty string and fills error on failure. The directory is left for the user, since it
// holds the results.
std::string MakeTempDir(std::string& error) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    // Without a system temporary directory the current one is used.
    if (ec) base = ".";
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "ddc-demo-%08x", static_cast<unsigned>(seed()));
        fs::path dir = base / PathOf(name);
        // True only when this call made the directory; a name that already exists gives false and
        // another random name is tried.
        if (fs::create_directory(dir, ec)) return TextOf(dir);
    }
    error = "cannot create a temporary directory in " + TextOf(base) + " (give --dir DIR)";
    return "";
}

// May swap the bytes of samples in place, so on a big-endian host the values are no longer usable
// as numbers afterwards.
bool WriteInput(const std::string& path, std::vector<int16_t>& samples) {
    const uint16_t probe = 1;
    if (*reinterpret_cast<const unsigned char*>(&probe) != 1)  // the file is little-endian
        for (int16_t& v : samples)
            v = static_cast<int16_t>(
                static_cast<uint16_t>((static_cast<uint16_t>(v) << 8) | (static_cast<uint16_t>(v) >> 8)));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * 2));
    // Flushes before the state is tested, so an error on the last buffered bytes is reported too.
    // A failed open also ends up here as false.
    out.flush();
    return static_cast<bool>(out);
}

bool WriteInputMeta(const std::string& path, const DemoScene& scene) {
    using ordered_json = nlohmann::ordered_json;
    std::time_t now = std::time(nullptr);
    char datetime[32] = "1970-01-01T00:00:00Z";
    // gmtime may return null; the text then keeps its 1970 default, which is still a valid
    // timestamp.
    if (std::tm* t = std::gmtime(&now)) std::strftime(datetime, sizeof datetime, "%Y-%m-%dT%H:%M:%SZ", t);
    ordered_json annotations = ordered_json::array();
    for (const DemoChannel& c : scene.channels) {
        // Indexed by the numeric value of content, so the strings must stay in the order of the
        // enumerators.
        static const char* kinds[] = {"tone", "FM carrier", "AM carrier", "noise only"};
        ordered_json a;
        a["core:sample_start"] = 0;
        a["core:sample_count"] = scene.samples;
        // Edges are absolute radio frequencies, 0.4 of the channel's output rate either side of
        // its centre, the same span the pictures draw as the passband.
        a["core:freq_lower_edge"] = static_cast<double>(scene.centreRf + c.centre) -
                                    0.4 * static_cast<double>(scene.rate) / c.decimation;
        a["core:freq_upper_edge"] = static_cast<double>(scene.centreRf + c.centre) +
                                    0.4 * static_cast<double>(scene.rate) / c.decimation;
        a["core:label"] = c.name;
        a["core:comment"] = std::string(kinds[static_cast<int>(c.content)]) + ", interferer at " +
                            std::to_string(scene.centreRf + c.centre + c.interfererOffset);
        annotations.push_back(a);
    }
    ordered_json root;
    root["global"] = {{"core:datatype", "ci16_le"},
                      {"core:version", "1.2.5"},
                      {"core:sample_rate", scene.rate},
                      {"core:description",
                       "ddc demo: synthetic recording with a tone, an FM and an AM carrier, "
                       "interferers beside every channel and a noise floor"},
                      {"core:recorder", std::string("ddc ") + DDC_VERSION + " demo"},
                      {"core:hw", "none (synthesised)"}};
    root["captures"] = ordered_json::array(
        {{{"core:sample_start", 0}, {"core:frequency", scene.centreRf}, {"core:datetime", datetime}}});
    root["annotations"] = annotations;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << root.dump(2) << "\n";
    out.flush();
    return static_cast<bool>(out);
}

// Compares what the channel's metadata says with the scene.
DemoCheck CheckChannelMeta(const DemoScene& scene, const DemoChannel& c, const std::string& metaPath,
                           int64_t samples) {
    // pass starts false, so each early way out of this function reports a failed check.
    DemoCheck check{c.name, c.decimation, "metadata", "", "", false};
    const std::string expectedRate = FormatRatio(scene.rate, c.decimation);
    check.expected = "rate " + expectedRate + ", " + std::to_string(samples) + " samples";
    std::string text, why;
    if (!ReadWholeFile(metaPath, text, why)) {
        check.measured = "missing";
        return check;
    }
    // Malformed JSON, an absent key and a value of the wrong type all throw from this block and
    // become one failed row, not the end of the demo.
    try {
        auto meta = nlohmann::json::parse(text);
        double rate = meta.at("global").at("core:sample_rate").get<double>();
        int64_t count = meta.at("annotations").at(0).at("core:sample_count").get<int64_t>();
        int64_t frequency = meta.at("captures").at(0).at("core:frequency").get<int64_t>();
        // at() has already shown that these keys exist, so plain indexing is enough here. dump()
        // shows the rate as the file spells it.
        check.measured =
            "rate " + meta["global"]["core:sample_rate"].dump() + ", " + std::to_string(count) + " samples";
        // Exact comparison with no tolerance: the rate in the file has to read back as the same
        // double as the quotient.
        check.pass = rate == static_cast<double>(scene.rate) / c.decimation && count == samples &&
                     frequency == scene.centreRf + c.centre;
        // The expected text names only rate and count, so a wrong frequency needs its own words or
        // the failure would look like a match.
        if (frequency != scene.centreRf + c.centre) check.measured += ", wrong core:frequency";
    } catch (const nlohmann::json::exception& e) {
        check.measured = "unreadable: " + JsonErrorText(e);
    }
    return check;
}

// rejection: the measured rejection of the interferer, as the check table says it.
SvgPlot ChannelPlot(const DemoScene& scene, const DemoChannel& c, const Spectrum& s,
                    const std::string& rejection) {
    const double outRate = static_cast<double>(scene.rate) / c.decimation;
    SvgPlot plot;
    plot.title = "ddc demo: channel " + c.name + " (decimation " + std::to_string(c.decimation) + ", " +
                 FormatRatio(scene.rate, c.decimation) + " S/s, RF " +
                 Fixed(static_cast<double>(scene.centreRf + c.centre) / 1e6, 4) + " MHz)";
    plot.xLabel = "frequency from the channel centre (kHz)";
    plot.xScale = 1e3;
    // x stays in Hz, like the bands and markers below; xScale goes with the kHz of the label.
    for (size_t k = 0; k < s.size(); ++k) {
        plot.x.push_back(s.Frequency(k));
        plot.y.push_back(ToDb(s.power[k]));
    }
    const std::string grey = "#808080", blue = "#3070c0", green = "#208020", red = "#c03030";
    // Three bands cover the whole output range: the passband, and at each side the strip up to
    // half the output rate. The strips have no label and share one legend entry.
    plot.bands.push_back({-0.4 * outRate, 0.4 * outRate, "passband", blue});
    plot.bands.push_back({-0.5 * outRate, -0.4 * outRate, "", grey});
    plot.bands.push_back({0.4 * outRate, 0.5 * outRate, "", grey});
    using Entry = SvgPlot::LegendEntry;
    const std::string kHz = Fixed(0.4 * outRate / 1e3, 3) + " kHz";
    plot.legend.push_back(
        {Entry::Swatch::Band, blue, "passband: +-0.4 of the output rate (+-" + kHz + "), flat to 3e-4"});
    plot.legend.push_back(
        {Entry::Swatch::Band, grey,
         "0.4 to 0.5 of the output rate: the filter's edge falling to its stopband, by design "
         "(only the passband is the channel)"});
    if (c.content != Content::Noise) {
        plot.markers.push_back({static_cast<double>(c.signalOffset), "signal", green});
        plot.legend.push_back({Entry::Swatch::Line, green,
                               "signal: what the recording holds here, at " +
                                   Fixed(static_cast<double>(c.signalOffset) / 1e3, 3) + " kHz"});
    }
    // The interferer lies outside the output band, so the marker goes where decimation would fold
    // it. This is the same frequency at which AnalyseChannel measures the rejection.
    const double alias = Alias(static_cast<double>(c.interfererOffset), outRate);
    plot.markers.push_back({alias, "interferer alias", red});
    plot.legend.push_back({Entry::Swatch::Line, red,
                           "interferer alias: where the interferer at " +
                               Fixed(static_cast<double>(c.interfererOffset) / 1e3, 1) +
                               " kHz would land if the filter passed it; nothing there: rejected by " +
                               rejection});
    return plot;
}

SvgPlot InputPlot(const DemoScene& scene, const Spectrum& s) {
    SvgPlot plot;
    plot.title = "ddc demo: input, " + Fixed(static_cast<double>(scene.rate) / 1e6, 1) + " MS/s I/Q around " +
                 Fixed(static_cast<double>(scene.centreRf) / 1e6, 1) + " MHz, with the channels";
    plot.xLabel = "frequency (MHz)";
    plot.xScale = 1e6;
    for (size_t k = 0; k < s.size(); ++k) {
        // Shifted by the recording's centre, so this picture shows absolute radio frequencies,
        // unlike the channel pictures, which are relative to their own centre.
        plot.x.push_back(static_cast<double>(scene.centreRf) + s.Frequency(k));
        plot.y.push_back(ToDb(s.power[k]));
    }
    for (const DemoChannel& c : scene.channels) {
        double centre = static_cast<double>(scene.centreRf + c.centre);
        double half = 0.4 * static_cast<double>(scene.rate) / c.decimation;
        plot.bands.push_back({centre - half, centre + half, c.name});
        plot.markers.push_back({centre + static_cast<double>(c.interfererOffset), "interferer", "#c03030"});
    }
    using Entry = SvgPlot::LegendEntry;
    plot.legend.push_back(
        {Entry::Swatch::Band, "#3070c0", "a channel ddc cuts out: its passband, +-0.4 of its output rate"});
    plot.legend.push_back(
        {Entry::Swatch::Line, "#c03030",
         "interferer: a strong carrier 0.8 output rates beside each channel, which the channel "
         "must reject (>= " +
             Fixed(kMinRejectionDb, 0) + " dB)"});
    return plot;
}

}  // namespace

// The amplitudes have to add up to less than full scale, or the recording would clip and spread
// products over every channel. Here the four interferers at -16 dB make 0.634, the tone 0.1, the
// FM carrier 0.05 and the AM carrier at its peak 0.047: about 0.83, which leaves room for noise.
// The zero level in the noise channel's row is not used.
DemoScene DefaultScene() {
    DemoScene scene;
    // Interferers sit 0.8 output rates from each channel centre, well beyond
    // the passband, so a leak would fold back to 0.2 output rates.
    scene.channels = {
        {"tone8", 1250000, 8, Content::Tone, 123457, -20, 0, 0, 0, 1000000, -16},
        {"fm32", -2000000, 32, Content::Fm, -20000, -26, 30000, 1000, 0, -250000, -16},
        {"noise16", -3700000, 16, Content::Noise, 0, 0, 0, 0, 0, 500000, -16},
        {"am256", 3300000, 256, Content::Am, -2500, -30, 0, 1000, 0.5, -31250, -16},
    };
    return scene;
}

std::vector<int16_t> Synthesize(const DemoScene& scene, unsigned threads) {
    std::vector<int16_t> samples(static_cast<size_t>(2 * scene.samples));
    // Rounded up, so that a last, partly filled chunk is counted.
    const int64_t chunks = (scene.samples + kNoiseChunk - 1) / kNoiseChunk;
    // At most one thread per chunk, so none gets an empty range, and at least one thread even for
    // a request of 0.
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(chunks)));
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        // Multiplying before dividing spreads the remainder: 10 chunks over 4 threads start at
        // chunks 0, 2, 5 and 7. Each range ends where the next begins, so the threads write
        // separate parts of samples and need no lock.
        int64_t begin = chunks * t / threads * kNoiseChunk;
        int64_t end = std::min(scene.samples, chunks * (t + 1) / threads * kNoiseChunk);
        // begin and end are captured by value because they are gone once the loop moves on, while
        // the thread may still be starting.
        pool.emplace_back(
            [&, begin, end] { SynthesizeRange(scene, begin, end, samples.data() + 2 * begin); });
    }
    // The threads write into samples and read scene, so all must have ended before the return.
    for (std::thread& t : pool) t.join();
    return samples;
}

// Compares one channel's output with what the scene put there. When the output is too short to
// measure, it returns early and leaves spectrumOut untouched; the caller takes an empty spectrum
// as the sign to draw no picture.
std::vector<DemoCheck> AnalyseChannel(const DemoScene& scene, const DemoChannel& c,
                                      const std::vector<Complex>& output, int64_t expectedSamples,
                                      Spectrum* spectrumOut) {
    std::vector<DemoCheck> checks;
    auto add = [&](const std::string& name, const std::string& expected, const std::string& measured,
                   bool pass) {
        checks.push_back({c.name, c.decimation, name, expected, measured, pass});
    };
    add("samples", std::to_string(expectedSamples), std::to_string(output.size()),
        static_cast<int64_t>(output.size()) == expectedSamples);

    // The ends hold the filters' start and stop; measure the middle.
    const size_t skip = output.size() / 20;
    const Complex* x = output.data() + skip;
    const size_t count = output.size() > 2 * skip ? output.size() - 2 * skip : 0;
    // 2048 is eight times the smallest transform size used below, 256, so the halving there can
    // always reach a fitting size.
    if (count < 2048) {
        add("length", ">= 2048 samples to measure", std::to_string(count), false);
        return checks;
    }
    const double outRate = static_cast<double>(scene.rate) / c.decimation;
    // Halved until eight transforms fit in the data: 20000 samples are too few for 8 * 4096 =
    // 32768 but enough for 8 * 2048 = 16384. This keeps enough segments to average.
    size_t fftSize = 4096;
    while (fftSize > 256 && fftSize * 8 > count) fftSize /= 2;
    Spectrum s = AveragedSpectrum(x, count, fftSize, outRate, 256);
    const double target = static_cast<double>(c.signalOffset);

    switch (c.content) {
        case Content::Tone: {
            double f = MeanFrequency(x, count, outRate);
            add("frequency", Fixed(target, 3) + " Hz +- 0.1", Fixed(f, 3) + " Hz",
                std::abs(f - target) <= 0.1);
            // Mean power counts everything in the band, noise included, which is part of what the
            // tolerance has to cover.
            double level = ToDb(MeanPower(x, count));
            add("level", Fixed(c.levelDb, 2) + " dBFS +- 0.5", Fixed(level, 2) + " dBFS",
                std::abs(level - c.levelDb) <= 0.5);
            break;
        }
        case Content::Fm: {
            // Cut to whole modulation periods, so that the modulation's phase at the two ends
            // cancels and does not shift the mean frequency.
            const size_t whole = WholePeriods(count, outRate, c.modulation);
            double f = MeanFrequency(x, whole, outRate);
            add("frequency", Fixed(target, 3) + " Hz +- 0.1", Fixed(f, 3) + " Hz",
                std::abs(f - target) <= 0.1);
            // An FM signal has a constant envelope, so its level can use every sample and not just
            // whole periods.
            double level = ToDb(MeanPower(x, count));
            add("level", Fixed(c.levelDb, 2) + " dBFS +- 0.5", Fixed(level, 2) + " dBFS",
                std::abs(level - c.levelDb) <= 0.5);
            // Taken around the measured mean f and not the target, so that a frequency error fails
            // only its own check and does not also inflate the deviation.
            double dev = FmPeakDeviation(x, whole, outRate, f);
            add("FM deviation", Fixed(c.deviation, 0) + " Hz +- 2%", Fixed(dev, 0) + " Hz",
                std::abs(dev - c.deviation) <= 0.02 * c.deviation);
            break;
        }
        case Content::Am: {
            const size_t whole = WholePeriods(count, outRate, c.modulation);
            double f = MeanFrequency(x, whole, outRate);
            add("frequency", Fixed(target, 3) + " Hz +- 0.1", Fixed(f, 3) + " Hz",
                std::abs(f - target) <= 0.1);
            // Must come before the carrier level, which needs the measured depth.
            double depth = AmDepth(x, whole);
            // Modulation adds depth^2 / 2 to the carrier's power. At a depth of 0.5 that is a
            // factor of 1.125, or 0.51 dB, which alone would exceed the tolerance of 0.5 dB if it
            // were not divided out.
            double carrier = ToDb(MeanPower(x, whole) / (1 + depth * depth / 2));
            add("carrier level", Fixed(c.levelDb, 2) + " dBFS +- 0.5", Fixed(carrier, 2) + " dBFS",
                std::abs(carrier - c.levelDb) <= 0.5);
            add("AM depth", Fixed(c.depth, 3) + " +- 0.02", Fixed(depth, 3),
                std::abs(depth - c.depth) <= 0.02);
            break;
        }
        case Content::Noise: {
            // The noise power is spread evenly over the input rate, and a filter with unit gain
            // leaves its density unchanged. A floor of -60 dB at 10 MS/s would give -130 dBFS/Hz.
            double expected = scene.noiseDb - 10 * std::log10(static_cast<double>(scene.rate));
            // 0.35 stays inside the passband's 0.4, so the falling filter edge does not lower the
            // mean.
            double measured = ToDb(s.MeanDensity(0, 0.35 * outRate));
            add("noise density", Fixed(expected, 2) + " dBFS/Hz +- 1", Fixed(measured, 2) + " dBFS/Hz",
                std::abs(measured - expected) <= 1);
            break;
        }
    }
    double alias = Alias(static_cast<double>(c.interfererOffset), outRate);
    // The level sent minus the strongest bin near the alias: -16 dB with -90 dB found there is a
    // rejection of 74 dB. Noise in those bins counts as leakage, so the figure can understate the
    // filter. A scene must keep a channel's own signal away from the alias for the same reason;
    // fm32 spans roughly -51 to 11 kHz while its alias is at 62.5 kHz.
    double rejection = c.interfererDb - ToDb(s.PeakNear(alias, 3));
    add("rejection", ">= " + Fixed(kMinRejectionDb, 0) + " dB at " + Fixed(alias / 1e3, 3) + " kHz",
        Fixed(rejection, 1) + " dB", rejection >= kMinRejectionDb);
    // Moved out only here, after the last measurement that reads s.
    if (spectrumOut) *spectrumOut = std::move(s);
    return checks;
}

// The steps depend on their order: the input picture is computed before the samples are written
// and freed, and the channels are read only after the run has succeeded. A failed check does not
// stop the others; a failed write, plan or run ends the command at once with its own exit code.
int DemoCommand(const DemoArgs& args, std::ostream& out, std::ostream& err) {
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    };
    const auto t0 = Clock::now();
    const DemoScene scene = DefaultScene();

    std::string dir, why;
    std::error_code ec;
    if (args.dir) {
        dir = *args.dir;
        // The error code is not examined, because the directory test that follows decides: a
        // directory that already exists is as good as a new one.
        fs::create_directories(PathOf(dir), ec);
        if (!fs::is_directory(PathOf(dir), ec)) {
            err << "ddc: error: demo directory " << dir << " cannot be created\n";
            return kExitBadInput;
        }
    } else {
        dir = MakeTempDir(why);
        if (dir.empty()) {
            err << "ddc: error: " << why << "\n";
            return kExitRunFailed;
        }
    }
    const std::string dataPath = JoinedPath(dir, "demo-input.sigmf-data");
    const std::string metaPath = JoinedPath(dir, "demo-input.sigmf-meta");
    const std::string channelDir = JoinedPath(dir, "channels");

    // hardware_concurrency may return 0 when the count is unknown, so the result is held between 1
    // and 8. The number affects only the time taken, not the samples.
    unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int16_t> samples = Synthesize(scene, threads);
    // The input picture, from the first 2^21 samples.
    Spectrum inputSpectrum;
    {
        // Limited to what exists, should a scene be shorter than 2^21 samples.
        size_t n = std::min<size_t>(samples.size() / 2, size_t(1) << 21);
        std::vector<Complex> head(n);
        for (size_t i = 0; i < n; ++i) head[i] = Complex(samples[2 * i], samples[2 * i + 1]) / 32767.0;
        inputSpectrum = AveragedSpectrum(head.data(), n, 4096, static_cast<double>(scene.rate), 256);
    }
    // The metadata is written only once the data file has succeeded.
    if (!WriteInput(dataPath, samples) || !WriteInputMeta(metaPath, scene)) {
        err << "ddc: error: cannot write the demo recording " << dataPath << "\n";
        return kExitRunFailed;
    }
    // Assigning a new vector gives the memory back before the conversion begins; clear() would
    // keep the capacity.
    samples = std::vector<int16_t>();
    const auto t1 = Clock::now();
    if (!args.quiet)
        out << "demo: synthesised " << scene.samples << " I/Q samples at " << scene.rate << " S/s in "
            << Fixed(seconds(t0, t1), 2) << " s: " << dataPath << "\n";

    // The same path as `ddc run INPUT -o DIR SIGNAL...`.
    RunArgs run;
    // The input comes first, then one NAME:FREQ:D per channel in scene order. The loop over the
    // results pairs plan.signals[i] with scene.channels[i], so this order must be kept.
    run.positionals.push_back(metaPath);
    for (const DemoChannel& c : scene.channels)
        run.positionals.push_back(c.name + ":" + std::to_string(c.centre) + ":" +
                                  std::to_string(c.decimation));
    run.output = channelDir;
    run.quiet = args.quiet;
    run.progress = args.progress;
    run.stderrIsTerminal = args.stderrIsTerminal;
    RunPlan plan;
    int code = PlanRun(run, plan, err);
    if (code != kExitOk) return code;
    ProgressMode mode = args.progress;
    // Auto becomes a bar only when the error stream is a terminal, so that redirected output is
    // not filled with progress text.
    if (mode == ProgressMode::Auto) mode = args.stderrIsTerminal ? ProgressMode::Bar : ProgressMode::None;
    RunResult result;
    code = ExecuteRun(plan, mode, args.quiet, out, err, &result);
    // Nothing is measured after a failed run, and the input recording stays in the directory.
    if (code != kExitOk) return code;
    const auto t2 = Clock::now();

    std::vector<DemoCheck> checks;
    std::vector<std::string> pictures;
    for (size_t i = 0; i < scene.channels.size(); ++i) {
        const DemoChannel& c = scene.channels[i];
        const PlannedSignal& s = plan.signals[i];
        std::vector<Complex> output;
        if (!ReadCi16(s.dataPath, output)) {
            // An unreadable output costs one failed row and no picture; the remaining channels are
            // still checked.
            checks.push_back(
                {c.name, c.decimation, "output", "readable", "cannot read " + s.dataPath, false});
            continue;
        }
        Spectrum spectrum;
        std::vector<DemoCheck> channelChecks = AnalyseChannel(scene, c, output, s.expectedSamples, &spectrum);
        // Given the count actually read and not the expected one, so that this row tests whether
        // the metadata agrees with its file, while the "samples" row tests the length itself.
        channelChecks.push_back(CheckChannelMeta(scene, c, s.metaPath, static_cast<int64_t>(output.size())));
        checks.insert(checks.end(), channelChecks.begin(), channelChecks.end());
        std::string picture = JoinedPath(dir, ("channel-" + c.name + ".svg"));
        std::string rejection = "not measured";
        // The figure is copied from the check row, so the picture's legend and the table cannot
        // disagree.
        for (const DemoCheck& k : channelChecks)
            if (k.name == "rejection") rejection = k.measured;
        if (spectrum.size() > 0 && WriteSvg(picture, ChannelPlot(scene, c, spectrum, rejection)))
            pictures.push_back(picture);
    }
    std::string inputPicture = JoinedPath(dir, "input-spectrum.svg");
    // A picture that cannot be written is left out of the list and does not affect the result. The
    // input's picture is put in front of the channels'.
    if (WriteSvg(inputPicture, InputPlot(scene, inputSpectrum)))
        pictures.insert(pictures.begin(), inputPicture);
    const auto t3 = Clock::now();

    // Returns from inside this block, so the table, the times and the file list below belong to
    // the normal mode only.
    if (args.quiet) {
        // Nothing but errors: the checks that failed.
        bool allPassed = true;
        for (const DemoCheck& c : checks) {
            if (c.pass) continue;
            allPassed = false;
            err << "ddc: error: demo check failed: channel " << c.channel << " (D " << c.decimation << "), "
                << c.name << ": expected " << c.expected << ", measured " << c.measured << "\n";
        }
        // Only the input pair is removed; the channel recordings and the pictures stay.
        if (!args.keepInput) {
            std::remove(dataPath.c_str());
            std::remove(metaPath.c_str());
        }
        return allPassed ? kExitOk : kExitRunFailed;
    }
    // The heading is an ordinary row, so it takes part in the column widths as well.
    std::vector<std::vector<std::string>> rows{{"channel", "D", "check", "expected", "measured", "result"}};
    size_t passed = 0;
    for (const DemoCheck& c : checks) {
        rows.push_back({c.channel, std::to_string(c.decimation), c.name, c.expected, c.measured,
                        c.pass ? "PASS" : "FAIL"});
        passed += c.pass ? 1 : 0;
    }
    // One width per column: each row must have exactly these six cells, as the widths are indexed
    // by cell position.
    std::vector<size_t> width(6, 0);
    for (const auto& row : rows)
        for (size_t k = 0; k < row.size(); ++k) width[k] = std::max(width[k], row[k].size());
    out << "\n";
    for (const auto& row : rows) {
        std::string line;
        // Every cell is padded to its column's width plus two spaces, and the padding after the
        // last cell is then stripped.
        for (size_t k = 0; k < row.size(); ++k)
            line += row[k] + std::string(width[k] - row[k].size() + 2, ' ');
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
    const bool allPassed = passed == checks.size();
    out << "\n"
        << passed << " of " << checks.size() << " checks passed: " << (allPassed ? "PASS" : "FAIL") << "\n";
    // The conversion time is the one reported in result, while the others come from this
    // function's clock. Planning therefore shows up only in the total.
    out << "times: synthesis " << Fixed(seconds(t0, t1), 2) << " s, conversion " << Fixed(result.seconds, 2)
        << " s (" << Fixed(static_cast<double>(scene.samples) / result.seconds / 1e6, 1)
        << " MS/s), analysis " << Fixed(seconds(t2, t3), 2) << " s, total " << Fixed(seconds(t0, t3), 2)
        << " s\n";
    out << "files in " << dir << ":\n";
    for (const std::string& p : pictures) out << "  " << p << "\n";
    out << "  " << channelDir << " (the channel recordings)\n";
    if (args.keepInput) {
        out << "  " << metaPath << " (the input recording)\n";
    } else {
        std::remove(dataPath.c_str());
        std::remove(metaPath.c_str());
        out << "  (the 64 MiB input recording was removed; --keep-input keeps it)\n";
    }
    // One failed check is enough for a failing exit code, so scripts can use the demo as a
    // self-test.
    return allPassed ? kExitOk : kExitRunFailed;
}

}  // namespace ddc::cli
