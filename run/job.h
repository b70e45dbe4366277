// Job files: the settings of one run as JSON, e.g.
//   {"input": "rec.sigmf-meta", "output": "out", "rate": "10M", "kind": "iq",
//    "recording": "site/rec",   (which recording of an archive, X.sigmf)
//    "format": "cu8",
//    "absolute": false, "raw": false, "jobs": 8,
//    "signals": [{"name": "fm1", "frequency": "-250k", "decimation": 32},
//                {"name": "audio", "frequency": "1M", "rate": "48k"},
//                "tone:1.2345M:8", "adsb:3.1M:@2M"],
//    "output_format": "ci16_le", "truncate": false}
// Every key is optional; flags given on the command line take precedence.
// Relative paths are taken relative to the job file's directory ("-", standard
// input, stays as it is).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/signal_spec.h"

namespace ddc::cli {

struct Job {
    std::optional<std::string> input;
    std::optional<std::string> recording;  // of a SigMF archive, as --recording
    std::optional<std::string> output;
    std::optional<int64_t> rate;
    std::optional<bool> isIQ;
    std::optional<std::string> format;  // a SigMF data type name, as --format
    std::optional<bool> absolute;
    std::optional<bool> raw;
    std::optional<std::string> outputFormat;  // ci16_le or cf32_le
    std::optional<bool> truncate;
    std::optional<int> jobs;  // worker threads
    std::optional<std::vector<SignalSpec>> signals;
};

// Worker threads: 1 to kMaxJobs, or 0 for the default (every core that
// memory allows); why says what would be accepted.
constexpr int kMaxJobs = 1024;
bool CheckJobs(int64_t jobs, std::string& why);

// Parses the JSON text of a job; baseDir is prefixed to relative paths
// (empty: leave them as they are). error is one line, without the file name.
bool ParseJob(std::string_view text, const std::string& baseDir, Job& job, std::string& error);

// Reads and parses a job file; error starts with "job file PATH: ".
bool ReadJob(const std::string& path, Job& job, std::string& error);

}  // namespace ddc::cli
