// Audio files as a player sees them: read back through libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <vector>

#include "audio/audio_sink.h"
#include "platform/numeric.h"

namespace {

namespace fs = std::filesystem;
using namespace ddc::audio;
using ddc::numeric::kPi;

// Each test gets its own directory, named from the process id and the test name, so that parallel
// test processes don't share one. It lives as long as the object: the files are gone once the
// scope ends.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("ddc_audio_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clear what an earlier run with the same process id may have left, since the tests
        // compare the exact list of names. A parameterised test's name contains a slash, so the
        // path can be two levels deep and needs create_directories.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    // Sorted, because directory_iterator gives no particular order and the tests compare whole
    // lists. Temporaries would be listed too.
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// nfm at 48 kS/s: a 1 kHz tone at the nominal deviation, keyed on in bursts
// over noise at -40 dBFS.
std::vector<Ipp32fc> Keyed(const std::vector<std::pair<double, double>>& bursts, double seconds) {
    // The fixed seed makes the noise the same on each run, which the level tolerances rely on.
    std::mt19937 rng(5);
    std::normal_distribution<double> g(0.0, std::sqrt(1e-4 * 48000 / 12500 / 2));
    std::vector<Ipp32fc> x(static_cast<size_t>(seconds * 48000));
    double phase = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = i / 48000.0;
        // An empty burst list means keyed for the whole length, not silent.
        bool on = bursts.empty();
        for (auto [a, b] : bursts) on = on || (t >= a && t < b);
        // The phase runs on through the gaps, so each burst resumes the same modulation. The sine
        // swings the frequency by 2500 Hz either way.
        phase += 2 * kPi * 2500 * std::sin(2 * kPi * 1000 * t) / 48000;
        // Amplitude 0.1 is a power of 0.01, or -20 dBFS, the mean level the split tests expect.
        const double amp = on ? 0.1 : 0.0;
        x[i] = Ipp32fc{static_cast<float>(amp * std::cos(phase) + g(rng)),
                       static_cast<float>(amp * std::sin(phase) + g(rng))};
    }
    return x;
}

// Each call makes a fresh AudioOutputs. The test keeps hold of it through the options, so it can
// still put files in place or discard them after the sink has closed.
AudioSinkOptions Options(const TempDir& dir) {
    AudioSinkOptions o;
    o.directory = dir.path.string();
    o.name = "ch1";
    o.iqRate = 48000;
    o.audioRate = 48000;
    o.channelPassband = 19200;
    o.chain.mode = Mode::kNfm;
    o.rfHz = 145.5e6;
    o.outputs = std::make_shared<AudioOutputs>();
    return o;
}

// Writes 3000 samples at a time, the last piece shorter if need be, with the length given in
// bytes. A failed ASSERT returns from this helper only, and the calling test goes on.
void Feed(AudioSink& sink, const std::vector<Ipp32fc>& x) {
    for (size_t i = 0; i < x.size(); i += 3000)
        ASSERT_TRUE(sink.Write(x.data() + i, std::min<size_t>(3000, x.size() - i) * sizeof(Ipp32fc)));
}

