// The survey's text outputs: the detections as CSV and JSON, the spectrum
// as SVG (mean, peak hold, floor, detections), and one HTML page holding
// the picture, the spectrum and the table (no network: everything inline).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "survey/survey.h"

namespace ddc::survey {

// How the detections are shown: frequencies in RF with a centre, times in
// UTC with a start (seconds since 1970).
struct ReportContext {
    std::string recording;         // the recording's name, as the user gave it
    std::optional<double> centre;  // Hz
    std::optional<double> start;   // seconds since 1970, UTC
    double threshold = 0;          // dB, as used
};

// One row per detection, what each column means in the header.
std::string SignalsCsv(const SurveyResult& s, const ReportContext& c);
std::string SignalsJson(const SurveyResult& s, const ReportContext& c);

std::string SpectrumSvg(const SurveyResult& s, const ReportContext& c);

// The page: png (the waterfall's bytes), svg (SpectrumSvg's), and for each
// detection the command line that converts it (empty: none).
std::string SurveyHtml(const SurveyResult& s, const ReportContext& c, const std::string& png,
                       const std::string& svg, const std::vector<std::string>& commands);

// Text escaped for JSON strings and for HTML.
std::string JsonString(const std::string& text);
std::string HtmlEscape(const std::string& text);

// Writes bytes to path through a new temporary beside it, renamed into
// place when complete (never half a file, never through a link there).
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& why);

}  // namespace ddc::survey
