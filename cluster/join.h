// `ddc join DIR`: the parts of a segmented run (ddc run --segment K/N, or the
// tasks of --slurm N) checked and concatenated into the run's outputs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "cluster/parts.h"
#include "run/progress.h"

namespace ddc::cli {

struct JoinArgs {
    std::string dir;
    bool quiet = false;
    ProgressMode progress = ProgressMode::None;  // Auto resolved by the caller
    int jobs = 1;                                // signals joined at once (threads)
};

// The parts' bytes read so far, and in all.
using JoinProgress = std::function<void(int64_t bytesDone, int64_t bytesTotal)>;

// Concatenates every signal's parts into DIR/FILE, checking each part's bytes
// against its checksum, and stages the SigMF metadata beside; a signal
// finished at the join (@RATE, bw=, a mode) has its parts' samples run
// through the steps a whole run takes behind its engine (the resampler, the
// band limit, the audio chain, with --split a file per transmission and the
// index of the transmissions). Every data, audio and metadata file is complete
// and synced under a temporary before the first one replaces anything; then
// each channel's data and metadata are put in place (the old metadata removed
// first), the audio files and the index, and the parts are removed. A part
// that fails its checksum, a failed write or a stop (stop set: Ctrl-C)
// replaces nothing and leaves no temporary; why says what failed. jobs:
// signals joined at once, each on a thread of its own (1: this one); the
// files are the same at any count.
bool JoinParts(const std::string& dir, const PartSet& set, std::string& why,
               const std::atomic<bool>* stop = nullptr, const JoinProgress& progress = {}, int jobs = 1);

// Exit code: 0 joined (parts removed), 1 a part is missing or bad (each one
// named; nothing replaced) or the join failed, 2 DIR is not a directory.
int JoinCommand(const JoinArgs& args, std::ostream& out, std::ostream& err);

}  // namespace ddc::cli
