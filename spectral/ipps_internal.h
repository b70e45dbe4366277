// Shared pieces of the primitives layer, used by the FFT backends only.
#pragma once

#include "spectral/ipps.h"

namespace ddc {
namespace ipps {

// Registers a function that ippsFree runs on the block before releasing it.
// A backend builds its specification inside caller memory and keeps plans or
// tables that must be released with it; this lets the plain ippsFree of the
// specification memory release them. One cleanup per block; a new one
// replaces the old. The block must come from ippsMalloc_*.
void SetCleanup(void* block, void (*cleanup)(void* block));

// True when p is aligned as the allocator aligns.
inline bool IsAligned(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) % kIppAlignment) == 0;
}

}  // namespace ipps
}  // namespace ddc
