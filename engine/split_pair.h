// Half of an I/Q pair left over from one push to the next, for both engines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

namespace ddc::engine {

class SplitPair {
public:
    bool pending() const { return half_; }

    // Completes the pair the previous push left with values[0], through
    // push(pair, 2) (as int16 only when both halves are int16: a float half
    // keeps its value, and every int16 is a float), then keeps an odd last
    // value for the next push. On return values..values+count holds the
    // whole pairs (an odd count's last value is the one kept).
    template <class T, class Push>
    Status Take(const T*& values, size_t& count, Push&& push) {
        if (half_ && count > 0) {
            half_ = false;
            Status s;
            if (sizeof(T) == sizeof(int16_t) && !isFloat_) {
                const int16_t pair[2] = {int_, static_cast<int16_t>(values[0])};
                s = push(pair, size_t{2});
            } else {
                const float pair[2] = {float_, static_cast<float>(values[0])};
                s = push(pair, size_t{2});
            }
            if (!s.ok()) return s;
            ++values;
            --count;
        }
        if (count % 2 != 0) {
            half_ = true;
            isFloat_ = sizeof(T) == sizeof(float);
            float_ = static_cast<float>(values[count - 1]);
            if constexpr (sizeof(T) == sizeof(int16_t)) int_ = values[count - 1];
        }
        return Status::Ok();
    }

private:
    bool half_ = false;
    bool isFloat_ = false;
    float float_ = 0;
    int16_t int_ = 0;
};

}  // namespace ddc::engine
