// `ddc run` in this process: every refusal gives one line naming the problem
// and converts nothing; the dry run reports the library's plan.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include "run/progress.h"
#include "run/run.h"
#include "cli_test_util.h"
#include "converter/converter.h"
#include "engine/signal_plan.h"
#include "engine/parallel.h"

namespace ddc::cli::test {
namespace {

// Runs the command inside the test process and checks its exit status, its two output streams and
// what it leaves on disk. Most cases hand an argument list to RunMain and read the captured code,
// out and err; one drives PlanRun and ExecuteRun directly, where the plan made by the first is the
// input of the second. This fixture fills a scratch directory with small recordings, several with
// metadata the command must refuse, which its tests then name in their arguments. The dry-run
// tests write their own inputs and compare the report with figures from the engine. The progress
// printer is tested alone, on a clock moved by hand.
class RunErrors : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        // The count is in 16-bit values, so 4096 of them make 8192 bytes, or 2048 I/Q pairs.
        WriteRecording(Path("rec.raw"), 4096);
        WriteRecording(Path("iq.sigmf-data"), 4096);
        WriteFile(Path("iq.sigmf-meta"), SigmfMetaText("ci16_le", "10000000"));
        WriteRecording(Path("real.sigmf-data"), 4096);
        WriteFile(Path("real.sigmf-meta"), SigmfMetaText("ri16_le", "10000000"));
        WriteRecording(Path("f32.sigmf-data"), 4096);
        // The samples behind this metadata do not matter: the big-endian float type is refused
        // from the metadata alone.
        WriteFile(Path("f32.sigmf-meta"), SigmfMetaText("cf32_be", "10000000"));
        WriteRecording(Path("odd.sigmf-data"), 4096);
        WriteFile(Path("odd.sigmf-meta"), SigmfMetaText("ci16_le", "2400000.5"));
        WriteRecording(Path("norate.sigmf-data"), 4096);
        // An empty rate here gives metadata without core:sample_rate, the one SigMF case where the
        // user must supply --rate.
        WriteFile(Path("norate.sigmf-meta"), SigmfMetaText("ci16_le", ""));
        WriteRecording(Path("frac.sigmf-data"), 4096);
        WriteFile(Path("frac.sigmf-meta"),
                  SigmfMetaText("ci16_le", "10000000", R"(, "core:frequency": 100000000.5)"));
        // A plain file that serves twice: as an output directory that is no directory, and as a
        // job file that is not JSON.
        WriteFile(Path("afile"), "x");
        fs::create_directories(Path("out"));
        // This recording lies in the output directory under the name that a signal called "self"
        // would get, so converting it there would write over its own input.
        WriteRecording(Path("out/self.sigmf-data"), 4096);
        WriteFile(Path("out/self.sigmf-meta"), SigmfMetaText("ci16_le", "10000000"));
    }
};

