#include "math/gamma.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace spheraxis::math {

namespace {

// Lanczos approximation with n = 10 and r = 10.900511
constexpr double LANCZOS_R = 10.900511;
constexpr double LANCZOS_D[11] = {
    2.48574089138753565546e-5,
    1.05142378581721974210,
    -3.45687097222016235469,
    4.51227709466894823700,
    -2.98285225323576655721,
    1.05639711577126713077,
    -1.95428773191645869583e-1,
    1.70970543404441224307e-2,
    -5.71926117404305781283e-4,
    4.63399473359905636708e-6,
    -2.71994908488607703910e-9,
};

constexpr double PI = 3.141592653589793;
constexpr double E = 2.718281828459045;
// 2 sqrt(e / pi) and its logarithm
constexpr double TWO_SQRT_E_OVER_PI = 1.8603827342052657;
constexpr double LN_TWO_SQRT_E_OVER_PI = 0.6207822376352452;
constexpr double LN_PI = 1.1447298858494002;

/// The Lanczos sum d0 + sum_k d_k / (x + k - 1), for x >= 0.5
double lanczos_sum(double x) noexcept {
    double sum = LANCZOS_D[0];
    for (int k = 1; k <= 10; k++) {
        sum += LANCZOS_D[k] / (x + static_cast<double>(k) - 1.0);
    }
    return sum;
}

/// The same sum evaluated at 1 - x, written as d0 + sum_k d_k / (k - x)
double lanczos_sum_reflected(double x) noexcept {
    double sum = LANCZOS_D[0];
    for (int k = 1; k <= 10; k++) {
        sum += LANCZOS_D[k] / (static_cast<double>(k) - x);
    }
    return sum;
}

/// Is `x` (a non-positive value) an integer, allowing a few units in the
/// last place of rounding?
bool is_nearly_integer(double x) noexcept {
    const double floor = std::floor(x);
    if (std::abs(floor - x) <= 0x1p-52) {
        return true;
    }
    if (std::signbit(floor) != std::signbit(x)) {
        return false;
    }
    const auto a = std::bit_cast<uint64_t>(floor);
    const auto b = std::bit_cast<uint64_t>(x);
    const uint64_t distance = a > b ? a - b : b - a;
    return distance < 5;
}

} // namespace

double gamma(double x) noexcept {
    if (x < 0.5) {
        const double sum = lanczos_sum_reflected(x);
        const double base = (0.5 - x + LANCZOS_R) / E;
        return PI / (std::sin(PI * x) * sum * TWO_SQRT_E_OVER_PI * std::pow(base, 0.5 - x));
    }
    // x >= 0.5 and NaN
    const double sum = lanczos_sum(x);
    const double base = (x - 0.5 + LANCZOS_R) / E;
    return sum * TWO_SQRT_E_OVER_PI * std::pow(base, x - 0.5);
}

double ln_gamma(double x) noexcept {
    if (x < 0.5) {
        const double sum = lanczos_sum_reflected(x);
        const double base = (0.5 - x + LANCZOS_R) / E;
        return LN_PI - std::log(std::sin(PI * x)) - std::log(sum) - LN_TWO_SQRT_E_OVER_PI
             - (0.5 - x) * std::log(base);
    }
    const double sum = lanczos_sum(x);
    const double base = (x - 0.5 + LANCZOS_R) / E;
    return std::log(sum) + LN_TWO_SQRT_E_OVER_PI + (x - 0.5) * std::log(base);
}

double digamma(double x) noexcept {
    constexpr double EULER = 0.5772156649015329;
    // zeta(2) = pi^2 / 6, the second Taylor coefficient at 0
    constexpr double ZETA_2 = 1.6449340668482264;

    if (std::isnan(x) || x == -std::numeric_limits<double>::infinity()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (x <= 0.0 && is_nearly_integer(x)) {
        return -std::numeric_limits<double>::infinity();
    }
    if (x < 0.0) {
        // reflection: psi(x) = psi(1 - x) - pi / tan(pi x)
        return digamma(1.0 - x) + PI / std::tan(-PI * x);
    }
    if (x <= 1e-6) {
        return -EULER - 1.0 / x + ZETA_2 * x;
    }

    // recurrence psi(x) = psi(x + 1) - 1/x up to x >= 12, then the
    // asymptotic expansion
    double result = 0.0;
    while (x < 12.0) {
        result -= 1.0 / x;
        x += 1.0;
    }
    const double q = 1.0 / x;
    const double q2 = q * q;
    return result + std::log(x) - 0.5 * q
         - q2 * (1.0 / 12.0 - q2 * (1.0 / 120.0 - q2 * (1.0 / 252.0 - q2 * (1.0 / 240.0 - q2 / 132.0))));
}

} // namespace spheraxis::math
