// Recording formats: names, extensions, and the conversions into the int16
// full scale, checked against a float64 model that decodes each element from
// its bytes on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/formats.h"
#include "engine/sinks.h"
#include "engine/source.h"
#include "support/model.h"

namespace {

using ddc::engine::Format;
using ddc::engine::Info;

// The value element i of raw stands for, at the int16 full scale, in double.
double Model(Format f, const unsigned char* raw, size_t i) {
    const auto& info = Info(f);
    const unsigned char* p = raw + i * static_cast<size_t>(info.elementBytes);
    switch (info.element) {
        case ddc::engine::Element::Int16: {
            // Each byte is promoted to int before the shift, so the high byte keeps all its bits.
            const unsigned v = info.bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
            // Two's complement undone by hand: bytes ff fe in big-endian order read as 65534, and
            // 65534 - 65536 = -2.
            return v >= 32768 ? static_cast<double>(v) - 65536.0 : v;
        }
        // The midpoint 127.5 falls between two codes, so no byte means zero: 127 gives -128 and
        // 128 gives 128. Half steps times 256 are still integers.
        case ddc::engine::Element::Uint8: return (p[0] - 127.5) * 256.0;
        case ddc::engine::Element::Int8: return (p[0] >= 128 ? p[0] - 256.0 : p[0]) * 256.0;
        case ddc::engine::Element::Float32: {
            float x;
            // Copied rather than read through a cast pointer, because the tests place p at odd
            // addresses.
            std::memcpy(&x, p, 4);
            // A power of two scales the widened float exactly, so the only rounding is the
            // caller's single cast back to float.
            return 32768.0 * x;
        }
        case ddc::engine::Element::Float64: {
            double x;
            std::memcpy(&x, p, 8);
            return 32768.0 * x;
        }
    }
    return 0;
}

TEST(Formats, NamesParseBackAndOthersAreRefused) {
    for (int k = 0; k < ddc::engine::kFormatCount; ++k) {
        const auto& info = ddc::engine::AllFormats()[k];
        // The table is read by position, so entry k has to describe the format whose enum value is
        // k.
        EXPECT_EQ(static_cast<int>(info.format), k);
        auto parsed = ddc::engine::ParseFormat(info.name);
        // Stops the test here on an empty result, since the next line dereferences it.
        ASSERT_TRUE(parsed) << info.name;
        EXPECT_EQ(*parsed, info.format);
    }
    // Matching is exact: wrong case, a trailing space, an absent byte order and an unlisted one
    // are each refused.
    for (const char* bad : {"", "cf32", "CI16_LE", "ci16", "cu16_le", "ci16_le ", "int16", "cf32_be"})
        EXPECT_FALSE(ddc::engine::ParseFormat(bad)) << "'" << bad << "'";
    // Pins the order and the separator too; adding a format means extending this string.
    EXPECT_EQ(ddc::engine::FormatNames(),
              "ci16_le, ci16_be, ri16_le, ri16_be, cu8, ru8, ci8, ri8, cf32_le, rf32_le, cf64_le");
    // A sample is a whole pair for complex formats: two 8-byte elements make 16, while ru8 has one
    // element of one byte.
    EXPECT_EQ(Info(Format::Cf64Le).sampleBytes(), 16);
    EXPECT_EQ(Info(Format::Ru8).sampleBytes(), 1);
}

TEST(Formats, ExtensionsNameTheirFormat) {
    struct Case {
        const char* path;
        std::optional<Format> format;
        const char* extension;
    };
    // The extension is looked up without regard to case but handed back as the path spells it.
    // Only the last suffix of the final path component counts, which is why capture.cu8.gz and
    // dir.cu8/capture name no format.
    const Case cases[] = {
        {"capture.cu8", Format::Cu8, ".cu8"},
        {"dir/hackrf.cs8", Format::Ci8, ".cs8"},
        {"usrp.cs16", Format::Ci16Le, ".cs16"},
        {"gr.cfile", Format::Cf32Le, ".cfile"},
        {"a.b.cf32", Format::Cf32Le, ".cf32"},
        {"x.fc32", Format::Cf32Le, ".fc32"},
        {"LOUD.CU8", Format::Cu8, ".CU8"},
        {"c:\\rec\\x.Cfile", Format::Cf32Le, ".Cfile"},
        {"capture.iq", std::nullopt, ""},
        {"capture.raw", std::nullopt, ""},
        {"rec.sigmf-data", std::nullopt, ""},
        {"cu8", std::nullopt, ""},
        {".cu8", std::nullopt, ""},  // a hidden file named cu8
        {"dir.cu8/capture", std::nullopt, ""},
        {"capture.cu8.gz", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so text left by an earlier path cannot satisfy or spoil the check
        // on ext.
        std::string ext;
        auto f = ddc::engine::FormatFromExtension(c.path, &ext);
        EXPECT_EQ(f, c.format) << c.path;
        EXPECT_EQ(ext, c.extension) << c.path;
    }
}

// Literal results worked by hand, so an error shared by Model and the conversions would still show
// here.
TEST(Formats, EightBitWorkedNumbers) {
    const unsigned char bytes[] = {0, 127, 128, 255, 1};
    int16_t out[5];
    // The count is in elements, not samples: five is odd and would not make whole I/Q pairs.
    ddc::engine::ConvertToInt16(Format::Cu8, bytes, out, 5);
    // Byte 0 gives (0 - 127.5) * 256 = -32640, and byte 1 gives -126.5 * 256 = -32384.
    EXPECT_EQ(std::vector<int16_t>(out, out + 5), (std::vector<int16_t>{-32640, -128, 128, 32640, -32384}));
    ddc::engine::ConvertToInt16(Format::Ri8, bytes, out, 5);
    // The same bytes read as signed: 127 * 256 = 32512, 128 stands for -128 and gives -32768, 255
    // stands for -1 and gives -256.
    EXPECT_EQ(std::vector<int16_t>(out, out + 5), (std::vector<int16_t>{0, 32512, -32768, -256, 256}));
    const unsigned char be[] = {0x12, 0x34, 0x80, 0x00, 0xff, 0xfe};
    ddc::engine::ConvertToInt16(Format::Ci16Be, be, out, 3);
    EXPECT_EQ(std::vector<int16_t>(out, out + 3), (std::vector<int16_t>{0x1234, -32768, -2}));
}

// Every format from random bytes, at every alignment and at lengths round
// the vector widths: integer formats exactly equal to the model, float
// formats equal to the model rounded once to float.
TEST(Formats, ConversionsMatchTheModelAtAnyAlignmentAndLength) {
    std::mt19937 rng(7);
    // Reaches past full scale on purpose: 1.5 becomes 49152, which the float path must pass on
    // without clamping to the int16 range.
    std::uniform_real_distribution<double> value(-1.5, 1.5);
    for (int k = 0; k < ddc::engine::kFormatCount; ++k) {
        const auto& info = ddc::engine::AllFormats()[k];
        for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{7}, size_t{15}, size_t{16}, size_t{17},
                         size_t{33}, size_t{64}, size_t{1001}}) {
            const size_t bytes = n * static_cast<size_t>(info.elementBytes);
            // The spare 16 bytes leave room for the largest offset, 3, and keep the buffer
            // non-empty when n is 0.
            std::vector<unsigned char> raw(bytes + 16);
            for (int offset = 0; offset < 4; ++offset) {
                unsigned char* p = raw.data() + offset;
                // Floats are drawn as values, not random bytes: random bits could form NaN or
                // infinity, which would be zeroed and counted and so break the comparison below.
                if (info.element == ddc::engine::Element::Float32) {
                    for (size_t i = 0; i < n; ++i) {
                        const float x = static_cast<float>(value(rng));
                        std::memcpy(p + 4 * i, &x, 4);
                    }
                } else if (info.element == ddc::engine::Element::Float64) {
                    for (size_t i = 0; i < n; ++i) {
                        const double x = value(rng);
                        std::memcpy(p + 8 * i, &x, 8);
                    }
                } else {
                    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(rng());
                }
                if (info.isFloat) {
                    // One extra element holds a marker that must survive; with n = 0 it is the
                    // only element, so any write shows.
                    std::vector<float> out(n + 1, -7.0f);
                    EXPECT_EQ(ddc::engine::ConvertToFloat(info.format, p, out.data(), n), 0u);
                    for (size_t i = 0; i < n; ++i)
                        ASSERT_EQ(out[i], static_cast<float>(Model(info.format, p, i)))
                            << info.name << " n " << n << " offset " << offset << " value " << i;
                    EXPECT_EQ(out[n], -7.0f) << info.name << ": wrote past the end";
                } else {
                    std::vector<int16_t> out(n + 1, 12345);
                    ddc::engine::ConvertToInt16(info.format, p, out.data(), n);
                    // The int16 is compared as a double, so a model value with a fraction would
                    // fail rather than be rounded to fit.
                    for (size_t i = 0; i < n; ++i)
                        ASSERT_EQ(out[i], Model(info.format, p, i))
                            << info.name << " n " << n << " offset " << offset << " value " << i;
                    EXPECT_EQ(out[n], 12345) << info.name << ": wrote past the end";
                }
            }
        }
    }
}

