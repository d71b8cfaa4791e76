#ifndef SPHERAXIS_MATH_POWERS_HPP
#define SPHERAXIS_MATH_POWERS_HPP

#include <cstdint>

namespace spheraxis::math {

/// x^n for an unsigned integer n, by repeated squaring
constexpr double integer_power(double x, uint32_t n) noexcept {
    double result = 1.0;
    while (n != 0) {
        if ((n & 1u) != 0) {
            result *= x;
        }
        x *= x;
        n >>= 1u;
    }
    return result;
}

/// x^n for a signed integer n: 1 / x^|n| for negative n
constexpr double integer_power(double x, int32_t n) noexcept {
    if (n < 0) {
        // -n does not overflow once widened
        return 1.0 / integer_power(x, static_cast<uint32_t>(-static_cast<int64_t>(n)));
    }
    return integer_power(x, static_cast<uint32_t>(n));
}

} // namespace spheraxis::math

#endif
