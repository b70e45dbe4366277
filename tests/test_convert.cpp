/*
 * Checks the conversion of float I/Q samples to int16 and to scaled floats at three levels. Direct
 * calls compare the supported instruction sets with worked values, with the scalar form's results
 * and with the statistics of noise. RunFormats then sends int16 input through an IQProcess or
 * RealProcess, whose sink feeds channel groups that write to memory, and those bytes are compared
 * with a float64 model. The last test splits the fused mixing kernel into a float mix and a
 * truncation and expects equal output. The generators here have fixed seeds, so a given standard
 * library repeats the same values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "channelizer/convert.h"
#include "channelizer/decimation.h"
#include "engine/sinks.h"
#include "platform/numeric.h"
#include "spectral/producers.h"
#include "support/files.h"
#include "support/model.h"

namespace {

using ddc::Conversion;
using ddc::kernels::Isa;

const Isa kIsas[] = {Isa::Scalar, Isa::Sse2, Isa::Avx2};

// Running a form the processor lacks would end the test program on an illegal instruction, so the
// loops below take their list from here. A machine without AVX2 checks fewer forms and can still
// pass.
std::vector<Isa> SupportedIsas() {
    std::vector<Isa> out;
    for (Isa isa : kIsas) {
        if (ddc::cpu::Supported(isa)) out.push_back(isa);
    }
    return out;
}

// Every form on n samples that repeat the values (so the vector bodies and
// the scalar tails both see each of them).
template <class T>
std::vector<T> ConvertAll(Isa isa, Conversion c, const std::vector<float>& values, int32_t n) {
    // Output component j comes from values[j % values.size()], with even j in re and odd j in im,
    // and the tests index the result by that rule. With 30 values, sample 15 starts again at
    // values[0]. An empty list would divide by zero as soon as n is above 0.
    std::vector<Ipp32fc> src(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        src[k] = Ipp32fc{values[(2 * k) % values.size()], values[(2 * k + 1) % values.size()]};
    }
    // Sized in components, two for each sample, so T has to be the component type of c: int16_t
    // for Truncate and Round, float for Float.
    std::vector<T> dst(2 * static_cast<size_t>(n));
    ddc::Convert(isa, c, src.data(), dst.data(), n);
    return dst;
}

TEST(Convert, WorkedValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Adding 0.5 to this value in float gives exactly 1.0, so rounding by "add a half and
    // truncate" would return 1 where 0 is right.
    const float below = std::nextafter(0.5f, 0.0f);  // 0.49999997
    struct Case {
        float v;
        int16_t truncated, rounded;
    };
    // Rounding takes ties away from zero: 2.5 gives 3 and -2.5 gives -3, where the processor's
    // default of ties to even would give 2 and -2. Both int16 forms saturate and turn NaN into 0.
    // The 3e9 rows lie beyond int32 too, where the SSE2 and AVX2 float to int32 instructions
    // return the most negative integer, so a clamp after that step would be too late for positive
    // values.
    const std::vector<Case> cases = {
        {0.0f, 0, 0},
        {-0.0f, 0, 0},
        {0.5f, 0, 1},
        {-0.5f, 0, -1},
        {below, 0, 0},
        {-below, 0, 0},
        {1.5f, 1, 2},
        {-1.5f, -1, -2},
        {2.5f, 2, 3},
        {-2.5f, -2, -3},
        {2.4999998f, 2, 2},
        {7.7f, 7, 8},
        {-7.7f, -7, -8},
        {32766.5f, 32766, 32767},
        {32767.0f, 32767, 32767},
        {32767.4f, 32767, 32767},
        {32767.5f, 32767, 32767},
        {40000.0f, 32767, 32767},
        {-32767.5f, -32767, -32768},
        {-32768.0f, -32768, -32768},
        {-32768.5f, -32768, -32768},
        {-32769.0f, -32768, -32768},
        {1e30f, 32767, 32767},
        {-1e30f, -32768, -32768},
        {inf, 32767, 32767},
        {-inf, -32768, -32768},
        {nan, 0, 0},
        {-nan, 0, 0},
        {3e9f, 32767, 32767},
        {-3e9f, -32768, -32768},
    };
    std::vector<float> values;
    for (const Case& c : cases) values.push_back(c.v);
    // The 30 cases give n = 93, so 186 components: six full passes and the first six values again.
    // As 30 is no multiple of a vector's width, a value meets different lanes from pass to pass.
    const int32_t n = 3 * static_cast<int32_t>(values.size()) + 3;
    for (Isa isa : SupportedIsas()) {
        const auto t = ConvertAll<int16_t>(isa, Conversion::Truncate, values, n);
        const auto r = ConvertAll<int16_t>(isa, Conversion::Round, values, n);
        const auto f = ConvertAll<float>(isa, Conversion::Float, values, n);
        for (size_t k = 0; k < t.size(); ++k) {
            const Case& c = cases[k % cases.size()];
            EXPECT_EQ(t[k], c.truncated) << ddc::cpu::Name(isa) << " truncate " << c.v;
            EXPECT_EQ(r[k], c.rounded) << ddc::cpu::Name(isa) << " round " << c.v;
            // The self-comparison is false only for NaN, which the float form must turn into 0.
            // The other values are divided by 32768, a power of two, so the quotient is exact here
            // and infinities stay infinite.
            const float want = c.v == c.v ? c.v / 32768.0f : 0.0f;
            // Comparing bytes makes the sign of zero count: -0.0 must stay -0.0, which EXPECT_EQ
            // on floats would not notice.
            EXPECT_EQ(std::memcmp(&f[k], &want, sizeof want), 0)
                << ddc::cpu::Name(isa) << " float " << c.v << " gave " << f[k];
        }
    }
}

// Random values over the int16 range and beyond, and the odd ones; every
// length from 0 to 40 (tails) and a long run.
TEST(Convert, EveryFormGivesTheScalarBitsAndTruncateTheExports) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> wide(-40000.0f, 40000.0f);
    std::uniform_real_distribution<float> narrow(-3.0f, 3.0f);
    std::vector<float> values;
    for (int k = 0; k < 20000; ++k) {
        float v = k % 3 == 0 ? narrow(rng) : wide(rng);
        // Rounding to the nearest half puts many values exactly on a tie: 2.3 becomes 4.6, then 5,
        // then 2.5. Random floats alone would seldom land there.
        if (k % 5 == 0) v = std::round(v * 2.0f) / 2.0f;  // ties
        values.push_back(v);
    }
    // Component 17 is first reached at n = 9, as the last component of that run, so the NaN
    // appears in short runs as well. Component 99 needs n of at least 50, so only the long run
    // sees the infinity.
    values[17] = std::numeric_limits<float>::quiet_NaN();
    values[99] = -std::numeric_limits<float>::infinity();
    std::vector<int32_t> lengths;
    for (int32_t n = 0; n <= 40; ++n) lengths.push_back(n);
    // 10000 samples are 20000 components, so this run uses each value exactly once.
    lengths.push_back(10000);
    for (int32_t n : lengths) {
        const auto t0 = ConvertAll<int16_t>(Isa::Scalar, Conversion::Truncate, values, n);
        const auto r0 = ConvertAll<int16_t>(Isa::Scalar, Conversion::Round, values, n);
        const auto f0 = ConvertAll<float>(Isa::Scalar, Conversion::Float, values, n);
        for (size_t k = 0; k < t0.size(); ++k) {
            const float v = values[k % values.size()];
            ASSERT_EQ(t0[k], ddc::numeric::SaturateToInt16(v)) << v;
            // The half LSB bound holds only where nothing saturates: 40000 becomes 32767, an error
            // of 7233. The self-comparison leaves out NaN.
            if (v == v && std::fabs(v) < 32767.0f) {
                ASSERT_LE(std::fabs(r0[k] - static_cast<double>(v)), 0.5) << v;
            }
        }
        for (Isa isa : SupportedIsas()) {
            EXPECT_EQ(ConvertAll<int16_t>(isa, Conversion::Truncate, values, n), t0)
                << ddc::cpu::Name(isa) << " n " << n;
            EXPECT_EQ(ConvertAll<int16_t>(isa, Conversion::Round, values, n), r0)
                << ddc::cpu::Name(isa) << " n " << n;
            const auto f = ConvertAll<float>(isa, Conversion::Float, values, n);
            // At n = 0 data() may be null, which memcmp need not accept even for a size of zero,
            // so the empty case is settled first.
            EXPECT_TRUE(f.empty() || std::memcmp(f.data(), f0.data(), f.size() * sizeof(float)) == 0)
                << ddc::cpu::Name(isa) << " n " << n;
        }
    }
}

// Source and destination are the same buffer. This can work for Float because an output sample has
// the size of an input sample. It also uses the overload that takes no instruction set.
TEST(Convert, FloatInPlace) {
    std::vector<Ipp32fc> a = {{16384.0f, -32768.0f}, {1.0f, 0.25f}, {-3.0f, 70000.0f}};
    ddc::Convert(Conversion::Float, a.data(), a.data(), static_cast<int32_t>(a.size()));
    EXPECT_EQ(a[0].re, 0.5f);
    EXPECT_EQ(a[0].im, -1.0f);
    EXPECT_EQ(a[1].re, 1.0f / 32768.0f);
    EXPECT_EQ(a[2].im, 70000.0f / 32768.0f);  // no clipping: floats have the headroom
}

// Rounding has no bias: on noise around a level of either sign the mean
// error is zero within three standard errors, where truncation's is 0.5 LSB
// toward zero; on zero-mean noise rounding leaves the values inside
// (-0.5, 0.5) at zero, truncation all of (-1, 1).
TEST(Convert, RoundingHasNoBiasOnNoise) {
    std::mt19937 rng(11);
    const int32_t n = 200000;
    std::vector<Ipp32fc> src(n);
    std::vector<int16_t> r(2 * n), t(2 * n);
    // The levels lie more than six standard deviations from zero, so the noise practically never
    // changes sign. Truncation then errs in one direction per level, and its mean error shows as a
    // clear half LSB.
    for (double level : {20.37, -20.37}) {
        std::normal_distribution<float> noise(static_cast<float>(level), 3.16f);
        for (auto& s : src) s = Ipp32fc{noise(rng), noise(rng)};
        ddc::Convert(Conversion::Round, src.data(), r.data(), n);
        ddc::Convert(Conversion::Truncate, src.data(), t.data(), n);
        // Reads the complex array as a flat run of floats, re then im, to line up with the
        // components in r and t.
        const float* v = &src[0].re;
        double sumR = 0, sumR2 = 0, sumT = 0;
        for (int32_t k = 0; k < 2 * n; ++k) {
            const double er = r[k] - static_cast<double>(v[k]);
            sumR += er;
            sumR2 += er * er;
            sumT += t[k] - static_cast<double>(v[k]);
        }
        const double count = 2.0 * n;
        const double meanR = sumR / count;
        const double spread = sumR2 / count - meanR * meanR;
        // The standard error of the mean over 400000 components: with a spread of 1/12 it is about
        // 0.00046, so the bound below is about 0.0014 LSB.
        const double stdErr = std::sqrt(spread / count);
        EXPECT_LT(std::fabs(meanR), 3 * stdErr) << "level " << level << " mean " << meanR;
        EXPECT_NEAR(spread, 1.0 / 12.0, 0.002) << "level " << level;  // uniform in an LSB
        EXPECT_NEAR(sumT / count, level > 0 ? -0.5 : 0.5, 0.01) << "level " << level;
    }
    std::normal_distribution<float> noise(0.0f, 3.16f);
    for (auto& s : src) s = Ipp32fc{noise(rng), noise(rng)};
    ddc::Convert(Conversion::Round, src.data(), r.data(), n);
    ddc::Convert(Conversion::Truncate, src.data(), t.data(), n);
    int64_t zerosR = 0, zerosT = 0;
    for (int32_t k = 0; k < 2 * n; ++k) {
        zerosR += r[k] == 0;
        zerosT += t[k] == 0;
    }
    // The expected shares are the normal distribution's mass inside the interval that maps to
    // zero. For a deviation of 3.16, about 12.6% lies within 0.5 of zero and 24.8% within 1.
    EXPECT_NEAR(zerosR / (2.0 * n), 0.126, 0.005);
    EXPECT_NEAR(zerosT / (2.0 * n), 0.248, 0.005);
}

// A small pipeline (blocks of 2^14) with every channel in every conversion,
// into memory: bytes per signal and conversion.
std::vector<std::vector<std::vector<unsigned char>>> RunFormats(const std::vector<int16_t>& raw, bool isIQ,
                                                                int64_t rate,
                                                                const std::vector<model::Signal>& sigs,
                                                                model::Orders o) {
    // This order fixes the last index of the result: 0 is truncated, 1 rounded, 2 float. The
    // caller picks its buffers by these numbers.
    const Conversion all[] = {Conversion::Truncate, Conversion::Round, Conversion::Float};
    std::vector<std::unique_ptr<ddc::DecimationIQ>> groups;
    std::vector<std::vector<ddc::engine::MemorySink::Buffer>> buffers(sigs.size());
    for (size_t i = 0; i < sigs.size(); ++i) {
        // A real signal's group works on complex data at half the rate, so its factor is halved
        // too and the output rate stays the same: 2000000 / 8 and 1000000 / 4 are both 250000.
        const int32_t d = isIQ ? sigs[i].decimation : sigs[i].decimation / 2;
        groups.push_back(std::make_unique<ddc::DecimationIQ>(isIQ ? rate : rate / 2, d, o.fftOrder,
                                                             o.overlapOrder, isIQ ? 0 : 1));
        for (Conversion c : all) {
            auto b = std::make_shared<std::vector<unsigned char>>();
            // The shared buffer is kept here as well as given to the sink, so the bytes can still
            // be read after the channel has closed.
            buffers[i].push_back(b);
            ddc::ChannelFormat f;
            f.conversion = c;
            // The conversion's number keeps the names within a signal apart even if two
            // conversions have the same datatype string.
            const std::string name =
                std::to_string(i) + "-" + ddc::SigmfDatatype(c) + std::to_string(static_cast<int>(c));
            // EXPECT and not ASSERT, because googletest's fatal assertions return without a value
            // and cannot be used in a function that returns one.
            EXPECT_TRUE(groups.back()->AddChannel(name, sigs[i].frequency,
                                                  std::make_unique<ddc::engine::MemorySink>(b), f));
        }
    }
    // Captures groups by reference, so groups must stay alive and unchanged in number while the
    // process can still call the sink.
    ddc::SpectrumSink sink = [&](const Ipp32fc* s, int32_t count, bool last) {
        for (auto& g : groups) g->ProcessBlock(s, count, last);
    };
    std::unique_ptr<ddc::DataProcess> p;
    if (isIQ) {
        p = std::make_unique<ddc::IQProcess>(o.fftOrder, o.overlapOrder, sink);
        // IQProcess is given a count of pairs, half the int16 values, while RealProcess below is
        // given the count of the values themselves.
        p->Process(raw.data(), static_cast<int32_t>(raw.size() / 2));
    } else {
        p = std::make_unique<ddc::RealProcess>(o.fftOrder + 1, o.overlapOrder + 1, sink);
        p->Process(raw.data(), static_cast<int32_t>(raw.size()));
    }
    // Flush has to come before Close, so that blocks it hands to the sink still find their
    // channels open. The buffers are copied out only after Close.
    p->Flush();
    std::vector<std::vector<std::vector<unsigned char>>> out(sigs.size());
    for (size_t i = 0; i < sigs.size(); ++i) {
        groups[i]->Close();
        for (auto& b : buffers[i]) out[i].push_back(*b);
    }
    return out;
}

// Through a group, against the float64 model: cf32 within 1e-5 of full
// scale, rounded int16 within 0.5 LSB and the float error of the library,
// truncated int16 the bytes of a plain channel (the exports' conversion).
TEST(OutputFormats, MatchTheFloat64Model) {
    model::Orders o{14, 9};
    o.zerosOutside = false;  // the groups alone: no edge blocks
    for (bool isIQ : {true, false}) {
        const int64_t rate = isIQ ? 1000000 : 2000000;
        // 66770 pairs are four times 2^14 and a remainder, so the input does not end on a multiple
        // of the block size.
        const int64_t pairs = 4 * (1 << 14) + 1234;
        std::vector<int16_t> raw = testfiles::Tones(
            pairs, static_cast<double>(rate), {{123456.7, 8000}, {-250000.2, 12000}, {3000, 5000}}, 300.0, 7);
        if (!isIQ) {
            for (size_t k = 0; k < raw.size(); k += 2) raw[k + 1] = raw[k];  // any real values
        }
        // The last signal of each list takes the whole band: I/Q with factor 1, and real input
        // with factor 2 around 500000, which becomes a group factor of 1.
        const std::vector<model::Signal> sigs =
            isIQ ? std::vector<model::Signal>{{123457, 8}, {-250000, 16}, {0, 1}}
                 : std::vector<model::Signal>{{300000, 8}, {123457, 16}, {500000, 2}};
        const auto got = RunFormats(raw, isIQ, rate, sigs, o);
        const auto want = model::Run(raw, isIQ, rate, sigs, o);
        for (size_t i = 0; i < sigs.size(); ++i) {
            const auto& w = want[i];
            // An int16 sample takes 4 bytes and a float one 8. These checks must be fatal, since
            // the copies below trust the sizes to match the vectors.
            ASSERT_EQ(got[i][0].size(), 4 * w.size()) << i;
            ASSERT_EQ(got[i][1].size(), 4 * w.size()) << i;
            ASSERT_EQ(got[i][2].size(), 8 * w.size()) << i;
            std::vector<int16_t> t(2 * w.size()), r(2 * w.size());
            std::vector<float> f(2 * w.size());
            std::memcpy(t.data(), got[i][0].data(), got[i][0].size());
            std::memcpy(r.data(), got[i][1].data(), got[i][1].size());
            std::memcpy(f.data(), got[i][2].data(), got[i][2].size());
            EXPECT_LE(model::MaxErrorLsb(t, w), 1.0) << "truncated, signal " << i;
            double floatErr = 0, roundErr = 0;
            for (size_t j = 0; j < w.size(); ++j) {
                const double m[2] = {w[j].real(), w[j].imag()};
                for (int h = 0; h < 2; ++h) {
                    floatErr = std::max(floatErr, std::fabs(f[2 * j + h] - m[h] / 32768.0));
                    // The model's values are in LSB and may pass full scale, so they are clamped
                    // like the int16 output. The float comparison above is not clamped, as that
                    // form does not clip.
                    const double clamped = std::min(32767.0, std::max(-32768.0, m[h]));
                    roundErr = std::max(roundErr, std::fabs(r[2 * j + h] - clamped));
                }
            }
            EXPECT_LE(floatErr, 1e-5) << "cf32, signal " << i << (isIQ ? " I/Q" : " real");
            // The library's own float error, in LSB, on top of the rounding's half.
            EXPECT_LE(roundErr, 0.5 + floatErr * 32768.0 + 1e-9) << "rounded, signal " << i;
            // The fixed limit is the tighter one when the float error is large: an error of 1e-5
            // is 0.33 LSB and would let the bound above reach 0.83.
            EXPECT_LE(roundErr, 0.55) << "rounded, signal " << i;
        }
    }
}

// The float mix, truncated, is the fused kernel bit for bit: for offsets and
// rates whose angles wrap and whose chunks need the general sine, for scales
// that are powers of two and that are not, and for every instruction set.
TEST(Convert, MixScaleTruncatedIsMixScaleConvert) {
    struct Osc {
        double residual, rate;
        int64_t base;
        double scale;
    };
    const Osc cases[] = {
        {-0.7236328125, 1250000.0, 0, 1.0 / (1 << 23)},
        {-1.0267181396484375, 1250000.0, 40 * 524288 + 17, 1.0 / (1 << 23)},
        {-0.35762786865234375, 312500.0, 123456789, 1.0 / 3.0e6},
        {-2.3e-3, 48828.0, 5, 1.0 / (1 << 20)},
    };
    std::mt19937 rng(13);
    // After scaling, components reach about 3576 with 1/2^23, 10000 with 1/3e6 and 28610 with
    // 1/2^20 before the mix turns them, so the truncated results do not collapse to a few small
    // values.
    std::uniform_real_distribution<float> u(-3e10f, 3e10f);
    const int32_t n = 5000;
    std::vector<Ipp32fc> x(n);
    for (auto& s : x) s = Ipp32fc{u(rng), u(rng)};
    for (const Osc& o : cases) {
        for (Isa isa : SupportedIsas()) {
            std::vector<Ipp16sc> fused(n), separate(n);
            std::vector<Ipp32fc> mixed(n);
            ddc::kernels::MixScaleConvert(isa, x.data(), fused.data(), n, o.residual, o.rate, o.base,
                                          o.scale);
            // The arguments must equal those of the fused call, base included, or the two mixes
            // would run at different phases.
            ddc::kernels::MixScale(isa, x.data(), mixed.data(), n, o.residual, o.rate, o.base, o.scale);
            ddc::Convert(isa, Conversion::Truncate, mixed.data(), separate.data(), n);
            for (int32_t k = 0; k < n; ++k) {
                ASSERT_EQ(fused[k].re, separate[k].re) << ddc::cpu::Name(isa) << " k " << k;
                ASSERT_EQ(fused[k].im, separate[k].im) << ddc::cpu::Name(isa) << " k " << k;
            }
        }
    }
}

}  // namespace