// The 8-bit conversions land on integers for every byte: a cu8 or ci8 file
// and the same samples as ci16_le carry the same values.
TEST(Formats, EveryEightBitValueIsExact) {
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    for (Format f : {Format::Cu8, Format::Ru8, Format::Ci8, Format::Ri8}) {
        std::vector<int16_t> out(256);
        ddc::engine::ConvertToInt16(f, all.data(), out.data(), 256);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(out[i], Model(f, all.data(), i)) << Info(f).name << " byte " << i;
    }
}

// Values the transform cannot take become 0 and are counted; everything
// else keeps its place, including the largest and the tiniest values.
TEST(Formats, NonFiniteFloatsBecomeZeroAndAreCounted) {
    const float inf = std::numeric_limits<float>::infinity();
    // 1e35 is finite, but 32768 times it is about 3.3e39, beyond the largest float (about 3.4e38).
    // It is therefore counted with the NaN and the two infinities, making four.
    const float f32[] = {0.5f, std::nanf(""), -inf, inf, 1e35f, -1e-40f, 1e30f, -1.0f};
    float out[8];
    EXPECT_EQ(ddc::engine::ConvertToFloat(Format::Rf32Le, f32, out, 8), 4u);
    const float want[] = {16384.0f, 0, 0, 0, 0, -1e-40f * 32768.0f, 1e30f * 32768.0f, -32768.0f};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]) << "value " << i;

    // As cf64 these are three pairs, and a bad element does not take its partner along: 1e33 is
    // kept beside the infinity.
    const double f64[] = {std::nan(""), 1e300, -1e-300, 0.25, -std::numeric_limits<double>::infinity(), 1e33};
    EXPECT_EQ(ddc::engine::ConvertToFloat(Format::Cf64Le, f64, out, 6), 3u);
    // -1e-300 is too small for a float and ends as a zero; the comparison treats -0 and 0 as
    // equal, so its sign is not checked.
    const float want64[] = {0, 0, -0.0f, 8192.0f, 0, static_cast<float>(1e33 * 32768.0)};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want64[i]) << "value " << i;
}

