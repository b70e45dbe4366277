// What `ddc run` writes: rounded or truncated int16, float32, any output rate,
// and one channel on standard output, as the built program does it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>

#include <nlohmann/json.hpp>

#include "channelizer/convert.h"
#include "run/job.h"
#include "run/signal_spec.h"
#include "cli_binary.h"
#include "cli_test_util.h"

namespace ddc::cli::test {
namespace {

using nlohmann::json;

// Checks the bytes, metadata and messages the built program produces against values computed by
// hand. WriteNoise must come first in a fixture test, because Run puts rec.raw in the scratch
// directory on every command line, at 10 MS/s I/Q. Run then starts the program as its own process,
// and Values turns an output file's bytes back into samples to measure. The pipe and append tests
// go through a shell instead, since they depend on redirections. The last test calls the signal
// and job parsers directly and needs no recording.
class Outputs : public ScratchDir {
protected:
    // White noise, rms `rms` per component, plus a tone at +1.0007 MHz.
    void WriteNoise(const std::string& path, int64_t pairs, double rms, double tone = 0) {
        std::vector<int16_t> v(2 * static_cast<size_t>(pairs));
        // The fixed seed gives the same noise on every run, so the statistical tolerances below
        // cannot fail now and then by chance.
        std::mt19937 rng(9);
        std::normal_distribution<double> g(0.0, rms);
        for (int64_t k = 0; k < pairs; ++k) {
            // The 10e6 here has to match the --rate 10M that Run passes. A channel centred at 1M
            // then sees the tone 700 Hz above its centre.
            const double a = 2 * M_PI * 1000700.0 * static_cast<double>(k) / 10e6;
            // Nothing clamps before the cast, so tone plus noise peaks must stay within int16. The
            // largest call here, 5000 with rms 30, is far inside.
            v[2 * k] = static_cast<int16_t>(std::lround(g(rng) + tone * std::cos(a)));
            v[2 * k + 1] = static_cast<int16_t>(std::lround(g(rng) + tone * std::sin(a)));
        }
        WriteFile(path, std::string(reinterpret_cast<const char*>(v.data()), v.size() * 2));
    }
    Outcome Run(std::vector<std::string> more) {
        // -q keeps the summary off stderr; a test that wants the summary has to build its own
        // argument list.
        std::vector<std::string> args = {"run", Path("rec.raw"), "--rate", "10M", "--iq", "-q"};
        args.insert(args.end(), more.begin(), more.end());
        return RunProgram(kDdc, args, dir);
    }
    template <class T>
    std::vector<T> Values(const std::string& bytes) {
        // The division drops a trailing partial element, so a caller that cares about the exact
        // length must check the size as well.
        std::vector<T> v(bytes.size() / sizeof(T));
        std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
        return v;
    }
};

// Rounded and truncated int16 come from the very floats cf32 holds, and on
// noise rounding keeps the spread that truncation loses.
TEST_F(Outputs, FormatsAgreeAndRoundingKeepsWeakSignals) {
    // The count is deliberately no multiple of 8: 3146727 pairs give 393340 output pairs, and the
    // 7 left over give none.
    const int64_t pairs = 3 * 1048576 + 999;
    WriteNoise(Path("rec.raw"), pairs, 10.0);
    const std::string sig = "n:1M:8";
    ASSERT_EQ(Run({"-o", Path("r"), "--raw", sig}).code, 0);
    ASSERT_EQ(Run({"-o", Path("t"), "--raw", "--truncate", sig}).code, 0);
    ASSERT_EQ(Run({"-o", Path("f"), "--raw", "--output-format", "cf32_le", sig}).code, 0);
    const auto r = Values<int16_t>(ReadFile(Path("r/n.cs16")));
    const auto t = Values<int16_t>(ReadFile(Path("t/n.cs16")));
    const auto f = Values<float>(ReadFile(Path("f/n.cf32")));
    ASSERT_EQ(r.size(), 2 * static_cast<size_t>(pairs / 8));
    ASSERT_EQ(t.size(), r.size());
    ASSERT_EQ(f.size(), r.size());
    double sumR = 0, sumR2 = 0, sumT2 = 0;
    size_t zerosR = 0, zerosT = 0;
    for (size_t k = 0; k < r.size(); ++k) {
        // Full scale is 1.0 in cf32 and 32768 in int16. Scaling by a power of two is exact in
        // float, so the comparisons can demand equality rather than a tolerance.
        const float v = f[k] * 32768.0f;
        ASSERT_EQ(r[k], ddc::RoundToInt16(v)) << k;
        ASSERT_EQ(t[k], ddc::TruncateToInt16(v)) << k;
        sumR += r[k] - static_cast<double>(v);
        sumR2 += static_cast<double>(r[k]) * r[k];
        sumT2 += static_cast<double>(t[k]) * t[k];
        zerosR += r[k] == 0;
        zerosT += t[k] == 0;
    }
    const double n = static_cast<double>(r.size());
    // 10 LSB rms through D = 8: about 3.16 LSB; truncation gives about 2.79.
    EXPECT_NEAR(std::sqrt(sumR2 / n), 3.16, 0.1);
    EXPECT_NEAR(std::sqrt(sumT2 / n), 2.79, 0.1);
    // Rounding sends (-0.5, 0.5) to zero and truncation the twice as wide (-1, 1). For a normal
    // spread of 3.16 that is about 12.6% and 25% of the values.
    EXPECT_NEAR(zerosR / n, 0.126, 0.01);
    EXPECT_NEAR(zerosT / n, 0.247, 0.01);
    // A rounding error spread evenly over one LSB has variance 1/12, so its mean over n values has
    // deviation sqrt(1 / 12 / n). With n = 786680 the three-sigma limit is about 0.001 LSB.
    EXPECT_LT(std::fabs(sumR / n), 3 * std::sqrt(1.0 / 12.0 / n)) << "rounding is unbiased";
}

// -o - writes exactly the bytes of the file, in every format and at any rate,
// with one worker or several; the summary, if any, goes to stderr.
TEST_F(Outputs, StandardOutputIsTheFile) {
    // The odd number of pairs is no multiple of the block size or of either decimation, so the end
    // of the recording is compared too.
    WriteNoise(Path("rec.raw"), 1048576 + 4321, 30.0, 5000.0);
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"a:1M:8"},
                                                  {"--output-format", "cf32_le", "a:1M:8"},
                                                  {"--truncate", "a:1M:16"},
                                                  {"a:1M:@48k"},
                                                  {"--output-format", "cf32_le", "a:1M:@2M"}}) {
        // The file from the engine of several workers, standard output from
        // the one-thread engine: the same bytes.
        // Blocks of 2^14 points (the hidden --block-order): many block edges
        // in a short recording.
        std::vector<std::string> file = {"-o", Path("d"), "--raw", "-j", "3", "--block-order", "14"},
                                 pipe = {"-o", "-", "-j", "1", "--block-order", "14"};
        file.insert(file.end(), extra.begin(), extra.end());
        pipe.insert(pipe.end(), extra.begin(), extra.end());
        // Cases share d/a.cs16. Without this check a failed run could leave the previous case's
        // file to be compared.
        ASSERT_EQ(Run(file).code, 0) << extra.back();
        // Run is not used here because its -q would silence the summary looked for below.
        std::vector<std::string> args = {"run", Path("rec.raw"), "--rate", "10M", "--iq"};
        args.insert(args.end(), pipe.begin(), pipe.end());
        const Outcome o = RunProgram(kDdc, args, dir);
        ASSERT_EQ(o.code, 0) << o.err;
        EXPECT_FALSE(o.out.empty());
        // extra[1] is a format only when the list starts with --output-format. In the --truncate
        // case it is the signal, which compares unequal and rightly selects cs16.
        const bool isFloat = extra.size() > 1 && extra[1] == "cf32_le";
        EXPECT_TRUE(o.out == ReadFile(Path(isFloat ? "d/a.cf32" : "d/a.cs16"))) << extra.back();
        EXPECT_NE(o.err.find("standard output"), std::string::npos) << o.err;  // the summary
    }
    EXPECT_FALSE(fs::exists(Path("-")));
}

