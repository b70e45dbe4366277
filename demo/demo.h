// `ddc demo`: a synthetic recording with known signals, converted through the
// same code as `ddc run`, and every channel checked against what went in.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "demo/analysis.h"
#include "run/progress.h"

namespace ddc::cli {

struct DemoArgs {
    std::optional<std::string> dir;
    bool keepInput = false;
    bool quiet = false;
    ProgressMode progress = ProgressMode::Auto;
    bool stderrIsTerminal = false;
};

int DemoCommand(const DemoArgs& args, std::ostream& out, std::ostream& err);

// One channel of the scene: what is in it and the interferer beside it.
struct DemoChannel {
    enum class Content { Tone, Fm, Am, Noise };
    std::string name;
    int64_t centre = 0;  // offset from the recording's centre
    int32_t decimation = 8;
    Content content = Content::Tone;
    int64_t signalOffset = 0;      // the carrier, relative to the channel centre
    double levelDb = 0;            // tone or carrier power, dBFS
    double deviation = 0;          // FM peak deviation
    double modulation = 0;         // FM/AM modulating tone
    double depth = 0;              // AM depth
    int64_t interfererOffset = 0;  // relative to the channel centre, outside its band
    double interfererDb = 0;
};

struct DemoScene {
    int64_t rate = 10000000;
    int64_t samples = int64_t(1) << 24;
    int64_t centreRf = 100000000;
    // Total noise power over the whole band, dBFS. In the noise channel it is
    // ~7 LSB rms, so the check sees the filter's gain, not the int16 rounding.
    double noiseDb = -58;
    std::vector<DemoChannel> channels;
};

DemoScene DefaultScene();

// Interleaved int16 I/Q of the scene; the same for any number of threads.
std::vector<int16_t> Synthesize(const DemoScene& scene, unsigned threads);

struct DemoCheck {
    std::string channel;
    int32_t decimation = 0;
    std::string name;
    std::string expected;
    std::string measured;
    bool pass = false;
};

// The checks of one channel's output (at rate scene.rate / D).
std::vector<DemoCheck> AnalyseChannel(const DemoScene& scene, const DemoChannel& channel,
                                      const std::vector<Complex>& output, int64_t expectedSamples,
                                      Spectrum* spectrum = nullptr);

}  // namespace ddc::cli
