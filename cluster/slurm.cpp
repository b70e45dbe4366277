/*
 * Spreads a planned conversion over a Slurm cluster: an array job converts one segment per task,
 * and a second job joins the parts once the whole array has succeeded. The plan is first turned
 * into text, two shell scripts and two sbatch command lines, with nothing run or written, which is
 * also what the dry run prints. SlurmCommand then writes the scripts into the log directory,
 * submits the array, and submits the join with the array's job id as its dependency. If asked to
 * wait, it polls scontrol until the join reaches a final state. Slurm is reached only through its
 * command-line programs, run as child processes with their output captured.
 */
#include "cluster/slurm.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "text/names.h"
#include "run/run.h"
#include "run/signal_spec.h"
#include "cluster/segments.h"
#include "engine/formats.h"
#include "platform/cpu.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ddc::cli {
namespace {

namespace fs = std::filesystem;

// The tasks run as many workers (-j) as Slurm gave them CPUs.
constexpr bool kRunHasThreads = true;

void Error(std::ostream& err, const std::string& message) {
    err << "ddc: error: " << Printable(message) << "\n";
}

// Jobs start in the log directory, so relative paths from the user's shell must be fixed before
// they go into a script. The normalising is purely textual: in /data, "a/../out" becomes
// /data/out, whether or not it exists and without resolving links. If the current directory can't
// be determined, the path comes back unchanged.
std::string Absolute(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(PathOf(path), ec);
    return ec ? path : TextOf(p.lexically_normal());
}

// For display only, in the dry run and in error messages; RunProgram takes the argument vector
// itself, so no shell parses this text.
std::string CommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + ShellQuote(a);
    return line;
}

// The program we are, for the tasks to run: the same binary, by its absolute
// path (which must be the same on every node).
std::string SelfPath() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);  // Linux; elsewhere ddc from PATH
    return ec ? std::string("ddc") : TextOf(self);
}

// Besides the command's own exit status, code can be 127 (command not found), 126 (dir could not
// be entered or the program not executed) or 128 plus the signal number. It stays -1 when a pipe
// or the fork failed.
struct Program {
    int code = -1;  // exit status; -1 when it could not be run
    std::string out, err;
};

// Runs argv (found on PATH, no shell) in dir, collecting both outputs.
Program RunProgram(const std::vector<std::string>& argv, const std::string& dir) {
    Program result;
#ifdef _WIN32
    (void)argv;
    (void)dir;
    // The caller reads 127 as "command not found", so Windows users get the message that Slurm's
    // commands are needed.
    result.code = 127;  // Slurm's commands do not run on Windows
    return result;
#else
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the pipe ends themselves out of the executed program. The copies dup2 makes
    // on descriptors 1 and 2 don't inherit the flag, so they survive the exec.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    // The pointers refer into argv's strings, so argv must stay unchanged until the exec. The
    // array is built before the fork, leaving the child little more than system calls to make, and
    // execvp needs the null at its end.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        // With /dev/null as its input, the command can't consume or wait on ddc's own standard
        // input.
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, 0);
        // A child that fails here must leave through _exit: a plain exit would flush stdio buffers
        // copied from the parent and run its exit handlers a second time.
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execvp(args[0], args.data());
        ::_exit(errno == ENOENT ? 127 : 126);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (pid < 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return result;
    }
    // Both pipes are watched together. Draining one to its end before the other could deadlock:
    // the child would block on the full second pipe while we waited for the first to close.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buffer[4096];
    // Runs until both pipes report end of file. That can happen only because the parent has closed
    // its own copies of the write ends; otherwise read would never return 0.
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips an entry with a negative descriptor and sets its revents to 0, so the
                // finished pipe is neither polled nor read again.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Closes what is still open if poll failed and the loop ended early.
    for (pollfd& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    // The child is reaped even after a poll failure, so no zombie remains. An interrupted wait is
    // retried, because status is meaningful only once waitpid succeeds. A child killed by signal 9
    // then yields 128 + 9 = 137.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.code =
        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return result;
#endif
}

