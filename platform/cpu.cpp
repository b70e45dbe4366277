/*
 * Reports the cores and memory the process can count on, and settles once per process which vector
 * form runs. A pin left in the shared state comes before the environment variable, and that before
 * the best form the processor supports. The first request for the choice freezes it under the
 * state's lock; a pin that comes later can only agree with it or be refused.
 */
#include "platform/cpu.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#include <unistd.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#define DDC_CPU_X86 1
#endif

namespace ddc {
namespace cpu {

// The affinity mask comes first, so a process confined to 4 of 64 cores gets 4. The call fails
// where the kernel's mask is larger than cpu_set_t; the hardware count then stands in, and since
// that may be 0 for unknown, the result is raised to 1.
int AvailableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

int64_t PhysicalMemoryBytes() {
#if defined(__linux__)
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a value it cannot tell. The cast comes before the product, so a 32-bit
    // long does not overflow: 4194304 pages of 4096 bytes make 16 GiB.
    if (pages > 0 && size > 0) return static_cast<int64_t>(pages) * size;
#endif
    return 0;
}

namespace {

struct State {
    std::mutex lock;
    bool decided = false;
    bool havePin = false;
    Isa pin = Isa::Scalar;
    IsaChoice choice;
};

State& TheState() {
    // Built on the first call, so static constructors in other files can already pin or ask for a
    // form.
    static State state;
    return state;
}

// A form asked for by `source`, or its fallback with the reason.
IsaChoice Honour(Isa wanted, const std::string& source) {
    IsaChoice c;
    c.pinned = true;
    if (Supported(wanted)) {
        c.isa = wanted;
        c.honoured = true;
        c.why = std::string(Name(wanted)) + " (" + source + ")";
    } else {
        c.isa = Best();
        c.why = source + ": this processor cannot run " + Name(wanted) + "; running " + Name(c.isa);
    }
    return c;
}

// The caller holds the state's lock, since the pin is read here. An empty DDC_ISA counts as unset.
IsaChoice Decide(const State& s) {
    if (s.havePin) return Honour(s.pin, std::string("pinned to ") + Name(s.pin));
    const char* env = std::getenv("DDC_ISA");
    if (env != nullptr && env[0] != '\0') {
        const std::string value(env);
        Isa wanted = Isa::Scalar;
        if (Parse(value, &wanted)) return Honour(wanted, "DDC_ISA=" + value);
        IsaChoice c;
        c.pinned = true;
        c.isa = Best();
        c.why = "DDC_ISA=" + value + " is not one of avx2, sse2, scalar; running " + Name(c.isa);
        return c;
    }
    IsaChoice c;
    c.isa = Best();
    c.why = std::string(Name(c.isa)) + " (the best this processor runs)";
    return c;
}

}  // namespace

bool Supported(Isa isa) {
#if DDC_CPU_X86
    // May run before the static constructors that set the feature bits up.
    // GCC reports AVX features only where the operating system saves the
    // AVX state (XGETBV), so no check of our own is needed for that.
    __builtin_cpu_init();
#endif
    switch (isa) {
        case Isa::Scalar: return true;
#if DDC_CPU_X86
        case Isa::Sse2: return __builtin_cpu_supports("sse2") != 0;
        case Isa::Avx2: return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
#else
        default: return false;
#endif
    }
    return false;
}

Isa Best() {
    static const Isa best = Supported(Isa::Avx2) ? Isa::Avx2 : Supported(Isa::Sse2) ? Isa::Sse2 : Isa::Scalar;
    return best;
}

const char* Name(Isa isa) {
    switch (isa) {
        case Isa::Scalar: return "scalar";
        case Isa::Sse2: return "sse2";
        case Isa::Avx2: return "avx2";
    }
    return "?";
}

bool Parse(const std::string& name, Isa* isa) {
    for (Isa candidate : {Isa::Scalar, Isa::Sse2, Isa::Avx2}) {
        if (name == Name(candidate)) {
            *isa = candidate;
            return true;
        }
    }
    return false;
}

const IsaChoice& Chosen() {
    State& s = TheState();
    static const IsaChoice& chosen = [&s]() -> const IsaChoice& {
        // The static's initialiser runs once while other threads wait; the lock is for PinIsa,
        // which may be writing the pin meanwhile. Readers need no lock afterwards, because choice
        // is not written again.
        std::lock_guard<std::mutex> hold(s.lock);
        s.choice = Decide(s);
        s.decided = true;
        return s.choice;
    }();
    return chosen;
}

bool PinIsa(Isa isa) {
    State& s = TheState();
    std::lock_guard<std::mutex> hold(s.lock);
    // Once decided, the answer compares with the form that runs, not with the one asked for.
    // Before that the last pin wins, and true does not promise support: Decide may still fall
    // back.
    if (s.decided) return s.choice.isa == isa;
    s.havePin = true;
    s.pin = isa;
    return true;
}

}  // namespace cpu
}  // namespace ddc
