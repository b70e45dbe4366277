// Frequencies, signals and job files: what is accepted, and the one line
// given for everything that is not.
#include <gtest/gtest.h>

#include "run/job.h"
#include "text/numbers.h"
#include "run/signal_spec.h"
#include "cli_test_util.h"

namespace ddc::cli::test {
namespace {

// Checks how the command line's text becomes exact values: frequencies, rates, decimations, signal
// specs and job files, along with the decimal formatter used for fractions. The parsers return a
// bool, fill an output argument on success and put one message in an error string on refusal.
// Tables pair an input with its expected value or with a piece of the expected message, which is
// searched for as a substring. The layers build on one another: a job file's signal strings go
// through the signal syntax, whose frequency field goes through the frequency rules, so an inner
// message reappears behind an outer prefix. The tests share no state.
TEST(ParseFrequency, AcceptsIntegersDecimalsAndSuffixesExactly) {
    const std::pair<const char*, int64_t> cases[] = {
        {"1234567", 1234567},
        {"1.2345M", 1234500},
        {"-250k", -250000},
        {"2G", 2000000000},
        {"1e6", 1000000},
        {"+5", 5},
        {"0", 0},
        {"-0", 0},
        {"1.5MHz", 1500000},
        {"433.92M", 433920000},
        {"0.000001M", 1},
        {"100Hz", 100},
        {".5k", 500},
        {"1.000000000000000000000k", 1000},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775807", -INT64_MAX},
        {"1.2T", 1200000000000},
        {"12e-1k", 1200},
    };
    // The value starts at 42, which no case expects, so a parser that returned true without
    // writing its output would fail here. Sign, decimal point, exponent and suffix combine
    // exactly: "12e-1k" is 12 x 0.1 x 1000 = 1200, though 1.2 alone would be refused as a
    // fraction.
    for (const auto& [text, expected] : cases) {
        int64_t value = 42;
        std::string error;
        EXPECT_TRUE(ParseFrequency(text, value, error)) << text << ": " << error;
        EXPECT_EQ(value, expected) << text;
    }
}

TEST(ParseFrequency, RefusesWithAMessageThatSaysWhy) {
    // Whether a number is whole is judged after the suffix and exponent are applied: "2.5e-3k" is
    // 0.0025 x 1000 = 2.5 and is refused, while "1.2345M" passes as 1234500. 9223372036854775808
    // is one more than INT64_MAX, the smallest positive value that must be called too large.
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty frequency: give an integer, or a decimal with an SI suffix k, M, G or T"},
        {"abc", "'abc' is not a frequency: give an integer, or a decimal with an SI suffix"},
        {"1.2.3", "'1.2.3' is not a frequency"},
        {"5 k", "'5 k' is not a frequency"},
        {"k", "'k' is not a frequency"},
        {"-", "'-' is not a frequency"},
        {"1e", "'1e' is not a frequency"},
        {"0x10", "'0x10' is not a frequency"},
        {"1.5",
         "'1.5' is 1.5, not a whole number: frequencies must be exact integers in the unit of the sample "
         "rate"},
        {"1.23456789M", "'1.23456789M' is 1234567.89, not a whole number"},
        {"-0.5", "'-0.5' is -0.5, not a whole number"},
        {"2.5e-3k", "is 2.5, not a whole number"},
        {"10m", "'10m': 'm' would mean milli; write M for mega"},
        {"1e30", "'1e30' is too large"},
        {"9223372036854775808", "is too large"},
        {"99999999999999999999999", "is too large"},
    };
    for (const auto& [text, message] : cases) {
        // A refused parse must leave the caller's value alone, so the 42 set here has to survive
        // the call.
        int64_t value = 42;
        std::string error;
        EXPECT_FALSE(ParseFrequency(text, value, error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << text << " gave: " << error;
        EXPECT_EQ(value, 42) << text;
    }
}

TEST(ParseRateAndDecimation, PositiveIntegersOnly) {
    int64_t rate = 0;
    int32_t d = 0;
    std::string error;
    // A rate takes the same suffixes as a frequency but must be above zero. Its messages say
    // "sample rate" where the frequency parser names a frequency.
    EXPECT_TRUE(ParseRate("10M", rate, error));
    EXPECT_EQ(rate, 10000000);
    EXPECT_FALSE(ParseRate("0", rate, error));
    EXPECT_NE(error.find("sample rate '0' is not positive"), std::string::npos) << error;
    EXPECT_FALSE(ParseRate("-10M", rate, error));
    EXPECT_FALSE(ParseRate("2.5", rate, error));
    EXPECT_NE(error.find("sample rate '2.5' is 2.5, not a whole number"), std::string::npos) << error;

    EXPECT_TRUE(ParseDecimation("256", d, error));
    EXPECT_EQ(d, 256);
    // A decimation is stricter than a frequency: digits only, with no suffix and no decimal point,
    // so "8k" and "8.0" are refused. 2147483648 is one past the largest int32_t, the type of the
    // output, and must be refused rather than wrapped.
    for (const char* bad : {"", "0", "-8", "8.0", "8k", "2147483648", "99999999999"}) {
        EXPECT_FALSE(ParseDecimation(bad, d, error)) << bad;
        EXPECT_NE(error.find("is not a decimation factor: give a positive integer"), std::string::npos)
            << error;
    }
}

TEST(FormatRatio, ExactDecimals) {
    EXPECT_EQ(FormatRatio(10000000, 8), "1250000");
    EXPECT_EQ(FormatRatio(10000001, 8), "1250000.125");
    // The divisor is 2 to the 17th, so the exact quotient ends after 17 decimal places. A double
    // printed with the usual number of digits would lose the tail.
    EXPECT_EQ(FormatRatio(10000001, 131072), "76.29395294189453125");
    EXPECT_EQ(FormatRatio(-1, 2), "-0.5");
    EXPECT_EQ(FormatRatio(-4, 2), "-2");
    EXPECT_EQ(FormatRatio(0, 5), "0");
    // The cast makes the sum 128 bits wide: 40 x 1234567 - 20000002 = 29382678, and divided by 40
    // that is 734566.95.
    EXPECT_EQ(FormatRatio(5 * 8 * static_cast<__int128>(1234567) - 2 * 10000001, 40), "734566.95");
    // One third has no end in decimal, so the digits are cut off after a fixed number of places
    // instead of running on.
    EXPECT_EQ(FormatRatio(1, 3), "0.333333333333333333333333333333");
    // Four times INT64_MIN is minus 2 to the 65th, which no 64-bit type can hold; the formatter
    // has to work on the full 128 bits.
    EXPECT_EQ(FormatInt128(static_cast<__int128>(INT64_MIN) * 4), "-36893488147419103232");
}

TEST(ParseSignalSpec, GoodAndBad) {
    SignalSpec s;
    std::string error;
    // The assertion stops the test on a refusal, because the field checks below would then read a
    // spec that was not filled.
    ASSERT_TRUE(ParseSignalSpec("fm1:-250k:32", s, error)) << error;
    EXPECT_EQ(s.name, "fm1");
    EXPECT_EQ(s.frequency, -250000);
    EXPECT_EQ(s.decimation, 32);
    // The fields are read from the left: a name cannot hold a colon.
    EXPECT_FALSE(ParseSignalSpec("a:b:c:1.2345M:8", s, error));
    EXPECT_NE(error.find("a signal's name cannot hold ':'"), std::string::npos) << error;

    // The frequency parser's own words are set behind "signal 'x': frequency", which is why an
    // empty field reads "frequency empty frequency". Changing a message in the inner parser
    // therefore changes what is expected here too.
    const std::pair<const char*, const char*> bad[] = {
        {"nocolon", "'nocolon' is not a signal: expected NAME:FREQ:D (e.g. fm1:-250k:32)"},
        {"x:8", "'x:8' is not a signal: expected NAME:FREQ:D"},
        {":1M:8", "':1M:8': the signal has no name"},
        {"x:1.5:8", "signal 'x': frequency '1.5' is 1.5, not a whole number"},
        {"x::8", "signal 'x': frequency empty frequency"},
        {"x:1M:eight", "signal 'x': 'eight' is not a decimation factor"},
        {"x:1M:", "signal 'x': '' is not a decimation factor"},
    };
    for (const auto& [text, message] : bad) {
        EXPECT_FALSE(ParseSignalSpec(text, s, error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << text << " gave: " << error;
    }
}

TEST(ParseSignalSpec, ModesAndOptions) {
    using ddc::audio::Mode;
    SignalSpec s;
    std::string error;
    // "@48k" stands where a decimation would and asks for an output rate instead. The options then
    // scale to base units: 25k becomes 25000, 750u becomes 750e-6 and 30ms becomes 0.03 seconds.
    ASSERT_TRUE(
        ParseSignalSpec("ch1:145.5M:@48k:nfm:bw=25k:deemph=750u:sq=-40dBFS:hang=0.5s:attack=30ms", s, error))
        << error;
    EXPECT_TRUE(s.demodulated);
    EXPECT_EQ(s.audio.mode, Mode::kNfm);
    EXPECT_EQ(s.bandwidth, 25000);
    // The bandwidth is held twice, in the signal and in its audio settings, and the two must
    // agree.
    EXPECT_EQ(s.audio.bandwidth, 25000);
    EXPECT_DOUBLE_EQ(s.audio.deemphasis, 750e-6);
    EXPECT_TRUE(s.audio.squelch.enabled);
    EXPECT_FALSE(s.audio.squelch.automatic);
    EXPECT_EQ(s.audio.squelch.levelDbfs, -40);
    EXPECT_DOUBLE_EQ(s.audio.squelch.hang, 0.5);
    EXPECT_DOUBLE_EQ(s.audio.squelch.attack, 0.03);
    ASSERT_TRUE(ParseSignalSpec("b:7.1M:64:lsb:agc=off", s, error)) << error;
    EXPECT_EQ(s.audio.mode, Mode::kLsb);
    EXPECT_FALSE(s.audio.agc);
    EXPECT_EQ(s.decimation, 64);
    ASSERT_TRUE(ParseSignalSpec("c:1M:@24k:cw:bfo=600:sq=auto:margin=10dB", s, error)) << error;
    EXPECT_EQ(s.audio.bfo, 600);
    EXPECT_TRUE(s.audio.squelch.automatic);
    EXPECT_EQ(s.audio.squelch.marginDb, 10);
    // bw= alone: band-limited I/Q.
    ASSERT_TRUE(ParseSignalSpec("d:1M:@48k:bw=12.5k", s, error)) << error;
    // The same spec object has just held three demodulated signals. A false here shows that a
    // parse clears the flag left by the one before it.
    EXPECT_FALSE(s.demodulated);
    EXPECT_EQ(s.bandwidth, 12500);

    // The order of fields is part of the syntax: the mode may only follow the rate directly, so
    // "nfm" after "bw=10k" is refused. Squelch options need a mode, while bw= works without one.
    const std::pair<const char*, const char*> bad[] = {
        {"x:1M:@48k:fm",
         "signal 'x': mode 'fm' is not known (accepted: am, nfm, wfm, wfm-mono, usb, lsb, cw)"},
        {"x:1M:@48k:nfm:bw=wide", "signal 'x': option 'bw=wide': the bandwidth must be a positive frequency"},
        {"x:1M:@48k:nfm:deemph=60u", "option 'deemph=60u': de-emphasis is none, 50u, 75u or 750u"},
        {"x:1M:@48k:am:deemph=75u", "signal 'x': de-emphasis applies to nfm and wfm only"},
        {"x:1M:@48k:nfm:sq=loud", "option 'sq=loud': the squelch is auto, off or a level"},
        {"x:1M:@48k:nfm:hang=forever", "option 'hang=forever': give a time such as 0.5s"},
        {"x:1M:@48k:nfm:volume=3", "unknown option 'volume' (accepted: bw, deemph"},
        {"x:1M:@48k:sq=auto", "option 'sq=auto' needs a mode"},
        {"x:1M:@48k:bw=10k:nfm", "field 'nfm': the mode comes right after the rate"},
        {"x:1M:@48k:nfm:agc=maybe", "option 'agc=maybe': agc is on or off"},
    };
    for (const auto& [text, message] : bad) {
        EXPECT_FALSE(ParseSignalSpec(text, s, error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << text << " gave: " << error;
    }
}

TEST(ParseJob, SignalModesAsKeys) {
    Job job;
    std::string error;
    // The array mixes both ways to write a signal: an object with keys, and the string form of the
    // command line. The object's options use the same names and units as the string's, and "iq":
    // "keep" ends up as the keepIq flag.
    ASSERT_TRUE(ParseJob(R"({"signals": [{"name": "ch", "frequency": "145.5M", "rate": "48k", "mode": "nfm",
                                          "options": {"bw": "25k", "sq": "auto", "hang": "0.5s", "iq": "keep"}},
                                         "iq:1M:@48k:bw=12.5k"]})",
                         "", job, error))
        << error;
    ASSERT_EQ(job.signals->size(), 2u);
    const SignalSpec& s = (*job.signals)[0];
    EXPECT_TRUE(s.demodulated);
    EXPECT_EQ(s.audio.mode, ddc::audio::Mode::kNfm);
    EXPECT_EQ(s.bandwidth, 25000);
    EXPECT_TRUE(s.audio.squelch.enabled);
    EXPECT_DOUBLE_EQ(s.audio.squelch.hang, 0.5);
    EXPECT_TRUE(s.keepIq);
    EXPECT_EQ((*job.signals)[1].bandwidth, 12500);
    EXPECT_FALSE(ParseJob(R"({"signals": [{"name": "ch", "frequency": 1, "rate": 48000, "mode": "fm"}]})", "",
                          job, error));
    // The mode error is the signal parser's own message, with the position in the array put in
    // front so that the user can find the entry.
    EXPECT_NE(error.find("signals[0]: signal 'ch': mode 'fm' is not known"), std::string::npos) << error;
}

TEST(ParseJob, ReadsEveryKeyAndResolvesPathsAgainstTheJobFile) {
    Job job;
    std::string error;
    // The argument after the text is the job file's directory. The relative "rec.raw" is joined to
    // it and becomes "jobs/rec.raw", while the absolute output path stays as it is.
    ASSERT_TRUE(ParseJob(R"({"input": "rec.raw", "output": "/abs/out", "rate": "10M", "kind": "real",
                             "absolute": true, "raw": true, "jobs": 4,
                             "signals": [{"name": "fm1", "frequency": "-250k", "decimation": 32},
                                         {"name": "t", "frequency": 1234567.0, "decimation": 8},
                                         "s:1e6:16"]})",
                         "jobs", job, error))
        << error;
    EXPECT_EQ(job.input, "jobs/rec.raw");
    EXPECT_EQ(job.output, "/abs/out");
    EXPECT_EQ(job.rate, 10000000);
    EXPECT_EQ(job.isIQ, false);
    EXPECT_EQ(job.absolute, true);
    EXPECT_EQ(job.raw, true);
    EXPECT_EQ(job.jobs, 4);
    ASSERT_TRUE(job.signals);
    ASSERT_EQ(job.signals->size(), 3u);
    EXPECT_EQ((*job.signals)[0].frequency, -250000);
    // The JSON number 1234567.0 is accepted because its value is whole, however it is written. A
    // frequency of 1.5 is refused in the table of the next test.
    EXPECT_EQ((*job.signals)[1].frequency, 1234567);
    EXPECT_EQ((*job.signals)[2].name, "s");
    EXPECT_EQ((*job.signals)[2].decimation, 16);

