/*
 * Tests the path from int16 samples to decimated int16 channels at two scales. The small runs join
 * a spectrum producer to one DecimationIQ per signal through a callback and compare the files
 * written with a float64 model. The full-size runs go through DDConverter, from an input file to
 * output files, and look at amplitude, phase, continuity and timing. The last test skips the
 * producer and hands a group a spectrum made by hand. Throughout, channels are added before the
 * first block, and output is read only after the run has finished.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "channelizer/decimation.h"
#include "converter/converter.h"
#include "engine/signal_plan.h"
#include "spectral/producers.h"
#include "support/files.h"
#include "support/sinks.h"
#include "support/model.h"

namespace {

using testfiles::TempDir;
using cf = std::complex<double>;
const double kPi = std::acos(-1.0);

std::vector<cf> ReadIQ(const std::string& path) {
    const std::vector<int16_t> v = testfiles::ReadInt16(path);
    std::vector<cf> out(v.size() / 2);
    for (size_t j = 0; j < out.size(); ++j) out[j] = cf(v[2 * j], v[2 * j + 1]);
    return out;
}

// A small pipeline (blocks of 2^order instead of 2^23) against the float64 model.
struct SmallRun {
    std::vector<std::vector<int16_t>> outputs;
};
// Runs one group per signal over the same spectra. The outputs are read into memory before
// returning, because the directory is deleted with the local TempDir.
SmallRun RunSmall(const std::vector<int16_t>& raw, bool isIQ, int64_t rate,
                  const std::vector<model::Signal>& sigs, model::Orders o) {
    TempDir dir;
    std::vector<std::unique_ptr<ddc::DecimationIQ>> groups;
    for (size_t i = 0; i < sigs.size(); ++i) {
        // Real input at rate R yields a spectrum that covers R / 2, so the group works at half the
        // rate with half the decimation. For 2 MS/s and 8 that is 1 MS/s and 4, and both give 250
        // kS/s. Decimations for real input must therefore be even.
        const int32_t d = isIQ ? sigs[i].decimation : sigs[i].decimation / 2;
        groups.push_back(std::make_unique<ddc::DecimationIQ>(isIQ ? rate : rate / 2, d, o.fftOrder,
                                                             o.overlapOrder, isIQ ? 0 : 1));
        const std::string name = "c" + std::to_string(i);
        EXPECT_TRUE(groups.back()->AddChannel(name, sigs[i].frequency, testfiles::FileSinkAt(dir / name)));
    }
    // Each block goes to all groups in turn. The groups are captured by reference, so they have to
    // outlive the producer's last call.
    ddc::SpectrumSink sink = [&](const Ipp32fc* s, int32_t count, bool last) {
        for (auto& g : groups) g->ProcessBlock(s, count, last);
    };
    std::unique_ptr<ddc::DataProcess> p;
    if (isIQ) {
        p = std::make_unique<ddc::IQProcess>(o.fftOrder, o.overlapOrder, sink);
        // The count is in I/Q pairs here but in single values for real input below.
        p->Process(raw.data(), static_cast<int32_t>(raw.size() / 2));
    } else {
        // One order higher, since 2^(n+1) real values carry as much as 2^n complex ones. The
        // groups then see the same spectrum size in both cases.
        p = std::make_unique<ddc::RealProcess>(o.fftOrder + 1, o.overlapOrder + 1, sink);
        p->Process(raw.data(), static_cast<int32_t>(raw.size()));
    }
    // Flush sends the last, partly filled block through the groups, so it has to come before they
    // are closed.
    p->Flush();
    SmallRun r;
    for (size_t i = 0; i < sigs.size(); ++i) {
        groups[i]->Close();
        r.outputs.push_back(testfiles::ReadInt16(dir / ("c" + std::to_string(i))));
    }
    return r;
}

TEST(Channelizer, MatchesFloat64ModelWithinOneLsb) {
    const model::Orders o{14, 9, false};  // the groups alone: no edge blocks
    const int64_t rate = 1000000;
    // Five blocks' worth and a remainder, so the end of the input doesn't fall on a block
    // boundary.
    const int64_t pairs = 5 * (1 << 14) + 1234;
    const auto raw = testfiles::Tones(
        pairs, rate, {{123456.7, 8000}, {-250000.2, 12000}, {3000, 5000}, {400100, 3000}}, 300.0, 7);
    // Centres are a little off the tones, as at 400000 against 400100. Decimations 1 and 2 at 0 Hz
    // cover the wide end.
    const std::vector<model::Signal> sigs = {{123457, 8}, {-250000, 16}, {0, 1}, {400000, 128}, {0, 2}};
    const SmallRun run = RunSmall(raw, true, rate, sigs, o);
    const auto want = model::Run(raw, true, rate, sigs, o);
    for (size_t i = 0; i < sigs.size(); ++i) {
        // Only whole output samples count: 83154 pairs by 16 give 5197, not 5198.
        EXPECT_EQ(static_cast<int64_t>(run.outputs[i].size() / 2), pairs / sigs[i].decimation) << i;
        EXPECT_LE(model::MaxErrorLsb(run.outputs[i], want[i]), 1.0) << "signal " << i;
    }
}

TEST(Channelizer, RealInputMatchesFloat64Model) {
    const model::Orders o{13, 8, false};
    const int64_t rate = 2000000;
    const int64_t values = 4 * (1 << 14) + 999;
    std::vector<int16_t> raw(values);
    for (int64_t n = 0; n < values; ++n) {
        // The two amplitudes add up to 13000 at most, well inside int16.
        raw[n] = static_cast<int16_t>(std::lround(9000 * std::cos(2 * kPi * 210000.3 * n / rate) +
                                                  4000 * std::cos(2 * kPi * 733000.0 * n / rate + 1)));
    }
    const std::vector<model::Signal> sigs = {{210000, 8}, {733000, 32}, {500000, 2}};
    const SmallRun run = RunSmall(raw, false, rate, sigs, o);
    const auto want = model::Run(raw, false, rate, sigs, o);
    for (size_t i = 0; i < sigs.size(); ++i) {
        // The decimation is counted in real input values: 66535 / 8 gives 8316 I/Q pairs.
        EXPECT_EQ(static_cast<int64_t>(run.outputs[i].size() / 2), values / sigs[i].decimation) << i;
        EXPECT_LE(model::MaxErrorLsb(run.outputs[i], want[i]), 1.0) << "signal " << i;
    }
}

// Full-size runs through the converter: what a user sees in the files.
class FullSize : public ::testing::Test {
protected:
    static constexpr int64_t kRate = 10000000;
    TempDir dir;
    // Writes the samples to "in" and sets the outputs to go to the same directory, each under its
    // signal's name. No signal may be called "in".
    std::unique_ptr<DDConverter> Make(const std::vector<int16_t>& raw) {
        testfiles::WriteInt16(dir / "in", raw);
        return DDConverter::Create((dir / "in").c_str(), kRate, true, dir.path().c_str());
    }
};

TEST_F(FullSize, ToneComesOutWithItsAmplitudeAndPhaseAcrossBlocks) {
    // 8126464 is 2^23 - 2^18, the distance from one block's start to the next.
    const int64_t pairs = 2 * 8126464 + 300000;  // three blocks
    const double f = 1234567, a = 10000;
    auto conv = Make(testfiles::Tones(pairs, kRate, {{f, a}, {3000000, 20000}}));
    ASSERT_NE(conv, nullptr);
    ASSERT_TRUE(conv->AddSignal("tone", 1234567, 8));
    ASSERT_TRUE(conv->AddSignal("quiet", -2000000, 8));  // nothing there
    // The files are read right after this, so Start has to return only when the conversion is
    // complete.
    ASSERT_TRUE(conv->Start());
    const auto out = ReadIQ(dir / "tone");
    ASSERT_EQ(static_cast<int64_t>(out.size()), pairs / 8);
    const ddc::SignalPlan plan = ddc::PlanSignal(kRate, true, 1234567, 8);
    const double phase = 2 * kPi * plan.residualOffset / plan.outputRate;
    double worstAmp = 0, worstPhase = 0, worstStep = 0;
    // Leaves out 16384 outputs at each end, or 131072 input pairs, where the filter runs over the
    // edge of the recording. Adding on the left avoids an unsigned wrap if the output is short.
    for (size_t j = 16384; j + 16384 < out.size(); ++j) {
        worstAmp = std::max(worstAmp, std::abs(std::abs(out[j]) - a));
        worstPhase = std::max(worstPhase, std::abs(std::arg(out[j] * std::polar(1.0, -phase))));
        if (j > 16384) worstStep = std::max(worstStep, std::abs(out[j] - out[j - 1]));
    }
    EXPECT_LT(worstAmp, 3.0);  // passband ripple and int16 truncation
    EXPECT_LT(worstPhase, 5e-4);
    EXPECT_LT(worstStep, 3.0);  // no jump at the block boundaries (1032192, 2048000)
    const auto quiet = ReadIQ(dir / "quiet");
    double loudest = 0;
    size_t at = 0;
    for (size_t j = 16384; j + 16384 < quiet.size(); ++j) {  // past the edge transients
        // The position is kept only for the failure message, to tell an edge effect from a leak in
        // the middle.
        if (std::abs(quiet[j]) > loudest) {
            loudest = std::abs(quiet[j]);
            at = j;
        }
    }
    EXPECT_LE(loudest, 2.0) << "tones outside the channel are rejected; worst at " << at << " of "
                            << quiet.size();
}

TEST_F(FullSize, ImpulsePeaksAtItsOutputIndexAlsoInTheOverlap) {
    const int64_t pairs = 8388608 + 1000000;
    // One impulse inside the first block, one 64 pairs after the second block begins, and one 8000
    // before the first block ends. The last two lie where the blocks overlap. All are multiples of
    // 8, so the peak falls exactly on an output sample, for example 4000000 / 8 = 500000.
    for (int64_t p : {int64_t{4000000}, int64_t{8126464 + 64}, int64_t{8388608 - 8 * 1000}}) {
        std::vector<int16_t> raw(2 * pairs, 0);
        raw[2 * p] = 30000;
        auto conv = Make(raw);
        ASSERT_NE(conv, nullptr);
        ASSERT_TRUE(conv->AddSignal("imp", 0, 8));
        ASSERT_TRUE(conv->Start());
        const auto out = ReadIQ(dir / "imp");
        size_t best = 0;
        for (size_t j = 0; j < out.size(); ++j) {
            if (std::abs(out[j]) > std::abs(out[best])) best = j;
        }
        EXPECT_EQ(static_cast<int64_t>(best), p / 8) << "impulse at " << p;
        EXPECT_NEAR(std::abs(out[best]), 30000.0 * 0.8 / 8, 2.0);  // the centre tap over D
    }
}

TEST(Channelizer, LoudOutputSaturatesInsteadOfWrapping) {
    // A lone bin at the channel centre gives a constant output of V * H(0) / M / D.
    TempDir dir;
    // m is the number of outputs per block: 2^10 / 2 = 512.
    const int order = 10, m = 512, d = 2;
    // Both signs, because the int16 limits differ: 32767 above, -32768 below.
    for (double want : {40000.0, -40000.0}) {
        ddc::DecimationIQ g(1024, d, order, 5, 0);
        ASSERT_TRUE(g.AddChannel("loud", 0, testfiles::FileSinkAt(dir / "loud")));
        std::vector<Ipp32fc> spectrum(1 << order, Ipp32fc{0, 0});  // natural order: 0 Hz at 0
        // The formula above solved for V, so that the output would be 40000 without a limit.
        spectrum[0].re = static_cast<float>(want * m * d / g.response[0].re);
        g.ProcessBlock(spectrum.data(), 1 << order, true);
        g.Close();
        const auto out = testfiles::ReadInt16(dir / "loud");
        // The only block is also the last, and all its 512 I/Q pairs are written.
        ASSERT_EQ(out.size(), 2u * 512);
        for (size_t j = 0; j < out.size(); j += 2) {
            ASSERT_EQ(out[j], want > 0 ? 32767 : -32768) << "sample " << j / 2;
            ASSERT_EQ(out[j + 1], 0) << "sample " << j / 2;
        }
    }
}

}  // namespace
