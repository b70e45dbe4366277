// SigMF: finding a recording, reading its metadata, and the metadata written
// for every channel (checked by parsing it back).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sigmf/sigmf.h"
#include "cli_test_util.h"

namespace ddc::cli::test {
namespace {

using nlohmann::json;

// Fixture for the tests that need real files: finding a recording by path and writing metadata to
// disk. The parsing and formatting tests work on strings alone and use plain TEST.
class SigmfFiles : public ScratchDir {};

TEST_F(SigmfFiles, FindsTheRecordingFromEitherFileOrTheBaseName) {
    // An empty object and an empty data file are enough here: the lookup is expected to go by file
    // names and presence, while judging the content is left to the parser, which refuses metadata
    // without a "global" object.
    WriteFile(Path("rec.sigmf-meta"), "{}");
    WriteFile(Path("rec.sigmf-data"), "");
    for (const std::string& given : {Path("rec"), Path("rec.sigmf-meta"), Path("rec.sigmf-data")}) {
        auto found = FindSigmfRecording(given);
        ASSERT_TRUE(found) << given;
        EXPECT_EQ(found->meta, Path("rec.sigmf-meta"));
        EXPECT_EQ(found->data, Path("rec.sigmf-data"));
    }
    // A file with neither SigMF extension, a data file without its metadata and a name with
    // nothing behind it must each give an empty result, not an error.
    WriteFile(Path("plain.raw"), "");
    EXPECT_FALSE(FindSigmfRecording(Path("plain.raw")));
    WriteFile(Path("lonely.sigmf-data"), "");  // no metadata: read raw
    EXPECT_FALSE(FindSigmfRecording(Path("lonely.sigmf-data")));
    EXPECT_FALSE(FindSigmfRecording(Path("absent")));
    // A named meta file that is missing is still SigMF, so the error can say so.
    auto missing = FindSigmfRecording(Path("gone.sigmf-meta"));
    // The fatal assertion guards the dereference below. The lookup does not report the missing
    // file itself; it hands on the path, and ReadSigmfMeta produces the message that names it.
    ASSERT_TRUE(missing);
    SigmfSource source;
    std::string error;
    EXPECT_FALSE(ReadSigmfMeta(*missing, source, error));
    EXPECT_EQ(error, Path("gone.sigmf-meta") + ": does not exist");
}

TEST(SigmfRead, TakesTypeRateCentreAndProvenance) {
    // One SigmfSource serves the four parses below, so the checks that a field is empty also show
    // that a later parse clears what an earlier one had set, such as the integer centre, the
    // sample rate and the datetime.
    SigmfSource s;
    std::string error;
    ASSERT_TRUE(ParseSigmfMeta(
        SigmfMetaText("ci16_le", "10000000",
                      R"(, "core:frequency": 433920000, "core:datetime": "2025-01-02T03:04:05.5Z")"),
        "d/x.sigmf-meta", "d/x.sigmf-data", s, error))
        << error;
    EXPECT_TRUE(s.isIQ);
    EXPECT_EQ(s.sampleRate, 10000000);
    // The centre is held as an integer when the metadata gives a whole number, so that adding a
    // channel's offset later stays exact. The 100000000.5 case further down fills only the double.
    EXPECT_EQ(s.centreInteger, 433920000);
    EXPECT_EQ(s.datetime, "2025-01-02T03:04:05.5Z");
    EXPECT_EQ(s.hw, "test rig");
    EXPECT_EQ(s.dataPath, "d/x.sigmf-data");
    EXPECT_TRUE(s.warnings.empty());

    ASSERT_TRUE(ParseSigmfMeta(SigmfMetaText("ri16_le", "1e7", R"(, "core:frequency": 100000000.5)"), "m",
                               "d", s, error));
    EXPECT_FALSE(s.isIQ);
    EXPECT_EQ(s.sampleRate, 10000000);  // 1e7 is a whole number
    EXPECT_DOUBLE_EQ(s.centreFrequency.value(), 100000000.5);
    EXPECT_FALSE(s.centreInteger);

    // Without core:sample_rate the parse still succeeds and leaves the rate empty. core:dataset
    // replaces the data path passed in and is taken relative to the metadata's directory:
    // dir/x.sigmf-meta with samples.bin gives dir/samples.bin.
    ASSERT_TRUE(ParseSigmfMeta(R"({"global": {"core:datatype": "ci16_le", "core:dataset": "samples.bin"},
                                  "captures": [{"core:sample_start": 0, "core:frequency": 1},
                                               {"core:sample_start": 100, "core:frequency": 2}]})",
                               "dir/x.sigmf-meta", "dir/x.sigmf-data", s, error))
        << error;
    EXPECT_FALSE(s.sampleRate);
    EXPECT_EQ(s.dataPath, "dir/samples.bin");
    // A retune at sample 100 is accepted with a single warning instead of failing the parse.
    ASSERT_EQ(s.warnings.size(), 1u);
    EXPECT_NE(s.warnings[0].find("the capture at sample 100 changes core:frequency"), std::string::npos);