// Trailing line ends are dropped and inner newlines become spaces, so a multi-line message from
// sbatch fits in one error line and a job id loses its newline.
std::string OneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// A script in dir, written under a fresh exclusive temporary (never through
// a link planted at its name), made executable and renamed into place.
bool WriteScript(const std::string& dir, const std::string& name, const std::string& text, std::string& why) {
    const std::string path = JoinedPath(dir, name);
    std::string temp;
    errno = 0;
    std::FILE* f = ddc::CreateTempFile(dir, name, temp);
    if (f == nullptr) {
        why = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    errno = 0;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
#ifndef _WIN32
    // The mode is set on the open temporary, before the rename, so the final name never shows a
    // new script that isn't executable yet.
    ok = ok && ::fchmod(::fileno(f), 0755) == 0;
#endif
    ok = ok && ddc::SyncFile(f);
    // errno is saved at once because fclose may overwrite it. fclose runs whatever happened
    // before, but its own error is recorded only if all earlier steps succeeded, so the message
    // gives the first cause.
    int error = errno;
    if (std::fclose(f) != 0 && ok) ok = false, error = errno;
    errno = 0;
    // The rename comes last, after writing, syncing and closing have succeeded; on any failure an
    // earlier script of that name is left as it was and the temporary is removed.
    if (ok && !ddc::MoveIntoPlace(temp.c_str(), path.c_str())) ok = false, error = errno;
    if (!ok) {
        ddc::RemoveFile(temp.c_str());
        why =
            "cannot write " + path + (error != 0 ? std::string(": ") + std::strerror(error) : std::string());
    }
    return ok;
}

// scontrol's one-line record of a job (array tasks: one line each).
std::vector<std::string> ShowJob(const std::string& id) {
    Program p = RunProgram({"scontrol", "show", "job", "-o", id}, "");
    std::vector<std::string> lines;
    // A failed scontrol gives an empty list, the same as a job with no record; callers must handle
    // having no lines.
    if (p.code != 0) return lines;
    std::istringstream in(p.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Finds KEY=VALUE in a space-separated record. The key must start the line or follow a space, so
// looking for "State" doesn't match inside "JobState=FAILED". The value ends at the next space or
// at the end of the line, and an absent key gives an empty string.
std::string Field(const std::string& line, const std::string& key) {
    const std::string needle = key + "=";
    size_t at = 0;
    while ((at = line.find(needle, at)) != std::string::npos) {
        if (at == 0 || line[at - 1] == ' ') {
            size_t begin = at + needle.size();
            return line.substr(begin, line.find(' ', begin) - begin);
        }
        at += needle.size();
    }
    return "";
}

// The instruction set the tasks must run: --isa, else a valid DDC_ISA of the
// submitting environment (a site may not pass the environment on to jobs).
std::string PinnedIsa(const RunArgs& args) {
    // An explicit choice wins over the environment. A DDC_ISA that doesn't parse is ignored, and
    // the empty result means that no --isa is passed on.
    if (!args.cluster.isa.empty()) return args.cluster.isa;
    const char* env = std::getenv("DDC_ISA");
    ddc::cpu::Isa isa = ddc::cpu::Isa::Scalar;
    if (env != nullptr && ddc::cpu::Parse(env, &isa)) return ddc::cpu::Name(isa);
    return "";
}

// The shortest of %.15g .. %.17g that strtod reads back as the same double.
std::string Exact(double v) {
    char buf[40];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

// A signal's settings are handed to the tasks field by field: one added to
// them must be added to SignalText and SameSignal too.
#if defined(__GLIBCXX__) && defined(__x86_64__) && !defined(_WIN32)
static_assert(sizeof(SignalSpec) == 160,
              "a new signal setting: hand it to the tasks (SignalText, SameSignal)");
#endif

// Tells whether a signal survived being written as text and parsed again. Output rate and
// decimation are left out, since planning may have replaced the rate given for a demodulated
// signal. Audio settings count only when the signal is demodulated.
bool SameSignal(const SignalSpec& a, const SignalSpec& b) {
    const ddc::audio::AudioOptions &x = a.audio, &y = b.audio;
    const ddc::audio::SquelchOptions &p = x.squelch, &q = y.squelch;
    return a.name == b.name && a.frequency == b.frequency && a.demodulated == b.demodulated &&
           a.bandwidth == b.bandwidth && a.keepIq == b.keepIq &&
           (!a.demodulated ||
            (x.mode == y.mode && x.bandwidth == y.bandwidth && x.deemphasis == y.deemphasis &&
             x.agc == y.agc && x.bfo == y.bfo && p.enabled == q.enabled && p.automatic == q.automatic &&
             p.levelDbfs == q.levelDbfs && p.marginDb == q.marginDb && p.attack == q.attack &&
             p.hang == q.hang));
}

}  // namespace

// Writes a planned signal back in the syntax of the command line, leaving out settings that hold
// their defaults: ch1 at 100000, decimated by 8 and without a bandwidth, becomes "ch1:100000:8".
// An empty result means the settings can't be expressed, which callers must check before using the
// text.
std::string SignalText(const PlannedSignal& signal) {
    const SignalSpec& spec = signal.spec;
    // Planning puts a mode's channel rate in outputRate; the tasks plan it
    // again from the audio rate.
    std::string text = spec.name + ":" + std::to_string(spec.frequency) + ":";
    if (spec.demodulated && spec.outputRate > 0)
        text += "@" + std::to_string(signal.audioRate);
    else if (spec.outputRate > 0)
        text += "@" + std::to_string(spec.outputRate);
    else
        text += std::to_string(spec.decimation);
    if (spec.demodulated) text += std::string(":") + ddc::audio::ModeName(spec.audio.mode);
    if (spec.bandwidth > 0) text += ":bw=" + Exact(spec.bandwidth);
    if (spec.demodulated) {
        const ddc::audio::AudioOptions& a = spec.audio;
        const ddc::audio::AudioOptions defaults;
        // A negative value means no de-emphasis was chosen, so nothing is written. Otherwise only
        // the four constants below have a word, matched by exact equality; any other value makes
        // the signal inexpressible.
        if (a.deemphasis >= 0) {
            const std::pair<double, const char*> names[] = {
                {0.0, "none"}, {50e-6, "50u"}, {75e-6, "75u"}, {750e-6, "750u"}};
            const char* name = nullptr;
            for (const auto& [tau, word] : names)
                if (a.deemphasis == tau) name = word;
            if (name == nullptr) return "";
            text += std::string(":deemph=") + name;
        }
        if (!a.agc) text += ":agc=off";
        if (a.bfo != defaults.bfo) text += ":bfo=" + Exact(a.bfo);
        const ddc::audio::SquelchOptions& q = a.squelch;
        const ddc::audio::SquelchOptions& d = defaults.squelch;
        // sq=LEVEL sets the level and a fixed squelch; a later sq=auto or
        // sq=off keeps the level.
        const bool level = !q.automatic || q.levelDbfs != d.levelDbfs;
        // The order of the sq options matters, since the later one decides the mode. A fixed
        // squelch at -30 that is switched off gives ":sq=-30dBFS:sq=off", which keeps the level;
        // an enabled automatic one at the default level gives just ":sq=auto".
        if (level) text += ":sq=" + Exact(q.levelDbfs) + "dBFS";
        if (q.enabled && q.automatic) text += ":sq=auto";
        if (!q.enabled && level) text += ":sq=off";
        if (q.marginDb != d.marginDb) text += ":margin=" + Exact(q.marginDb);
        if (q.attack != d.attack) text += ":attack=" + Exact(q.attack);
        if (q.hang != d.hang) text += ":hang=" + Exact(q.hang);
        if (spec.keepIq) text += ":iq=keep";
    }
    SignalSpec back;
    std::string why;
    // The text is parsed back and compared, so a setting that the text lost or changed yields an
    // empty string here instead of a task that converts something else.
    if (!ParseSignalSpec(text, back, why) || !SameSignal(back, spec)) return "";
    return text;
}

// Inside single quotes a POSIX shell expands nothing, so only the single quote itself needs care:
// the quoting is closed, an escaped quote added and the quoting reopened. The word it's becomes
// 'it'\''s', and an empty word becomes '', which still counts as an argument.
std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Builds the part of a task's command that is the same for all segments. The segment number, the
// worker count and the positionals are missing on purpose: BuildSlurmScripts adds them, because
// the first two depend on shell variables and the positionals must follow "--". Choices come
// mostly from the plan, so the tasks get what planning settled on.
std::vector<std::string> SegmentCommand(const std::string& ddcPath, const RunArgs& args,
                                        const RunPlan& plan) {
    std::vector<std::string> argv = {ddcPath, "run", "-o", Absolute(plan.outputDir)};
    if (!plan.sigmf) {
        // A raw recording: its rate and sample format (which says I/Q or real).
        argv.push_back("--rate");
        argv.push_back(std::to_string(plan.rate));
        argv.push_back("--format");
        argv.push_back(engine::Info(plan.format).name);
    }
    if (args.recording) {
        argv.push_back("--recording");
        argv.push_back(*args.recording);
    }
    if (plan.raw) argv.push_back("--raw");
    if (plan.absolute) argv.push_back("--absolute");
    if (plan.conversion == ddc::Conversion::Truncate) argv.push_back("--truncate");
    if (plan.conversion == ddc::Conversion::Float) {
        argv.push_back("--output-format");
        argv.push_back("cf32_le");
    }
    bool audio = false;
    // The audio options are passed only if at least one signal is demodulated.
    for (const PlannedSignal& p : plan.signals) audio = audio || p.spec.demodulated;
    if (audio) {
        argv.push_back("--audio-format");
        argv.push_back(plan.audioFormat);
        if (plan.split) argv.push_back("--split");
    }
    if (args.wisdom) {
        argv.push_back("--wisdom");
        argv.push_back(Absolute(*args.wisdom));
    }
    if (args.noWisdom) argv.push_back("--no-wisdom");
    const std::string isa = PinnedIsa(args);
    if (!isa.empty()) {
        argv.push_back("--isa");
        argv.push_back(isa);
    }
    argv.push_back("--progress");
    argv.push_back("plain");  // the logs get a line every few seconds
    return argv;
}

// Produces both scripts and both sbatch command lines without touching the disk or running
// anything. For n = 4 the array is 0-3 and task 2 runs with --segment 2/4. Signals are written
// unchecked here, so the caller must first have made sure that SignalText is not empty for any of
// them.
SlurmScripts BuildSlurmScripts(const std::string& ddcPath, const RunArgs& args, const RunPlan& plan, int n,
                               bool threads) {
    SlurmScripts s;
    const std::string dir = Absolute(plan.outputDir);
    s.logDir = JoinedPath(dir, ".ddc-slurm");
    const std::string count = std::to_string(n);

    // After "--" only the input and the signals, as exact integers (an SI
    // suffix or a job file's relative path would mean nothing elsewhere).
    std::vector<std::string> positionals = {"--", Absolute(plan.inputLabel)};
    for (const PlannedSignal& p : plan.signals) positionals.push_back(SignalText(p));

    std::ostringstream seg;
    seg << "#!/bin/sh\n"
        << "# Segment $SLURM_ARRAY_TASK_ID of " << count << " of a ddc run (from ddc run --slurm " << count
        << ").\n"
        << "# Every word below is quoted: nothing in it is expanded but Slurm's variables.\n"
        << "set -eu\n"
        << "task=${SLURM_ARRAY_TASK_ID:?run this as a task of a Slurm job array (sbatch --array=K)}\n"
        << "set --";
    // The script collects the command in the shell's positional parameters with "set --", so each
    // word keeps its boundaries, spaces included, until "$@" expands it again.
    for (const std::string& a : SegmentCommand(ddcPath, args, plan)) seg << " " << ShellQuote(a);
    // Double quotes here, unlike around the other words, because the shell must expand $task when
    // the task runs.
    seg << " '--segment' \"$task/" << count << "\"\n";
    if (threads)
        // Slurm sets SLURM_CPUS_PER_TASK only for --cpus-per-task; without it a
        // task has one CPU, whatever cores the node shows it.
        seg << "set -- \"$@\" '-j' \"${SLURM_CPUS_PER_TASK:-1}\"\n";
    // exec replaces the shell, so ddc's exit status becomes the task's own; the join's afterok
    // dependency relies on it.
    seg << "exec \"$@\"";
    for (const std::string& a : positionals) seg << " " << ShellQuote(a);
    seg << "\n";
    s.segmentScript = seg.str();

    // The join runs its signals' audio chains on the CPUs it was given too.
    s.joinScript = "#!/bin/sh\n# The join of a ddc run in " + count +
                   " segments, once every segment has succeeded.\nset -eu\nexec " + ShellQuote(ddcPath) +
                   " 'join' '--progress' 'plain'" + (threads ? " '-j' \"${SLURM_CPUS_PER_TASK:-1}\"" : "") +
                   " '--' " + ShellQuote(dir) + "\n";

    // These options go into both submissions. They have to precede the script name, since sbatch
    // hands whatever follows it to the script as arguments.
    std::vector<std::string> common;
    if (args.cluster.partition) common.push_back("--partition=" + *args.cluster.partition);
    for (const std::string& a : args.cluster.sbatchArgs) common.push_back(a);

    // Relative log names: sbatch runs in logDir and the jobs start there, so
    // no path of the user's goes through sbatch's %-patterns.
    s.segmentSbatch = {"sbatch", "--parsable", "--job-name=ddc-segment", "--array=0-" + std::to_string(n - 1),
                       "--output=segment-%a.log"};
    s.segmentSbatch.insert(s.segmentSbatch.end(), common.begin(), common.end());
    // -j N given here: every task gets N CPUs (and so N workers), unless
    // the sbatch arguments already say how many.
    const bool cpusGiven = std::any_of(
        args.cluster.sbatchArgs.begin(), args.cluster.sbatchArgs.end(),
        [](const std::string& a) { return a.rfind("--cpus-per-task", 0) == 0 || a.rfind("-c", 0) == 0; });
    if (args.jobs && *args.jobs > 0 && !cpusGiven)
        s.segmentSbatch.push_back("--cpus-per-task=" + std::to_string(*args.jobs));
    s.segmentSbatch.push_back("segments.sh");
    // A failed segment cancels the join at once instead of leaving it pending.
    s.joinSbatch = {"sbatch",
                    "--parsable",
                    "--job-name=ddc-join",
                    "--kill-on-invalid-dep=yes",
                    "--output=join.log",
                    "--dependency=afterok:"};
    // The dependency above is still incomplete: SlurmCommand looks for exactly that string and
    // appends the array's job id, so the two must be changed together.
    s.joinSbatch.insert(s.joinSbatch.end(), common.begin(), common.end());
    if (args.jobs && *args.jobs > 0 && !cpusGiven)
        s.joinSbatch.push_back("--cpus-per-task=" + std::to_string(*args.jobs));
    s.joinSbatch.push_back("join.sh");
    return s;
}

// A field missing from the record leaves its member empty or at its default. ExitCode has the form
// "STATUS:SIGNAL", and atoi stops at the colon, so "1:0" gives 1.
JobState ParseJobState(const std::string& line) {
    JobState s;
    s.state = Field(line, "JobState");
    s.reason = Field(line, "Reason");
    const std::string code = Field(line, "ExitCode");
    if (!code.empty()) s.exitCode = std::atoi(code.c_str());
    return s;
}

// States outside this list, such as PENDING, RUNNING or COMPLETING, count as unfinished, so the
// wait loop goes on polling.
bool IsFinalState(const std::string& state) {
    return state == "COMPLETED" || state == "FAILED" || state == "CANCELLED" || state == "TIMEOUT" ||
           state == "NODE_FAIL" || state == "OUT_OF_MEMORY" || state == "BOOT_FAIL" || state == "DEADLINE" ||
           state == "PREEMPTED" || state == "REVOKED" || state == "SPECIAL_EXIT";
}

// Checks come first, then the dry run leaves before anything is written, then scripts, array and
// join follow in that order, since each step needs the one before. args.cluster.slurm must hold a
// value. Without waiting, success means only that both jobs were accepted; with waiting, it means
// that the join completed with exit code 0.
int SlurmCommand(const RunArgs& args, const RunPlan& plan, std::ostream& out, std::ostream& err) {
    const int n = *args.cluster.slurm;
    if (plan.inputKind != engine::InputKind::File) {
        Error(err, "--slurm needs a regular file as input, which every node reads its part of: " +
                       plan.inputLabel +
                       " is a pipe or standard input; write it to a file on a shared file system first");
        return kExitBadInput;
    }
    // Has to run before the scripts are built, because an empty signal text would end up in them
    // as an empty argument.
    for (const PlannedSignal& p : plan.signals)
        if (SignalText(p).empty()) {
            Error(err,
                  "signal '" + p.spec.name +
                      "': its options cannot be handed to the tasks as they are; run it without --slurm");
            return kExitBadInput;
        }
    const std::string self = SelfPath();
    const SlurmScripts s = BuildSlurmScripts(self, args, plan, n, kRunHasThreads);
    if (args.dryRun) {
        std::vector<std::string> joinArgv = s.joinSbatch;
        for (std::string& a : joinArgv)
            if (a == "--dependency=afterok:") a += "ARRAY_JOB_ID";
        out << "# " << Printable(s.logDir) << "/segments.sh, submitted from " << Printable(s.logDir)
            << " with\n#   " << Printable(CommandLine(s.segmentSbatch)) << "\n"
            << s.segmentScript << "\n# " << Printable(s.logDir) << "/join.sh, submitted with\n#   "
            << Printable(CommandLine(joinArgv)) << "\n"
            << s.joinScript;
        return kExitOk;
    }

    std::error_code ec;
    // Tested separately, because the directory checks below follow links and would accept one that
    // points to a directory.
    if (ddc::IsLink(s.logDir.c_str())) {
        Error(err,
              s.logDir + " is a symbolic link: remove it (ddc writes its scripts and the tasks' logs there)");
        return kExitBadInput;
    }
    fs::create_directories(PathOf(s.logDir), ec);
    // Only this test decides, so a directory left by an earlier run is fine.
    if (!fs::is_directory(PathOf(s.logDir), ec)) {
        Error(err, "cannot create " + s.logDir + (ec ? ": " + ec.message() : ""));
        return kExitBadInput;
    }
    std::string why;
    // Both scripts must be in place before the first submission, as sbatch reads them by their
    // relative names.
    if (!WriteScript(s.logDir, "segments.sh", s.segmentScript, why) ||
        !WriteScript(s.logDir, "join.sh", s.joinScript, why)) {
        Error(err, why);
        return kExitRunFailed;
    }

    auto submit = [&](const std::vector<std::string>& argv, std::string& id) {
        // Running in logDir makes the relative script and log names resolve there.
        Program p = RunProgram(argv, s.logDir);
        if (p.code == 127) {
            Error(err, "sbatch not found: --slurm needs Slurm's commands (sbatch, scontrol) on PATH");
            return false;
        }
        // "1234;alpha" and "1234" both give 1234: without a semicolon find returns npos and the
        // whole output is taken.
        id = OneLine(p.out.substr(0, p.out.find(';')));  // --parsable: "ID" or "ID;CLUSTER"
        // The id goes on into the dependency, scancel and scontrol, so anything but digits is
        // treated as a refusal, even with exit status 0. The empty case needs its own test,
        // because find_first_not_of finds nothing wrong in an empty string.
        if (p.code != 0 || id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
            Error(err, "sbatch refused the job: " + OneLine(p.err.empty() ? p.out : p.err) + " (" +
                           CommandLine(argv) + ", in " + s.logDir + ")");
            return false;
        }
        return true;
    };
    std::string arrayId, joinId;
    if (!submit(s.segmentSbatch, arrayId)) return kExitRunFailed;
    std::vector<std::string> joinArgv = s.joinSbatch;
    for (std::string& a : joinArgv)
        if (a == "--dependency=afterok:") a += arrayId;
    if (!submit(joinArgv, joinId)) {
        RunProgram({"scancel", arrayId}, "");  // no array without its join
        return kExitRunFailed;
    }
    if (!args.quiet) {
        // Escaped as every message: a directory's name may hold control characters.
        out << "submitted: segments " << arrayId << "_[0-" << n - 1 << "], join " << joinId
            << " (after every segment succeeds)\n"
            << "follow:    squeue -j " << arrayId << "," << joinId << "; logs in " << Printable(s.logDir)
            << "\n"
            << "rerun a failed segment K: (cd " << Printable(ShellQuote(s.logDir)) << " && sbatch --array=K "
            << "--output=segment-%a.log segments.sh), then: " << Printable(ShellQuote(self)) << " join "
            << Printable(ShellQuote(Absolute(plan.outputDir))) << "\n";
        if (PinnedIsa(args).empty())
            out << "note: the instruction set is not pinned; nodes of different processors may then differ "
                   "in "
                   "the last bits: give --isa (e.g. --isa sse2, which every x86-64 node runs) for the same "
                   "bytes "
                   "everywhere\n";
    }
    if (!args.cluster.wait) return kExitOk;

    // Follow the join; the pause grows with the time waited (a tenth of it,
    // 0.25 to 5 s), so that a long run costs the controller little while a
    // short one ends promptly.
    const auto waitStart = std::chrono::steady_clock::now();
    std::string last;
    JobState join;
    for (;;) {
        std::vector<std::string> lines = ShowJob(joinId);
        join = lines.empty() ? JobState{} : ParseJobState(lines.front());
        // Covers both a job without a record and a record without a JobState field.
        if (join.state.empty()) {
            Error(err, "scontrol no longer knows the join job " + joinId + ": see " + s.logDir + "/join.log");
            return kExitRunFailed;
        }
        // Reports changes only; last starts empty, so the first state seen is always printed
        // unless quiet.
        if (join.state != last && !args.quiet) err << "ddc: join " << joinId << ": " << join.state << "\n";
        last = join.state;
        if (IsFinalState(join.state)) break;
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - waitStart).count();
        // After 1 s of waiting the pause is 0.25 s, after 20 s it is 2 s, and from 50 s on it
        // stays at 5 s.
        std::this_thread::sleep_for(std::chrono::duration<double>(std::clamp(waited / 10, 0.25, 5.0)));
    }
    if (join.state == "COMPLETED" && join.exitCode == 0) {
        if (!args.quiet) out << "joined in " << Printable(Absolute(plan.outputDir)) << "\n";
        return kExitOk;
    }
    // Which segments failed, and what the join said.
    for (const std::string& line : ShowJob(arrayId)) {
        JobState task = ParseJobState(line);
        const std::string index = Field(line, "ArrayTaskId");
        // Any task that isn't COMPLETED with exit code 0 is listed, so cancelled or still
        // unfinished ones appear beside those that failed.
        if (task.state != "COMPLETED" || task.exitCode != 0)
            Error(err, "segment " + index + " " + task.state + " (exit " + std::to_string(task.exitCode) +
                           "): see " + s.logDir + "/segment-" + index + ".log");
    }
    if (join.state == "CANCELLED")
        Error(err, "the join did not run (a segment failed); rerun the failed segments, then ddc join " +
                       ShellQuote(Absolute(plan.outputDir)));
    else {
        std::ifstream log(s.logDir + "/join.log");
        // Log lines are escaped too, as they may carry control characters. If the log can't be
        // opened, the loop simply prints nothing.
        for (std::string line; std::getline(log, line);) err << "  join: " << Printable(line) << "\n";
        Error(err, "the join " + join.state + " (exit " + std::to_string(join.exitCode) + "): see " +
                       s.logDir + "/join.log");
    }
    return kExitRunFailed;
}

}  // namespace ddc::cli