TEST_F(RunErrors, EachBadInputGivesOneLineAndConvertsNothing) {
    const std::string fresh = Path("fresh");  // must still not exist afterwards
    const std::string raw = Path("rec.raw");
    const std::vector<std::string> iqRaw = {raw, "--rate", "10M", "--iq", "-o", fresh};
    // The base list is taken by value, so the shared iqRaw stays unchanged between cases. The word
    // "run" goes in front and the extra arguments, options or signals, go to the end.
    auto with = [](std::vector<std::string> base, const std::vector<std::string>& more) {
        base.insert(base.begin(), "run");
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    struct Case {
        std::vector<std::string> args;
        std::string message;
        int lines = 1;  // every problem of the command line, each on its own line
    };
    // The band limits follow from the rates. At 10 MS/s with decimation 8 the output rate is
    // 1250000, so a channel reaches 625000 to each side and its centre must stay within 5000000 -
    // 625000 = 4375000. Real input starts at 0 Hz, so there the lowest centre is 625000. With
    // --absolute the same limits move up by the recording's centre of 100 MHz: 95.5M would reach
    // down to 94875000, below the edge at 95000000.
    const Case cases[] = {
        {{"run", Path("nope.raw"), "--rate", "10M", "--iq", "-o", fresh, "a:0:8"},
         "input " + Path("nope.raw") + " does not exist (give a raw file, or a SigMF recording"},
        {{"run", Path("out"), "--rate", "10M", "--iq", "-o", fresh, "a:0:8"},
         "input " + Path("out") + " is not a regular file"},
        {{"run", raw, "--iq", "-o", fresh, "a:0:8"},
         "no sample rate for the raw input " + raw +
             ": give --rate R (a positive integer, e.g. 10M or 10000000)"},
        {{"run", raw, "--rate", "0", "--iq", "-o", fresh, "a:0:8"},
         "--rate '0' is not positive: give the input's rate as a positive integer"},
        {{"run", raw, "--rate", "-5", "--iq", "-o", fresh, "a:0:8"}, "--rate '-5' is not positive"},
        {{"run", raw, "--rate", "2400000.5", "--iq", "-o", fresh, "a:0:8"},
         "--rate '2400000.5' is 2400000.5, not a whole number: the sample rate must be a whole number of "
         "samples "
         "per second"},
        {{"run", raw, "--rate", "10M", "-o", fresh, "a:0:8"},
         "say what the raw input " + raw + " holds: --format F, one of ci16_le, "},
        {{"run", Path("f32"), "-o", fresh, "a:0:8"},
         Path("f32.sigmf-meta") +
             ": data type 'cf32_be' is not supported: ddc reads ci16_le, ci16_be, ri16_le, "
             "ri16_be, cu8, ru8, ci8, ri8, cf32_le, rf32_le, cf64_le"},
        {{"run", Path("odd.sigmf-meta"), "-o", fresh, "a:0:8"},
         "core:sample_rate 2400000.5 is not a whole number: ddc needs an integer sample rate"},
        {{"run", Path("norate.sigmf-data"), "-o", fresh, "a:0:8"},
         Path("norate.sigmf-meta") + " has no core:sample_rate: give the input's rate with --rate R"},
        {{"run", Path("iq"), "--rate", "5M", "-o", fresh, "a:0:8"},
         "--rate 5000000 disagrees with core:sample_rate 10000000 in " + Path("iq.sigmf-meta")},
        {{"run", Path("real"), "--iq", "-o", fresh, "a:1M:8"},
         "--iq disagrees with the data type ri16_le (real) in " + Path("real.sigmf-meta")},
        {{"run", Path("x.sigmf"), "-o", fresh, "a:1M:8"},
         "input " + Path("x.sigmf") +
             " does not exist (a SigMF archive: a tar of NAME.sigmf-meta and NAME.sigmf-data)"},
        {with(iqRaw, {"a:4.9M:8"}),
         "signal 'a': the band 4900000 +- 625000 lies outside the input's -5000000 .. 5000000: "
         "with decimation 8 the centre must lie from -4375000 to 4375000"},
        {with({raw, "--rate", "10M", "--real", "-o", fresh}, {"a:-1M:8"}),
         "signal 'a': the band -1000000 +- 625000 lies outside the input's 0 .. 5000000: "
         "with decimation 8 the centre must lie from 625000 to 4375000"},
        {with(iqRaw, {"a:0:12"}),
         "signal 'a': decimation 12 is not admissible for I/Q input: use a power of two from 1 to 131072"},
        {with({raw, "--rate", "10M", "--real", "-o", fresh}, {"a:1M:1"}),
         "signal 'a': decimation 1 is not admissible for real input: use a power of two from 2 to 262144"},
        {with(iqRaw, {"a:0:262144"}), "decimation 262144 is not admissible for I/Q input"},
        {with(iqRaw, {"a/b:0:8"}),
         "signal 'a/b': the name must be a plain file name (not empty, not '.' or '..', without '/', '\\' or "
         "NUL)"},
        {with(iqRaw, {"..:0:8"}), "signal '..': the name must be a plain file name"},
        {with(iqRaw, {"a:0:8", "a:1M:16"}),
         "signal 'a' is given twice (signals 1 and 2): names must be unique, since they name the output "
         "files"},
        {with(iqRaw, {"a:1.5:8"}), "signal 'a': frequency '1.5' is 1.5, not a whole number"},
        {with(iqRaw, {"a:1M"}), "'a:1M' is not a signal: expected NAME:FREQ:D (e.g. fm1:-250k:32)"},
        {with(iqRaw, {}), "no signals: give at least one NAME:FREQ:D"},
        {with(iqRaw, {"-j", "-1", "a:0:8"}), "-j -1 is not a number of worker threads: use 1 to 1024"},
        {with(iqRaw, {"-j", "many", "a:0:8"}), "Could not convert: --jobs = many (see ddc run --help)"},
        {{"run", raw, "--rate", "10M", "--iq", "a:0:8"}, "no output directory: give -o DIR"},
        {{"run", raw, "--rate", "10M", "--iq", "-o", Path("afile"), "a:0:8"},
         "output directory " + Path("afile") + " exists and is not a directory"},
        {with(iqRaw, {"--absolute", "a:100M:8"}),
         "--absolute needs the recording's centre frequency (core:frequency of a SigMF capture); a raw input "
         "has none"},
        {{"run", Path("frac"), "-o", fresh, "--absolute", "a:100M:8"},
         "--absolute needs a whole-number centre frequency, and core:frequency in " +
             Path("frac.sigmf-meta") + " is 100000000.5"},
        {{"run", Path("iq"), "-o", fresh, "--absolute", "a:95.5M:8"},
         "signal 'a': the band 95500000 +- 625000 lies outside the input's 95000000 .. 105000000 (RF): "
         "with decimation 8 the centre must lie from 95625000 to 104375000 (RF)"},
        {{"run", Path("out/self"), "-o", Path("out"), "self:0:8"},
         "signal 'self': its output would overwrite the input recording " + Path("out/self")},
        {{"run", "--job", Path("nojob.json"), "-o", fresh},
         "job file " + Path("nojob.json") + ": does not exist"},
        {{"run", "--job", Path("afile"), "-o", fresh}, "job file " + Path("afile") + ": not valid JSON"},
        {{"run"}, "no input: give the recording as the first argument", 3},
        {{"run", raw, "--iq", "--real"}, "--iq excludes --real"},
        {{"run", raw, "--bogus"}, "--bogus (see ddc run --help)"},
        {{"run", raw, "--progress", "loud"}, "loud not in {auto,bar,plain,none}"},
        {{"frob"},
         "unknown command 'frob': the commands are run, survey, join, demo and tune (see ddc --help)"},
        {{"demo", "--size", "9"}, "(see ddc demo --help)"},
    };
    for (const Case& c : cases) {
        Outcome o = RunMain(c.args);
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        EXPECT_EQ(o.code, kExitBadInput) << shown;
        std::istringstream lines(o.err);
        // Searching backwards from position 0 can only match at the start, so this is a test for
        // the prefix. Each line must carry it, including those of a case with several problems.
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(line.rfind("ddc: error: ", 0), 0u) << shown << "\ngave: " << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << shown << "\ngave: " << o.err;
        // Counting the line ends fixes the number of messages and catches any extra text that the
        // substring search above would let through.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), c.lines) << shown << "\ngave: " << o.err;
        EXPECT_EQ(o.out, "") << shown;
        // One directory name serves the whole table, so a case that wrongly created it would also
        // fail the cases after it.
        EXPECT_FALSE(fs::exists(fresh)) << shown;
    }
    // The library's files: none was made, and the inputs are untouched.
    EXPECT_EQ(fs::file_size(Path("out/self.sigmf-data")), 4096u * 2);
}

TEST_F(RunErrors, AllRefusedSignalsAreListedAndTheGoodOnesWait) {
    // Four signals give three complaints: 3 is no power of two, 6M lies beyond the 5M edge, and
    // the second "good" repeats a name. The first "good" would be fine by itself, but one refusal
    // holds back the whole run, so no directory appears.
    Outcome o = RunMain({"run", Path("rec.raw"), "--rate", "10M", "--iq", "-o", Path("fresh"), "good:0:8",
                         "bad1:0:3", "bad2:6M:8", "good:1M:8"});
    EXPECT_EQ(o.code, kExitBadInput);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 3) << o.err;
    EXPECT_NE(o.err.find("signal 'bad1': decimation 3"), std::string::npos);
    EXPECT_NE(o.err.find("signal 'bad2': the band"), std::string::npos);
    EXPECT_NE(o.err.find("signal 'good' is given twice"), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("fresh")));
}

