// `ddc survey REC -o DIR`: what is in a recording. One pass through the
// engine with no channels and the survey's tap; writes the waterfall
// (waterfall.png), the spectrum (spectrum.svg), the detections
// (signals.csv, signals.json), a job converting each of them (survey.json)
// and one page holding them all (survey.html).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "run/progress.h"
#include "run/run.h"
#include "survey/survey.h"

namespace ddc::cli {

struct SurveyArgs {
    std::optional<std::string> input;
    std::optional<std::string> output;
    std::optional<std::string> rate;
    std::optional<std::string> format;
    bool iq = false;
    bool real = false;
    std::optional<std::string> recording;
    std::optional<int64_t> jobs;
    double threshold = 4;
    std::optional<std::string> resolution;  // seconds, or with a unit: 10ms, 0.5s
    std::optional<std::string> minDuration;
    std::optional<std::string> minBandwidth;  // Hz with an SI suffix: 5k
    int width = 1280, height = 800;
    bool dryRun = false;
    bool quiet = false;
    ProgressMode progress = ProgressMode::Auto;
    bool stderrIsTerminal = false;
};

// What a survey came to, as values: the same facts its error lines say,
// for callers that do not read text (the Python module).
struct SurveyOutcome {
    int code = kExitOk;               // SurveyCommand's return value
    Problems problems;                // refusals before the pass (code kExitBadInput)
    std::vector<std::string> errors;  // each error line's message, in order (the refusals too)
    bool stopped = false;             // by a signal or by the hooks: nothing was written
};

// result: when given, the arrays and detections of a survey that ran.
// hooks: progress after every chunk; false stops the survey at the next
// block, as Ctrl-C does (no file is written).
int SurveyCommand(const SurveyArgs& args, std::ostream& out, std::ostream& err,
                  survey::SurveyResult* result = nullptr, SurveyOutcome* outcome = nullptr,
                  const RunHooks* hooks = nullptr);

// A channel for each detection: its name (by its frequency, RF with a
// centre), offset from the centre and a decimation whose passband (+-0.4 of
// the channel's rate) holds its bandwidth and that the planner accepts.
struct SuggestedChannel {
    std::string name;
    int64_t frequency = 0;  // offset, in Hz
    int32_t decimation = 0;
    int64_t bandwidth = 0;  // bw=: the band kept around it, Hz
    std::string mode;       // only where the band and the frequency leave no doubt (wfm: broadcast FM)
    int64_t audioRate = 0;  // with a mode: the audio's rate (in place of the decimation)
    // NAME:FREQ:D:bw=BW, or NAME:FREQ:@RATE:MODE.
    std::string Text() const;
};
std::vector<SuggestedChannel> SuggestChannels(const survey::SurveyResult& s, std::optional<double> centre);

// The job file: ddc run --job FILE runs it as it stands. inputPath: the
// recording as the job names it (absolute), format/rate for a raw one, and
// which recording of an archive.
std::string SurveyJob(const RunPlan& plan, const std::string& inputPath,
                      const std::vector<SuggestedChannel>& channels);

// The recording of a SigMF archive the plan reads, by its full name
// ("site/rec"); empty for any other input.
std::string ArchiveRecordingName(const RunPlan& plan);

// Seconds from "10ms", "0.5s", "2" (seconds); false with why.
bool ParseSeconds(const std::string& text, double& seconds, std::string& why);

}  // namespace ddc::cli