    // A datetime for a capture that does not start at 0 does not date sample 0.
    ASSERT_TRUE(ParseSigmfMeta(R"({"global": {"core:datatype": "ci16_le"},
                                  "captures": [{"core:sample_start": 7, "core:datetime": "2025-01-02T03:04:05Z"}]})",
                               "m", "d", s, error))
        << error;
    EXPECT_FALSE(s.datetime);
}

TEST(SigmfRead, RefusesWhatTheConverterCannotRead) {
    // Each pair is a metadata text and a part of the error it must give. The messages are matched
    // as substrings, so a prefix such as the file's name may surround them; a change to the
    // wording in the parser has to be made here too.
    const std::pair<std::string, const char*> cases[] = {
        {SigmfMetaText("cf32_be", "10000000"),
         "data type 'cf32_be' is not supported: ddc reads ci16_le, ci16_be, ri16_le, ri16_be, cu8, ru8, ci8, "
         "ri8, "
         "cf32_le, rf32_le, cf64_le"},
        {SigmfMetaText("ci32_le", "10000000"), "data type 'ci32_le' is not supported"},
        {SigmfMetaText("cu8_le", "10000000"), "data type 'cu8_le' is not supported"},
        {SigmfMetaText("ci16_le", "2400000.5"),
         "core:sample_rate 2400000.5 is not a whole number: ddc needs an integer sample rate"},
        {SigmfMetaText("ci16_le", "0"), "core:sample_rate 0 is not positive"},
        {SigmfMetaText("ci16_le", "\"fast\""), "core:sample_rate must be a number"},
        {R"({"global": {"core:version": "1.2.5"}})", "no core:datatype string in \"global\""},
        {R"({"captures": []})", "no \"global\" object: not SigMF metadata"},
        {"not json", "not valid JSON"},
        {R"({"global": {"core:datatype": "ci16_le", "core:num_channels": 2}})",
         "core:num_channels 2 is not supported: ddc reads single-channel recordings"},
        {R"({"global": {"core:datatype": "ci16_le", "core:trailing_bytes": 4}})",
         "core:trailing_bytes is not supported"},
        {R"({"global": {"core:datatype": "ci16_le"}, "captures": [{"core:sample_start": 0, "core:header_bytes": 16}]})",
         "core:header_bytes is not supported"},
        {R"({"global": {"core:datatype": "ci16_le"}, "captures": [{"core:frequency": "1M"}]})",
         "core:frequency of a capture must be a number"},
        {R"({"global": {"core:datatype": "ci16_le"}, "captures": [{"core:sample_start": -4}]})",
         "core:sample_start of a capture must be a whole number, 0 or more"},
    };
    for (const auto& [text, message] : cases) {
        // A fresh source and error for each case, so a message left by the previous one cannot
        // satisfy the search.
        SigmfSource s;
        std::string error;
        EXPECT_FALSE(ParseSigmfMeta(text, "m", "d", s, error)) << text;
        EXPECT_NE(error.find(message), std::string::npos) << text << " gave: " << error;
    }
}

