// The demo's own measuring instruments, checked on signals built here: the
// FFT, the averaged spectrum's scale, the estimators, and that the channel
// checks pass an ideal channel and fail each kind of fault.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "demo/analysis.h"
#include "demo/demo.h"
#include "demo/svg.h"
#include "platform/numeric.h"

namespace ddc::cli::test {
namespace {

using ddc::numeric::kPi;

// Checks the transform against the direct sum of 64 terms for each bin: negative exponent, no
// scaling. Fft works in place, so the input is copied first and kept for the sum.
TEST(Analysis, FftMatchesTheDefinition) {
    std::mt19937 rng(7);
    std::normal_distribution<double> g;
    std::vector<Complex> x(64);
    for (Complex& v : x) v = Complex(g(rng), g(rng));
    std::vector<Complex> X = x;
    Fft(X);
    for (size_t k = 0; k < x.size(); ++k) {
        Complex sum = 0;
        for (size_t n = 0; n < x.size(); ++n)
            sum += x[n] * std::polar(1.0, -2 * kPi * double(k * n) / double(x.size()));
        EXPECT_NEAR(std::abs(X[k] - sum), 0, 1e-12) << k;
    }
}

TEST(Analysis, SpectrumReadsTonePowerAndNoiseDensity) {
    const double rate = 1e6;
    const size_t n = 1 << 16, fft = 1024;
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0, 0.001);  // 2e-6 total power
    std::vector<Complex> x(n);
    // Bin 100 is 97656.25 Hz. A tone centred on a bin loses nothing to the window's shape, which
    // is what lets the peak be held to 0.01 dB.
    const double f = 100 * rate / fft;  // on a bin
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.1 * std::polar(1.0, 2 * kPi * f * double(i) / rate) + Complex(g(rng), g(rng));
    Spectrum s = AveragedSpectrum(x.data(), n, fft, rate, 1000);
    EXPECT_NEAR(ToDb(s.PeakNear(f, 1)), -20, 0.01);
    EXPECT_NEAR(s.Frequency(s.Bin(f)), f, 1e-9);
    // Noise power divided by the rate is the density per hertz: 2e-6 / 1e6 = 2e-12, about -117 dB.
    EXPECT_NEAR(ToDb(s.MeanDensity(-200000, 100000)), ToDb(2e-6 / rate), 0.2);
    EXPECT_NEAR(MeanFrequency(x.data(), n, rate), f, 0.1);  // the end samples' phase noise / duration
    // The noise adds 2e-6 to the tone's 0.01, less than 0.001 dB, so the total still reads -20 dB.
    EXPECT_NEAR(ToDb(MeanPower(x.data(), n)), -20, 0.01);
}

TEST(Analysis, ModulationEstimators) {
    const double rate = 312500, fc = -20000, dev = 30000, fm = 1000;
    std::vector<Complex> fmSignal(1 << 16), amSignal(1 << 16);
    for (size_t i = 0; i < fmSignal.size(); ++i) {
        double t = double(i) / rate;
        // The phase term dev / fm * sin differentiates to a swing of dev hertz, here an index of
        // 30 radians. Its mean is zero only over whole periods of fm.
        fmSignal[i] = std::polar(1.0, 2 * kPi * fc * t + dev / fm * std::sin(2 * kPi * fm * t));
        amSignal[i] = (1 + 0.5 * std::cos(2 * kPi * fm * t)) * std::polar(1.0, 2 * kPi * 700 * t);
    }
    // 209 periods would fit too, but they end at 65312.5, between two samples; 208 end exactly on
    // sample 65000.
    const size_t whole = WholePeriods(fmSignal.size(), rate, fm);
    EXPECT_EQ(whole, 65001u);  // 208 periods of 312.5 samples, and one to end on
    EXPECT_NEAR(MeanFrequency(fmSignal.data(), whole, rate), fc, 0.001);
    // The full length stops 0.71 of the way through a period, where the leftover phase swing
    // shifts the mean by about 22 Hz.
    EXPECT_GT(std::abs(MeanFrequency(fmSignal.data(), fmSignal.size(), rate) - fc), 5);  // why it matters
    EXPECT_NEAR(FmPeakDeviation(fmSignal.data(), whole, rate, fc), dev, 0.005 * dev);
    EXPECT_NEAR(AmDepth(amSignal.data(), amSignal.size()), 0.5, 0.001);
    // The envelope runs from 0.5 to 1.5 and never reaches zero, so it leaves the carrier's phase
    // alone and no trimming to whole periods is needed.
    EXPECT_NEAR(MeanFrequency(amSignal.data(), amSignal.size(), rate), 700, 0.01);
}

// What a perfect channel would hold: the content at baseband, the scene's
// noise density, and the interferer folded in at leakDb below its level.
std::vector<Complex> IdealOutput(const DemoScene& scene, const DemoChannel& c, size_t count, double leakDb,
                                 double frequencyError = 0, double gainDb = 0) {
    const double rate = double(scene.rate) / c.decimation;
    // The gain moves the wanted signal only; noise and interferer keep their levels.
    const double amplitude = std::pow(10.0, (c.levelDb + gainDb) / 20);
    const double sigma = std::sqrt(std::pow(10.0, scene.noiseDb / 10) / double(c.decimation) / 2);
    const double leak = std::pow(10.0, (c.interfererDb - leakDb) / 20);
    // The fixed seed gives the variants of one channel the same noise, so they differ only in the
    // fault put in.
    std::mt19937 rng(11);
    std::normal_distribution<double> g(0, sigma);
    std::vector<Complex> y(count);
    for (size_t j = 0; j < count; ++j) {
        double t = double(j) / rate;
        double carrier = 2 * kPi * (double(c.signalOffset) + frequencyError) * t;
        double mod = 2 * kPi * c.modulation * t;
        // Stays zero for Noise content, which leaves just the leak and the noise.
        Complex v = 0;
        if (c.content == DemoChannel::Content::Tone) v = amplitude * std::polar(1.0, carrier);
        if (c.content == DemoChannel::Content::Fm)
            v = amplitude * std::polar(1.0, carrier + c.deviation / c.modulation * std::sin(mod));
        if (c.content == DemoChannel::Content::Am)
            v = amplitude * (1 + c.depth * std::cos(mod)) * std::polar(1.0, carrier);
        // An offset beyond half the output rate aliases as it is sampled: at 312500 S/s, 400000 Hz
        // lands on 87500.
        v += leak * std::polar(1.0, 2 * kPi * double(c.interfererOffset) * t);  // folds by itself
        y[j] = v + Complex(g(rng), g(rng));
    }
    return y;
}

// An empty list counts as failed, so an analysis that returns no checks cannot pass.
bool AllPass(const std::vector<DemoCheck>& checks) {
    for (const DemoCheck& c : checks)
        if (!c.pass) return false;
    return !checks.empty();
}

// A missing name is reported as a failure of its own, because the false returned for it would
// satisfy the callers' EXPECT_FALSE and hide a renamed check.
bool Passes(const std::vector<DemoCheck>& checks, const std::string& name) {
    for (const DemoCheck& c : checks)
        if (c.name == name) return c.pass;
    ADD_FAILURE() << "no check " << name;
    return false;
}

TEST(DemoChecks, PassAnIdealChannelAndCatchEachFault) {
    const DemoScene scene = DefaultScene();
    ASSERT_EQ(scene.channels.size(), 4u);
    const size_t n = 1 << 16;
    for (const DemoChannel& c : scene.channels) {
        std::vector<DemoCheck> ideal = AnalyseChannel(scene, c, IdealOutput(scene, c, n, 90), n);
        EXPECT_TRUE(AllPass(ideal)) << c.name;
        // Repeats the verdict check by check, so a failure names the check and its measured value.
        for (const DemoCheck& k : ideal) EXPECT_TRUE(k.pass) << c.name << " " << k.name << ": " << k.measured;

        // The interferer is only 50 dB down here, against 90 dB in the ideal channel.
        EXPECT_FALSE(Passes(AnalyseChannel(scene, c, IdealOutput(scene, c, n, 50), n), "rejection"))
            << c.name;
        // One sample fewer than the count the analysis is told to expect.
        EXPECT_FALSE(Passes(AnalyseChannel(scene, c, IdealOutput(scene, c, n - 1, 90), n), "samples"))
            << c.name;
        // Noise has no carrier, so the frequency and level faults below do not apply to it.
        if (c.content == DemoChannel::Content::Noise) continue;
        // The carrier is 2 Hz off; the case after it is 1 dB too strong.
        EXPECT_FALSE(Passes(AnalyseChannel(scene, c, IdealOutput(scene, c, n, 90, 2.0), n), "frequency"))
            << c.name;
        const char* level = c.content == DemoChannel::Content::Am ? "carrier level" : "level";
        EXPECT_FALSE(Passes(AnalyseChannel(scene, c, IdealOutput(scene, c, n, 90, 0, 1.0), n), level))
            << c.name;
    }
}

TEST(DemoSynthesis, SameSamplesForAnyThreadCountAndTheLevelsAsSet) {
    DemoScene scene = DefaultScene();
    // 197608 samples do not divide into large power-of-two blocks, so work cut that way ends in a
    // short one.
    scene.samples = 3 * 65536 + 1000;
    std::vector<int16_t> one = Synthesize(scene, 1), four = Synthesize(scene, 4);
    ASSERT_EQ(one.size(), size_t(2 * scene.samples));
    EXPECT_EQ(one, four);

    std::vector<Complex> x(size_t(scene.samples));
    // Dividing by 32767 brings int16 back to a full scale of 1, the reference of the scene's
    // levels.
    for (size_t i = 0; i < x.size(); ++i) x[i] = Complex(one[2 * i], one[2 * i + 1]) / 32767.0;
    Spectrum s = AveragedSpectrum(x.data(), x.size(), 8192, double(scene.rate), 100);
    const DemoChannel& tone = scene.channels[0];
    // A tone between bins loses up to 0.83 dB to the window's scalloping.
    EXPECT_NEAR(ToDb(s.PeakNear(double(tone.centre + tone.signalOffset), 2)), tone.levelDb, 0.9);
    EXPECT_NEAR(ToDb(s.PeakNear(double(tone.centre + tone.interfererOffset), 2)), tone.interfererDb, 0.9);
    // The noise power spread over 10 MHz: 10 log10(1e7) = 70 dB less per hertz.
    EXPECT_NEAR(ToDb(s.MeanDensity(-4200000, 200000)), scene.noiseDb - 70, 0.5);
}

// The pictures explain themselves: a legend below the plot (which keeps its
// size) and band labels on a background of their own, so no grid line runs
// through them.
TEST(DemoPictures, LegendBelowThePlotAndLabelsClearOfTheGrid) {
    SvgPlot plot;
    plot.x = {-1, 0, 1};
    plot.y = {-100, -20, -100};
    plot.bands.push_back({-0.4, 0.4, "passband"});
    // Rendered before the legend is added, as the reference for the plot's own height.
    const std::string bare = RenderSvg(plot);
    // The ampersand checks that text is escaped for XML.
    plot.legend.push_back({SvgPlot::LegendEntry::Swatch::Band, "#3070c0", "passband: +-0.4 & more"});
    plot.legend.push_back({SvgPlot::LegendEntry::Swatch::Line, "#c03030", "interferer alias: rejected"});
    const std::string svg = RenderSvg(plot);
    EXPECT_NE(bare.find("height=\"480\""), std::string::npos);
    EXPECT_NE(svg.find("height=\"526\""), std::string::npos) << "480 + 10 + 2 lines of 18";
    EXPECT_NE(svg.find(">passband: +-0.4 &amp; more</text>"), std::string::npos);
    EXPECT_NE(svg.find(">interferer alias: rejected</text>"), std::string::npos);
    // The closing tag right after the word picks the band's label, not the legend entry that also
    // begins with passband.
    const size_t label = svg.find(">passband</text>");
    ASSERT_NE(label, std::string::npos);
    const size_t background = svg.rfind("fill=\"white\" fill-opacity=\"0.9\"", label);
    ASSERT_NE(background, std::string::npos);
    // SVG paints in document order, so a box written after the grid lines covers them. If no grid
    // line came before the label, rfind would give npos, the largest size_t, and this would fail.
    EXPECT_GT(background, svg.rfind("stroke=\"#e0e0e0\"", label))
        << "the label comes after the last grid line";
}

}  // namespace
}  // namespace ddc::cli::test
