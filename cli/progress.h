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
    ProgressPrinter(ProgressMode mode, std::ostream& err, int bytesPerSample,
                    std::function<Clock::time_point()> now = Clock::now);

    // bytesTotal -1: not known (a pipe).
    void Update(int64_t bytesDone, int64_t bytesTotal);
    // Clears the terminal line; call before printing anything else.
    void Finish();

    // "12.3 MS/s", "950 kS/s".
    static std::string FormatSampleRate(double samplesPerSecond);
    // "0:07", "1:02:03".
    static std::string FormatDuration(double seconds);

private:
    void UpdateOpenEnded(int64_t bytesDone, Clock::time_point t, double elapsed, bool done);

    ProgressMode mode;
    std::ostream& err;
    int bytesPerSample;
    std::function<Clock::time_point()> now;
    Clock::time_point start;
    Clock::time_point lastLine;
    bool anyLine = false;
    size_t lastWidth = 0;
    int64_t openEndedBytes = -1;  // the last count of a run of unknown length
};

}  // namespace ddc::cli
