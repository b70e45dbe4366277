// Segments of a run: a recording split into N contiguous ranges of whole
// blocks, each converted on its own (anywhere, in any order) into part files,
// and the join that checks the parts and concatenates them into the outputs a
// whole run writes.
//
// Overlap-save makes this exact: a block depends only on its own input
// samples and its absolute position, so the parts of segments 0..N-1 laid end
// to end are the whole run's output, byte for byte.
//
// A part is DIR/FILE.part-K-of-N (FILE: the channel's output file name, e.g.
// ch1.sigmf-data or ch1), written under a temporary name and renamed when
// complete, with DIR/FILE.part-K-of-N.json beside it, written last: the run
// every part must share (input path, size and modification time; kind, rate,
// signals, N, each channel's SigMF metadata for the joined output), K, and the blocks and output
// samples it holds. The description is removed before a part is rewritten,
// so a description always vouches for a complete part.
#pragma once

#include <cstdint>
#include <ostream>

#include "cluster/parts.h"
#include "run/progress.h"

namespace ddc::cli {

struct RunArgs;
struct RunPlan;

// `ddc run ... --segment K/N`: converts blocks SegmentBlocks(K, N) of the
// planned run into one part per channel (reading the input from the start of
// its first block to the end of its last) and describes each. Exit code.
int SegmentRun(const RunArgs& args, const RunPlan& plan, ProgressMode progress, std::ostream& out,
               std::ostream& err);

// The dry run's lines for --segment K/N: the blocks, input and output samples.
int DescribeSegment(const RunArgs& args, const RunPlan& plan, std::ostream& out, std::ostream& err);

}  // namespace ddc::cli
