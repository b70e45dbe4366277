/*
 * Turns byte counts into progress text, either one line redrawn with a carriage return or separate
 * lines at least three seconds apart. Update works out rate, share and time left from the time
 * since construction, and hands over to UpdateOpenEnded when the total is negative; BarLine fits
 * the result to the terminal's width. The drawing methods share lastWidth, to wipe leftovers of a
 * longer line, and anyLine, which tells Finish and Abort whether a drawn line is still standing.
 */
#include "run/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace ddc::cli {

bool ParseProgressMode(const std::string& text, ProgressMode& mode) {
    if (text == "auto")
        mode = ProgressMode::Auto;
    else if (text == "bar")
        mode = ProgressMode::Bar;
    else if (text == "plain")
        mode = ProgressMode::Plain;
    else if (text == "none")
        mode = ProgressMode::None;
    else
        return false;
    return true;
}

// The terminal is asked for its width in Bar mode only, as no other mode uses it. Setting lastLine
// to the start makes the first plain line wait three seconds too, unless the input is finished
// sooner.
ProgressPrinter::ProgressPrinter(ProgressMode mode_, std::ostream& err_, int bytesPerSample_,
                                 double inputRate_, int columns_, std::function<Clock::time_point()> now_)
    : mode(mode_),
      err(err_),
      bytesPerSample(bytesPerSample_),
      inputRate(inputRate_),
      columns(columns_ > 0 ? columns_ : (mode_ == ProgressMode::Bar ? TerminalColumns() : 80)),
      now(std::move(now_)) {
    start = now();
    lastLine = start;
}

// A printer that goes away mid-line (an exception, an early return) ends it.
ProgressPrinter::~ProgressPrinter() { Abort(); }

int ProgressPrinter::TerminalColumns() {
    if (const char* env = std::getenv("COLUMNS")) {
        char* end = nullptr;
        long v = std::strtol(env, &end, 10);
        // Takes a whole number from 1 to 9999 only; "80x", "0" or an empty value falls through to
        // the terminal's own answer.
        if (end != env && *end == '\0' && v > 0 && v < 10000) return static_cast<int>(v);
    }
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    // Left and Right are both inside the window, hence the + 1.
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    return 80;
}

// With width 80 and a tail of 44 characters, 79 are usable and 79 - 44 - 3 = 32 is capped to a bar
// of 30; at fraction 0.5, 15 of them are filled. With width 50 that tail leaves only 2, so the
// next one, 10 shorter without " real time", gets a bar of 12.
std::string ProgressPrinter::BarLine(double fraction, double rate, double realTime, double left, int width) {
    char percent[16];
    std::snprintf(percent, sizeof percent, "%5.1f%%", 100 * fraction);
    char factor[32] = "";
    if (realTime > 0) std::snprintf(factor, sizeof factor, "%.1fx", realTime);
    const std::string eta = FormatDuration(left) + " left";
    const std::string speed = FormatSampleRate(rate);
    const std::string rt = *factor ? std::string(factor) : std::string();
    // From the most to the least said; the first that fits wins.
    std::vector<std::string> tails;
    if (!rt.empty()) tails.push_back(std::string(percent) + "  " + speed + "  " + rt + " real time  " + eta);
    if (!rt.empty()) tails.push_back(std::string(percent) + "  " + speed + "  " + rt + "  " + eta);
    tails.push_back(std::string(percent) + "  " + speed + "  " + eta);
    if (!rt.empty()) tails.push_back(std::string(percent) + " " + rt + " " + eta);
    tails.push_back(std::string(percent) + " " + eta);
    const int usable = width - 1;  // the last column would wrap on some terminals
    for (const std::string& tail : tails) {
        // The 3 stands for the brackets and the space after them.
        const int barWidth = std::min(30, usable - static_cast<int>(tail.size()) - 3);
        if (barWidth < 10) continue;
        const int filled = static_cast<int>(fraction * barWidth);
        return "[" + std::string(static_cast<size_t>(filled), '#') +
               std::string(static_cast<size_t>(barWidth - filled), '.') + "] " + tail;
    }
    // Reached when no tail leaves room for a bar of 10, so a shorter text with a bar is preferred
    // to a longer one without.
    for (const std::string& tail : tails)
        if (static_cast<int>(tail.size()) <= usable) return tail;
    std::string shortest = percent;
    // Even the percentage is cut on a very narrow terminal; a width of 1 or less gives an empty
    // line.
    return shortest.substr(0, static_cast<size_t>(std::max(usable, 0)));
}

