// SIGINT and SIGTERM (and SIGHUP) during a run: the handler only sets a
// flag, which the engine polls at every block; the run then stops, cleans up
// and says so. A second signal of the same kind ends the process at once.
#pragma once

#include <atomic>

namespace ddc::cli {

class InterruptWatch {
public:
    InterruptWatch();   // installs the handlers
    ~InterruptWatch();  // puts the previous ones back
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    const std::atomic<bool>* flag() const;
    // The signal that arrived (0: none), its name, and the exit code that
    // says so (128 + the signal's number).
    int signal() const;
    const char* signalName() const;
    int exitCode() const { return 128 + signal(); }
};

}  // namespace ddc::cli
