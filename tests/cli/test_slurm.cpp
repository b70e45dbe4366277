// `ddc run --slurm N`: the scripts and sbatch's arguments, without a cluster
// (scripts/test-slurm.sh runs them on a real one). The oracle for quoting is
// the shell itself: a generated script is run with a stand-in for ddc that
// records the arguments it was given.
#include "run/run.h"
#include "cluster/slurm.h"
#include "cli_test_util.h"

namespace ddc::cli::test {
namespace {

// Words a shell would expand, split or choke on.
const std::vector<std::string> kHostile = {
    "$(touch pwned)", "`touch pwned`", "it's",        "\"q\"", "a b\tc", "semi;colon",
    "new\nline",      "${HOME}",       "back\\slash", "*",     "-x"};

// Each word ends at its NUL, so empty words and words holding newlines survive: "a\0\0b\0" gives
// "a", "" and "b". Bytes after the last NUL are not returned.
std::vector<std::string> SplitNul(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// The shell is the judge: printf '%s' writes the word with no newline added, and the file must
// equal the original byte for byte. A word that was split, expanded or cut short would differ.
TEST(ShellQuote, TheShellGivesBackEveryWord) {
    for (const std::string& w : kHostile) {
        Outcome o;
        std::string command = "printf '%s' " + ShellQuote(w) + " > /tmp/ddc-shellquote-test.txt";
        ASSERT_EQ(std::system(command.c_str()), 0) << w;
        EXPECT_EQ(ReadFile("/tmp/ddc-shellquote-test.txt"), w);
    }
    std::remove("/tmp/ddc-shellquote-test.txt");
    // Had a quoted word still been run as a command substitution, touch would have left this file
    // in the working directory.
    EXPECT_FALSE(fs::exists("pwned"));
}

// Plan fills input, args and plan and must come first in a test that uses them. FakeDdc writes the
// program that the generated scripts call, and RunScript runs such a script and reads back what
// that program was given.
class SlurmScriptsTest : public ScratchDir {
protected:
    // A plan over a recording and an output directory whose names, and
    // signal names, a shell would interpret.
    void Plan(bool raw) {
        // The folder has to exist before the recording is written into it. Its name would run
        // touch if a script left it unquoted.
        fs::create_directories(dir / "in $(touch pwned) it's");
        input = (dir / "in $(touch pwned) it's" / "rec `x` 'y'.iq").string();
        WriteRecording(input, 4000);
        args = RunArgs{};
        // The first positional is the recording and the rest are signals. Their labels carry a
        // quote, a command substitution, a space and a semicolon.
        args.positionals = {input, "a'b$(touch pwned):-250k:8", "c d;e:1M:64"};
        args.output = (dir / "out \"dir\" $HOME").string();
        args.rate = "10M";
        args.iq = true;
        args.raw = raw;
        args.cluster.slurm = 4;
        args.cluster.partition = "p'art";
        args.cluster.sbatchArgs = {"--comment=$(touch pwned)", "--time=1:00"};
        std::ostringstream err;
        // PlanRun fills plan from args, so a test that changes args afterwards does not change
        // plan. ASSERT needs a function returning void, which is why the results are left in
        // members.
        ASSERT_EQ(PlanRun(args, plan, err), kExitOk) << err.str();
    }
    // Runs a script with a stand-in for ddc; returns the arguments it got.
    std::vector<std::string> RunScript(const std::string& text, const std::string& env) {
        const std::string script = Path("script.sh"), record = Path("args.bin");
        WriteFile(script, text);
        fs::remove(record);
        // The script runs inside the scratch directory, so a stray "touch pwned" lands where the
        // tests look for it. SLURM_CPUS_PER_TASK is dropped first, in case the tests themselves
        // run inside a Slurm job; an assignment in env then sets it again.
        const std::string command = "cd " + Quote(dir.string()) +
                                    " && env -u SLURM_CPUS_PER_TASK ARGS_OUT=" + Quote(record) + " " + env +
                                    " sh " + Quote(script) + " > " + Quote(Path("script.out")) + " 2>&1";
        // EXPECT rather than ASSERT, because this function returns a value. On failure the
        // script's own output is shown.
        EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(Path("script.out"));
        return SplitNul(ReadFile(record));
    }
    // The program's path has a space, an apostrophe and a command substitution in it, so the
    // scripts must quote the command word as carefully as its arguments.
    std::string FakeDdc() {
        const std::string fake = (dir / "fake ddc's $(touch pwned)").string();
        // Arguments are ended by NUL, the one byte an argument cannot contain, so newlines inside
        // them are kept. The redirection covers the whole loop: the file is created even when
        // there are no arguments.
        WriteFile(fake, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$ARGS_OUT\"\n");
        fs::permissions(fake, fs::perms::owner_all);
        return fake;
    }
    std::string input;
    RunArgs args;
    RunPlan plan;
};

// The expected list is SegmentCommand's words plus what only the script knows: the segment, the
// thread count and the positionals. The script is then run, and the recorded arguments must match
// in content, number and order.
TEST_F(SlurmScriptsTest, SegmentTaskGetsExactlyTheRunsArguments) {
    for (bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "with -j" : "without -j");
        Plan(false);
        const std::string fake = FakeDdc();
        const SlurmScripts s = BuildSlurmScripts(fake, args, plan, 4, threads);
        std::vector<std::string> expected = SegmentCommand(fake, args, plan);
        expected.erase(expected.begin());  // the program itself is not among its "$@"
        expected.push_back("--segment");
        // The task number comes from SLURM_ARRAY_TASK_ID=2 and the total from the 4 given to
        // BuildSlurmScripts.
        expected.push_back("2/4");
        if (threads) {
            expected.push_back("-j");
            // The count is read from SLURM_CPUS_PER_TASK when the task runs, not fixed when the
            // script is built.
            expected.push_back("3");
        }
        // What follows the two dashes is positional, so a name that begins with a dash cannot be
        // read as an option.
        expected.push_back("--");
        expected.push_back(fs::absolute(input).lexically_normal().string());
        expected.push_back("a'b$(touch pwned):-250000:8");  // the frequency as an exact integer
        expected.push_back("c d;e:1000000:64");
        EXPECT_EQ(RunScript(s.segmentScript, "SLURM_ARRAY_TASK_ID=2 SLURM_CPUS_PER_TASK=3"), expected)
            << s.segmentScript;
        // RunScript changed into dir, so this is where an expanded substitution from a path or a
        // label would show.
        EXPECT_FALSE(fs::exists(dir / "pwned"));
        EXPECT_FALSE(fs::exists(dir / "x"));
        if (threads) {
            // Without --cpus-per-task a task has one CPU.
            const std::vector<std::string> one = RunScript(s.segmentScript, "SLURM_ARRAY_TASK_ID=2");
            auto j = std::find(one.begin(), one.end(), "-j");
            ASSERT_NE(j, one.end());
            EXPECT_EQ(*(j + 1), "1");
        }

        // With no SLURM_CPUS_PER_TASK in its environment the join falls back to one thread as
        // well: the threaded pass expects join --progress plain -j 1 -- and the output directory.
        const std::vector<std::string> join = RunScript(s.joinScript, "");
        const std::string absOut = fs::absolute(*args.output).lexically_normal().string();
        std::vector<std::string> wanted = {"join", "--progress", "plain"};
        if (threads) wanted.insert(wanted.end(), {"-j", "1"});
        wanted.insert(wanted.end(), {"--", absOut});
        EXPECT_EQ(join, wanted) << s.joinScript;
        EXPECT_FALSE(fs::exists(dir / "pwned"));
    }
}

// Checks SegmentCommand's word list directly, without a shell. Settings come from both its inputs:
// the instruction set from args, the conversion from plan.
TEST_F(SlurmScriptsTest, RunsSettingsReachTheTasks) {
    Plan(true);
    std::vector<std::string> cmd = SegmentCommand("/opt/ddc", args, plan);
    // Looks for the words side by side and in order, so an option is found only together with its
    // value. cmd is captured by reference: each later assignment to it is what the next call
    // searches.
    auto has = [&](const std::vector<std::string>& seq) {
        return std::search(cmd.begin(), cmd.end(), seq.begin(), seq.end()) != cmd.end();
    };
    // The rate "10M" is written out as a whole number, and the format is named although Plan never
    // set one.
    EXPECT_TRUE(has({"--rate", "10000000", "--format", "ci16_le"}));
    EXPECT_TRUE(has({"--raw"}));
    EXPECT_TRUE(has({"-o", fs::absolute(*args.output).lexically_normal().string()}));
    // A task converts its segment; the option that asks for a submission must not reach it.
    EXPECT_FALSE(has({"--slurm"}));
    EXPECT_FALSE(has({"--isa"}));

    // A pinned instruction set goes with the tasks: from --isa, or from DDC_ISA here.
    args.cluster.isa = "sse2";
    cmd = SegmentCommand("/opt/ddc", args, plan);
    EXPECT_TRUE(has({"--isa", "sse2"}));
    // With the option empty again, the environment variable is the only source left for the value
    // expected below.
    args.cluster.isa.clear();
    setenv("DDC_ISA", "scalar", 1);
    cmd = SegmentCommand("/opt/ddc", args, plan);
    // The environment belongs to the whole process, so the variable is removed as soon as the
    // command is built, before it can reach later checks and tests.
    unsetenv("DDC_ISA");
    EXPECT_TRUE(has({"--isa", "scalar"}));

    // The exports' truncation changes every byte: it goes too.
    EXPECT_FALSE(has({"--truncate"}));
    // Only the plan is changed here, not args, so the option must be derived from the planned
    // conversion.
    plan.conversion = ddc::Conversion::Truncate;
    cmd = SegmentCommand("/opt/ddc", args, plan);
    EXPECT_TRUE(has({"--truncate"}));
    plan.conversion = ddc::Conversion::Float;  // --output-format cf32_le too
    cmd = SegmentCommand("/opt/ddc", args, plan);
    EXPECT_TRUE(has({"--output-format", "cf32_le"}));
}

// The tasks plan every signal from its text in the script: the same
// factor, rates, mode and options as here, whatever was left at its default.
TEST_F(SlurmScriptsTest, ModesAndOptionsReachTheTasksExactly) {
    WriteRecording(Path("rec.iq"), 4000);
    // Both passes share the recording, rate and audio format set here, so a difference between the
    // two plans can only come from the signals' texts.
    auto planned = [&](const std::vector<std::string>& signals, RunPlan& p) {
        RunArgs a;
        a.positionals = {Path("rec.iq")};
        a.positionals.insert(a.positionals.end(), signals.begin(), signals.end());
        a.output = Path("out");
        a.rate = "480k";
        a.iq = true;
        a.audioFormat = "flac";
        std::ostringstream err;
        EXPECT_EQ(PlanRun(a, p, err), kExitOk) << err.str();
        return a;
    };
    // The list covers several modes, signals with no mode, fractional values, and keys given
    // twice, such as sq=-30dBFS followed by sq=off. Whatever a repeated key leads to in the first
    // plan must come out the same in the second.
    const std::vector<std::string> given = {"n:50k:@24k:nfm:sq=auto:hang=0.35s:margin=7.5:iq=keep",
                                            "a:-100k:@12k:am:agc=off:sq=-47.3dBFS:attack=10ms",
                                            "w:0:@48k:wfm:deemph=50u",
                                            "u:-100k:@8k:usb:bw=2.2k",
                                            "c:-100k:@8k:cw:bfo=612.5",
                                            "d:50k:16:nfm:deemph=750u:sq=-30dBFS:sq=off",
                                            "l:50k:16:lsb:sq=-30dBFS:sq=auto",
                                            "i:50k:@24k:bw=12.5k",
                                            "r:50k:@24k",
                                            "p:1.5k:8"};
    RunPlan here;
    const RunArgs a = planned(given, here);
    std::vector<std::string> texts;
    for (const PlannedSignal& p : here.signals) texts.push_back(SignalText(p));
    RunPlan there;
    planned(texts, there);
    // The loop below indexes both plans with the same i, so unequal sizes must stop the test here.
    ASSERT_EQ(there.signals.size(), here.signals.size());
    for (size_t i = 0; i < here.signals.size(); ++i) {
        const PlannedSignal &x = here.signals[i], &y = there.signals[i];
        SCOPED_TRACE(given[i] + " -> " + texts[i]);
        EXPECT_FALSE(texts[i].empty());
        // Fields are compared for equality, with no tolerance: a value rounded on its way through
        // the text, say a margin of 7.5 written as 8, would fail.
        EXPECT_EQ(y.spec.decimation, x.spec.decimation);
        EXPECT_EQ(y.spec.outputRate, x.spec.outputRate);
        EXPECT_EQ(y.spec.bandwidth, x.spec.bandwidth);
        EXPECT_EQ(y.iqRate, x.iqRate);
        EXPECT_EQ(y.audioRate, x.audioRate);
        EXPECT_EQ(y.spec.keepIq, x.spec.keepIq);
        const ddc::audio::AudioOptions &p = x.spec.audio, &q = y.spec.audio;
        EXPECT_EQ(int(q.mode), int(p.mode));
        EXPECT_EQ(q.bandwidth, p.bandwidth);
        EXPECT_EQ(q.deemphasis, p.deemphasis);
        EXPECT_EQ(q.agc, p.agc);
        EXPECT_EQ(q.bfo, p.bfo);
        EXPECT_EQ(q.squelch.enabled, p.squelch.enabled);
        EXPECT_EQ(q.squelch.automatic, p.squelch.automatic);
        EXPECT_EQ(q.squelch.levelDbfs, p.squelch.levelDbfs);
        EXPECT_EQ(q.squelch.marginDb, p.squelch.marginDb);
        EXPECT_EQ(q.squelch.attack, p.squelch.attack);
        EXPECT_EQ(q.squelch.hang, p.squelch.hang);
    }
    EXPECT_EQ(texts[9], "p:1500:8");  // a plain channel as before
    // The audio files' format and --split go with the tasks.
    here.split = true;  // --split (which needs a squelch on every mode)
    // The search below wants --audio-format, flac and --split next to each other in this order.
    // The format comes from args, the split from the plan.
    const std::vector<std::string> cmd = SegmentCommand("/opt/ddc", a, here);
    const std::vector<std::string> audio = {"--audio-format", "flac", "--split"};
    EXPECT_NE(std::search(cmd.begin(), cmd.end(), audio.begin(), audio.end()), cmd.end());
}

// Here the sbatch command lines are checked as lists of whole words; has matches a complete word,
// never a part of one.
TEST_F(SlurmScriptsTest, SbatchTakesItsOptionsAsArguments) {
    Plan(false);
    const SlurmScripts s = BuildSlurmScripts("/opt/ddc", args, plan, 4, true);
    auto has = [](const std::vector<std::string>& argv, const std::string& word) {
        return std::find(argv.begin(), argv.end(), word) != argv.end();
    };
    for (const auto* argv : {&s.segmentSbatch, &s.joinSbatch}) {
        EXPECT_EQ(argv->front(), "sbatch");
        EXPECT_TRUE(has(*argv, "--parsable"));
        EXPECT_TRUE(has(*argv, "--partition=p'art"));  // an argument, never a shell word
        EXPECT_TRUE(has(*argv, "--comment=$(touch pwned)"));
        EXPECT_TRUE(has(*argv, "--time=1:00"));
    }
    // Four segments are numbered from 0, so the last index is 3; the task number becomes the K of
    // --segment K/4.
    EXPECT_TRUE(has(s.segmentSbatch, "--array=0-3"));
    // The script comes last because sbatch hands any words after it to the script instead of
    // reading them as its own options.
    EXPECT_EQ(s.segmentSbatch.back(), "segments.sh");
    // The word ends at the colon: the array's job number exists only once the segments have been
    // submitted.
    EXPECT_TRUE(has(s.joinSbatch, "--dependency=afterok:"));
    // If a segment fails, afterok can never be met; with this option Slurm cancels the join
    // instead of leaving it pending.
    EXPECT_TRUE(has(s.joinSbatch, "--kill-on-invalid-dep=yes"));
    EXPECT_EQ(s.joinSbatch.back(), "join.sh");
    // Logs by relative names: no path of the user's meets sbatch's %-patterns.
    EXPECT_TRUE(has(s.segmentSbatch, "--output=segment-%a.log"));
    EXPECT_FALSE(has(s.segmentSbatch, "--cpus-per-task=6"));
    args.jobs = 6;  // -j 6 at submission: six CPUs for every task and the join
    EXPECT_TRUE(has(BuildSlurmScripts("/opt/ddc", args, plan, 4, true).segmentSbatch, "--cpus-per-task=6"));
    EXPECT_TRUE(has(BuildSlurmScripts("/opt/ddc", args, plan, 4, true).joinSbatch, "--cpus-per-task=6"));
    // A CPU count among the user's own sbatch arguments takes precedence, and the one derived from
    // -j is then left out.
    args.cluster.sbatchArgs.push_back("--cpus-per-task=2");
    EXPECT_FALSE(has(BuildSlurmScripts("/opt/ddc", args, plan, 4, true).segmentSbatch, "--cpus-per-task=6"));
    EXPECT_EQ(s.logDir, fs::absolute(*args.output).lexically_normal().string() + "/.ddc-slurm");
}

// The sample line holds keys that contain one another, such as JobId in ArrayJobId, and a value in
// brackets.
TEST(SlurmJobState, FromScontrolsLine) {
    const JobState s = ParseJobState(
        "JobId=12 ArrayJobId=11 ArrayTaskId=3 JobName=ddc-segment UserId=root(0) Priority=1 Nice=0 "
        "JobState=FAILED Reason=NonZeroExitCode Dependency=(null) Requeue=1 Restarts=0 BatchFlag=1 "
        "Reboot=0 ExitCode=1:0 RunTime=00:00:01");
    EXPECT_EQ(s.state, "FAILED");
    EXPECT_EQ(s.reason, "NonZeroExitCode");
    // Slurm prints the exit code and the signal as code:signal, so 1:0 is exit code 1 with no
    // signal.
    EXPECT_EQ(s.exitCode, 1);
    EXPECT_TRUE(IsFinalState("COMPLETED"));
    EXPECT_TRUE(IsFinalState("CANCELLED"));
    EXPECT_FALSE(IsFinalState("PENDING"));
    EXPECT_FALSE(IsFinalState("RUNNING"));
    // Text without a JobState field gives an empty state rather than an error, so callers can tell
    // that nothing was learnt.
    EXPECT_TRUE(ParseJobState("slurm_load_jobs error: Invalid job id specified").state.empty());
}

class SlurmCommandLine : public ScratchDir {};

// Three segments give the array 0-2.
TEST_F(SlurmCommandLine, DryRunPrintsTheScriptsAndCreatesNothing) {
    WriteRecording(Path("rec.iq"), 4000);
    Outcome o = RunMain({"run", Path("rec.iq"), "--rate", "10M", "--iq", "-o", Path("out"), "--slurm", "3",
                         "--partition", "debug", "--dry-run", "a:1M:8"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("--array=0-2"), std::string::npos) << o.out;
    // The task's word is in double quotes so that the shell fills in $task, while the fixed words
    // around it are in single quotes.
    EXPECT_NE(o.out.find("'--segment' \"$task/3\""), std::string::npos) << o.out;
    // Nothing is submitted, so a placeholder stands where the array's job number would go.
    EXPECT_NE(o.out.find("--dependency=afterok:ARRAY_JOB_ID"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("'join'"), std::string::npos) << o.out;
    EXPECT_FALSE(fs::exists(Path("out")));
}

// Each case adds its options to a command line that is otherwise complete, so the refusal can only
// be due to them. In K/N, K runs from 0 to N-1, which makes 2/2 out of range.
TEST_F(SlurmCommandLine, RefusedCombinations) {
    WriteRecording(Path("rec.iq"), 4000);
    const std::vector<std::string> base = {"run", Path("rec.iq"), "--rate", "10M", "--iq", "-o", Path("out")};
    struct Case {
        std::vector<std::string> extra;
        std::string message;
    };
    for (const Case& c : {Case{{"--segment", "0/2", "--slurm", "2"}, "exclude each other"},
                          Case{{"--wait"}, "--wait requires --slurm"}, Case{{"--slurm", "0"}, "--slurm"},
                          Case{{"--segment", "2/2"}, "K/N"}}) {
        std::vector<std::string> a = base;
        a.insert(a.end(), c.extra.begin(), c.extra.end());
        a.push_back("s:0:8");
        Outcome o = RunMain(a);
        EXPECT_EQ(o.code, 2) << c.message;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
}

// The scripts are written before sbatch is looked for: links planted at
// their names are replaced, never followed (nothing outside DIR written or
// made executable), and a link in place of the scripts' folder is refused.
TEST_F(SlurmCommandLine, WithoutSlurmsCommandsSaysSoAndLinksAtTheScriptsAreNotFollowed) {
    WriteRecording(Path("rec.iq"), 4000);
    WriteFile(Path("victim"), "keep me");
    // The target starts without execute permission, so a permission change made through a link
    // would be visible afterwards.
    fs::permissions(Path("victim"), fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(dir / "out" / ".ddc-slurm");
    fs::create_symlink(Path("victim"), dir / "out" / ".ddc-slurm" / "join.sh");
    fs::create_symlink(Path("victim"), dir / "out" / ".ddc-slurm" / "segments.sh");
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "out2");
    // In the second output directory the scripts' folder itself is the link.
    fs::create_directory_symlink(dir / "elsewhere", dir / "out2" / ".ddc-slurm");
    // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::create_directories(dir / "empty");
    // An empty directory as the whole PATH hides sbatch even on a machine that has Slurm.
    setenv("PATH", (dir / "empty").c_str(), 1);
    Outcome o = RunMain(
        {"run", Path("rec.iq"), "--rate", "10M", "--iq", "-o", Path("out"), "--slurm", "2", "a:1M:8"});
    Outcome linked = RunMain(
        {"run", Path("rec.iq"), "--rate", "10M", "--iq", "-o", Path("out2"), "--slurm", "2", "a:1M:8"});
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("sbatch not found"), std::string::npos) << o.err;
    EXPECT_EQ(ReadFile(Path("victim")), "keep me");
    EXPECT_EQ(fs::status(Path("victim")).permissions() & fs::perms::owner_exec, fs::perms::none);
    for (const char* script : {"join.sh", "segments.sh"}) {
        const fs::path p = dir / "out" / ".ddc-slurm" / script;
        // symlink_status looks at the entry itself; plain status would follow a link and report
        // its target as a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << script;
        EXPECT_NE(fs::status(p).permissions() & fs::perms::owner_exec, fs::perms::none) << script;
    }
    // A refused folder exits with 2, as the refused options do, whereas the missing sbatch above
    // gives 1.
    EXPECT_EQ(linked.code, 2);
    EXPECT_NE(linked.err.find(".ddc-slurm is a symbolic link"), std::string::npos) << linked.err;
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

}  // namespace
}  // namespace ddc::cli::test
