// Segments of runs whose signals read across the blocks' edges (@RATE, bw=,
// a mode's audio) or whose output is cf32: the parts hold the channel's cf32
// I/Q, the join runs the rest, and the files are those of one run.
#ifdef DDC_HAVE_AUDIO_FILES
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_test_util.h"
#include "platform/numeric.h"

namespace ddc::cli::test {
namespace {

using ddc::numeric::kPi;

// cf32 at 480 kS/s, 3 s: at +50 kHz nfm bursts (a 1 kHz tone), at -100 kHz
// AM bursts (700 Hz), both over noise, from 0.5 to 1.2 s and from 1.5 to
// 2.6 s: in three segments each burst spans a segments' edge.
void WriteBursts(const std::string& stem) {
    const double fs = 480000;
    const size_t n = static_cast<size_t>(3 * fs);
    std::vector<float> x(2 * n);
    std::mt19937 rng(7);
    std::normal_distribution<double> g(0.0, std::sqrt(1e-5));
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = i / fs;
        const bool on = (t >= 0.5 && t < 1.2) || (t >= 1.5 && t < 2.6);
        phase = std::remainder(phase + 2 * kPi * (50e3 + 2500 * std::sin(2 * kPi * 1000 * t)) / fs, 2 * kPi);
        const double am = on ? 0.03 * (1 + 0.5 * std::sin(2 * kPi * 700 * t)) : 0.0;
        const double c = std::cos(-2 * kPi * 100e3 * t), s = std::sin(-2 * kPi * 100e3 * t);
        x[2 * i] = static_cast<float>((on ? 0.05 * std::cos(phase) : 0) + am * c + g(rng));
        x[2 * i + 1] = static_cast<float>((on ? 0.05 * std::sin(phase) : 0) + am * s + g(rng));
    }
    std::ofstream out(stem + ".sigmf-data", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * 4));
    WriteFile(stem + ".sigmf-meta",
              SigmfMetaText("cf32_le", "480000",
                            R"(, "core:frequency": 145000000, "core:datetime": "2026-06-01T08:00:00Z")"));
}

// Every file but the lock, sorted.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != ".ddc-lock") out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class SegmentedAudio : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        WriteBursts(Path("rec"));
    }
    std::vector<std::string> Args(const std::string& out, const std::vector<std::string>& rest) {
        std::vector<std::string> a = {"run", Path("rec.sigmf-meta"), "-o",       Path(out),
                                      "-q",  "--block-order",        kSmallOrder};
        a.insert(a.end(), rest.begin(), rest.end());
        return a;
    }
    // Segments 0..n-1 of the run into out, each on `jobs` workers.
    void Segments(const std::string& out, const std::vector<std::string>& rest, int n, const char* jobs) {
        for (int k = 0; k < n; ++k) {
            std::vector<std::string> a = Args(out, rest);
            a.insert(a.end(), {"--segment", std::to_string(k) + "/" + std::to_string(n), "-j", jobs});
            const Outcome o = RunMain(a);
            ASSERT_EQ(o.code, 0) << "segment " << k << ": " << o.err;
        }
    }
};

struct AudioCase {
    const char* what;
    std::vector<std::string> rest;  // signals and flags
    int segments;
    const char* jobs;      // of each segment (the whole run has one)
    const char* joinJobs;  // signals joined at once
};

