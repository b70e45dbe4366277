// `ddc run ... --slurm N`: the run as a Slurm job array of N segment tasks
// (each `ddc run ... --segment K/N`) and a join job that runs once every task
// has succeeded (afterok), submitted with `sbatch --parsable`; `--wait`
// follows the join with scontrol until it ends. Only the standard commands
// (sbatch, scontrol), nothing of ours running as a daemon.
//
// The scripts are built so that nothing from the user reaches the shell:
// every argument is single-quoted, the only expansions are Slurm's own
// variables, and sbatch's options are passed as an argument vector (no shell).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ddc::cli {

struct RunArgs;
struct RunPlan;
struct PlannedSignal;

// One word for a POSIX shell: single-quoted, a ' as '\''.
std::string ShellQuote(const std::string& word);

// A planned signal as the tasks' command line gives it, every number exact:
// NAME:FREQ:D or NAME:FREQ:@RATE (a mode's audio rate), then the mode and
// each option that is not its default. Empty when the text would not read
// back as the same signal.
std::string SignalText(const PlannedSignal& signal);

// The command of every segment task, without --segment: `ddc run` with the
// settings of the plan, every path absolute (the tasks run elsewhere), and
// the instruction set when one is pinned (--isa, or DDC_ISA here).
std::vector<std::string> SegmentCommand(const std::string& ddcPath, const RunArgs& args, const RunPlan& plan);

struct SlurmScripts {
    std::string logDir;                      // DIR/.ddc-slurm: the scripts, the tasks' logs
    std::string segmentScript, joinScript;   // their text
    std::vector<std::string> segmentSbatch;  // sbatch's arguments, run in logDir, the script last
    std::vector<std::string>
        joinSbatch;  // the same; "afterok:" + the array's id is appended to the dependency
};
// threads: pass `-j $SLURM_CPUS_PER_TASK` (1 when unset) to the tasks; a
// -j N of the submission becomes sbatch's --cpus-per-task=N.
SlurmScripts BuildSlurmScripts(const std::string& ddcPath, const RunArgs& args, const RunPlan& plan, int n,
                               bool threads);

// The whole of --slurm: builds, writes and submits the scripts (or prints them
// with --dry-run), prints the job ids and how to follow them; with --wait
// waits for the join and returns its outcome. Returns an exit code.
int SlurmCommand(const RunArgs& args, const RunPlan& plan, std::ostream& out, std::ostream& err);

// The state of a job as scontrol tells it ("PENDING", "COMPLETED", ...), with
// its exit code; empty state when scontrol does not know the job.
struct JobState {
    std::string state;
    int exitCode = 0;
    std::string reason;
};
// From one line of `scontrol show job -o`.
JobState ParseJobState(const std::string& line);
bool IsFinalState(const std::string& state);

}  // namespace ddc::cli