// The channel that the writing tests start from and then alter: 10 MS/s / 8 = 1.25 MS/s, centred
// at 100 MHz + 1234567 Hz = 101234567 Hz. Changing a number here shifts the expected values in
// several tests below.
ChannelMeta SampleChannel() {
    ChannelMeta m;
    m.name = "tone";
    m.inputRate = 10000000;
    m.decimation = 8;
    m.offset = 1234567;
    // The centre is given twice, as a double and as an integer; the integer form is what lets the
    // written core:frequency be a whole number. A capture with a fractional centre leaves the
    // integer empty.
    m.captures = {SigmfCapture{0, 100000000.0, 100000000, "2025-01-02T03:04:05Z"}};
    m.sampleCount = 4242;
    m.hw = "test rig";
    m.sourceDescription = "bench capture";
    m.sourceDataPath = "/data/rec.sigmf-data";
    m.recorder = "ddc 9.9.9";
    return m;
}

TEST(SigmfWrite, ChannelMetadataHasEveryKeyWithExactNumbers) {
    const std::string text = MakeSigmfMeta(SampleChannel());
    json meta = json::parse(text);
    const json& g = meta["global"];
    EXPECT_EQ(g["core:datatype"], "ci16_le");
    EXPECT_EQ(g["core:version"], "1.2.5");
    // The JSON type matters as well as the value: 10000000 / 8 divides evenly, so the rate must
    // appear as 1250000 and not as a floating-point number.
    ASSERT_TRUE(g["core:sample_rate"].is_number_integer()) << text;
    EXPECT_EQ(g["core:sample_rate"].get<int64_t>(), 1250000);
    EXPECT_EQ(g["core:recorder"], "ddc 9.9.9");
    EXPECT_EQ(g["core:hw"], "test rig");
    std::string description = g["core:description"];
    EXPECT_NE(description.find("tone"), std::string::npos);
    EXPECT_NE(description.find("bench capture"), std::string::npos);
    EXPECT_EQ(g["core:extensions"], json::parse(R"([{"name":"traceability","version":"1.0.0","optional":true},
                                                    {"name":"ddc","version":"1.0.0","optional":true}])"));
    EXPECT_EQ(g["traceability:origin"], json::parse(R"({"file_path":"/data/rec.sigmf-data"})"));
    EXPECT_EQ(g["ddc:offset"], 1234567);
    EXPECT_EQ(g["ddc:decimation"], 8);

    ASSERT_EQ(meta["captures"].size(), 1u);
    const json& c = meta["captures"][0];
    EXPECT_EQ(c["core:sample_start"], 0);
    EXPECT_EQ(c["core:frequency"].get<int64_t>(), 101234567);
    EXPECT_EQ(c["core:datetime"], "2025-01-02T03:04:05Z");

    ASSERT_EQ(meta["annotations"].size(), 1u);
    const json& a = meta["annotations"][0];
    EXPECT_EQ(a["core:sample_start"], 0);
    EXPECT_EQ(a["core:sample_count"], 4242);
    // The channel's own annotation covers 0.4 of the output rate on each side of its centre: 0.4 *
    // 1250000 = 500000, so 101234567 gives 100734567 and 101734567.
    EXPECT_EQ(a["core:freq_lower_edge"].get<int64_t>(), 100734567);
    EXPECT_EQ(a["core:freq_upper_edge"].get<int64_t>(), 101734567);
    EXPECT_EQ(a["core:label"], "tone");
}