class SegmentedAudioRuns : public SegmentedAudio, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(SegmentedAudioRuns, SegmentsAndJoinGiveTheFilesOfOneRun) {
    const AudioCase& c = GetParam();
    std::vector<std::string> whole = Args("whole", c.rest);
    whole.insert(whole.end(), {"-j", "1"});
    const Outcome w = RunMain(whole);
    ASSERT_EQ(w.code, 0) << w.err;
    Segments("parts", c.rest, c.segments, c.jobs);
    const Outcome j = RunMain({"join", Path("parts"), "-q", "-j", c.joinJobs});
    ASSERT_EQ(j.code, 0) << j.err;
    const std::vector<std::string> names = Listing(dir / "whole");
    EXPECT_EQ(Listing(dir / "parts"), names);  // and no part left
    for (const std::string& n : names)
        EXPECT_TRUE(ReadFile(Path("whole/" + n)) == ReadFile(Path("parts/" + n))) << n << " differs";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SegmentedAudioRuns,
    ::testing::Values(
        // One file per transmission and the index, each transmission across
        // a segments' edge; the squelch's floor seeded as in one run; the
        // I/Q kept beside the audio with an annotation per transmission.
        AudioCase{"nfm and am squelched, split",
                  {"ch:50k:@24k:nfm:sq=auto:iq=keep", "am:-100k:@12k:am:sq=-50dBFS", "--split"},
                  3,
                  "3",
                  "2"},
        // usb's band shift and AGC, I/Q with bw= (its filter runs at the
        // join), a plain @RATE (its resampler), and a plain channel beside.
        AudioCase{"usb, bw=, @RATE and plain I/Q",
                  {"u:-100k:@8k:usb", "iq:50k:@24k:bw=12.5k", "r:50k:@24k", "p:50k:16", "pb:50k:16:bw=9k"},
                  4,
                  "1",
                  "4"},
        // A mode at the factor's rate (no resampler), float WAV, a squelch
        // without --split: one file and the index.
        AudioCase{"nfm at D, f32",
                  {"n:50k:16:nfm:deemph=750u:sq=auto:hang=0.3s", "--audio-format", "f32"},
                  2,
                  "2",
                  "1"},
        // cf32 output: the parts hold it as it is, or before its resampler.
        AudioCase{"cf32 output", {"p:50k:16", "r:-100k:@24k", "--output-format", "cf32_le"}, 3, "2", "2"}),
    [](const ::testing::TestParamInfo<AudioCase>& param) {
        std::string name;
        for (const char* p = param.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST_F(SegmentedAudio, ATransmissionAcrossASegmentsEdgeIsOneAfterTheJoin) {
    const std::vector<std::string> rest = {"ch:50k:@24k:nfm:sq=auto", "--split"};
    Segments("parts", rest, 3, "1");
    // Where segments 1 and 2 begin, in seconds of the channel, from their parts.
    std::vector<double> edges;
    for (int k = 1; k < 3; ++k) {
        const nlohmann::json meta =
            nlohmann::json::parse(ReadFile(Path("parts/ch.cf32.part-" + std::to_string(k) + "-of-3.json")));
        EXPECT_EQ(meta.at("ddc_part"), 3);
        const double rate = 480000.0 / meta.at("run").at("signals").at(0).at("decimation").get<double>();
        edges.push_back(meta.at("first_sample").get<double>() / rate);
    }
    // What a join killed while writing a file per transmission left (its
    // name is known only by its form) goes; a file of the user's stays.
    WriteFile(Path("parts/.ch-20260601T080000.500Z.wav.0123abcd.tmp"), "stale");
    WriteFile(Path("parts/.ch-notes.tmp"), "the user's");
    const Outcome j = RunMain({"join", Path("parts"), "--progress", "plain"});
    ASSERT_EQ(j.code, 0) << j.err;
    EXPECT_NE(j.err.find("100.0% of the input"), std::string::npos) << j.err;
    EXPECT_NE(j.out.find("joined ch: "), std::string::npos) << j.out;
    EXPECT_FALSE(fs::exists(Path("parts/.ch-20260601T080000.500Z.wav.0123abcd.tmp")));
    EXPECT_TRUE(fs::exists(Path("parts/.ch-notes.tmp")));
    fs::remove(Path("parts/.ch-notes.tmp"));
    std::istringstream csv(ReadFile(Path("parts/transmissions.csv")));
    std::string line;
    std::getline(csv, line);
    std::vector<std::pair<double, double>> spans;  // start, end
    while (std::getline(csv, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
        ASSERT_EQ(f.size(), 8u) << line;
        spans.emplace_back(std::stod(f[3]), std::stod(f[3]) + std::stod(f[4]));
        EXPECT_TRUE(fs::exists(dir / "parts" / f[7])) << f[7];
    }
    ASSERT_EQ(spans.size(), 2u) << ReadFile(Path("parts/transmissions.csv"));
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_NEAR(spans[k].first, k == 0 ? 0.5 : 1.5, 0.02);
        EXPECT_NEAR(spans[k].second, k == 0 ? 1.2 : 2.6, 0.02);
        EXPECT_GT(edges[k], spans[k].first + 0.1) << "segment " << k + 1 << " begins at " << edges[k] << " s";
        EXPECT_LT(edges[k], spans[k].second - 0.1)
            << "segment " << k + 1 << " begins at " << edges[k] << " s";
    }
    // Two transmissions, two files, the index: nothing else.
    EXPECT_EQ(Listing(dir / "parts").size(), 6u);
}

// Parts that are not of one run, or not what their segment wrote, or that
// describe steps this ddc does not know: refused by name, and no file but
// the parts is left in the directory (no audio file, no temporary).
TEST_F(SegmentedAudio, PartsThatDoNotMatchAreRefusedAndNothingIsWritten) {
    const std::vector<std::string> rest = {"ch:50k:@24k:nfm:sq=auto", "--split"};
    struct Damage {
        const char* what;
        std::function<void()> apply;
        const char* named;
    };
    const std::string part1 = Path("parts/ch.cf32.part-1-of-3");
    const std::vector<Damage> cases = {
        {"a segment rerun with another squelch",
         [&] {
             std::vector<std::string> other = Args("parts", {"ch:50k:@24k:nfm:sq=-40dBFS", "--split"});
             other.insert(other.end(), {"--segment", "1/3"});
             ASSERT_EQ(RunMain(other).code, 0);
         },
         "ch.cf32.part-1-of-3: from another run (its 'signals' differs"},
        {"a segment rerun without --split",
         [&] {
             std::vector<std::string> other = Args("parts", {"ch:50k:@24k:nfm:sq=auto"});
             other.insert(other.end(), {"--segment", "2/3"});
             ASSERT_EQ(RunMain(other).code, 0);
         },
         "ch.cf32.part-2-of-3: from another run (its 'signals' differs"},
        {"a byte of the I/Q changed",
         [&] {
             std::string bytes = ReadFile(part1);
             bytes[bytes.size() / 2] ^= 0x10;
             WriteFile(part1, bytes);
         },
         "its bytes are not those its segment wrote"},
        {"a mode this ddc does not know",
         [&] {
             for (int k = 0; k < 3; ++k) {
                 const std::string path = Path("parts/ch.cf32.part-" + std::to_string(k) + "-of-3.json");
                 std::string text = ReadFile(path);
                 const size_t at = text.find("\"mode\": \"nfm\"");
                 ASSERT_NE(at, std::string::npos);
                 text.replace(at, 13, "\"mode\": \"dsb\"");
                 WriteFile(path, text);
             }
         },
         "incomplete or malformed"},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        fs::remove_all(dir / "parts");
        Segments("parts", rest, 3, "1");
        d.apply();
        const std::vector<std::string> before = Listing(dir / "parts");
        const Outcome j = RunMain({"join", Path("parts")});
        EXPECT_EQ(j.code, 1);
        EXPECT_NE(j.err.find(d.named), std::string::npos) << j.err;
        EXPECT_NE(j.err.find("nothing replaced"), std::string::npos) << j.err;
        EXPECT_EQ(Listing(dir / "parts"), before);
    }
}

}  // namespace
}  // namespace ddc::cli::test
#endif
