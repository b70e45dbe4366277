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
inline bool IsAligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) % kIppAlignment) == 0; }

// The arguments every backend accepts: the flags that say how the inverse is
// scaled, orders 0..kIppMaxFFTOrder.
inline bool FlagSupported(int flag) { return flag == IPP_FFT_DIV_INV_BY_N || flag == IPP_FFT_NODIV_BY_ANY; }
inline bool OrderSupported(int order) { return order >= 0 && order <= kIppMaxFFTOrder; }

// Shared checks of the size queries.
inline IppStatus CheckSizeArgs(int order, int flag, int* specSize, int* initSize, int* workSize) {
    if (specSize == nullptr || initSize == nullptr || workSize == nullptr) return ippStsNullPtrErr;
    if (!OrderSupported(order)) return ippStsFftOrderErr;
    if (!FlagSupported(flag)) return ippStsFftFlagErr;
    return ippStsNoErr;
}

}  // namespace ipps
}  // namespace ddc