// Every problem of the command line at once, each line naming what it is about.
TEST_F(RunErrors, EveryProblemOfTheCommandLineAtOnce) {
    const std::string raw = Path("rec.raw");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // in this order, each the start of a line after "ddc: error: "
    };
    // Lines come out in the order of the checks, not of the arguments. "c:1M" stands last on the
    // command line but is reported first, because it fails as text before any signal is checked
    // against the input. A signal gives one line at most here: "x/y:0:3" is refused for its name,
    // and its decimation of 3 is not mentioned.
    const Case cases[] = {
        {{"run", raw, "--rate", "10M", "--iq", "-o", Path("fresh"), "a:1M:10", "b:6M:8", "c:1M"},
         {"'c:1M' is not a signal", "signal 'a': decimation 10 is not admissible",
          "signal 'b': the band 6000000 +- 625000 lies outside"}},
        {{"run", Path("capture.iq")},
         {"input " + Path("capture.iq") + " does not exist", "no sample rate for the raw input",
          "say what the raw input", "no output directory", "no signals"}},
        {{"run", raw, "--rate", "2400000.5", "--iq", "-o", Path("afile"), "x/y:0:3"},
         {"--rate '2400000.5' is 2400000.5, not a whole number",
          "output directory " + Path("afile") + " exists",
          "signal 'x/y': the name must be a plain file name"}},
        {{"run", Path("iq"), "--rate", "5M", "--real", "-o", Path("fresh"), "a:0:8"},
         {"--rate 5000000 disagrees with core:sample_rate", "--real disagrees with the data type ci16_le"}},
    };
    for (const Case& c : cases) {
        Outcome o = RunMain(c.args);
        EXPECT_EQ(o.code, kExitBadInput) << o.err;
        std::istringstream text(o.err);
        std::vector<std::string> got;
        for (std::string line; std::getline(text, line);) got.push_back(line);
        // The counts must match before the loop, which uses the index of one list to read the
        // other.
        ASSERT_EQ(got.size(), c.lines.size()) << o.err;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].rfind("ddc: error: " + c.lines[i], 0), 0u) << got[i];
        EXPECT_FALSE(fs::exists(Path("fresh")));
    }
}

