#include "run/interrupt.h"

#include <csignal>
#include <mutex>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace ddc::cli {
namespace {

std::atomic<bool> gStop{false};
// Runs may overlap on several threads of one process (the Python module):
// the first installs the handlers, the last puts the previous ones back.
std::mutex gMutex;
int gWatchers = 0;
volatile std::sig_atomic_t gSignal = 0;
static_assert(std::atomic<bool>::is_always_lock_free, "the handler may only touch a lock-free flag");

extern "C" void OnStopSignal(int sig) {
    gSignal = sig;
    gStop.store(true);
}

#if defined(_WIN32)
const int kSignals[] = {SIGINT, SIGTERM};
void (*gPrevious[2])(int) = {};
#else
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gPrevious[3];
#endif

}  // namespace

InterruptWatch::InterruptWatch() {
    std::lock_guard<std::mutex> hold(gMutex);
    if (gWatchers++ > 0) return;
    gStop.store(false);
    gSignal = 0;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        // A signal the caller ignores (nohup, a background job of a
        // shell without job control) stays ignored.
#if defined(_WIN32)
        gPrevious[i] = std::signal(kSignals[i], OnStopSignal);
        if (gPrevious[i] == SIG_IGN) std::signal(kSignals[i], SIG_IGN);
#else
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        // SA_RESTART: a read in progress goes on and the flag is seen at the
        // next block. SA_RESETHAND: the second signal is not caught.
        sa.sa_flags = SA_RESTART | SA_RESETHAND;
        sigaction(kSignals[i], nullptr, &gPrevious[i]);
        if (gPrevious[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &sa, nullptr);
#endif
    }
}

InterruptWatch::~InterruptWatch() {
    std::lock_guard<std::mutex> hold(gMutex);
    if (--gWatchers > 0) return;
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
#if defined(_WIN32)
        std::signal(kSignals[i], gPrevious[i] != SIG_ERR ? gPrevious[i] : SIG_DFL);
#else
        sigaction(kSignals[i], &gPrevious[i], nullptr);
#endif
    }
}

const std::atomic<bool>* InterruptWatch::flag() const { return &gStop; }

int InterruptWatch::signal() const { return gStop.load() ? static_cast<int>(gSignal) : 0; }

const char* InterruptWatch::signalName() const {
    switch (signal()) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
#if !defined(_WIN32)
        case SIGHUP: return "SIGHUP";
#endif
        default: return "a signal";
    }
}

}  // namespace ddc::cli
