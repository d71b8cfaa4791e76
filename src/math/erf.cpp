#include "math/erf.hpp"

#include <cmath>
#include <limits>

namespace spheraxis::math {

double erf_impl(double z, bool inv) noexcept {
    if (z < 0.0) {
        if (!inv) {
            return -erf_impl(-z, false);
        }
        if (z < -0.5) {
            return 2.0 - erf_impl(-z, true);
        }
        return 1.0 + erf_impl(-z, false);
    }

    // below 0.5 `result` holds erf(z), from 0.5 up erfc(z)
    double result = 0.0;
    bool is_erf = false;
    if (z < 0.5) {
        is_erf = true;
        if (z < 1e-10) {
            // first term of the Taylor series, 2 / sqrt(pi) z
            result = 1.125 * z + 0.0033791670955125737 * z;
        } else {
            result = std::erf(z);
        }
    } else if (z < 110.0) {
        result = std::erfc(z);
    } else {
        // erfc(z) underflows; NaN also ends up here with result = 0, and is
        // then treated as a value below 0.5
        result = 0.0;
        is_erf = std::isnan(z);
    }

    if (inv) {
        return is_erf ? 1.0 - result : result;
    }
    return is_erf ? result : 1.0 - result;
}

double erfc(double x) noexcept {
    if (std::isnan(x)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (x == std::numeric_limits<double>::infinity()) {
        return 0.0;
    }
    return erf_impl(x, true);
}

} // namespace spheraxis::math
