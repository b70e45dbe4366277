// Progress of a run on stderr: a line redrawn in place on a terminal, or a
// plain line every few seconds for logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace ddc::cli {

enum class ProgressMode { Auto, Bar, Plain, None };

// "auto", "bar", "plain", "none".
bool ParseProgressMode(const std::string& text, ProgressMode& mode);

class ProgressPrinter {
public:
    using Clock = std::chrono::steady_clock;
    // mode Auto must already be resolved to Bar or None by the caller.
    // bytesPerSample turns bytes into input samples (4: I/Q pair, 2: real value).
    // inputRate (S/s, 0: unknown) gives the real-time factor; columns is the
    // terminal's width (0: TerminalColumns()), the bar's line stays narrower.
    ProgressPrinter(ProgressMode mode, std::ostream& err, int bytesPerSample, double inputRate = 0,
                    int columns = 0, std::function<Clock::time_point()> now = Clock::now);
    ~ProgressPrinter();

    // bytesTotal -1: not known (a pipe).
    void Update(int64_t bytesDone, int64_t bytesTotal);
    // Clears the terminal line; call before printing anything else.
    void Finish();
    // Ends the redrawn line where it stands (an interrupted or failed run),
    // so what follows starts on a line of its own. Both may be called any
    // number of times, in any order; only the first has an effect.
    void Abort();

    // The bar's line for a terminal of the given width, at most columns - 1
    // characters: the long form when it fits, shorter parts when it does not.
    static std::string BarLine(double fraction, double samplesPerSecond, double realTime, double secondsLeft,
                               int columns);
    // $COLUMNS, else the width of the terminal on stderr, else 80.
    static int TerminalColumns();

    // "12.3 MS/s", "950 kS/s".
    static std::string FormatSampleRate(double samplesPerSecond);
    // "0:07", "1:02:03".
    static std::string FormatDuration(double seconds);

private:
    void UpdateOpenEnded(int64_t bytesDone, Clock::time_point t, double elapsed, bool done);

    ProgressMode mode;
    std::ostream& err;
    int bytesPerSample;
    double inputRate;
    int columns;
    std::function<Clock::time_point()> now;
    Clock::time_point start;
    Clock::time_point lastLine;
    bool anyLine = false;
    size_t lastWidth = 0;
    int64_t openEndedBytes = -1;  // the last count of a run of unknown length
};

}  // namespace ddc::cli