    Job empty;
    ASSERT_TRUE(ParseJob("{}", "", empty, error));
    // These members are tested for presence, not for their value: isIQ holding false, as after
    // "kind": "real", would still count as given. That difference lets a caller tell a missing key
    // from one set to false.
    EXPECT_FALSE(empty.input || empty.signals || empty.rate || empty.isIQ);
}

TEST(ParseJob, RefusesWithAMessageThatSaysWhere) {
    const std::pair<const char*, const char*> cases[] = {
        {"{", "not valid JSON: parse error at line 1, column 2"},
        {"[1]", "the top level must be a JSON object"},
        {R"({"inptu": "x"})",
         "unknown key \"inptu\" (accepted: input, recording, output, rate, kind, format, absolute, raw, "
         "jobs, output_format, truncate, signals)"},
        {R"({"recording": ""})", "\"recording\" is empty"},
        {R"({"input": 5})", "\"input\" must be a string"},
        {R"({"output": ""})", "\"output\" is empty"},
        {R"({"rate": 0})", "rate 0 is not positive"},
        {R"({"rate": 2.5})", "rate: 2.5 is not a whole number"},
        {R"({"rate": "fast"})", "rate: sample rate 'fast' is not a rate"},
        {R"({"kind": "complex"})", "kind \"complex\" is not known: use \"iq\" or \"real\""},
        {R"({"raw": "yes"})", "\"raw\" must be true or false"},
        {R"({"jobs": -1})", "\"jobs\" -1 is not a number of worker threads: use 1 to 1024"},
        {R"({"jobs": 2.5})", "\"jobs\" must be a whole number of worker threads"},
        {R"({"signals": {}})", "\"signals\" must be an array"},
        {R"({"signals": [5]})", "signals[0] must be an object"},
        {R"({"signals": ["bad"]})", "signals[0]: 'bad' is not a signal"},
        {R"({"signals": [{"name": "a", "frequency": 1}]})", "signals[0] has no \"decimation\""},
        {R"({"signals": [{"name": "a", "frequency": 1.5, "decimation": 8}]})",
         "signals[0].frequency: 1.5 is not a whole number"},
        {R"({"signals": [{"name": "a", "frequency": 1, "decimation": 0}]})",
         "signals[0].decimation must be a positive integer"},
        {R"({"signals": [{"name": "a", "frequency": 1, "decimation": 8, "gain": 2}]})",
         "signals[0]: unknown key \"gain\" (accepted: name, frequency, decimation, rate, mode, options)"},
        {R"({"signals": [{"name": "", "frequency": 1, "decimation": 8}]})", "signals[0]: the name is empty"},
    };
    for (const auto& [text, message] : cases) {
        // Job and error are new for every case, so a message left by an earlier refusal cannot
        // satisfy a later check.
        Job job;
        std::string error;
        EXPECT_FALSE(ParseJob(text, "", job, error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << text << " gave: " << error;
    }
}

TEST(ReadJob, NamesTheFile) {
    Job job;
    std::string error;
    EXPECT_FALSE(ReadJob("/nonexistent/job.json", job, error));
    EXPECT_EQ(error, "job file /nonexistent/job.json: does not exist");
    // The root directory exists but is no file, which separates this refusal from the missing file
    // above. Both messages are compared whole, so their wording is fixed to the last character.
    EXPECT_FALSE(ReadJob("/", job, error));
    EXPECT_EQ(error, "job file /: not a regular file");
}

}  // namespace
}  // namespace ddc::cli::test
