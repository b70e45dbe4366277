// The block transform's length, for every layer that plans or cuts blocks.
#pragma once

#include <cstdint>

namespace ddc {

// The block transform of the exports and the command: 2^23 complex points
// (real input: 2^24 values through a half-length transform), the overlap
// 2^kOrderGap times shorter.
constexpr int32_t kBlockOrder = 23;
constexpr int32_t kOrderGap = 5;

}  // namespace ddc