// An output that cannot be made: the refusal names the file and why. (A
// dangling link is refused before converting, as every link at an output;
// a creation the system refuses names its cause, see scripts/faults.sh.)
TEST_F(RunErrors, AnOutputThatCannotBeMadeNamesItsCause) {
    fs::create_directories(Path("links"));
    // The link carries the name that --raw gives to signal 'a'. Its target does not exist, so a
    // check that follows links would report the output as absent; the refusal has to look at the
    // link itself.
    fs::create_symlink("/nonexistent/ddc/x", Path("links/a.cs16"));
    Outcome o = RunMain(
        {"run", Path("rec.raw"), "--rate", "10M", "--iq", "--raw", "-q", "-o", Path("links"), "a:0:8"});
    EXPECT_EQ(o.code, kExitBadInput);
    EXPECT_EQ(
        o.err,
        "ddc: error: signal 'a': its output " + Path("links/a.cs16") +
            " is a symbolic link: ddc does not write through links; remove it, or choose another name or "
            "directory\n");
}

#if !defined(_WIN32)
// `ddc run -` with standard input on a terminal (nothing piped in) refuses
// at once rather than wait for typed samples; a dry run reads nothing.
TEST_F(RunErrors, StandardInputOnATerminalIsRefused) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    // Access must be granted and the pair unlocked before the other end can be opened.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminal on this machine";
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    if (terminal < 0) {
        ::close(master);
        GTEST_SKIP() << "no pseudo-terminal on this machine";
    }
    // Standard input is shared by the whole process, so the old descriptor is saved first and put
    // back once both runs are over. The results are checked only after that.
    const int saved = ::dup(0);
    ASSERT_EQ(::dup2(terminal, 0), 0);
    const std::vector<std::string> args = {"run", "-",  "--rate",    "1M",      "--iq",
                                           "-q",  "-o", Path("tty"), "a:100k:8"};
    Outcome o = RunMain(args);
    std::vector<std::string> dry = args;
    // The dry run gets the same arguments and the same terminal as its input, so its success below
    // comes from the added flag alone.
    dry.push_back("--dry-run");
    Outcome d = RunMain(dry);
    ::dup2(saved, 0);
    ::close(saved);
    ::close(terminal);
    ::close(master);
    EXPECT_EQ(o.code, kExitBadInput);
    EXPECT_EQ(o.err,
              "ddc: error: standard input is a terminal: pipe or redirect a recording into ddc run - (... | "
              "ddc run - ..., or ddc run - ... < FILE)\n");
    EXPECT_FALSE(fs::exists(Path("tty"))) << "refused before the output directory is made";
    EXPECT_EQ(d.code, 0) << d.err;
}
#endif

// The tests' block order is refused outside the orders the engine runs.
TEST_F(RunErrors, BlockOrderOutsideItsRangeIsRefused) {
    // 9 and 24 are the nearest values outside the range, one on each side. The input named here is
    // not among the fixture's files, so other lines may appear as well, and only the presence of
    // this message is checked.
    for (const char* order : {"9", "24"}) {
        Outcome o = RunMain(
            {"run", Path("in"), "--rate", "1M", "--iq", "-o", Path("out"), "--block-order", order, "a:0:8"});
        EXPECT_EQ(o.code, kExitBadInput) << order;
        EXPECT_NE(o.err.find("--block-order must be 10 to 23"), std::string::npos) << o.err;
    }
}

