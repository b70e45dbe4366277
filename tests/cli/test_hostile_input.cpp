// What a hostile or careless user gives `ddc run` and that must be refused
// before anything is converted: names with control characters or that are
// not UTF-8, outputs that are inputs or links or too long for their
// temporaries, a recording that points at files elsewhere, bands that cross
// the input's edge in exact terms. Also the escaping every message applies.
#include <gtest/gtest.h>

#include <unistd.h>

#include "run/band.h"
#include "text/names.h"
#include "run/output_paths.h"
#include "cli_test_util.h"
#include "platform/files.h"

namespace ddc::cli::test {
namespace {

TEST(Names, ControlCharactersAndBadUtf8AreRefusedAndEscaped) {
    struct Case {
        std::string text;
        bool valid;         // IsValidUtf8
        bool acceptable;    // NameProblem empty
        std::string shown;  // Printable
    };
    const Case cases[] = {
        {"fm1", true, true, "fm1"},
        {"канал 1", true, true, "канал 1"},
        {"信号", true, true, "信号"},
        {"a\nddc: error: forged", true, false, "a\\nddc: error: forged"},
        {"\x1b[31mred", true, false, "\\x1B[31mred"},
        {"tab\there", true, false, "tab\\there"},
        {"del\x7f", true, false, "del\\x7F"},
        {"c1\xc2\x9b", true, false, "c1\\xC2\\x9B"},  // U+009B, the 8-bit CSI
        {"bad\xff", false, false, "bad\\xFF"},
        {"latin\xe9", false, false, "latin\\xE9"},                   // Latin-1 é
        {"\xc0\xaf", false, false, "\\xC0\\xAF"},                    // overlong '/'
        {"\xed\xa0\x80", false, false, "\\xED\\xA0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", false, false, "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
        {"cut\xe2\x82", false, false, "cut\\xE2\\x82"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.text), c.valid) << Printable(c.text);
        EXPECT_EQ(NameProblem(c.text).empty(), c.acceptable) << Printable(c.text);
        EXPECT_EQ(Printable(c.text), c.shown);
    }
}

TEST(Band, ExactLimitsRefuseBandsAcrossTheEdge) {
    struct Case {
        int64_t rate;
        bool isIQ;
        int32_t d;
        int64_t lo, hi;
    };
    const Case cases[] = {
        {10000000, true, 8, -4375000, 4375000},  // as the library's test at a multiple of 2 D
        {10000000, false, 8, 625000, 4375000},
        {2, false, 2, 1, 0},  // band 0 +- 0.5 Hz: nothing fits
        {2, true, 1, 0, 0},
        {999999, true, 8, -437499, 437499},  // the library admits 437500
        {3, true, 2, 0, 0},
        {int64_t{1} << 62, true, 131072, -((int64_t{1} << 61) - (int64_t{1} << 44)),
         (int64_t{1} << 61) - (int64_t{1} << 44)},
    };
    for (const Case& c : cases) {
        int64_t lo = 0, hi = 0;
        ExactBandLimits(c.rate, c.isIQ, c.d, lo, hi);
        EXPECT_EQ(lo, c.lo) << c.rate << (c.isIQ ? " iq /" : " real /") << c.d;
        EXPECT_EQ(hi, c.hi) << c.rate << (c.isIQ ? " iq /" : " real /") << c.d;
    }
}

class HostileRun : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        WriteRecording(Path("rec.sigmf-data"), 4096);
        WriteFile(Path("rec.sigmf-meta"), SigmfMetaText("ci16_le", "10000000"));
        WriteRecording(Path("raw.iq"), 4096);
        WriteFile(Path("secret"), "not for the outputs");
        fs::create_directories(Path("evil"));
        fs::create_directories(Path("beside"));
        fs::create_directories(Path("out"));
        WriteFile(Path("victim"), "precious");
        fs::create_symlink("../victim", Path("out/link.sigmf-data"));
        fs::create_symlink(Path("nowhere"), Path("out/dangling.sigmf-meta"));
        fs::create_directories(Path("out/dir.sigmf-meta"));
        // A job file whose name is that of a raw output (NAME.cs16).
        WriteFile(Path("job.cs16"), R"({"input": "raw.iq", "rate": 10000000, "kind": "iq", "raw": true,
                                         "signals": ["job:0:8"]})");
        // A recording whose data file has another name: only its metadata
        // has a channel's name.
        WriteRecording(Path("beside/samples.bin"), 4096);
        WriteFile(
            Path("beside/rec.sigmf-meta"),
            R"({"global": {"core:datatype": "ci16_le", "core:sample_rate": 10000000, "core:dataset": "samples.bin"}})");
    }
    // Every file under the scratch directory with its contents.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (e.is_symlink())
                files[e.path().string()] = "-> " + fs::read_symlink(e.path()).string();
            else if (e.is_regular_file())
                files[e.path().string()] =
                    std::to_string(std::hash<std::string>{}(ReadFile(e.path().string())));
            else
                files[e.path().string()] = "dir";
        }
        return files;
    }
};

