// `ddc join DIR`: the parts of a segmented run (ddc run --segment K/N, or the
// tasks of --slurm N) checked and concatenated into the run's outputs.
#pragma once

#include <atomic>
#include <ostream>
#include <string>

#include "cluster/parts.h"

namespace ddc::cli {

struct JoinArgs {
    std::string dir;
    bool quiet = false;
};

// Concatenates every signal's parts into DIR/FILE, checking each part's bytes
// against its checksum, and stages the SigMF metadata beside: every data and
// metadata file complete and synced under a temporary before the first one
// replaces anything; then each channel's data and metadata are put in place
// (the old metadata removed first) and the parts removed. A part that fails
// its checksum, a failed write or a stop (stop set: Ctrl-C) replaces nothing
// and leaves no temporary; why says what failed.
bool JoinParts(const std::string& dir, const PartSet& set, std::string& why,
               const std::atomic<bool>* stop = nullptr);

// Exit code: 0 joined (parts removed), 1 a part is missing or bad (each one
// named; nothing replaced) or the join failed, 2 DIR is not a directory.
int JoinCommand(const JoinArgs& args, std::ostream& out, std::ostream& err);

}  // namespace ddc::cli