TEST(SigmfWrite, InexactRatesAndEdgesAreWrittenAsExactDecimals) {
    // The divisor 131072 is 2^17, so the quotient has a finite decimal expansion and can be
    // written without rounding, though not as an integer.
    ChannelMeta m = SampleChannel();
    m.inputRate = 10000001;
    m.decimation = 131072;
    m.hw.reset();
    m.captures[0].datetime.reset();
    const std::string text = MakeSigmfMeta(m);
    // 10000001 / 131072 and 0.4 of it, digit for digit.
    EXPECT_NE(text.find("\"core:sample_rate\": 76.29395294189453125"), std::string::npos) << text;
    // Searched for in the text, because parsing would round the 25 digits to a double and hide
    // lost ones. Half the width is 0.4 * 76.29395294189453125 = 30.5175811767578125, taken from
    // and added to 101234567.
    EXPECT_NE(text.find("\"core:freq_lower_edge\": 101234536.4824188232421875"), std::string::npos) << text;
    EXPECT_NE(text.find("\"core:freq_upper_edge\": 101234597.5175811767578125"), std::string::npos) << text;
    json meta = json::parse(text);
    EXPECT_DOUBLE_EQ(meta["global"]["core:sample_rate"].get<double>(), 10000001.0 / 131072);
    // Absence is tested with contains(): on a json that is not const, operator[] would insert a
    // null under the missing key.
    EXPECT_FALSE(meta["global"].contains("core:hw"));
    EXPECT_FALSE(meta["captures"][0].contains("core:datetime"));

    // No known RF centre (a raw input): no core:frequency and no edges, which
    // SigMF reads as RF; the offset is in ddc:offset.
    m = SampleChannel();
    // With no source captures the writer still emits one capture, so the checks below can index
    // it; it only lacks the frequency.
    m.captures.clear();
    meta = json::parse(MakeSigmfMeta(m));
    ASSERT_EQ(meta["captures"].size(), 1u);
    EXPECT_FALSE(meta["captures"][0].contains("core:frequency"));
    EXPECT_FALSE(meta["annotations"][0].contains("core:freq_lower_edge"));
    EXPECT_EQ(meta["global"]["ddc:offset"], 1234567);

    // A centre with a fraction goes through as a double.
    m.captures = {SigmfCapture{0, 100000000.25, std::nullopt, std::nullopt}};
    meta = json::parse(MakeSigmfMeta(m));
    EXPECT_DOUBLE_EQ(meta["captures"][0]["core:frequency"].get<double>(), 101234567.25);
    EXPECT_DOUBLE_EQ(meta["annotations"][0]["core:freq_upper_edge"].get<double>(), 101734567.25);
}

