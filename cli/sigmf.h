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

struct SigmfSource {
    std::string dataPath;
    engine::Format format = engine::Format::Ci16Le;  // core:datatype
    bool isIQ = true;                                // the format's kind
    std::optional<int64_t> sampleRate;       // absent from the metadata: --rate must give it
    std::optional<double> centreFrequency;   // first capture's core:frequency
    std::optional<int64_t> centreInteger;    // the same, when it is a whole number
    std::optional<std::string> datetime;     // first capture's core:datetime, when it starts at 0
    std::optional<std::string> hw;
    std::optional<std::string> description;
    std::vector<std::string> warnings;       // worth telling the user, not refusing
};

// Parses the text of a .sigmf-meta file. dataPath is the data file the
// recording names by default (NAME.sigmf-data); core:dataset replaces it.
// error is one line, without the file name.
bool ParseSigmfMeta(std::string_view text, const std::string& metaPath, const std::string& dataPath,
                    SigmfSource& source, std::string& error);

// Reads a recording's metadata; error starts with the meta file's path.
bool ReadSigmfMeta(const SigmfPaths& paths, SigmfSource& source, std::string& error);

// Everything a channel's metadata says.
struct ChannelMeta {
    std::string name;
    int64_t inputRate = 0;
    int32_t decimation = 1;
    int64_t offset = 0;                      // channel centre as given to the library
    std::optional<int64_t> centreInteger;    // source RF centre, whole number
    std::optional<double> centreFrequency;   // source RF centre, any value
    int64_t sampleCount = 0;
    std::optional<std::string> datetime;
    std::optional<std::string> hw;
    std::optional<std::string> sourceDescription;
    std::string sourceDataPath;              // absolute path of the source data
    std::string recorder;                    // "ddc VERSION"
};

// The JSON text of a channel's .sigmf-meta. Rates and band edges are written
// as exact decimals (an integer when the division is exact).
std::string MakeSigmfMeta(const ChannelMeta& meta);

// Writes MakeSigmfMeta to path through a temporary file in the same
// directory, so a failed write never leaves a half file under the real name.
bool WriteSigmfMeta(const std::string& path, const ChannelMeta& meta, std::string& error);

}  // namespace ddc::cli
