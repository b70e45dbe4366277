// `ddc join DIR`: the parts of a segmented run (ddc run --segment K/N, or the
// tasks of --slurm N) checked and concatenated into the run's outputs.
#pragma once

#include <ostream>
#include <string>

namespace ddc::cli {

struct JoinArgs {
    std::string dir;
    bool quiet = false;
};

// Exit code: 0 joined (parts removed), 1 a part is missing or bad (each one
// named; nothing replaced) or the join failed, 2 DIR is not a directory.
int JoinCommand(const JoinArgs& args, std::ostream& out, std::ostream& err);

}  // namespace ddc::cli