// Returns the samples as interleaved floats, or an empty vector if the file can't be opened. It
// uses EXPECT because ASSERT doesn't compile in a function that returns a value. The title and
// comment stay as they were if the file has none.
std::vector<float> ReadAll(const std::string& path, SF_INFO& info, std::string* title = nullptr,
                           std::string* comment = nullptr) {
    // libsndfile wants the format field zero when it opens a file for reading.
    info = SF_INFO{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path;
    if (!f) return {};
    std::vector<float> data(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, data.data(), info.frames);
    if (title && sf_get_string(f, SF_STR_TITLE)) *title = sf_get_string(f, SF_STR_TITLE);
    if (comment && sf_get_string(f, SF_STR_COMMENT)) *comment = sf_get_string(f, SF_STR_COMMENT);
    sf_close(f);
    return data;
}

// The name is both the text given to ParseAudioFormat and the suffix of the test's name, so it may
// hold only letters, digits and underscores.
struct FormatCase {
    const char* name;
    int major, subtype;
    double tolerance;
};
class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, OneFileWithItsMetadata) {
    const FormatCase c = GetParam();
    AudioFormat format;
    ASSERT_TRUE(ParseAudioFormat(c.name, format));
    if (format == AudioFormat::kFlac && !FlacAvailable()) GTEST_SKIP() << "libsndfile without FLAC";
    TempDir dir;
    AudioSinkOptions o = Options(dir);
    o.format = format;
    ddc::Status why;
    auto sink = AudioSink::Create(o, why);
    ASSERT_TRUE(sink) << why.Message();
    const auto x = Keyed({}, 1.0);
    Feed(*sink, x);
    ASSERT_TRUE(sink->Close().ok());
    EXPECT_EQ(dir.Names().size(), 1u);  // complete, not yet in place
    // Close finishes the data, but the final names and the sidecar appear only with this call.
    ASSERT_TRUE(o.outputs->PutInPlace().ok());
    const std::string file = std::string("ch1") + AudioExtension(format);
    std::vector<std::string> expect{"ch1.json", file};
    // The order depends on the extension: a .flac name sorts before ch1.json, a .wav name after
    // it.
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(dir.Names(), expect);  // no temporaries left
    SF_INFO info;
    std::string title, comment;
    const auto a = ReadAll((dir.path / file).string(), info, &title, &comment);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.major);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subtype);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(x.size()));
    double power = 0;
    // The first 0.1 s (4800 samples) is left out so that the start-up of the chain doesn't weigh
    // on the level. The expected RMS is 0.5 / sqrt(2) = 0.354.
    for (size_t i = 4800; i < a.size(); ++i) power += static_cast<double>(a[i]) * a[i];
    // The nominal deviation peaks at -6 dBFS (a sine's RMS 0.354), noise on top.
    EXPECT_NEAR(std::sqrt(power / (a.size() - 4800)), 0.354, 0.02);
    // Both the wav and the f32 case come here, as they share the WAV container.
    if (c.major == SF_FORMAT_WAV) {
        EXPECT_EQ(title, "ch1");
        EXPECT_NE(comment.find("frequency=145500000"), std::string::npos) << comment;
        EXPECT_NE(comment.find("mode=nfm"), std::string::npos) << comment;
        EXPECT_NE(comment.find("bandwidth=12500"), std::string::npos) << comment;
    }
    // Nothing in the file says when it was written (libsndfile's PEAK chunk would).
    std::ifstream raw(dir.path / file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("PEAK"), std::string::npos);
    std::ifstream side(dir.path / "ch1.json");
    std::stringstream text;
    text << side.rdbuf();
    EXPECT_NE(text.str().find("\"frequency\": 145500000"), std::string::npos) << text.str();
    // With no datetime set, the start is given as signed seconds from the beginning of the
    // recording.
    EXPECT_NE(text.str().find("\"start\": \"+0000.000\""), std::string::npos) << text.str();
}

