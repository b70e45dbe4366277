// ddc run with modes: audio files, one per transmission, and the index.
#ifdef DDC_HAVE_AUDIO_FILES
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli_test_util.h"
#include "platform/numeric.h"

namespace ddc::cli::test {
namespace {

using ddc::numeric::kPi;

// cf32 at 480 kS/s, 3 s: nfm bursts (a 1 kHz tone) at +50 kHz over noise.
void WriteBursts(const std::string& stem, bool datetime) {
    // Inside this function fs is the sample rate and hides the namespace alias fs for
    // std::filesystem, so no path helper of that alias can be used here.
    const double fs = 480000;
    const size_t n = static_cast<size_t>(3 * fs);
    std::vector<float> x(2 * n);
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0.0, std::sqrt(2e-5 / 2));
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double t = i / fs;
        // The two bursts last 0.7 s and 1.1 s with 0.3 s of noise between them. The split test
        // repeats these starts and lengths as its expected values, so change both together.
        const bool on = (t >= 0.5 && t < 1.2) || (t >= 1.5 && t < 2.6);
        // The phase advances in the gaps too, so the carrier runs on and a burst starts wherever
        // it stands. The frequency swings 2500 Hz either side of 50 kHz.
        phase += 2 * kPi * (50e3 + 2500 * std::sin(2 * kPi * 1000 * t)) / fs;
        // Wrapping to within pi of zero keeps the sum small over 1.44 million steps, so no
        // precision is lost as it grows.
        phase = std::remainder(phase, 2 * kPi);
        x[2 * i] = static_cast<float>((on ? 0.05 * std::cos(phase) : 0) + g(rng));
        x[2 * i + 1] = static_cast<float>((on ? 0.05 * std::sin(phase) : 0) + g(rng));
    }
    // The stream closes on return, so the samples are sure to be on disk only once this function
    // has ended.
    std::ofstream out(stem + ".sigmf-data", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * 4));
    WriteFile(
        stem + ".sigmf-meta",
        SigmfMetaText("cf32_le", "480000",
                      datetime ? R"(, "core:frequency": 145000000, "core:datetime": "2026-06-01T08:00:00Z")"
                               : R"(, "core:frequency": 145000000)"));
}

// The visible file names of a directory, sorted because directory_iterator gives them in no fixed
// order and the tests compare whole lists. Names starting with a dot are left out.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string()[0] != '.') out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class AudioRun : public ScratchDir {};

TEST_F(AudioRun, SplitFilesAndIndexTheSameAtAnyWorkerCount) {
    WriteBursts(Path("rec"), true);
    for (const char* jobs : {"1", "4"}) {
        // 480000 S/s down to 24000 is a decimation of 20. Each worker count writes to a directory
        // of its own, out1 and out4, for the comparison below.
        const Outcome o = RunMain({"run", Path("rec.sigmf-meta"), "ch:50k:@24k:nfm:sq=auto", "-o",
                                   Path(std::string("out") + jobs), "--split", "-j", jobs, "-q"});
        ASSERT_EQ(o.code, 0) << o.err;
    }
    const std::vector<std::string> names = Names(dir / "out1");
    // The name lists are compared before the contents: the loop walks only the names of out1, so
    // an extra file in out4 would otherwise go unnoticed.
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(Names(dir / "out4"), names);
    for (const std::string& n : names)
        EXPECT_EQ(ReadFile(Path("out1/" + n)), ReadFile(Path("out4/" + n))) << n;
    // Each transmission's file named by its UTC start (within a block of
    // 5 ms of the truth), the index saying the same.
    const std::string csv = ReadFile(Path("out1/transmissions.csv"));
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "channel,frequency,start,start_seconds,duration,peak_dbfs,mean_dbfs,file");
    const double starts[] = {0.5, 1.5}, lengths[] = {0.7, 1.1};
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(std::getline(lines, line)) << csv;
        std::vector<std::string> f;
        std::stringstream fields(line);
        // A plain split at commas: quoted fields are not understood, and an empty last field would
        // be dropped, so the count of 8 also needs a file name to be there.
        for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
        ASSERT_EQ(f.size(), 8u) << line;
        EXPECT_EQ(f[0], "ch");
        // The capture's centre of 145000000 Hz plus the channel's offset of 50000.
        EXPECT_EQ(f[1], "145050000");
        EXPECT_NEAR(std::stod(f[3]), starts[k], 0.02) << line;
        EXPECT_NEAR(std::stod(f[4]), lengths[k], 0.02) << line;
        EXPECT_EQ(f[2].substr(0, 17), "2026-06-01T08:00:") << line;
        // The recording starts at second 00, so the seconds of the UTC time equal start_seconds.
        // For a start of 0.5 s the six characters from 17 on are 00.500, and the file name becomes
        // ch-20260601T080000.500Z.wav.
        EXPECT_NEAR(std::stod(f[2].substr(17, 6)), starts[k], 0.02) << line;
        // NAME-YYYYMMDDTHHMMSS.mmmZ.wav from the same start.
        EXPECT_EQ(f[7], "ch-20260601T0800" + f[2].substr(17, 2) + f[2].substr(19, 4) + "Z.wav") << line;
        EXPECT_TRUE(fs::exists(dir / "out1" / f[7])) << f[7];
    }
}

