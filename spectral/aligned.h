// RAII owner for blocks from the primitives' aligned allocator.
#pragma once

#include <memory>

#include "spectral/ipps.h"

namespace ddc {

struct AlignedFree {
    void operator()(void* p) const noexcept { ippsFree(p); }
};

// Pointer-sized: the empty deleter adds nothing.
template <class T>
using AlignedArray = std::unique_ptr<T[], AlignedFree>;

}  // namespace ddc