// Float recordings with values off the int16 grid, through the command's
// push path, against the float64 model fed the exact values: within 1 LSB.
TEST(Formats, FloatRecordingsMatchTheFloat64Model) {
    const int64_t rate = 10000000;
    const std::vector<model::Signal> signals = {{1234567, 8}, {-2000000, 64}};
    const size_t pairs = 400000;
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> noise(-0.2, 0.2);
    for (Format f : {Format::Cf32Le, Format::Cf64Le}) {
        std::vector<double> scaled(2 * pairs);  // the model's input: 32768 x, exactly
        std::vector<unsigned char> bytes;
        for (size_t i = 0; i < 2 * pairs; ++i) {
            // Both halves of a pair share the time index i / 2. The quarter-turn on odd elements
            // makes Q = -sin, a tone of negative frequency, and 0.6 plus 0.2 of noise stays below
            // full scale.
            double x = 0.6 * std::cos(0.731 * double(i / 2) + (i % 2 ? 1.5707963 : 0)) + noise(rng);
            if (f == Format::Cf32Le) {
                const float v = static_cast<float>(x);
                // The model must see the value the recording holds, so x takes back the rounded
                // float.
                x = v;
                bytes.insert(bytes.end(), reinterpret_cast<const unsigned char*>(&v),
                             reinterpret_cast<const unsigned char*>(&v) + 4);
            } else {
                bytes.insert(bytes.end(), reinterpret_cast<const unsigned char*>(&x),
                             reinterpret_cast<const unsigned char*>(&x) + 8);
            }
            scaled[i] = 32768.0 * x;
        }
        ddc::engine::Engine engine(rate, true);
        std::vector<ddc::engine::MemorySink::Buffer> outs;
        for (const model::Signal& s : signals) {
            // Shared by the sink and outs, so the bytes can still be read whatever happens to the
            // sink.
            auto buffer = std::make_shared<std::vector<unsigned char>>();
            outs.push_back(buffer);
            ddc::engine::ChannelRequest q;
            q.name = "d" + std::to_string(s.decimation);
            q.frequency = s.frequency;
            q.decimation = s.decimation;
            q.sink = [buffer](ddc::Status&) { return std::make_unique<ddc::engine::MemorySink>(buffer); };
            ASSERT_TRUE(engine.AddChannel(std::move(q)).ok());
        }
        auto source = ddc::engine::MemorySource(bytes);
        // Chunks that split samples across pushes and conversion pieces.
        const ddc::engine::PushResult pushed = ddc::engine::PushSource(engine, *source, f, {}, 1000016);
        ASSERT_TRUE(pushed.status.ok()) << pushed.status.Message();
        EXPECT_EQ(pushed.samples, static_cast<int64_t>(pairs));
        EXPECT_EQ(pushed.nonFinite, 0);
        // The buffers are compared only after Finish, so that output still pending at the end of
        // the input is included.
        ASSERT_TRUE(engine.Finish().ok());

        const auto expected = model::Run(scaled, true, rate, signals);
        for (size_t k = 0; k < signals.size(); ++k) {
            std::vector<int16_t> got(outs[k]->size() / 2);
            std::memcpy(got.data(), outs[k]->data(), got.size() * 2);
            EXPECT_LE(model::MaxErrorLsb(got, expected[k]), 1.0)
                << Info(f).name << " decimation " << signals[k].decimation;
        }
    }
}

}  // namespace
