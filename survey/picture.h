// The survey's pictures: the waterfall (time down, frequency across, a dB
// colour scale with its legend, axes in Hz and in UTC or seconds, the
// detections marked) as RGB pixels and as PNG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "survey/survey.h"

namespace ddc::survey {

struct PictureOptions {
    int width = 1280, height = 800;  // the whole picture, 320 x 200 at least
    std::optional<double> centre;    // Hz: the axis in RF (the recording's centre frequency)
    std::optional<double> start;     // seconds since 1970 (UTC) of the first sample
    std::string title;               // e.g. the recording's name
};

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // row-major, 3 bytes a pixel
};

// The waterfall of a survey; the arrays' rows folded or stretched into the
// picture's, each pixel the highest row peak it covers (a short burst keeps
// its colour at any scale).
Image RenderWaterfall(const SurveyResult& survey, const PictureOptions& options);

// The colour of a level from 0 (the bottom of the scale) to 1 (the top).
void ScaleColour(double t, uint8_t rgb[3]);

// The image as PNG bytes; false (why says) without libpng or when it fails.
bool EncodePng(const Image& image, std::string& png, std::string& why);

// A SigMF core:datetime ("2026-12-30T21:00:00.5Z", offsets +hh:mm too) as
// seconds since 1970 UTC; empty when it is not one.
std::optional<double> ParseUtc(const std::string& text);
// seconds since 1970 as "2026-12-30 21:00:00.5" (decimals: digits after the second).
std::string FormatUtc(double seconds, int decimals, bool withDate);

// A frequency in Hz with the unit that suits `step` (Hz, kHz, MHz, GHz),
// digits enough to tell ticks `step` apart: "433.92 MHz".
std::string FormatHz(double hz, double step);

}  // namespace ddc::survey
