// The parts of a segmented run on disk: their names, the description beside
// each (the run every part must share, and the blocks and samples it holds),
// and the check of a directory of parts before a join.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/audio_sink.h"
#include "channelizer/convert.h"
#include "channelizer/geometry.h"
#include "sigmf/sigmf.h"

namespace ddc::cli {

struct Range {
    int64_t begin = 0;
    int64_t end = 0;  // one past the last
    int64_t size() const { return end - begin; }
    bool operator==(const Range& o) const { return begin == o.begin && end == o.end; }
};

// Blocks of a run over `elements` input elements (I/Q pairs or real values):
// the engine's geometry (blocks of N advancing N - L), the full blocks plus
// the final, zero-padded one.
int64_t BlockCount(int64_t elements, bool isIQ, int32_t order = kBlockOrder);

// Segment k of n over `blocks` blocks: contiguous, as even as possible; some
// are empty when there are fewer blocks than segments.
Range SegmentBlocks(int64_t blocks, int k, int n);

// Output samples of one channel of factor D written by the blocks before
// `block` (0 <= block <= BlockCount); at BlockCount, the channel's total.
int64_t OutputSamplesBefore(int64_t elements, bool isIQ, int32_t decimation, int64_t block,
                            int32_t order = kBlockOrder);

// "K/N" with 0 <= K < N, 1 <= N <= kMaxSegments.
constexpr int kMaxSegments = 100000;
struct SegmentId {
    int k = 0;
    int n = 1;
};
bool ParseSegment(const std::string& text, SegmentId& id, std::string& why);

std::string PartName(const std::string& fileName, int k, int n);      // FILE.part-K-of-N
std::string PartMetaName(const std::string& fileName, int k, int n);  // FILE.part-K-of-N.json

// What a channel's samples become behind the engine when that reads across
// the blocks' edges (a resampler to @RATE, the bw= band limit, a mode's
// audio chain): the parts then hold the engine's cf32 samples at the
// factor's rate, and the join runs the same steps over them as a whole run
// does behind its engine.
struct PartFinish {
    int64_t up = 1, down = 1;  // the engine's resampler after the factor (equal: none)
    ddc::Conversion conversion = ddc::Conversion::Round;  // of an I/Q output
    double bandwidth = 0.0;                               // bw= of an I/Q output (0: none)
    double rate = 0.0;                                    // of the samples after the resampler (S/s)
    int64_t outputSamples = 0;                            // of an I/Q output, after the resampler
    bool demodulated = false;
    // With a mode: the audio sink's settings (its directory and outputs are
    // the join's), and the audio format's name ("wav", "f32", "flac").
    ddc::audio::AudioSinkOptions audio;
    std::string audioFormat;
    // iq=keep: the channel's cf32 beside the audio (files in DIR), its
    // metadata but the transmissions, and their band around the centre.
    bool keepIq = false;
    std::string iqFile, iqMetaFile;
    ChannelMeta iqMeta;
    double iqLowerHz = 0.0, iqUpperHz = 0.0;
};

// One channel of the run, as its parts record it.
struct PartSignal {
    std::string name;
    std::string file;    // output file name in DIR (a mode's audio: NAME.wav, or NAME-*.wav with --split)
    int64_t offset = 0;  // frequency handed to the library
    int32_t decimation = 0;
    int64_t totalSamples = 0;  // the samples its parts hold in all
    std::string metaFile;      // its .sigmf-meta in DIR, and the text the join writes there; empty with --raw
    std::string metaText;
    // Finished at the join: the parts are cf32 (8 bytes a sample) named
    // after partFile, NAME.cf32; else ci16 named after file.
    bool finished = false;
    std::string partFile;
    PartFinish finish;
    const std::string& partBase() const { return finished ? partFile : file; }
    int partSampleBytes() const { return finished ? 8 : 4; }
};

// What every part of one run shares.
struct PartRun {
    std::string inputPath;  // absolute: the recording, or the archive holding it
    int64_t inputSize = 0;  // of that file, and its modification time: its identity
    int64_t inputMtimeNs = 0;
    std::string format;     // the recording's sample format, e.g. "ci16_le"
    int sampleBytes = 4;    // of one sample (an I/Q pair, or a real value) in that format
    int64_t dataBytes = 0;  // of the recording's samples (an archive's data member, else the file)
    bool isIQ = true;
    int64_t rate = 0;
    int n = 1;
    int32_t blockOrder = kBlockOrder;  // the blocks' order (tests run smaller ones)
    std::vector<PartSignal> signals;
};
nlohmann::json RunToJson(const PartRun& run);
bool RunFromJson(const nlohmann::json& j, PartRun& run, std::string& why);

// The description beside one part.
struct PartMeta {
    nlohmann::json run;  // RunToJson of its run: parts of one run compare equal
    std::string file;    // the parts' base name (PartSignal::partBase)
    int k = 0;
    Range blocks;
    Range samples;         // output samples [first, end) of the channel
    std::string checksum;  // Checksum::Hex of the part's bytes
};
// Version 2 for parts of ci16 I/Q that a ddc without finishing joins too; 3
// when the run has a signal finished at the join.
std::string PartMetaText(const PartMeta& meta);
bool ParsePartMeta(const std::string& text, PartMeta& meta, std::string& why);

// The run a segment belongs to, from the input file as it is now (its size
// and modification time identify it). False when the input cannot be examined.
bool IdentifyInput(const std::string& path, int64_t& size, int64_t& mtimeNs, std::string& why);

// Writes the description of a finished part (through a fresh temporary that
// no link can redirect, renamed over the description's name).
bool WritePartMeta(const std::string& dir, const PartMeta& meta, int n, std::string& why);

// Removes a part's description and data, if there; used before a segment is
// rewritten so that no stale description vouches for a new, unfinished part.
void RemovePart(const std::string& dir, const std::string& fileName, int k, int n);

// The check of a directory of parts. problems names every missing or bad
// part (one line each); when it is empty, run and the part paths are set.
struct PartSet {
    PartRun run;
    // per signal of run.signals, the data files of segments 0..N-1
    std::vector<std::vector<std::string>> parts;
    std::vector<std::vector<std::string>> checksums;  // the same, each part's recorded checksum
    std::vector<std::string> metas;                   // every description of the set
    std::vector<std::string> problems;
};
// Also refuses the set when the input it names is reachable and is no longer
// the file the segments read (its size or modification time changed).
PartSet CheckParts(const std::string& dir);

}  // namespace ddc::cli
