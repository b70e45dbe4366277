// The instruction set of the vector code, chosen once for the whole library:
// the built-in FFT and the channelizer's kernels both run the form named here.
// The kernels' forms all give the same bits; the FFT's SSE2 and AVX2 forms do
// not (their last bits differ), so machines that must write identical bytes
// pin one set: DDC_ISA=avx2|sse2|scalar in the environment, or PinIsa before
// the first transform.
#pragma once

#include <cstdint>
#include <string>

namespace ddc {
namespace cpu {

// The cores this process may run on (its CPU affinity); at least 1.
int AvailableCores();

// The machine's physical memory in bytes; 0 when it cannot be told.
int64_t PhysicalMemoryBytes();

// Avx2 means AVX2 and FMA (the built-in FFT's AVX2 kernels are compiled with
// both) with the operating system saving the AVX state. The built-in FFT has
// no scalar form for long transforms: under Scalar it runs its SSE2 form,
// which every x86-64 processor has.
enum class Isa { Scalar, Sse2, Avx2 };

// True when this processor and build can run the form (Scalar always).
bool Supported(Isa isa);
// The best supported form.
Isa Best();

// "scalar", "sse2", "avx2".
const char* Name(Isa isa);
// The form of a name as Name gives it (lower case), or false.
bool Parse(const std::string& name, Isa* isa);

struct IsaChoice {
    Isa isa = Isa::Scalar;  // the form every component runs
    bool pinned = false;    // a pin (PinIsa or DDC_ISA) asked for a form
    bool honoured = false;  // ...and got it
    std::string why;        // how it was chosen, in one line, e.g. for a warning
};

// The choice, made on first use (thread-safe) and fixed from then on: the
// form PinIsa asked for, else the one DDC_ISA names, else Best(). A pin this
// processor cannot run, or a DDC_ISA value that is no form, falls back to
// Best() with honoured = false and the reason in why.
const IsaChoice& Chosen();
inline Isa ChosenIsa() { return Chosen().isa; }

// Pins the form before first use (overrides DDC_ISA). False when the choice
// has been made already and is another form: it cannot change once a
// transform or kernel has run.
bool PinIsa(Isa isa);

}  // namespace cpu
}  // namespace ddc
