#include "math/exp.hpp"

#include <cmath>
#include <limits>

namespace spheraxis::math {

double expi(double x) noexcept {
    // one unit in the last place below the double nearest to Euler's constant
    constexpr double EULER = 0.5772156649015328;

    if (x == 0.0) {
        return -std::numeric_limits<double>::infinity();
    }

    if (x < 0.0 && x >= -1.0) {
        // -E1(y) from its power series
        const double y = -x;
        double sum = 1.0;
        double term = 1.0;
        for (int k = 1; k <= 25; k++) {
            const double kd = static_cast<double>(k);
            term = -term * kd * y / ((kd + 1.0) * (kd + 1.0));
            sum += term;
            if (std::abs(term) <= std::abs(sum) * 1e-15) {
                break;
            }
        }
        return EULER + std::log(y) - y * sum;
    }

    if (x < -1.0) {
        // -E1(y) from its continued fraction, more terms for smaller y
        const double y = -x;
        const int terms = 20 + static_cast<int>(std::floor(80.0 / y));
        double t = 0.0;
        for (int k = terms; k >= 1; k--) {
            const double kd = static_cast<double>(k);
            t = kd / (1.0 + kd / (y + t));
        }
        return -std::exp(-y) / (y + t);
    }

    if (std::abs(x) <= 40.0) {
        double sum = 1.0;
        double term = 1.0;
        for (int k = 1; k <= 100; k++) {
            const double kd = static_cast<double>(k);
            term = term * kd * x / ((kd + 1.0) * (kd + 1.0));
            sum += term;
            if (std::abs(term / sum) <= 1e-15) {
                break;
            }
        }
        return EULER + std::log(x) + x * sum;
    }

    // x > 40 (and NaN): asymptotic expansion e^x / x (1 + sum k! / x^k)
    if (x == std::numeric_limits<double>::infinity()) {
        return x;
    }
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 20; k++) {
        term = term * static_cast<double>(k) / x;
        sum += term;
    }
    if (x < 709.0) {
        return std::exp(x) / x * sum;
    }
    // e^x alone overflows before e^x / x does
    const double half = std::exp(0.5 * x);
    return half / x * sum * half;
}

} // namespace spheraxis::math