std::string ProgressPrinter::FormatSampleRate(double s) {
    char text[32];
    if (s >= 1e9)
        std::snprintf(text, sizeof text, "%.2f GS/s", s / 1e9);
    else if (s >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MS/s", s / 1e6);
    else if (s >= 1e3)
        std::snprintf(text, sizeof text, "%.0f kS/s", s / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f S/s", s);
    return text;
}

std::string ProgressPrinter::FormatDuration(double seconds) {
    // The negated test also catches NaN. Update passes -1 while nothing is done yet, which shows
    // as "?".
    if (!(seconds >= 0) || seconds > 1e7) return "?";
    // Rounded before it is split, so 59.6 seconds become 1:00 and not 0:60.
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
    // The finishing call skips the three-second wait, so a plain log gets its 100% line.
    bool done = bytesDone >= bytesTotal;
    if (mode == ProgressMode::Plain && !done && std::chrono::duration<double>(t - lastLine).count() < 3.0)
        return;
    // Set only when a line is really printed; calls that were held back must not push the next
    // line further away.
    lastLine = t;
    // An empty input counts as complete, which also avoids dividing by zero.
    double fraction = bytesTotal > 0 ? static_cast<double>(bytesDone) / static_cast<double>(bytesTotal) : 1.0;
    double samples = static_cast<double>(bytesDone) / bytesPerSample;
    double rate = elapsed > 0 ? samples / elapsed : 0;
    // Assumes the average speed so far holds: 10 s at 25% gives 10 * 0.75 / 0.25 = 30 s left.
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
    const double realTime = inputRate > 0 ? rate / inputRate : 0;
    std::string line = BarLine(fraction, rate, realTime, left, columns);
    // The width is taken before padding. A carriage return erases nothing, so a line of 52
    // characters after one of 60 gets 8 spaces, and the next is measured against 52.
    size_t shown = line.size();
    if (line.size() < lastWidth) line += std::string(lastWidth - line.size(), ' ');
    lastWidth = shown;
    err << "\r" << line;
    err.flush();
    anyLine = true;
}

// A pipe: its length is known only at its end, so samples, rate and the time
// so far, and no percentage or time left.
void ProgressPrinter::UpdateOpenEnded(int64_t bytesDone, Clock::time_point t, double elapsed, bool done) {
    // Stored before the wait is checked, so Finish can report the latest count even if its line
    // was held back.
    openEndedBytes = bytesDone;
    if (mode == ProgressMode::Plain && !done && std::chrono::duration<double>(t - lastLine).count() < 3.0)
        return;
    lastLine = t;
    // Whole samples only; bytes of a partial one at the end are not counted.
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
        // Back to -1 so that a second Finish does not print the totals again.
        openEndedBytes = -1;
    }
    if (mode == ProgressMode::Bar && anyLine) {
        // Overwrites the line with blanks and returns to column one, where the next message can
        // start.
        err << "\r" << std::string(lastWidth, ' ') << "\r";
        err.flush();
    }
    // Makes the destructor's Abort do nothing after a normal end.
    anyLine = false;
}

void ProgressPrinter::Abort() {
    // Unlike Finish, leaves the last bar readable and prints no totals for a plain log.
    if (mode == ProgressMode::Bar && anyLine) {
        err << "\n";
        err.flush();
    }
    anyLine = false;
}

}  // namespace ddc::cli