// Two captures (433.92 MHz, then 868 MHz from input sample 4004) and the
// source's annotations, at D = 8: 1000 output samples from 8000 inputs.
TEST(SigmfWrite, CapturesAndAnnotationsAreMappedOntoTheChannel) {
    SigmfSource source;
    std::string error;
    ASSERT_TRUE(ParseSigmfMeta(R"({"global": {"core:datatype": "ci16_le", "core:sample_rate": 10000000},
      "captures": [{"core:sample_start": 0, "core:frequency": 433920000, "core:datetime": "2025-01-02T03:04:05Z"},
                   {"core:sample_start": 4004, "core:frequency": 868000000, "core:datetime": "2025-01-02T03:04:06Z"},
                   {"core:sample_start": 16000, "core:frequency": 915000000}],
      "annotations": [
        {"core:sample_start": 800, "core:sample_count": 1600, "core:freq_lower_edge": 435120000,
         "core:freq_upper_edge": 435220000, "core:label": "burst", "core:uuid": "u-1"},
        {"core:sample_start": 0, "core:freq_lower_edge": 431920000, "core:freq_upper_edge": 432020000,
         "core:label": "far away"},
        {"core:sample_start": 801, "core:sample_count": 7, "core:label": "between outputs"},
        {"core:sample_start": 4100, "core:sample_count": 800, "core:comment": "whole band"},
        {"core:sample_start": 4800, "core:sample_count": 80, "core:freq_lower_edge": 869634567,
         "core:freq_upper_edge": 869934567, "core:label": "edge"},
        {"core:sample_start": 5, "core:freq_lower_edge": 1}]})",
                               "m", "d", source, error))
        << error;
    ASSERT_EQ(source.captures.size(), 3u);
    // An annotation needs both frequency edges or neither. The last of the six has only a lower
    // edge, so the parser drops it and adds a warning with the count.
    ASSERT_EQ(source.annotations.size(), 5u);  // the one with a single edge is left out, and said so
    EXPECT_NE(source.warnings.back().find("1 annotation(s)"), std::string::npos);

    ChannelMeta m = SampleChannel();
    m.captures = source.captures;
    m.annotations = source.annotations;
    // The output's length decides what is kept: the capture at input 16000 would fall on output
    // 2000, beyond these 1000 samples.
    m.sampleCount = 1000;
    json meta = json::parse(MakeSigmfMeta(m));
    const json& c = meta["captures"];
    ASSERT_EQ(c.size(), 2u) << c;  // the third starts after the output's end
    EXPECT_EQ(c[0]["core:sample_start"], 0);
    EXPECT_EQ(c[0]["core:frequency"].get<int64_t>(), 433920000 + 1234567);
    EXPECT_EQ(c[0]["core:datetime"], "2025-01-02T03:04:05Z");
    EXPECT_EQ(c[1]["core:sample_start"], 501);  // ceil(4004 / 8)
    EXPECT_EQ(c[1]["core:frequency"].get<int64_t>(), 868000000 + 1234567);
    EXPECT_FALSE(c[1].contains("core:datetime"));  // it dates input 4004, not output 501 (input 4008)

    struct Expected {
        int64_t start;
        int64_t count;     // -1: none
        double low, high;  // 0: no edges
        const char* label;
    };
    // In order of start, with one "tone" for each capture kept. "far away" is missing because it
    // ends at 432020000, below the passband's 434654567. "between outputs" is missing because
    // inputs 801..807 hold no multiple of 8: ceil(801 / 8) and ceil(808 / 8) are both 101, a count
    // of 0.
    const Expected expected[] = {
        {0, 501, 435154567 - 500000, 435154567 + 500000, "tone"},
        {100, 200, 435120000, 435220000, "burst"},  // inputs 800 .. 2399
        {501, 499, 869234567 - 500000, 869234567 + 500000, "tone"},
        {513, 100, 0, 0, nullptr},                // ceil(4100 / 8) .. ceil(4900 / 8)
        {600, 10, 869634567, 869734567, "edge"},  // cut to the passband's upper edge
    };
    const json& a = meta["annotations"];
    // Fatal, since the loop indexes the result by the table's length.
    ASSERT_EQ(a.size(), std::size(expected)) << a;
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Expected& e = expected[i];
        EXPECT_EQ(a[i]["core:sample_start"].get<int64_t>(), e.start) << a[i];
        EXPECT_EQ(a[i]["core:sample_count"].get<int64_t>(), e.count) << a[i];
        EXPECT_EQ(a[i].contains("core:freq_lower_edge"), e.low != 0) << a[i];
        if (e.low != 0) {
            EXPECT_DOUBLE_EQ(a[i]["core:freq_lower_edge"].get<double>(), e.low) << a[i];
            EXPECT_DOUBLE_EQ(a[i]["core:freq_upper_edge"].get<double>(), e.high) << a[i];
        }
        if (e.label) {
            EXPECT_EQ(a[i]["core:label"], e.label) << a[i];
        }
    }
    // Keys that the mapping does not interpret are carried over from the source annotation.
    EXPECT_EQ(a[1]["core:uuid"], "u-1");
    EXPECT_EQ(a[3]["core:comment"], "whole band");

    // Without an RF centre the edges are relative: the channel's are its own
    // centre's, so they move by the offset.
    m.captures.clear();
    // Eight inputs at D = 8 make one output sample. The edges are offsets from the input's centre
    // and become -34567 and 65433 Hz from the channel's, inside its +/-500000 Hz passband, so
    // neither is cut.
    m.annotations = {SigmfAnnotation{0, 8, 1200000.0, 1300000.0, R"({"core:label":"near"})"}};
    meta = json::parse(MakeSigmfMeta(m));
    // Index 0 is the channel's own annotation; the mapped one follows it.
    ASSERT_EQ(meta["annotations"].size(), 2u);
    EXPECT_DOUBLE_EQ(meta["annotations"][1]["core:freq_lower_edge"].get<double>(), 1200000.0 - 1234567);
    EXPECT_DOUBLE_EQ(meta["annotations"][1]["core:freq_upper_edge"].get<double>(), 1300000.0 - 1234567);
    EXPECT_EQ(meta["annotations"][1]["core:sample_count"], 1);
}