INSTANTIATE_TEST_SUITE_P(All, Formats,
                         ::testing::Values(FormatCase{"wav", SF_FORMAT_WAV, SF_FORMAT_PCM_16, 1.0 / 32768},
                                           FormatCase{"f32", SF_FORMAT_WAV, SF_FORMAT_FLOAT, 0},
                                           FormatCase{"flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_16, 1.0 / 32768}),
                         [](const auto& p) { return std::string(p.param.name); });

// The bursts start 1.0 s and 2.0 s after the datetime, which carries the second one over midnight
// and into 2027. The 0.5 s between them has to outlast the hang, or both would land in one file.
TEST(Split, OneFilePerTransmissionNamedByItsUtcStart) {
    TempDir dir;
    AudioSinkOptions o = Options(dir);
    o.chain.squelch.enabled = true;
    o.split = true;
    o.datetime = "2026-12-31T23:59:58.500Z";
    ddc::Status why;
    auto sink = AudioSink::Create(o, why);
    ASSERT_TRUE(sink) << why.Message();
    Feed(*sink, Keyed({{1.0, 1.5}, {2.0, 3.25}}, 4.0));
    ASSERT_TRUE(sink->Close().ok());
    ASSERT_TRUE(o.outputs->PutInPlace().ok());
    // 23:59:59.500 and, across the new year, 00:00:00.500.
    EXPECT_EQ(dir.Names(),
              (std::vector<std::string>{"ch1-20261231T235959.500Z.json", "ch1-20261231T235959.500Z.wav",
                                        "ch1-20270101T000000.500Z.json", "ch1-20270101T000000.500Z.wav"}));
    // An ASSERT, since the next line reads the second record.
    ASSERT_EQ(o.outputs->records().size(), 2u);
    const TransmissionRecord& r = o.outputs->records()[1];
    EXPECT_EQ(r.start, "2027-01-01T00:00:00.500Z");
    // The duration is that of the burst alone, 3.25 - 2.0 s. The hang lengthens the file but not
    // the record.
    EXPECT_NEAR(r.duration, 1.25, 0.02);
    EXPECT_NEAR(r.meanDbfs, -20.0, 0.5);
    EXPECT_EQ(fs::path(r.file).filename(), "ch1-20270101T000000.500Z.wav");
    SF_INFO info;
    ReadAll(r.file, info);
    EXPECT_NEAR(info.frames / 48000.0, 1.25 + o.chain.squelch.hang, 0.02);  // the hang kept in the file
}

TEST(Split, WithoutADatetimeNamedBySeconds) {
    TempDir dir;
    AudioSinkOptions o = Options(dir);
    o.chain.squelch.enabled = true;
    o.split = true;
    o.firstSample = 48000 * 100;  // a segment 100 s into the recording
    ddc::Status why;
    auto sink = AudioSink::Create(o, why);
    ASSERT_TRUE(sink);
    Feed(*sink, Keyed({{1.25, 2.0}}, 3.0));
    ASSERT_TRUE(sink->Close().ok());
    ASSERT_TRUE(o.outputs->PutInPlace().ok());
    const std::string csv = TransmissionsCsv(o.outputs->records());
    // rfind at position 0 tests for a prefix. The text stops after the minus sign of the peak
    // level, whose digits aren't fixed here. The start is 100 + 1.25 = 101.250 s and the duration
    // 2.0 - 1.25 = 0.750 s.
    EXPECT_EQ(csv.rfind("channel,frequency,start,start_seconds,duration,peak_dbfs,mean_dbfs,file\n"
                        "ch1,145500000,+0101.250,101.250,0.750,-",
                        0),
              0u)
        << csv;
    // The row ends in the bare file name, without the directory.
    EXPECT_NE(csv.find(",-20.0,ch1-+0101.250.wav\n"), std::string::npos) << csv;  // the mean level
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"ch1-+0101.250.json", "ch1-+0101.250.wav"}));
}

TEST(Sink, AbandonedOrDiscardedLeavesNothing) {
    TempDir dir;
    ddc::Status why;
    AudioSinkOptions o = Options(dir);
    auto sink = AudioSink::Create(o, why);
    ASSERT_TRUE(sink);
    Feed(*sink, Keyed({}, 0.5));
    // Abandoned without a Close: the temporary has to go at once, with no call on the outputs.
    sink->Abandon();
    EXPECT_TRUE(dir.Names().empty());
    // Closed, but the run failed elsewhere: the front end discards.
    sink = AudioSink::Create(o, why);
    Feed(*sink, Keyed({}, 0.5));
    ASSERT_TRUE(sink->Close().ok());
    // Close has succeeded here, so the finished file belongs to the outputs and only Discard
    // removes it.
    o.outputs->Discard();
    EXPECT_TRUE(dir.Names().empty());
}

