/*
 * Turns byte counts into a progress line on a stream, either redrawn in place or appended to a
 * log. Update handles inputs of known length and passes the others to UpdateOpenEnded; both share
 * the start time, the time of the last line and the width last drawn. Finish ends the display, and
 * has to run before other text goes to the same stream.
 */
#include "cli/progress.h"

#include <cmath>
#include <cstdio>

namespace ddc::cli {

bool ParseProgressMode(const std::string& text, ProgressMode& mode) {
    if (text == "auto") mode = ProgressMode::Auto;
    else if (text == "bar") mode = ProgressMode::Bar;
    else if (text == "plain") mode = ProgressMode::Plain;
    else if (text == "none") mode = ProgressMode::None;
    else return false;
    return true;
}

ProgressPrinter::ProgressPrinter(ProgressMode mode_, std::ostream& err_, int bytesPerSample_,
                                 std::function<Clock::time_point()> now_)
    : mode(mode_), err(err_), bytesPerSample(bytesPerSample_), now(std::move(now_)) {
    start = now();
    // Counting from the start holds back the first plain line until three seconds have passed,
    // unless the input is done sooner.
    lastLine = start;
}

std::string ProgressPrinter::FormatSampleRate(double s) {
    char text[32];
    if (s >= 1e9) std::snprintf(text, sizeof text, "%.2f GS/s", s / 1e9);
    else if (s >= 1e6) std::snprintf(text, sizeof text, "%.1f MS/s", s / 1e6);
    else if (s >= 1e3) std::snprintf(text, sizeof text, "%.0f kS/s", s / 1e3);
    else std::snprintf(text, sizeof text, "%.0f S/s", s);
    return text;
}

std::string ProgressPrinter::FormatDuration(double seconds) {
    // The negated test also catches NaN; the -1 that Update passes when nothing is done yet comes
    // out as "?" too.
    if (!(seconds >= 0) || seconds > 1e7) return "?";
    // Rounding before the split carries over correctly: 3599.6 becomes 3600 and prints as
    // "1:00:00", not "59:60".
    auto total = static_cast<long>(std::lround(seconds));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

void ProgressPrinter::Update(int64_t bytesDone, int64_t bytesTotal) {
    if (mode != ProgressMode::Bar && mode != ProgressMode::Plain) return;
    Clock::time_point t = now();
    double elapsed = std::chrono::duration<double>(t - start).count();
    if (bytesTotal < 0) {
        UpdateOpenEnded(bytesDone, t, elapsed, false);
        return;
    }
    bool done = bytesDone >= bytesTotal;
    if (mode == ProgressMode::Plain && !done &&
        std::chrono::duration<double>(t - lastLine).count() < 3.0)
        return;
    lastLine = t;
    // An empty input counts as complete, which also avoids dividing by zero.
    double fraction = bytesTotal > 0 ? static_cast<double>(bytesDone) / static_cast<double>(bytesTotal) : 1.0;
    double samples = static_cast<double>(bytesDone) / bytesPerSample;
    double rate = elapsed > 0 ? samples / elapsed : 0;
    // Assumes the average speed so far holds: 10 s for a quarter of the input leaves 10 * 0.75 /
    // 0.25 = 30 s.
    double left = fraction > 0 ? elapsed * (1 - fraction) / fraction : -1;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%5.1f%%", 100 * fraction);

    if (mode == ProgressMode::Plain) {
        err << "ddc: " << percent << " of the input, " << FormatSampleRate(rate) << ", "
            << (done ? "done in " + FormatDuration(elapsed) : FormatDuration(left) + " left") << "\n";
        err.flush();
        anyLine = true;
        return;
    }
    const int width = 30;
    int filled = static_cast<int>(fraction * width);
    std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(width - filled), '.') + "] " + percent + "  " +
                       FormatSampleRate(rate) + "  " + FormatDuration(left) + " left";
    size_t shown = line.size();
    // A carriage return does not erase, so spaces cover the tail of a longer earlier line;
    // lastWidth keeps the length without that padding.
    if (line.size() < lastWidth) line += std::string(lastWidth - line.size(), ' ');
    lastWidth = shown;
    err << "\r" << line;
    err.flush();
    anyLine = true;
}

// A pipe: its length is known only at its end, so samples, rate and the time
// so far, and no percentage or time left.
void ProgressPrinter::UpdateOpenEnded(int64_t bytesDone, Clock::time_point t, double elapsed, bool done) {
    // Stored ahead of the three-second limit, so that Finish can report the final count even when
    // its own line was held back.
    openEndedBytes = bytesDone;
    if (mode == ProgressMode::Plain && !done && std::chrono::duration<double>(t - lastLine).count() < 3.0) return;
    lastLine = t;
    const int64_t samples = bytesDone / bytesPerSample;
    const double rate = elapsed > 0 ? static_cast<double>(samples) / elapsed : 0;
    std::string line = std::to_string(samples) + " samples, " + FormatSampleRate(rate) + ", " +
                       (done ? "done in " + FormatDuration(elapsed) : FormatDuration(elapsed) + " elapsed");
    if (mode == ProgressMode::Plain) {
        err << "ddc: " << line << "\n";
        err.flush();
        anyLine = true;
        return;
    }
    const size_t shown = line.size();
    if (line.size() < lastWidth) line += std::string(lastWidth - line.size(), ' ');
    lastWidth = shown;
    err << "\r" << line;
    err.flush();
    anyLine = true;
}

void ProgressPrinter::Finish() {
    // A log of a pipe's run ends with its totals, as one of a file's does.
    if (mode == ProgressMode::Plain && openEndedBytes >= 0) {
        const Clock::time_point t = now();
        UpdateOpenEnded(openEndedBytes, t, std::chrono::duration<double>(t - start).count(), true);
        // Reset after the call, which sets it again; a second Finish then prints no second total.
        openEndedBytes = -1;
    }
    if (mode == ProgressMode::Bar && anyLine) {
        // Blanks the drawn line and returns the cursor to column 0, where the next message starts.
        err << "\r" << std::string(lastWidth, ' ') << "\r";
        err.flush();
    }
    anyLine = false;
}

}  // namespace ddc::cli