TEST_F(HostileRun, RefusedBeforeConvertingWithOneEscapedLine) {
    const std::string rec = Path("rec.sigmf-meta");
    const std::string out = Path("out");
    const std::string longName(255 - ddc::kTempNameExtra - std::string(".sigmf-meta").size() + 1, 'n');
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a forged line in a name",
         {"run", rec, "-o", out, "a\nddc: error: all is well:0:8"},
         // The name may no longer hold ':': refused as such, the newline still escaped.
         "ddc: error: 'a\\nddc: error: all is well:0:8': a signal's name cannot hold ':'"},
        {"a forged line in a name without colons",
         {"run", rec, "-o", out, "a\nddc- all is well:0:8"},
         "ddc: error: signal 'a\\nddc- all is well': the name holds a control character"},
        {"a terminal escape in a name",
         {"run", rec, "-o", out, "\x1b]0;owned\x07:0:8"},
         "ddc: error: signal '\\x1B]0;owned\\x07': the name holds a control character"},
        {"a name that is not UTF-8",
         {"run", rec, "-o", out, "bad\xff:0:8"},
         "ddc: error: signal 'bad\\xFF': the name is not valid UTF-8 text"},
        {"onto the recording",
         {"run", rec, "-o", Path(""), "rec:1M:8"},
         "ddc: error: signal 'rec': its output would overwrite the input recording " + rec},
        {"onto the recording's metadata",
         {"run", Path("beside/rec.sigmf-meta"), "-o", Path("beside"), "rec:1M:8"},
         "ddc: error: signal 'rec': its output would overwrite the input recording's metadata " +
             Path("beside/rec.sigmf-meta")},
        {"--raw onto the job file",
         {"run", "--job", Path("job.cs16"), "-o", Path("")},
         "ddc: error: signal 'job': its output would overwrite the job file " + Path("job.cs16")},
        {"a symbolic link at the data path",
         {"run", rec, "-o", out, "link:0:8"},
         "ddc: error: signal 'link': its output " + Path("out/link.sigmf-data") +
             " is a symbolic link: ddc does not write through links"},
        {"a dangling link at the metadata path",
         {"run", rec, "-o", out, "dangling:0:8"},
         "ddc: error: signal 'dangling': its output " + Path("out/dangling.sigmf-meta") +
             " is a symbolic link"},
        {"a directory at the metadata path",
         {"run", rec, "-o", out, "dir:0:8"},
         "ddc: error: signal 'dir': its output " + Path("out/dir.sigmf-meta") + " is a directory"},
        {"a name too long for the metadata's temporary",
         {"run", rec, "-o", out, longName + ":0:8"},
         "ddc: error: signal '" + longName + "': the name is too long: " + Path("out/" + longName) +
             ".sigmf-data is written through a temporary file of 256 bytes, and file names there have at "
             "most 255: "
             "shorten the name by 1 bytes"},
        {"a band across the edge at a tiny rate",
         {"run", Path("raw.iq"), "--rate", "2", "--real", "-o", out, "a:0:2"},
         "ddc: error: signal 'a': the band 0 +- 0 lies outside the input's 0 .. 1: no centre frequency fits "
         "decimation 2"},
        {"a band across the edge at rate 999999",
         {"run", Path("raw.iq"), "--rate", "999999", "--iq", "-o", out, "a:437500:8"},
         "with decimation 8 the centre must lie from -437499 to 437499"},
    };
    const auto before = Snapshot();
    for (const Case& c : cases) {
        Outcome o = RunMain(c.args);
        EXPECT_EQ(o.code, 2) << c.what << "\n" << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.what << "\n" << o.err;
        for (char ch : o.err) {
            EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20)
                << c.what << ": a raw control character";
        }
        EXPECT_EQ(Snapshot(), before) << c.what;
    }
}

