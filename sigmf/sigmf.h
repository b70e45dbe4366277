// SigMF recordings: reading the source's metadata, and writing one metadata
// file per channel beside the data the library wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formats.h"

namespace ddc::cli {

// The two files of a SigMF recording named by INPUT, which may be the
// .sigmf-meta file, the .sigmf-data file or the base name. Empty when INPUT is
// none of these (then it is read as a raw file).
struct SigmfPaths {
    std::string meta;
    std::string data;
};
std::optional<SigmfPaths> FindSigmfRecording(const std::string& input);

// One capture segment of a recording: from sampleStart to the next one.
struct SigmfCapture {
    int64_t sampleStart = 0;
    std::optional<double> frequency;          // core:frequency, the RF centre
    std::optional<int64_t> frequencyInteger;  // the same, when it is a whole number
    std::optional<std::string> datetime;      // core:datetime of sampleStart
};

// One annotation: the keys ddc maps onto a channel, and the rest as they are.
struct SigmfAnnotation {
    int64_t sampleStart = 0;
    std::optional<int64_t> sampleCount;  // absent: to the end of the recording
    std::optional<double> lowerEdge;     // core:freq_lower_edge / upper: both or neither
    std::optional<double> upperEdge;
    std::string otherKeys = "{}";  // every other key (label, comment, ...) as a JSON object
};

struct SigmfSource {
    std::string dataPath;
    engine::Format format = engine::Format::Ci16Le;  // core:datatype
    bool isIQ = true;                                // the format's kind
    std::optional<int64_t> sampleRate;               // absent from the metadata: --rate must give it
    std::optional<double> centreFrequency;           // first capture's core:frequency
    std::optional<int64_t> centreInteger;            // the same, when it is a whole number
    std::optional<std::string> datetime;             // first capture's core:datetime, when it starts at 0
    std::optional<std::string> hw;
    std::optional<std::string> description;
    std::vector<SigmfCapture> captures;        // sorted by sample_start; empty: one at 0, nothing known
    std::vector<SigmfAnnotation> annotations;  // sorted by sample_start
    std::vector<std::string> warnings;         // worth telling the user, not refusing
};

// Parses the text of a .sigmf-meta file. dataPath is the data file the
// recording names by default (NAME.sigmf-data); core:dataset replaces it.
// error is one line, without the file name.
bool ParseSigmfMeta(std::string_view text, const std::string& metaPath, const std::string& dataPath,
                    SigmfSource& source, std::string& error);

// Reads a recording's metadata; error starts with the meta file's path.
bool ReadSigmfMeta(const SigmfPaths& paths, SigmfSource& source, std::string& error);

// A transmission a squelch found in the channel, in the channel's own output
// samples; its band relative to the channel's centre.
struct ChannelTransmission {
    int64_t sampleStart = 0;
    int64_t sampleCount = 0;
    double lowerHz = 0.0, upperHz = 0.0;
    double peakDbfs = 0.0, meanDbfs = 0.0;
};

// Everything a channel's metadata says.
struct ChannelMeta {
    std::string name;
    int64_t inputRate = 0;
    int32_t decimation = 1;
    int64_t offset = 0;  // channel centre as given to the library
    int64_t sampleCount = 0;
    std::vector<SigmfCapture> captures;        // the source's (RF centres, times); empty for a raw input
    std::vector<SigmfAnnotation> annotations;  // the source's
    std::optional<std::string> hw;
    std::optional<std::string> sourceDescription;
    std::string sourceDataPath;                      // the source data, as the metadata should name it
    std::string recorder;                            // "ddc VERSION"
    std::string datatype = "ci16_le";                // or cf32_le
    int64_t outputRate = 0;                          // resampled to this rate after the factor; 0: none
    std::vector<ChannelTransmission> transmissions;  // one annotation each
};

// The JSON text of a channel's .sigmf-meta. Rates and band edges are written
// as exact decimals (an integer when the division is exact). Output sample j
// stands for input sample j*D, so every source capture starts at the first
// output sample at or after its start, with the channel's RF (its centre plus
// the offset) when the source gives one; there is no core:frequency without
// it (ddc:offset always says where the channel lies). Each capture gets an
// annotation of the channel's passband; the source's annotations that overlap
// the passband follow, with their sample ranges mapped and their edges cut to
// the passband (at RF; relative to the channel's centre when no RF is known).
// Each transmission gets an annotation too, its levels in the comment and as
// ddc:peak_dbfs / ddc:mean_dbfs.
std::string MakeSigmfMeta(const ChannelMeta& meta);

// Writes MakeSigmfMeta to path through a temporary file in the same
// directory, so a failed write never leaves a half file under the real name.
bool WriteSigmfMeta(const std::string& path, const ChannelMeta& meta, std::string& error);

}  // namespace ddc::cli