// Splits the index into rows of fields, without its header. Text with no line after the header
// gives no rows, so callers check the count before they index.
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
        rows.push_back(f);
    }
    return rows;
}

// iq=keep: the channel's I/Q beside the audio, the bytes of the same channel
// asked for as plain cf32 I/Q, and in its metadata one annotation per
// transmission of the index, at the I/Q's rate.
TEST_F(AudioRun, KeptIqAnnotatesEveryIndexedTransmission) {
    WriteBursts(Path("rec"), true);
    for (const char* jobs : {"1", "8"}) {
        const Outcome o = RunMain({"run", Path("rec.sigmf-meta"), "ch:50k:@24k:nfm:sq=auto:iq=keep", "-o",
                                   Path(std::string("out") + jobs), "-j", jobs, "-q", "--block-order", "14"});
        ASSERT_EQ(o.code, 0) << o.err;
    }
    const std::vector<std::string> names = Names(dir / "out1");
    EXPECT_EQ(names, (std::vector<std::string>{"ch.json", "ch.sigmf-data", "ch.sigmf-meta", "ch.wav",
                                               "transmissions.csv", "transmissions.json"}));
    EXPECT_EQ(Names(dir / "out8"), names);
    for (const std::string& n : names)
        EXPECT_EQ(ReadFile(Path("out1/" + n)), ReadFile(Path("out8/" + n))) << n;
    // The plain run has the same block order as the runs above, so only the mode, the squelch and
    // the kept I/Q differ between the two I/Q files.
    const Outcome plain = RunMain({"run", Path("rec.sigmf-meta"), "ch:50k:@24k", "--output-format", "cf32_le",
                                   "-o", Path("plain"), "-q", "--block-order", "14"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    const std::string iq = ReadFile(Path("out1/ch.sigmf-data"));
    // 3 s at 24000 S/s is 72000 samples, each of two 4-byte floats.
    EXPECT_EQ(iq.size(), 72000u * 8);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 576000 bytes of binary.
    EXPECT_TRUE(iq == ReadFile(Path("plain/ch.sigmf-data")));

    const nlohmann::json meta = nlohmann::json::parse(ReadFile(Path("out1/ch.sigmf-meta")));
    EXPECT_EQ(meta["global"]["core:datatype"], "cf32_le");
    EXPECT_EQ(meta["global"]["core:sample_rate"].get<double>(), 24000.0);
    // Only annotations with a peak level count as transmissions; others may stand beside them in
    // the metadata.
    std::vector<nlohmann::json> notes;
    for (const auto& a : meta["annotations"])
        if (a.contains("ddc:peak_dbfs")) notes.push_back(a);
    const auto rows = CsvRows(ReadFile(Path("out1/transmissions.csv")));
    ASSERT_EQ(rows.size(), 2u);
    // Fatal on a mismatch, because the loop reads notes and rows by the same index.
    ASSERT_EQ(notes.size(), rows.size()) << meta["annotations"];
    for (size_t k = 0; k < rows.size(); ++k) {
        const auto& a = notes[k];
        // Annotations count samples of the kept I/Q, so a burst at 0.5 s starts near sample 12000.
        // The tolerance of 0.001 s is 24 samples.
        const double start = a["core:sample_start"].get<double>() / 24000;
        const double length = a["core:sample_count"].get<double>() / 24000;
        EXPECT_NEAR(start, std::stod(rows[k][3]), 0.001) << k;
        EXPECT_NEAR(length, std::stod(rows[k][4]), 0.001) << k;
        // Half of nfm's 12500 Hz bandwidth on either side of the channel's frequency.
        EXPECT_DOUBLE_EQ(a["core:freq_lower_edge"].get<double>(), 145050000.0 - 6250) << k;
        EXPECT_DOUBLE_EQ(a["core:freq_upper_edge"].get<double>(), 145050000.0 + 6250) << k;
        EXPECT_EQ(a["core:label"], "ch");
        // The tolerance leaves room for an index value rounded to one decimal, which is at most
        // 0.05 off.
        EXPECT_NEAR(a["ddc:peak_dbfs"].get<double>(), std::stod(rows[k][5]), 0.051) << k;
    }
}

TEST_F(AudioRun, DryRunNamesModeBandwidthRateAndFiles) {
    WriteBursts(Path("rec"), false);
    const Outcome o =
        RunMain({"run", Path("rec.sigmf-meta"), "ch:50k:@24k:nfm:deemph=750u", "fm:0:@48k:wfm-mono",
                 "iq:50k:@24k:bw=12.5k", "k:-50k:@24k:nfm:sq=auto:iq=keep", "-o", Path("out"), "--dry-run"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(
        o.out.find(
            "audio          nfm, bandwidth 12500 Hz, de-emphasis 750 us, voice low-pass (flat to 2400 Hz, "
            "65 dB down from 2800 Hz); 24000 S/s, WAV 16-bit -> "),
        std::string::npos)
        << o.out;
    // 288000 is 6 times the audio rate of 48000; 5 times would give 240000, under the 250000 S/s
    // that the refusal of wfm below asks for.
    EXPECT_NE(
        o.out.find("wfm-mono, bandwidth 200000 Hz, de-emphasis 75 us; 48000 S/s (demodulated at 288000 S/s)"),
        std::string::npos)
        << o.out;
    // The run of spaces ties this to the line of the channel without a mode; the audio lines write
    // the bandwidth after a comma and a single space.
    EXPECT_NE(o.out.find("bandwidth      12500 Hz"), std::string::npos) << o.out;
    EXPECT_NE(
        o.out.find("I/Q kept       cf32_le at 24000 S/s, as the demodulator takes it, one annotation per "
                   "transmission -> " +
                   Path("out/k.sigmf-data") + " and " + Path("out/k.sigmf-meta")),
        std::string::npos)
        << o.out;
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(AudioRun, RefusalsNameTheField) {
    WriteBursts(Path("rec"), false);
    // Each case holds the arguments after the recording and a part of the message they must give.
    // In the first, 480000 / 8 = 60000 S/s is too slow for wfm.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"fm:0:8:wfm", "-o", Path("out")},
         "wfm needs a channel rate of at least 250000 S/s, decimation 8 gives 60000"},
        {{"ch:50k:@24k:nfm", "-o", Path("out"), "--split"}, "--split needs a squelch"},
        {{"ch:50k:@24k:nfm", "-o", "-"}, "audio goes to files"},
        {{"ch:50k:@24k:nfm", "-o", Path("out"), "--audio-format", "mp3"},
         "--audio-format 'mp3' is not known"},
        {{"ch:50k:@24k:bw=30k", "-o", Path("out")}, "bw=30000 is not below the channel's rate 24000"},
        {{"ch:50k:@24k:nfm:sq=auto:iq=keep", "-o", Path("out"), "--raw"}, "iq=keep writes SigMF"},
        {{"ch:50k:@24k:iq=keep", "-o", Path("out")}, "needs a mode"},
    };
    for (const auto& [args, message] : cases) {
        std::vector<std::string> all = {"run", Path("rec.sigmf-meta")};
        all.insert(all.end(), args.begin(), args.end());
        const Outcome o = RunMain(all);
        EXPECT_EQ(o.code, 2) << message;
        EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
    }
    // Looked at once, after all the cases: a directory made by any of them would still be there.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
}  // namespace ddc::cli::test
#endif