TEST_F(SigmfFiles, WritesThroughATemporaryFile) {
    // A link planted at the old, predictable temporary name leads nowhere.
    WriteFile(Path("victim"), "precious");
    // The link has to exist before the write. If the writer opened this fixed name, the text would
    // go through the link into "victim", and the check of its content below would fail.
    fs::create_symlink(Path("victim"), Path("tone.sigmf-meta.part"));
    std::string error;
    ASSERT_TRUE(WriteSigmfMeta(Path("tone.sigmf-meta"), SampleChannel(), error)) << error;
    EXPECT_EQ(ReadFile(Path("tone.sigmf-meta")), MakeSigmfMeta(SampleChannel()));
    EXPECT_EQ(ReadFile(Path("victim")), "precious");
    // Three entries are expected: victim, the link and the new metadata file. A name that begins
    // with a dot counts 100, so a leftover hidden temporary spoils the sum even if one of the
    // three were missing.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir))
        entries += e.path().filename().string()[0] == '.' ? 100 : 1;
    EXPECT_EQ(entries, 3u) << "no temporary left";
    // A directory that does not exist makes the write fail, and the error must name the final path
    // the caller asked for, not a temporary one, followed by the system's reason.
    EXPECT_FALSE(WriteSigmfMeta(Path("no/such/dir/tone.sigmf-meta"), SampleChannel(), error));
    EXPECT_EQ(error, "cannot write " + Path("no/such/dir/tone.sigmf-meta") + ": No such file or directory");
}

}  // namespace

namespace {
// The channel's transmissions as annotations: the capture of each one's start
// gives its RF (inputs 0..4003 at 433.92 MHz, then 868 MHz), samples at the
// channel's rate; past the end left out, over it clipped.
TEST(SigmfWrite, TransmissionsAreAnnotatedAtTheChannelsRate) {
    ChannelMeta m = SampleChannel();
    m.captures = {SigmfCapture{0, 433920000.0, 433920000, std::nullopt},
                  SigmfCapture{4004, 868000000.0, 868000000, std::nullopt}};
    m.sampleCount = 1000;
    // Start, count, lower and upper edge relative to the channel's centre, peak and mean.
    // Positions are already output samples and are not divided by 8. The second capture begins at
    // ceil(4004 / 8) = 501, so the starts 600 and 900 take its frequency. 900 + 500 passes the end
    // at 1000 and is clipped to 100; a start at 1000 is already outside.
    m.transmissions = {{100, 200, -6250, 6250, -12.04, -15.96},
                       {600, 300, -6250, 6250, -30.0, -31.0},
                       {900, 500, -2000, 2000, -20.0, -21.0},
                       {1000, 10, -6250, 6250, -1.0, -1.0}};
    const json meta = json::parse(MakeSigmfMeta(m));
    std::vector<json> notes;
    for (const json& a : meta["annotations"])
        if (a.contains("ddc:peak_dbfs")) notes.push_back(a);
    ASSERT_EQ(notes.size(), 3u) << meta["annotations"];
    const double rf0 = 433920000.0 + 1234567, rf1 = 868000000.0 + 1234567;
    const struct {
        int64_t start, count;
        double low, high;
    } want[] = {{100, 200, rf0 - 6250, rf0 + 6250},
                {600, 300, rf1 - 6250, rf1 + 6250},
                {900, 100, rf1 - 2000, rf1 + 2000}};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(notes[k]["core:sample_start"], want[k].start) << k;
        EXPECT_EQ(notes[k]["core:sample_count"], want[k].count) << k;
        EXPECT_DOUBLE_EQ(notes[k]["core:freq_lower_edge"].get<double>(), want[k].low) << k;
        EXPECT_DOUBLE_EQ(notes[k]["core:freq_upper_edge"].get<double>(), want[k].high) << k;
        EXPECT_EQ(notes[k]["core:label"], "tone");
    }
    EXPECT_EQ(notes[0]["core:comment"], "transmission: peak -12.0 dBFS, mean -16.0 dBFS");
    // The stored number is rounded to one decimal just as the comment is: -15.96 becomes -16.0.
    EXPECT_DOUBLE_EQ(notes[0]["ddc:mean_dbfs"].get<double>(), -16.0);

    // No RF known: the edges are relative to the channel's centre.
    m.captures.clear();
    // Keeps only the first transmission, which the lookup with back() then relies on: it comes
    // after the channel's own annotation. Its edges stay at -6250 and 6250 because there is no RF
    // to add.
    m.transmissions.resize(1);
    const json bare = json::parse(MakeSigmfMeta(m));
    const json& a = bare["annotations"].back();
    EXPECT_DOUBLE_EQ(a["core:freq_lower_edge"].get<double>(), -6250.0);
    EXPECT_DOUBLE_EQ(a["core:freq_upper_edge"].get<double>(), 6250.0);
}
}  // namespace
}  // namespace ddc::cli::test