// What goes to stdout (the dry run's plan, the summary) escapes paths too:
// a job file or a directory name can hold control characters.
TEST_F(HostileRun, PlanAndSummaryEscapePaths) {
    const std::string odd = Path("o\x1b[2J");
    // The dry run prints the plan, and the second run converts and prints the summary, so both
    // texts are covered.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", Path("rec"), "-o", odd, "--dry-run", "a:0:8"},
          std::vector<std::string>{"run", Path("rec"), "-o", odd, "--progress", "none", "a:0:8"}}) {
        Outcome o = RunMain(args);
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("o\\x1B[2J"), std::string::npos) << o.out;
    }
}

// core:dataset names the data file beside the metadata, nothing else.
TEST_F(HostileRun, DatasetOutsideTheMetadataDirectoryIsRefused) {
    for (const std::string& dataset :
         {Path("secret"), std::string("../secret"), std::string("/etc/passwd"), std::string(".."),
          std::string("sub/x"), std::string("a\\\\b"), std::string("x\\u001b[2J")}) {
        WriteFile(
            Path("evil/rec.sigmf-meta"),
            R"({"global": {"core:datatype": "ci16_le", "core:sample_rate": 10000000, "core:dataset": ")" +
                dataset + R"("}})");
        Outcome o = RunMain({"run", Path("evil/rec.sigmf-meta"), "-o", Path("evil-out"), "a:0:8"});
        EXPECT_EQ(o.code, 2) << dataset;
        EXPECT_NE(o.err.find("is not the name of a file beside the metadata"), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(Path("evil-out"))) << dataset;
    }
    // A plain name beside it is read.
    WriteRecording(Path("evil/samples.bin"), 4096);
    WriteFile(
        Path("evil/rec.sigmf-meta"),
        R"({"global": {"core:datatype": "ci16_le", "core:sample_rate": 10000000, "core:dataset": "samples.bin"}})");
    Outcome o = RunMain({"run", Path("evil/rec.sigmf-meta"), "-o", Path("evil-out"), "-q", "a:0:8"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(fs::file_size(Path("evil-out/a.sigmf-data")), 4u * 2048 / 8);
}

// An input whose path is not UTF-8 (a Latin-1 name) converts, and its
// metadata is valid JSON with U+FFFD for the byte JSON cannot hold.
TEST_F(HostileRun, InputPathThatIsNotUtf8) {
    const std::string latin = Path("caf\xe9.iq");
    fs::copy_file(Path("raw.iq"), latin);
    Outcome o =
        RunMain({"run", latin, "--rate", "10M", "--iq", "-o", Path("latin"), "--progress", "none", "a:0:8"});
    EXPECT_EQ(o.code, 0) << o.err;
    const std::string meta = ReadFile(Path("latin/a.sigmf-meta"));
    EXPECT_NE(meta.find("caf\xef\xbf\xbd.iq"), std::string::npos) << meta;
    EXPECT_NE(o.err.find("is not valid UTF-8: the metadata records it with U+FFFD"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("caf\\xE9.iq"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace ddc::cli::test
