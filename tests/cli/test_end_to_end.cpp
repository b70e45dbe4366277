// The built `ddc` program as a user runs it: its files are the library's,
// byte for byte, its metadata tells the truth about them, and its exit codes
// say what happened.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli_binary.h"
#include "cli_test_util.h"
#include "converter/converter.h"

namespace ddc::cli::test {
namespace {

using nlohmann::json;

// The reference program takes positional arguments: the recording, the rate in plain digits, iq or
// real, an output directory, then NAME:OFFSET:DECIMATION for each signal. It writes each output
// under exactly the NAME given, with no extension added, so the comparisons below build their
// paths from that.
const std::string kReference = DDC_EXPORTS_REF_BINARY;

class EndToEnd : public ScratchDir {};

// Converts one recording three times: by ddc with --raw, by the reference program, and by ddc with
// SigMF output. The raw files are then compared with both others, so one mismatch shows which side
// moved. The three runs must keep the same signals, rate and input kind, or the byte comparison
// means nothing.
TEST_F(EndToEnd, IQFilesAreTheExportsFilesByteForByteAndTheMetadataMatches) {
    // One full block and a partial one, plus half a pair.
    const int64_t pairs = 8388608 + 12345;
    // The count is in 16-bit values, two to an I/Q pair. The odd one leaves 4 * pairs + 2 bytes,
    // so the file ends in half a pair, which the conversion has to drop and the warning checked at
    // the end has to report.
    WriteRecording(Path("rec.raw"), 2 * pairs + 1);
    // The decimations run from 2 to 131072. With 8400953 pairs the last one yields just 64
    // samples, since 64 * 131072 = 8388608 and the remaining 12345 pairs do not fill another.
    const std::vector<std::string> signals = {"a:1234567:8", "b:-2500000:32", "c:0:2", "d:4000000:256",
                                              "e:-4900000:131072"};
    // --truncate: the exports' conversion, so the exports' bytes.
    std::vector<std::string> args = {"run", Path("rec.raw"), "--rate", "10000000", "--iq",
                                     "-o",  Path("cli"),     "--raw",  "--quiet",  "--truncate"};
    args.insert(args.end(), signals.begin(), signals.end());
    Outcome cli = RunProgram(kDdc, args, dir);
    ASSERT_EQ(cli.code, 0) << cli.err;
    // The input has the same odd size here as in the SigMF run below, which does warn about it, so
    // this also checks that --quiet silences that warning and not just the summary.
    EXPECT_EQ(cli.out + cli.err, "");  // --quiet

    std::vector<std::string> refArgs = {Path("rec.raw"), "10000000", "iq", Path("ref")};
    refArgs.insert(refArgs.end(), signals.begin(), signals.end());
    fs::create_directories(Path("ref"));
    Outcome ref = RunProgram(kReference, refArgs, dir);
    ASSERT_EQ(ref.code, 0) << ref.err;

    args = {"run", Path("rec.raw"), "--rate", "10M", "--iq", "-o", Path("sigmf/deeper"), "--truncate"};
    args.insert(args.end(), signals.begin(), signals.end());
    Outcome sigmf = RunProgram(kDdc, args, dir);
    ASSERT_EQ(sigmf.code, 0) << sigmf.err;

    for (const std::string& spec : signals) {
        const std::string name = spec.substr(0, spec.find(':'));
        // The first colon ends the name and the last one starts the decimation, so the offset
        // between them, minus sign included, needs no parsing here.
        const int32_t d = std::stoi(spec.substr(spec.rfind(':') + 1));
        const std::string mine = ReadFile(Path("cli/" + name + ".cs16"));  // --raw: named for its sample type
        const int64_t expected = ddc::ExpectedOutputSamples(4 * pairs + 2, true, d);
        EXPECT_EQ(int64_t(mine.size()), 4 * expected) << name;
        EXPECT_EQ(expected, pairs / d) << name;
        // The comparison sits inside EXPECT_TRUE because EXPECT_EQ on strings would print
        // megabytes of binary when it fails.
        EXPECT_TRUE(mine == ReadFile(Path("ref/" + name))) << name << " differs from the exports' file";
        EXPECT_TRUE(mine == ReadFile(Path("sigmf/deeper/" + name + ".sigmf-data"))) << name;
        EXPECT_FALSE(fs::exists(Path("cli/" + name + ".sigmf-meta")));

        json meta = json::parse(ReadFile(Path("sigmf/deeper/" + name + ".sigmf-meta")));
        EXPECT_EQ(meta["annotations"][0]["core:sample_count"].get<int64_t>(), expected) << name;
        // The decimations are powers of two, so the quotient is exact in a double: 10000000 /
        // 131072 is 76.2939453125, the figure the summary row must print as well.
        EXPECT_DOUBLE_EQ(meta["global"]["core:sample_rate"].get<double>(), 10000000.0 / d) << name;
        // Relative to the output directory, so the two move together.
        EXPECT_EQ(meta["global"]["traceability:origin"]["file_path"], "../../rec.raw");
        EXPECT_FALSE(meta["captures"][0].contains("core:frequency")) << "a raw input has no RF centre";
        // std::stoll stops at the first character that is no digit, so for a:1234567:8 it reads
        // 1234567 and leaves the decimation alone.
        EXPECT_EQ(meta["global"]["ddc:offset"].get<int64_t>(), std::stoll(spec.substr(spec.find(':') + 1)));
        EXPECT_EQ(meta["global"]["core:recorder"], std::string("ddc ") + DDC_VERSION);
        EXPECT_EQ(meta["annotations"][0]["core:label"], name);
    }
    // The summary: every signal's file, count and rate, then the throughput.
    EXPECT_NE(sigmf.out.find("signal  file"), std::string::npos) << sigmf.out;
    // The newline before the name anchors the search to the start of a row; a bare "e " would also
    // match inside other words. The assertion that follows must stop the test on npos, because row
    // + 1 would wrap round to 0 and pick the first line instead.
    const size_t row = sigmf.out.find("\ne ");
    ASSERT_NE(row, std::string::npos) << sigmf.out;
    const std::string line = sigmf.out.substr(row + 1, sigmf.out.find('\n', row + 1) - row - 1);
    EXPECT_NE(line.find(Path("sigmf/deeper/e.sigmf-data")), std::string::npos) << line;
    EXPECT_NE(line.find(" " + std::to_string(pairs / 131072) + " "), std::string::npos) << line;
    EXPECT_NE(line.find(" 76.2939453125"), std::string::npos) << line;
    // The file has 4 * 8400953 + 2 = 33603814 bytes, which is 32.05 MiB and prints as 32.0. The
    // pair count leaves out the trailing half pair.
    EXPECT_NE(sigmf.out.find("input: " + std::to_string(pairs) + " I/Q samples (32.0 MiB) in "),
              std::string::npos)
        << sigmf.out;
    EXPECT_NE(sigmf.err.find("ddc: warning: the input's size " + std::to_string(4 * pairs + 2) +
                             " is not a multiple of 4 bytes: the last 2 bytes"),
              std::string::npos)
        << sigmf.err;
}

// Any number of workers, from the command line or a job file: the exports'
// bytes. Three blocks and a bit, so that the workers overtake each other.
TEST_F(EndToEnd, EveryWorkerCountGivesTheExportsFiles) {
    const int64_t pairs = 3 * 8126464 + 262144 + 5000;
    WriteRecording(Path("rec.raw"), 2 * pairs);
    const std::vector<std::string> signals = {"a:1234567:8", "b:-2500000:32", "c:0:2", "d:4000000:1024"};
    std::vector<std::string> refArgs = {Path("rec.raw"), "10000000", "iq", Path("ref")};
    refArgs.insert(refArgs.end(), signals.begin(), signals.end());
    fs::create_directories(Path("ref"));
    Outcome ref = RunProgram(kReference, refArgs, dir);
    ASSERT_EQ(ref.code, 0) << ref.err;
    // The job repeats the signal list above and its output is read back as Path("job"), so a
    // change to either must be made in both places. The worker count comes from "jobs" here, with
    // no -j on the command line.
    WriteFile(Path("job.json"),
              R"({"input": "rec.raw", "output": "job", "rate": "10M", "kind": "iq", "raw": true,
                                    "truncate": true, "jobs": 3, "signals": ["a:1234567:8", "b:-2500000:32", "c:0:2", "d:4000000:1024"]})");
    // The output directory has to stay the last element of each entry, since the loop takes
    // how.back() as the place to read results from. The entries also cover the short and the long
    // spelling of the option.
    const std::vector<std::vector<std::string>> runs = {
        {"-j", "1", "-o", Path("j1")}, {"-j", "2", "-o", Path("j2")}, {"--jobs=8", "-o", Path("j8")}};
    std::vector<std::string> outDirs;
    for (const auto& how : runs) {
        std::vector<std::string> args = {"run",  Path("rec.raw"), "--rate", "10M",
                                         "--iq", "--raw",         "-q",     "--truncate"};
        args.insert(args.end(), how.begin(), how.end());
        args.insert(args.end(), signals.begin(), signals.end());
        Outcome o = RunProgram(kDdc, args, dir);
        ASSERT_EQ(o.code, 0) << o.err;
        outDirs.push_back(how.back());
    }
    Outcome job = RunProgram(kDdc, {"run", "--job", Path("job.json"), "-q"}, dir);
    ASSERT_EQ(job.code, 0) << job.err;
    outDirs.push_back(Path("job"));
    // Through a pipe, read straight into the workers' blocks.
    std::string piped = "cat " + Quote(Path("rec.raw")) + " | " + Quote(kDdc) +
                        " run - --rate 10M --iq --raw -q --truncate -j 3 -o " + Quote(Path("pipe"));
    // The specs hold only letters, digits, colons and minus signs, so they can go to the shell
    // unquoted, unlike the paths.
    for (const std::string& s : signals) piped += " " + s;
    // A pipeline's status is that of its last command, so zero here speaks for ddc and not for
    // cat.
    ASSERT_EQ(std::system(piped.c_str()), 0) << piped;
    outDirs.push_back(Path("pipe"));
    for (const std::string& spec : signals) {
        const std::string name = spec.substr(0, spec.find(':'));
        const std::string want = ReadFile(Path("ref/" + name));
        // Checks the reference itself before anything is compared with it: for D = 1024, 24646536
        // pairs give 24068 samples, or 96272 bytes. Without this, outputs that were all equally
        // short would pass.
        EXPECT_EQ(int64_t(want.size()), 4 * (pairs / std::stoi(spec.substr(spec.rfind(':') + 1)))) << name;
        for (const std::string& out : outDirs) {
            EXPECT_TRUE(ReadFile(out + "/" + name + ".cs16") == want)
                << out << "/" << name << " differs from the exports' file";
        }
    }
}

TEST_F(EndToEnd, RealInputFromSigmfWithAbsoluteFrequencies) {
    const int64_t values = 3 * 1048576 + 7;
    WriteRecording(Path("cap.sigmf-data"), values);
    WriteFile(Path("cap.sigmf-meta"),
              SigmfMetaText("ri16_le", "10000000",
                            R"(, "core:frequency": 70000000, "core:datetime": "2025-05-16T00:00:00Z")"));
    // With --absolute the signals are given as radio frequencies and the recording's
    // core:frequency of 70 MHz is subtracted: 71M becomes an offset of 1000000 and 73.5M one of
    // 3500000. The reference run below is given those offsets directly.
    Outcome cli = RunProgram(kDdc,
                             {"run", Path("cap.sigmf-meta"), "-o", Path("cli"), "--absolute",
                              "--progress=plain", "--truncate", "r:71M:8", "s:73.5M:64"},
                             dir);
    ASSERT_EQ(cli.code, 0) << cli.err;
    EXPECT_NE(cli.err.find("ddc: 100.0% of the input"), std::string::npos) << cli.err;

    fs::create_directories(Path("ref"));
    // The signals are named with the .sigmf-data extension because the reference program adds
    // none; that gives both directories the same file names.
    Outcome ref = RunProgram(kReference,
                             {Path("cap.sigmf-data"), "10000000", "real", Path("ref"),
                              "r.sigmf-data:1000000:8", "s.sigmf-data:3500000:64"},
                             dir);
    ASSERT_EQ(ref.code, 0) << ref.err;
    for (const char* name : {"r", "s"}) {
        std::string mine = ReadFile(Path(std::string("cli/") + name + ".sigmf-data"));
        EXPECT_FALSE(mine.empty());
        EXPECT_TRUE(mine == ReadFile(Path(std::string("ref/") + name + ".sigmf-data"))) << name;
    }
    json meta = json::parse(ReadFile(Path("cli/s.sigmf-meta")));
    EXPECT_EQ(meta["captures"][0]["core:frequency"].get<int64_t>(), 73500000);
    // No argument of the run states the date, so it has to be carried over from the input's
    // metadata.
    EXPECT_EQ(meta["captures"][0]["core:datetime"], "2025-05-16T00:00:00Z");
    EXPECT_EQ(meta["global"]["core:hw"], "test rig");
    // The output rate is 10000000 / 64 = 156250 S/s, and the annotated edge lies 0.4 of that,
    // 62500 Hz, below the centre.
    EXPECT_EQ(meta["annotations"][0]["core:freq_lower_edge"].get<int64_t>(), 73500000 - 62500);
    EXPECT_EQ(meta["annotations"][0]["core:sample_count"].get<int64_t>(),
              ddc::ExpectedOutputSamples(2 * values, false, 64));
}

TEST_F(EndToEnd, ExitCodes) {
    WriteRecording(Path("rec.raw"), 2 * 65536);
    const std::vector<std::string> base = {"run", Path("rec.raw"), "--rate", "10M", "--iq", "-q"};
    // Each call starts from a fresh copy of the base arguments, so the flags of one case cannot
    // leak into the next.
    auto run = [&](std::vector<std::string> more) {
        std::vector<std::string> args = base;
        args.insert(args.end(), more.begin(), more.end());
        return RunProgram(kDdc, args, dir);
    };
    EXPECT_EQ(run({"-o", Path("ok"), "a:0:8"}).code, 0);
    EXPECT_EQ(RunProgram(kDdc, {"--help"}, dir).code, 0);
    EXPECT_EQ(RunProgram(kDdc, {"--version"}, dir).out, std::string("ddc ") + DDC_VERSION + "\n");
    EXPECT_EQ(RunProgram(kDdc, {}, dir).code, 2);
    EXPECT_EQ(RunProgram(kDdc, {"convert"}, dir).code, 2);
    EXPECT_EQ(run({"--frobnicate"}).code, 2);
    // At 10 MS/s the input reaches 5 MHz either side of zero, and D = 8 gives an output 1.25 MHz
    // wide. Its half, 625000, must fit inside, which puts the limit at 5000000 - 625000 = 4375000.
    // The refusal has to come before the output directory is made.
    Outcome band = run({"-o", Path("bad"), "a:6M:8"});
    EXPECT_EQ(band.code, 2);
    EXPECT_NE(band.err.find("the centre must lie from -4375000 to 4375000"), std::string::npos) << band.err;
    EXPECT_FALSE(fs::exists(Path("bad")));
    // The kernel lets nobody create directories in /proc, root included, so this case also holds
    // where the tests run with full rights.
    Outcome dir_ = run({"-o", "/proc/ddc-cannot-be-made", "a:0:8"});
    EXPECT_EQ(dir_.code, 2);
    EXPECT_NE(dir_.err.find("output directory /proc/ddc-cannot-be-made cannot be created"), std::string::npos)
        << dir_.err;

    // A write that fails during the run (a file-size limit of 100 KiB: the
    // D = 1 channel's 256 KiB pass it, the D = 8 channel's 32 KiB do not):
    // exit 1, the failed output named with the cause, and what was there
    // before left as it was (here: a stray metadata file, no data); the
    // other channel is complete and described; no temporary is left.
    fs::create_directories(Path("full"));
    WriteFile(Path("full/x.sigmf-meta"), "stale");
    // bash takes the word after the script as $0 and the rest as $@, so exec replaces the shell
    // with ddc and its arguments, and the exit code is ddc's own. bash counts ulimit -f in units
    // of 1024 bytes; other shells may use another unit.
    Outcome full = RunProgram("/bin/bash",
                              {"-c", "ulimit -f 100; exec \"$0\" \"$@\"", kDdc, "run", Path("rec.raw"),
                               "--rate", "10M", "--iq", "-o", Path("full"), "x:0:1", "y:1M:8"},
                              dir);
    // Going over the limit raises SIGXFSZ, which by default kills the process. An exit code of 1
    // together with the "File too large" text therefore requires the program to survive the signal
    // and handle the failed write.
    EXPECT_EQ(full.code, 1);
    // 100 KiB at 4 bytes a sample is 25600 samples, and D = 1 asks for all 65536, so both numbers
    // in the message follow from the limit and the recording's length.
    EXPECT_NE(full.err.find("ddc: error: signal 'x': writing failed: " + Path("full/x.sigmf-data") +
                            ": File too large (after 25600 of 65536 samples); " + Path("full/x.sigmf-data") +
                            " is left as it was"),
              std::string::npos)
        << full.err;
    EXPECT_EQ(full.err.find("y.sigmf-data"), std::string::npos) << full.err;
    EXPECT_EQ(ReadFile(Path("full/x.sigmf-meta")), "stale");
    EXPECT_FALSE(fs::exists(Path("full/x.sigmf-data")));
    EXPECT_TRUE(fs::exists(Path("full/y.sigmf-meta")));
    EXPECT_EQ(fs::file_size(Path("full/y.sigmf-data")), 4u * 65536 / 8);
    // Counting the entries finds a leftover temporary whatever its name, dot files included, as
    // directory_iterator skips only . and .. themselves.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(Path("full"))) entries += e.path().filename() != "" ? 1 : 0;
    EXPECT_EQ(entries, 3u) << "x.sigmf-meta, y.sigmf-data, y.sigmf-meta";
    EXPECT_NE(full.out.find("INCOMPLETE"), std::string::npos) << full.out;
}

}  // namespace
}  // namespace ddc::cli::test