TEST_F(RunErrors, HelpAndVersionGoToStdout) {
    Outcome help = RunMain({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Subcommands:"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Convert a recording into baseband channels"), std::string::npos) << help.out;
    Outcome runHelp = RunMain({"run", "--help"});
    EXPECT_EQ(runHelp.code, 0);
    EXPECT_NE(runHelp.out.find("NAME:FREQ:D"), std::string::npos);
    EXPECT_NE(runHelp.out.find("--dry-run"), std::string::npos);
    // The comparison is turned round here: finding nothing is the success. The option still works
    // when given, as the block order test shows, but the help must not mention it.
    EXPECT_EQ(runHelp.out.find("--block-order"), std::string::npos) << "the tests' option is not offered";
    EXPECT_NE(runHelp.out.find("Exit status: 0 success, 1 the run failed"), std::string::npos);
    Outcome demoHelp = RunMain({"demo", "--help"});
    EXPECT_EQ(demoHelp.code, 0);
    EXPECT_NE(demoHelp.out.find("--keep-input"), std::string::npos);
    Outcome version = RunMain({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("ddc ") + DDC_VERSION + "\n");
    // With no arguments the list of subcommands appears too, but on standard error and with the
    // status for bad input. Asking for it with --help prints to standard output and succeeds.
    Outcome nothing = RunMain({});
    EXPECT_EQ(nothing.code, kExitBadInput);
    EXPECT_NE(nothing.err.find("Subcommands:"), std::string::npos);
}

// These tests get an empty scratch directory without the recordings of RunErrors, since each needs
// an input of a length it can compute with.
class DryRun : public ScratchDir {};

// The run as values: the problems of the plan, what each channel left on
// disk, and a stop asked for by the caller's progress hook, which replaces
// nothing (the result says so, and no line of text has to be read).
TEST_F(RunErrors, PlanAndRunReportTheirFindingsAsValues) {
    RunArgs args;
    args.positionals = {Path("rec.raw")};
    args.rate = "10M";
    args.iq = true;
    args.quiet = true;
    args.output = Path("typed");
    // A signal can be given as one string or as separate fields. The factor field holds either a
    // decimation such as "7" or a wanted output rate such as "@48k", in the same syntax as the
    // third field of the string form.
    GivenSignal text, fields, bad;
    text.text = "a:1M:8";
    fields.name = "c";
    fields.frequency = "-250k";
    fields.factor = "@48k";
    bad.name = "d";
    bad.frequency = "1M";
    bad.factor = "7";
    args.signals = {text, fields, bad};
    RunPlan plan;
    Problems problems;
    std::ostringstream err;
    // The two good signals give no problem, so the single entry belongs to 'd', whose 7 is not a
    // power of two. The caller gets it in the vector and decides whether to print it.
    EXPECT_EQ(PlanRun(args, plan, problems, err), kExitBadInput);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("signal 'd': decimation 7"), std::string::npos) << problems[0];
    EXPECT_EQ(err.str(), "");  // handed back, not printed

    // The refused signal is the last one, so dropping it leaves two that can be planned with the
    // same arguments.
    args.signals.pop_back();
    ASSERT_EQ(PlanRun(args, plan, problems, err), kExitOk) << problems.front();
    std::ostringstream out;
    RunResult result;
    ASSERT_EQ(ExecuteRun(plan, ProgressMode::None, true, out, err, &result), kExitOk) << err.str();
    ASSERT_EQ(result.channels.size(), 2u);
    EXPECT_EQ(result.channels[0].name, "a");
    EXPECT_EQ(result.channels[0].dataPath, Path("typed") + "/a.sigmf-data");
    EXPECT_EQ(result.channels[0].metaPath, Path("typed") + "/a.sigmf-meta");
    // 10000000 / 8 = 1250000 for the signal given by decimation. The other one asked for 48000,
    // which does not divide the input rate evenly, and must get exactly that rate.
    EXPECT_EQ(result.channels[0].rate, 1250000);
    EXPECT_EQ(result.channels[1].rate, 48000);
    // The 4096 values of the recording are counted as 2048 I/Q samples.
    EXPECT_EQ(result.samples, 2048);
    for (const ChannelOutcome& c : result.channels) {
        EXPECT_TRUE(c.ok) << c.name;
        // An output sample is a pair of 16-bit values, four bytes, so the size on disk must agree
        // with the number of samples reported.
        EXPECT_EQ(static_cast<int64_t>(ReadFile(c.dataPath).size()), 4 * c.samples) << c.name;
    }

    const std::string before = ReadFile(result.channels[0].dataPath);
    WriteRecording(Path("rec.raw"), 4096, 2);  // other samples: a replaced output would show it
    // Planning again over outputs that now exist is accepted: earlier results are meant to be
    // replaced, not to block a run.
    ASSERT_EQ(PlanRun(args, plan, problems, err), kExitOk);
    RunHooks hooks;
    // Returning false from the hook asks for a stop. It does so at the first call, whatever the
    // progress.
    hooks.progress = [](int64_t, int64_t) { return false; };
    // A stop counts as a failed run, not as bad input, so the status differs from that of the
    // planning errors.
    EXPECT_EQ(ExecuteRun(plan, ProgressMode::None, true, out, err, &result, &hooks), kExitRunFailed);
    EXPECT_TRUE(result.stopped);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0], "stopped: nothing was replaced");
    // The file is compared with the bytes kept from the first run. As the input has changed since,
    // equal bytes mean that the stopped run did not replace the finished output.
    EXPECT_EQ(ReadFile(Path("typed") + "/a.sigmf-data"), before);
}

