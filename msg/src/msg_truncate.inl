// Truncation of doubles into integer members.
#pragma once

#include <cmath>
#include <limits>

namespace msg_detail {

template <typename T>
T Truncate(double v) {
    if (std::isnan(v)) return T(0);
    v = std::trunc(v);
    // Values outside the member's range wrap the way a 32-bit conversion would, so
    // 65535.0 into a 16-bit member keeps its bits; beyond 64 bits they saturate.
    if (v >= 9.2e18) return static_cast<T>(std::numeric_limits<long long>::max());
    if (v <= -9.2e18) return static_cast<T>(std::numeric_limits<long long>::min());
    return static_cast<T>(static_cast<long long>(v));
}

}  // namespace msg_detail