TEST(Sink, RefusesSplitWithoutSquelchAndBadRates) {
    TempDir dir;
    ddc::Status why;
    AudioSinkOptions o = Options(dir);
    o.split = true;
    EXPECT_FALSE(AudioSink::Create(o, why));
    EXPECT_NE(why.Message().find("squelch"), std::string::npos) << why.Message();
    // Start again from plain options, so that the second refusal comes from the rate and not from
    // the split.
    o = Options(dir);
    o.chain.mode = Mode::kWfm;
    EXPECT_FALSE(AudioSink::Create(o, why));
    EXPECT_NE(why.Message().find("250 kHz"), std::string::npos) << why.Message();
    // A refused Create must not leave even a temporary behind.
    EXPECT_TRUE(dir.Names().empty());
}

TEST(Wfm, TwoChannelsWhereThePilotIsOneWhereNot) {
    for (bool pilot : {true, false}) {
        // Made anew on each pass, so the mono run can't read the stereo run's ch1.wav.
        TempDir dir;
        AudioSinkOptions o = Options(dir);
        o.iqRate = 288000;
        o.channelPassband = 115200;
        o.chain.mode = Mode::kWfm;
        ddc::Status why;
        auto sink = AudioSink::Create(o, why);
        ASSERT_TRUE(sink) << why.Message();
        // Left alone at 1 kHz, 90 % of 75 kHz, the pilot at 10 %.
        std::vector<Ipp32fc> x(288000);
        double phase = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double t = i / 288000.0, l = std::sin(2 * kPi * 1000 * t), w = 2 * kPi * 19000 * t;
            // Stereo multiplex with R = 0: the sum L/2 at baseband and the difference L/2 on a 38
            // kHz subcarrier, twice the pilot's phase w. The subcarrier is sent in both passes, so
            // only the pilot decides between one channel and two.
            phase += 2 * kPi * 75e3 *
                     (0.9 * (l / 2 + l / 2 * std::sin(2 * w)) + (pilot ? 0.1 * std::sin(w) : 0)) / 288000;
            x[i] =
                Ipp32fc{static_cast<float>(0.3 * std::cos(phase)), static_cast<float>(0.3 * std::sin(phase))};
        }
        Feed(*sink, x);
        ASSERT_TRUE(sink->Close().ok());
        ASSERT_TRUE(o.outputs->PutInPlace().ok());
        SF_INFO info;
        const auto a = ReadAll((dir.path / "ch1.wav").string(), info);
        EXPECT_EQ(info.channels, pilot ? 2 : 1);
        // One second in gives one second out: 288000 / 6 = 48000 frames, counted per channel pair
        // when stereo.
        EXPECT_EQ(info.frames, 48000);
        if (pilot) {
            double left = 0, right = 0;
            // Samples are interleaved left, right, so index 48000 is frame 24000, half a second
            // in.
            for (size_t i = 2 * 24000; i < a.size(); i += 2) {
                left += a[i] * a[i];
                right += a[i + 1] * a[i + 1];
            }
            EXPECT_LT(10 * std::log10(right / left), -30.0);  // from the file, 0.5 s in
        }
    }
}

TEST(Utc, ParsesAndFormats) {
    double t = 0;
    ASSERT_TRUE(ParseUtc("1970-01-01T00:00:00Z", t));
    EXPECT_EQ(t, 0.0);
    ASSERT_TRUE(ParseUtc("2024-02-29T12:00:01.25Z", t));
    EXPECT_EQ(IsoUtc(t), "2024-02-29T12:00:01.250Z");
    // Milliseconds are cut, not rounded: 1.2509 s gives 01.250, where rounding would give 01.251.
    EXPECT_EQ(CompactUtc(t + 0.0009), "20240229T120001.250Z");
    EXPECT_FALSE(ParseUtc("2024-02-29 12:00:01Z", t));
    EXPECT_FALSE(ParseUtc("2024-02-29T12:00:01", t));  // no zone: not UTC
    // Cut here as well: 12.3456 becomes 12.345.
    EXPECT_EQ(OffsetName(12.3456), "+0012.345");
}

}  // namespace