TEST_F(DryRun, ReportsThePlannersNumbersAndTouchesNothing) {
    WriteRecording(Path("iq.raw"), 2 * 1048576 + 1);  // half a pair at the end
    Outcome o = RunMain({"run", Path("iq.raw"), "--rate", "10000000", "--iq", "-o", Path("out"), "--dry-run",
                         "t:1234567:8", "n:-2.5M:1024", "bad:0:5"});
    EXPECT_EQ(o.code, kExitBadInput) << o.err;  // one signal is refused
    // The bins are 10000000 / 2^23 Hz apart. 1234567 Hz is about 1035629.86 bins above the centre,
    // which is bin 4194304, and the fraction is dropped: 4194304 + 1035629 = 5229933. The residual
    // is that bin's frequency less the wanted one, -1.03 Hz. The channel takes 2^23 / 8 = 1048576
    // bins, so it starts 524288 below its centre, at 4705645.
    ddc::SignalPlan p = ddc::PlanSignal(10000000, true, 1234567, 8);
    EXPECT_EQ(p.centerBin, 5229933);
    EXPECT_EQ(p.startBin, 4705645);
    EXPECT_DOUBLE_EQ(p.residualOffset, -1.0267181396484375);
    // A plain first line per signal, the library's numbers below it, with units.
    const std::string expected =
        "signal 't': passband 734567 .. 1734567 Hz from the centre, 1250000 S/s, 131072 samples (0.105 s, "
        "524288 bytes) -> " +
        (fs::path(Path("out")) / "t.sigmf-data").string() +
        "\n"
        "  frequency      1234567 Hz from the centre\n"
        "  decimation     8\n"
        "  centre bin     5229933 (bins 1.1920928955078125 Hz apart)\n"
        "  start bin      4705645\n"
        "  residual       -1.0267181396484375 Hz, removed by the oscillator\n";
    EXPECT_NE(o.out.find(expected), std::string::npos) << o.out;
    ddc::SignalPlan n = ddc::PlanSignal(10000000, true, -2500000, 1024);
    EXPECT_NE(o.out.find("  centre bin     " + std::to_string(n.centerBin) + " (bins"), std::string::npos)
        << o.out;
    // Fractions are shown in full rather than rounded: 10000000 / 1024 = 9765.625 S/s, and 0.4
    // times that is 3906.25 Hz to each side of -2500000.
    EXPECT_NE(
        o.out.find("signal 'n': passband -2503906.25 .. -2496093.75 Hz from the centre, 9765.625 S/s, 1024 "
                   "samples (0.105 s, 4096 bytes)"),
        std::string::npos)
        << o.out;
    // A dry run lists a refused signal in its report on standard output, next to the full plans of
    // the others, though the exit status still says that the input was bad.
    EXPECT_NE(o.out.find("signal 'bad': refused: decimation 5 is not admissible"), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("input:  " + Path("iq.raw") +
                         ": I/Q, 10000000 S/s, 1048576 samples (4.0 MiB, 0.105 s), "
                         "format ci16_le (I/Q, int16), no RF centre\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("output: " + Path("out") + " (will be created), SigMF recordings"),
              std::string::npos);
    // The report announces the directory as one that will be created, and it must still be missing
    // after the dry run.
    EXPECT_FALSE(fs::exists(Path("out")));
    // The workers and the memory they may hold, from the engine's own account.
    Outcome three = RunMain({"run", Path("iq.raw"), "--rate", "10000000", "--iq", "-o", Path("out"),
                             "--dry-run", "-j", "3", "t:1234567:8"});
    ASSERT_EQ(three.code, 0) << three.err;
    ddc::engine::RunShape shape;  // ci16 in, one channel rounded to ci16 (the command's default)
    shape.channels = {{8, ddc::Conversion::Round, false}};
    const int64_t mib = ddc::engine::ParallelMemoryBytes(shape, 3) / 1048576;
    // The expected text ends in a full stop because the report goes on with a decimal part. Only
    // the whole MiB, cut off by the integer division above, are compared.
    EXPECT_NE(three.out.find("work:   3 workers (-j 3), at most " + std::to_string(mib) + "."),
              std::string::npos)
        << three.out;
    Outcome one = RunMain({"run", Path("iq.raw"), "--rate", "10000000", "--iq", "-o", Path("out"),
                           "--dry-run", "-j", "1", "t:1234567:8"});
    // A single worker gets a wording of its own, and the line ends right after it with no memory
    // figure.
    EXPECT_NE(one.out.find("work:   one thread (-j 1)\n"), std::string::npos) << one.out;
}

TEST_F(DryRun, RealInputAndAbsoluteFrequencies) {
    WriteRecording(Path("real.raw"), 2 * 1048576);
    // The first argument is in bytes: 4194304 of them are 2097152 real values, and dividing by 8
    // gives 262144 complex samples.
    EXPECT_EQ(ddc::ExpectedOutputSamples(4194304, false, 8), 262144);  // 2^21 values at fs/8
    // For real input the bins lie 10000000 / 2^24 Hz apart and count from 0 Hz, with no offset for
    // a centre. 1000000 Hz falls at bin 1677721.6, cut to 1677721, which leaves -0.36 Hz. The
    // channel starts 1048576 bins lower, at 629145. With --raw the file ends in .cs16 and no
    // longer in .sigmf-data.
    Outcome o = RunMain({"run", Path("real.raw"), "--rate", "10M", "--real", "-o", Path("out"), "--raw",
                         "--dry-run", "r:1M:8"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(
        o.out.find("signal 'r': passband 500000 .. 1500000 Hz, 1250000 S/s, 262144 samples (0.210 s, 1.0 "
                   "MiB) -> " +
                   (fs::path(Path("out")) / "r.cs16").string() +
                   "\n"
                   "  frequency      1000000 Hz\n"
                   "  decimation     8\n"
                   "  centre bin     1677721 (bins 0.59604644775390625 Hz apart)\n"
                   "  start bin      629145\n"
                   "  residual       -0.35762786865234375 Hz, removed by the oscillator\n"),
        std::string::npos)
        << o.out;

    WriteRecording(Path("cap.sigmf-data"), 2 * 65536);
    WriteFile(Path("cap.sigmf-meta"), SigmfMetaText("ci16_le", "10000000"));  // centre 100 MHz
    // The recording is named without an extension and both of its files are found. The frequency
    // is given as RF, so the centre is taken off before planning: 101234567 - 100000000 = 1234567
    // Hz.
    o = RunMain({"run", Path("cap"), "-o", Path("out"), "--absolute", "--dry-run", "a:101.234567M:8"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("signal 'a': passband 100734567 .. 101734567 Hz (RF), 1250000 S/s"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("  frequency      1234567 Hz from the centre, RF 101234567 Hz\n"), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("RF centre 100000000 Hz\n"), std::string::npos) << o.out;
}

TEST_F(DryRun, JobFileWithFlagsOverridingIt) {
    WriteRecording(Path("rec.raw"), 2 * 65536);
    fs::create_directories(Path("jobs"));
    // Both paths are relative and belong to the job file's directory, not to the one the command
    // is started in: "../rec.raw" leads up to the recording, and "out" lands inside jobs.
    WriteFile(Path("jobs/job.json"), R"({"input": "../rec.raw", "output": "out", "rate": "10M", "kind": "iq",
                                        "signals": [{"name": "a", "frequency": "1M", "decimation": 8},
                                                    "b:-2M:32"]})");
    Outcome o = RunMain({"run", "--job", Path("jobs/job.json"), "--dry-run"});
    ASSERT_EQ(o.code, 0) << o.err;
    // The report shows the path with its ".." resolved, so the expected text is normalised in the
    // same way.
    EXPECT_NE(o.out.find("input:  " + (fs::path(Path("jobs")) / "../rec.raw").lexically_normal().string() +
                         ": I/Q, 10000000 S/s, 65536 samples"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("output: " + Path("jobs/out")), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("signal 'a': passband"), std::string::npos);
    EXPECT_NE(o.out.find("signal 'b': passband"), std::string::npos);

    // Flags win; signals on the command line replace the job's list.
    o = RunMain(
        {"run", "--job", Path("jobs/job.json"), "--dry-run", "--rate", "20M", "-o", Path("other"), "c:7M:8"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("20000000 S/s"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("output: " + Path("other")), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("signal 'c': passband"), std::string::npos);
    // The two lists of signals are not merged: one signal on the command line drops the job's
    // whole list.
    EXPECT_EQ(o.out.find("signal 'a'"), std::string::npos);
    // An input on the command line replaces the job's.
    WriteRecording(Path("other.raw"), 2 * 4096);
    // Only the input is replaced here. The rate, the kind, the output and the signals still come
    // from the job, which is why the run can be planned without further flags.
    o = RunMain({"run", "--job", Path("jobs/job.json"), Path("other.raw"), "--dry-run"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("input:  " + Path("other.raw") + ": I/Q, 10000000 S/s, 4096 samples"),
              std::string::npos)
        << o.out;
}

TEST(Progress, PlainLinesEveryFewSecondsAndABarThatFitsItsTerminal) {
    using Clock = ProgressPrinter::Clock;
    Clock::time_point t{};
    // The clock captures t by reference, so adding to t moves time for each printer made below. No
    // real waiting is involved, and the texts come out the same on every machine.
    auto clock = [&t] { return t; };
    std::ostringstream plain;
    // The 4 is the number of bytes per input sample and 10e6 the recording's own rate, the base
    // for the "real time" figure of the bar. The 80 is the width of the terminal.
    ProgressPrinter p(ProgressMode::Plain, plain, 4, 10e6, 80, clock);
    const int64_t total = int64_t(400) << 20;
    t += std::chrono::seconds(1);
    p.Update(total / 4, total);  // too soon for a line
    EXPECT_EQ(plain.str(), "");
    t += std::chrono::seconds(3);
    // Half of 400 MiB is 209715200 bytes, or 52428800 samples, and over 4 seconds that is 13.1
    // MS/s. The other half is expected to take as long as the first, hence 0:04 left.
    p.Update(total / 2, total);  // 50% after 4 s: 200 MiB / 4 B / 4 s
    EXPECT_EQ(plain.str(), "ddc:  50.0% of the input, 13.1 MS/s, 0:04 left\n");
    t += std::chrono::seconds(1);
    // Only one second has passed since the last line, which would be too soon for an ordinary
    // update. Completion is reported regardless, with the average over all 5 seconds: 104857600 /
    // 5 is 21.0 MS/s.
    p.Update(total, total);  // the last one always
    EXPECT_NE(plain.str().find("ddc: 100.0% of the input, 21.0 MS/s, done in 0:05\n"), std::string::npos)
        << plain.str();

    // 200 MiB of real values in 2 s: 52.4 MS/s, 5.2 times a 10 MS/s recording.
    std::ostringstream bar;
    // This printer counts from the moment it is made, so the 5 seconds used above do not lower its
    // rate.
    ProgressPrinter b(ProgressMode::Bar, bar, 2, 10e6, 80, clock);
    t += std::chrono::seconds(2);
    b.Update(total / 2, total);
    // The line opens with a carriage return so that each update draws over the one before. Half
    // done fills 15 of the 30 cells.
    EXPECT_EQ(bar.str(), "\r[###############...............]  50.0%  52.4 MS/s  5.2x real time  0:02 left");
    b.Finish();
    EXPECT_EQ(bar.str().back(), '\r');  // the line is wiped for what follows

    // Every width: one line that never reaches the last column, the shorter
    // parts first to go.
    const std::pair<int, const char*> widths[] = {{120, "5.2x real time"},
                                                  {60, "5.2x real time"},
                                                  {50, "52.4 MS/s  5.2x  0:02"},
                                                  {40, " 50.0% 5.2x 0:02 left"},
                                                  {24, " 50.0% 5.2x 0:02 left"},
                                                  {12, " 50.0%"},
                                                  {4, " 50"}};
    for (const auto& [width, part] : widths) {
        // The line is built from plain numbers without a printer or a clock: the share done, the
        // rate, the multiple of real time, the seconds left and the width. That makes each width
        // easy to try.
        const std::string line = ProgressPrinter::BarLine(0.5, 52.4e6, 5.24, 2, width);
        // The last column stays free because many terminals wrap once it is filled, and a carriage
        // return would then no longer reach the start of the bar. At width 4 only three characters
        // remain, so even the percentage is cut to " 50".
        EXPECT_LE(static_cast<int>(line.size()), width - 1) << width << ": " << line;
        EXPECT_NE(line.find(part), std::string::npos) << width << ": " << line;
    }

    // An interrupted run: the line ends where it stands, once.
    std::ostringstream cut;
    {
        ProgressPrinter c(ProgressMode::Bar, cut, 4, 10e6, 60, clock);
        // Time has not moved since this printer was made, so the update arrives with zero seconds
        // elapsed and must still leave a line on the screen for Abort to end.
        c.Update(total / 4, total);
        c.Abort();
        // Abort may come more than once, and Finish may follow it. Only the first call ends the
        // line, so the count below must stay at one.
        c.Abort();
        c.Finish();
        EXPECT_EQ(cut.str().back(), '\n');
        const std::string text = cut.str();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    }
    // The text is read again after the block has closed, so anything written when the printer was
    // destroyed would show up in the count.
    const std::string text = cut.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);  // nor again when it goes
    std::ostringstream gone;
    {
        ProgressPrinter g(ProgressMode::Bar, gone, 4, 10e6, 60, clock);
        // Neither Finish nor Abort is called here, as when an error leaves the scope early, so the
        // destructor alone has to end the line.
        g.Update(total / 4, total);
    }
    EXPECT_EQ(gone.str().back(), '\n');  // a printer that goes mid-line ends it

    std::ostringstream none;
    ProgressPrinter q(ProgressMode::None, none, 4, 10e6, 80, clock);
    // Even the completed update, which the plain mode prints at once, must stay silent in this
    // mode, as must both ways of ending.
    q.Update(total, total);
    q.Finish();
    q.Abort();
    EXPECT_EQ(none.str(), "");
}

}  // namespace
}  // namespace ddc::cli::test
