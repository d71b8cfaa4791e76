#ifndef SPHERAXIS_TESTS_SUPPORT_TOLERANCE_HPP
#define SPHERAXIS_TESTS_SUPPORT_TOLERANCE_HPP

// Floating-point comparison of test values. Plain C++: usable by the internal
// tests and by the tests of the C interface alike.

#include <cmath>

namespace spheraxis::testing {

/// `actual` is close to `expected` when |actual - expected| <= atol + rtol |expected|
struct Tolerance {
    double atol = 0.0;
    double rtol = 0.0;
};

/// The same bits, or both NaN
constexpr Tolerance EXACT = {0.0, 0.0};
/// Values computed by two routes of the same arithmetic (rotated or permuted
/// inputs, another order of the sums), for values of order one
constexpr Tolerance ROUNDING = {1e-12, 1e-12};
/// Central finite differences with a step of 1e-6 against analytic
/// gradients, for values of order one
constexpr Tolerance FINITE_DIFFERENCES = {1e-6, 1e-6};

/// |actual - expected| <= atol + rtol |expected|; two NaN are close, a NaN
/// and a number are not
inline bool is_close(double actual, double expected, Tolerance tolerance) {
    if (std::isnan(actual) || std::isnan(expected)) {
        return std::isnan(actual) && std::isnan(expected);
    }
    if (actual == expected) {
        return true;
    }
    return std::abs(actual - expected) <= tolerance.atol + tolerance.rtol * std::abs(expected);
}

} // namespace spheraxis::testing

#endif