// A reader that stops early (head -c 1000) has read what it wanted: the run
// ends quietly with exit 0, as other tools do, not by SIGPIPE (141) and not
// as a failure.
TEST_F(Outputs, ClosedPipeEndsTheRunQuietly) {
    // 64 blocks of 2^14 points (the hidden --block-order), 4 MiB of output,
    // far more than a pipe holds: the first blocks' output closes the pipe.
    const int64_t pairs = 1048576;
    WriteNoise(Path("rec.raw"), pairs, 100.0);
    // One worker and several: the same exit.
    for (const char* jobs : {"1", "4"}) {
        // With pipefail the pipeline reports ddc's failure; otherwise head's 0 would hide it.
        // There is no -q, so an empty err.txt also shows that no summary is printed after the pipe
        // closes.
        const std::string command = "set -o pipefail; " + Quote(kDdc) + " run " + Quote(Path("rec.raw")) +
                                    " --rate 10M --iq --block-order 14 -j " + jobs + " -o - a:0:1 2>" +
                                    Quote(Path("err.txt")) + " | head -c 1000 > " + Quote(Path("head.bin"));
        // std::system uses sh, which may lack pipefail, hence the explicit bash. The whole command
        // is quoted a second time so that its inner quotes reach bash intact.
        const int status = std::system(("bash -c " + Quote(command)).c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "-j " << jobs << ": 128 + 13 would be a death by SIGPIPE";
        EXPECT_EQ(fs::file_size(Path("head.bin")), 1000u);
        EXPECT_EQ(ReadFile(Path("err.txt")), "") << "-j " << jobs;
    }
}

TEST_F(Outputs, MetadataNamesTheFormatAndTheRate) {
    WriteNoise(Path("rec.raw"), 1048576, 30.0, 5000.0);
    ASSERT_EQ(Run({"-o", Path("m"), "--output-format", "cf32_le", "a:1M:@48k", "b:-2M:64"}).code, 0);
    const json a = json::parse(ReadFile(Path("m/a.sigmf-meta")));
    EXPECT_EQ(a["global"]["core:datatype"], "cf32_le");
    EXPECT_EQ(a["global"]["core:sample_rate"].get<int64_t>(), 48000);
    // The product is about 5.0e10, beyond 32 bits, hence LL. The division rounds down: 5033.16
    // becomes 5033 samples, 40264 bytes as cf32.
    const int64_t count = 1048576LL * 48000 / 10000000;
    EXPECT_EQ(a["annotations"][0]["core:sample_count"].get<int64_t>(), count);
    EXPECT_EQ(fs::file_size(Path("m/a.sigmf-data")), static_cast<uintmax_t>(8 * count));
    EXPECT_EQ(a["global"]["ddc:resampled_rate"].get<int64_t>(), 48000);
    // 10 MS/s / 128 = 78125, which the resampler brings down to 48000; a factor of 256 would leave
    // only 39062.5.
    EXPECT_EQ(a["global"]["ddc:decimation"].get<int64_t>(), 128);
    const json b = json::parse(ReadFile(Path("m/b.sigmf-meta")));
    EXPECT_EQ(b["global"]["core:datatype"], "cf32_le");
    EXPECT_EQ(b["global"]["core:sample_rate"].get<int64_t>(), 156250);

    // The tone at 48 kS/s: 700 Hz from the channel's centre, at its level.
    const auto f = Values<float>(ReadFile(Path("m/a.sigmf-data")));
    // Each product's angle is the phase step between neighbouring samples, here 2 pi * 700 /
    // 48000. Summing before taking the angle averages the noise out.
    std::complex<double> turn = 0;
    double power = 0;
    // Skips about 500 samples at both ends, away from the filters' edges. j runs from 500 to N -
    // 502, which is the N - 1001 terms the mean power divides by. Adding 501 on the left avoids
    // unsigned wrap on a short file.
    for (size_t j = 500; j + 501 < f.size() / 2; ++j) {
        const std::complex<double> y(f[2 * j], f[2 * j + 1]), y1(f[2 * j + 2], f[2 * j + 3]);
        turn += y1 * std::conj(y);
        power += std::norm(y);
    }
    EXPECT_NEAR(std::arg(turn) / (2 * M_PI) * 48000, 700.0, 0.01);
    // A complex tone of amplitude A has power A squared, so the level expected is 20 * log10(5000
    // / 32768), about -16.3 dB.
    EXPECT_NEAR(10 * std::log10(power / (f.size() / 2 - 1001)), 20 * std::log10(5000.0 / 32768), 0.1);
}

TEST_F(Outputs, DryRunShowsTheFactorTheResamplerAndTheBand) {
    WriteNoise(Path("rec.raw"), 65536, 10.0);
    // The figures below follow from 65536 pairs: 65536 * 2 / 10 = 13107.2, so 13107 samples of 4
    // bytes, 52428 bytes.
    const Outcome o = Run({"-o", Path("x"), "--dry-run", "adsb:3.1M:@2M"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find(", ci16_le, rounded to nearest\n"), std::string::npos) << o.out;
    // The plain line: the band kept (+-0.4 RATE), the rate, the length.
    EXPECT_NE(o.out.find("signal 'adsb': passband 2300000 .. 3900000 Hz from the centre, 2000000 S/s, 13107 "
                         "samples (0.007 s, 52428 bytes)"),
              std::string::npos)
        << o.out;
    // 10 MS/s / 4 = 2500000, and 4/5 of that is 2000000. Decimation 8 would leave 1250000, below
    // the rate asked for.
    EXPECT_NE(o.out.find("  output rate    @2000000: decimation 4 (rate 2500000), then resampled by 4/5\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("  resampler      polyphase, 64 taps per phase, 4 phases"), std::string::npos)
        << o.out;

    EXPECT_FALSE(fs::exists(Path("x")));
}

TEST_F(Outputs, Refusals) {
    WriteNoise(Path("rec.raw"), 65536, 10.0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The rate limits are 4 * 10000000 = 40000000 above and 10000000 / 131072 / 8 = 9.54 below, so
    // 10 is the lowest whole rate. At 4.9M with @2M, decimation 4 needs +-1250000, reaching
    // 6150000, past the edge at 5000000.
    const Case cases[] = {
        {{"-o", "-", "a:0:8", "b:1M:8"},
         "-o - writes one channel to standard output: give exactly one signal (2 given)"},
        {{"-o", Path("x"), "--truncate", "--output-format", "cf32_le", "a:0:8"},
         "--truncate applies to ci16_le output only"},
        {{"-o", Path("x"), "a:0:@40000001"},
         "signal 'a': output rate 40000001 is above what I/Q input at 10000000 gives (the resampler raises a "
         "rate 4 "
         "times at most): ask for at most @40000000"},
        {{"-o", Path("x"), "a:0:@0"}, "signal 'a': output rate '@0' is not positive"},
        {{"-o", Path("x"), "a:0:@9"},
         "signal 'a': output rate 9 is too low: the largest factor 131072 leaves 76.2939453125, and the "
         "resampler divides by at most 8: ask for at least @10"},
        {{"-o", Path("x"), "a:0:@1.5"}, "signal 'a': output rate '1.5' is 1.5, not a whole number"},
        {{"-o", Path("x"), "a:4.9M:@2M"}, "signal 'a': the band 4900000 +- 1250000 lies outside"},
    };
    for (const Case& c : cases) {
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.code, 2) << c.message;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << "wanted: " << c.message << "\ngave: " << o.err;
        EXPECT_FALSE(fs::exists(Path("x")));
    }
    // Standard output appended to the input: refused, the input untouched.
    const uintmax_t size = fs::file_size(Path("rec.raw"));
    // The redirection must append: a plain > would have the shell empty the recording before the
    // program starts.
    const std::string command = Quote(kDdc) + " run " + Quote(Path("rec.raw")) +
                                " --rate 10M --iq -o - a:0:8 >> " + Quote(Path("rec.raw")) + " 2>" +
                                Quote(Path("err.txt"));
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    EXPECT_NE(ReadFile(Path("err.txt")).find("standard output is the input recording"), std::string::npos);
    EXPECT_EQ(fs::file_size(Path("rec.raw")), size);

    const Outcome bad = Run({"-o", Path("x"), "--output-format", "cs8", "a:0:8"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("--output-format"), std::string::npos) << bad.err;
}

TEST(OutputSpecs, SignalsWithARateAndJobKeys) {
    SignalSpec s;
    std::string error;
    ASSERT_TRUE(ParseSignalSpec("adsb:3.1M:@2M", s, error)) << error;
    EXPECT_EQ(s.frequency, 3100000);
    EXPECT_EQ(s.outputRate, 2000000);
    // 0 means no decimation was given; the signal carries an output rate instead.
    EXPECT_EQ(s.decimation, 0);
    // The same s is parsed into again, so the name check also shows that the earlier "adsb" was
    // replaced.
    ASSERT_TRUE(ParseSignalSpec("a:-250k:@48k", s, error)) << error;
    EXPECT_EQ(s.name, "a");
    EXPECT_EQ(s.outputRate, 48000);
    EXPECT_FALSE(ParseSignalSpec("a:0:@", s, error));
    EXPECT_NE(error.find("signal 'a': output rate"), std::string::npos) << error;

    Job job;
    ASSERT_TRUE(ParseJob(R"({"output_format": "cf32_le", "truncate": false, "signals": [
        {"name": "audio", "frequency": "1M", "rate": "48k"}, "adsb:3.1M:@2M"]})",
                         "", job, error))
        << error;
    EXPECT_EQ(job.outputFormat.value_or(""), "cf32_le");
    Job piped;
    ASSERT_TRUE(ParseJob(R"({"output": "-"})", "/some/dir", piped, error)) << error;
    EXPECT_EQ(piped.output.value_or(""), "-");  // standard output, not /some/dir/-
    // The fallback is true, so a key that was dropped fails here just as a wrong value would; an
    // explicit false must arrive as false.
    EXPECT_FALSE(job.truncate.value_or(true));
    ASSERT_EQ(job.signals->size(), 2u);
    EXPECT_EQ((*job.signals)[0].outputRate, 48000);
    EXPECT_EQ((*job.signals)[1].outputRate, 2000000);
    const std::pair<const char*, const char*> bad[] = {
        {R"({"signals": [{"name": "a", "frequency": 0, "rate": 48000, "decimation": 8}]})",
         "signals[0]: give \"decimation\" or \"rate\", not both"},
        {R"({"signals": [{"name": "a", "frequency": 0, "rate": 0}]})", "signals[0].rate must be a positive"},
        {R"({"signals": [{"name": "a", "frequency": 0}]})", "needs name, frequency and decimation or rate"},
        {R"({"truncate": "yes"})", "\"truncate\" must be true or false"},
    };
    for (const auto& [text, message] : bad) {
        EXPECT_FALSE(ParseJob(text, "", job, error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << text << " gave: " << error;
    }
}

}  // namespace
}  // namespace ddc::cli::test
