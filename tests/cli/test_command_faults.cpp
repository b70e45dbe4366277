// The command as a careless user meets it through the shell: descriptors it
// was started without, readers that stop early, options that cannot work
// together, thread counts beyond the memory. Each case is a shell line run in
// a scratch directory holding a recording, with the exit status and the words
// that must (or must not) appear.
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/parallel.h"
#include "platform/cpu.h"
#include "cli_binary.h"
#include "cli_test_util.h"

namespace ddc::cli::test {
namespace {

struct ShellCase {
    const char* name;
    std::string line;  // $DDC is the command; in.iq 100 k I/Q samples at 1 MS/s
    int code;
    std::string errHas;       // empty: stderr must be empty
    std::string outHas = {};  // "" : anything; "-": stdout must be empty
    std::string absent = {};  // a file that must not exist afterwards
};

std::ostream& operator<<(std::ostream& os, const ShellCase& c) { return os << c.name; }

class CommandFaults : public ScratchDir, public ::testing::WithParamInterface<ShellCase> {};

TEST_P(CommandFaults, RefusedOrEndedAsAUserExpects) {
    const ShellCase& c = GetParam();
    WriteRecording(Path("in.iq"), 200000);
    const std::string command = "cd " + Quote(dir.string()) + " && LC_ALL=C DDC=" + Quote(kDdc) + " sh -c " +
                                Quote(c.line) + " >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    const std::string out = ReadFile(Path("stdout.txt")), err = ReadFile(Path("stderr.txt"));
    EXPECT_EQ(WEXITSTATUS(status), c.code) << err;
    if (c.errHas.empty())
        EXPECT_EQ(err, "");
    else
        EXPECT_NE(err.find(c.errHas), std::string::npos) << err;
    if (c.outHas == "-")
        EXPECT_EQ(out, "");
    else
        EXPECT_NE(out.find(c.outHas), std::string::npos) << out;
    if (!c.absent.empty()) {
        EXPECT_FALSE(fs::exists(Path(c.absent))) << c.absent;
    }
}

const std::string kRaw = "\"$DDC\" run in.iq --rate 1M --iq ";

INSTANTIATE_TEST_SUITE_P(
    Shell, CommandFaults,
    ::testing::Values(
        // No file ddc opens may stand in for a standard stream it lacks.
        ShellCase{"StdinClosed", "\"$DDC\" run - --rate 1M --iq -o O a:100k:8 <&-", 2,
                  "standard input is closed", "-", "O/a.sigmf-data"},
        ShellCase{"StdoutClosedForSamples", kRaw + "-o - a:100k:8 >&-", 2,
                  "standard output, which is closed"},
        // Parts need a directory and whole-run-free channels.
        ShellCase{"SegmentToStdout", kRaw + "-o - --segment 0/2 a:100k:8", 2, "give -o DIR, not -o -", "-",
                  "-"},
        ShellCase{"SlurmToStdout", kRaw + "-o - --slurm 2 a:100k:8", 2, "give -o DIR, not -o -", "-", "-"},
        // One meaning of 0 threads for the command and Python: every core.
        ShellCase{"JobsZeroIsEveryCore", kRaw + "-o O -j 0 -q a:100k:8 && test -s O/a.sigmf-data", 0, "",
                  "-"},
        // An offset far beyond the band was most likely meant as RF.
        ShellCase{"RfWithoutAbsolute", kRaw + "-o O a:433920000:8", 2, "give --absolute", "-", "O"},
        // A rate above the input's, up to four times, is up-sampled.
        ShellCase{"UpSampled",
                  "\"$DDC\" run in.iq --rate 2M --iq -o O -q a:0:@2.4M && stat -c %s O/a.sigmf-data", 0, "",
                  "480000"},
        ShellCase{"UpSampledTooFar", "\"$DDC\" run in.iq --rate 2M --iq -o O a:0:@8000001", 2,
                  "raises a rate 4 times at most): ask for at most @8000000", "-", "O"},
        // Quiet means errors only, for the demo too.
        ShellCase{"QuietDemo", "\"$DDC\" demo -q --dir demo", 0, "", "-"}),
    [](const ::testing::TestParamInfo<ShellCase>& param) { return std::string(param.param.name); });

// An explicit -j whose blocks in flight exceed the memory is refused before
// the run (the kernel would otherwise end it midway), naming both figures.
TEST_F(ScratchDir, JobsBeyondTheMemoryAreRefusedWithBothFigures) {
    const int64_t memory = ddc::cpu::PhysicalMemoryBytes();
    ddc::engine::RunShape shape;  // ci16 in, one channel rounded to ci16 (the command's default)
    shape.channels = {{8, ddc::Conversion::Round, false}};
    const int64_t need = ddc::engine::ParallelMemoryBytes(shape, 1024);
    if (memory <= 0 || need <= memory) GTEST_SKIP() << "this machine holds -j 1024";
    WriteRecording(Path("in.iq"), 20000);
    const std::string mib = [](int64_t b) { return std::to_string(b >> 20) + " MiB"; }(need);
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--dry-run"}}) {
        std::vector<std::string> args = {"run", Path("in.iq"), "--rate", "1M",   "--iq",
                                         "-o",  Path("O"),     "-j",     "1024", "a:100k:8"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Outcome o = RunMain(args);
        EXPECT_EQ(o.code, 2);
        EXPECT_NE(o.err.find("-j 1024 needs " + mib), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(std::to_string(memory >> 20) + " MiB of memory"), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(Path("O")));
    }
}

// The summaries of a segment, a join and a Slurm submission escape control
// characters of a directory's name as every message does: no escape
// sequence reaches the terminal, no line is split.
TEST_F(ScratchDir, SummariesEscapeControlCharacters) {
    WriteRecording(Path("in.iq"), 20000);
    const std::string out = Path("d\x1b[31m\nforged");
    auto clean = [](const std::string& text) {
        return text.find('\x1b') == std::string::npos && text.find("\nforged") == std::string::npos;
    };
    const std::vector<std::string> run = {"run", Path("in.iq"), "--rate", "1M", "--iq", "-o", out};
    Outcome segment =
        RunMain({run[0], run[1], run[2], run[3], run[4], run[5], run[6], "--segment", "0/1", "a:0:8"});
    ASSERT_EQ(segment.code, 0) << segment.err;
    EXPECT_TRUE(clean(segment.out)) << segment.out;
    Outcome join = RunMain({"join", out});
    ASSERT_EQ(join.code, 0) << join.err;
    EXPECT_TRUE(clean(join.out)) << join.out;

    // sbatch answering with a job id: the submission's summary.
    fs::create_directories(dir / "bin");
    WriteFile(Path("bin/sbatch"), "#!/bin/sh\necho 42\n");
    fs::permissions(Path("bin/sbatch"), fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir / "bin").c_str(), 1);
    Outcome slurm =
        RunMain({run[0], run[1], run[2], run[3], run[4], run[5], run[6], "--slurm", "2", "a:0:8"});
    setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(slurm.code, 0) << slurm.err;
    EXPECT_NE(slurm.out.find("submitted: segments 42_[0-1], join 42"), std::string::npos) << slurm.out;
    EXPECT_TRUE(clean(slurm.out)) << slurm.out;
}

}  // namespace
}  // namespace ddc::cli::test
