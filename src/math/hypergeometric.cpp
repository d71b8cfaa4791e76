#include "math/hypergeometric.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "errors/error.hpp"
#include "math/gamma.hpp"

namespace spheraxis::math {

namespace {

constexpr double PI = 3.141592653589793;
constexpr double EULER = 0.5772156649015329;
constexpr double EPSILON = 0x1p-52;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

/// Truncation toward zero to a 32-bit integer, saturating at the limits
int32_t truncate_i32(double x) noexcept {
    if (std::isnan(x)) {
        return 0;
    }
    if (x >= 2147483647.0) {
        return INT32_MAX;
    }
    if (x <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(x);
}

/// Is `x` a negative integer (tested through a 32-bit truncation)?
bool is_negative_integer(double x) noexcept {
    return x < 0.0 && x == static_cast<double>(truncate_i32(x));
}

/// Is `x` a non-positive integer (tested through a 32-bit truncation)?
bool is_non_positive_integer(double x) noexcept {
    return x <= 0.0 && x == static_cast<double>(truncate_i32(x));
}

/// 1 / gamma(x), exactly 0 at the poles of gamma
double reciprocal_gamma(double x) noexcept {
    if (x <= 0.0 && x == std::floor(x)) {
        return 0.0;
    }
    return 1.0 / gamma(x);
}

/// M(alpha; b; x) for one value of alpha, with X = |x| and the Kummer factor
/// of a negative x folded into each branch
double chgm_single(double alpha, double b, double x, double X) noexcept {
    if (X <= 30.0 + std::abs(b) || alpha < 0.0) {
        // for a non-positive integer alpha the series terminates, while the
        // leading asymptotic term below vanishes with 1/gamma(alpha) and
        // misses the polynomial entirely
        if (X < 500.0 || (alpha <= 0.0 && alpha == std::floor(alpha))) {
            double sum = 1.0;
            double term = 1.0;
            for (int j = 1; j <= 500; j++) {
                const double jd = static_cast<double>(j);
                term = term * (alpha + jd - 1.0) / (jd * (b + jd - 1.0)) * X;
                sum += term;
                if (sum != 0.0 && std::abs(term / sum) < 1e-15) {
                    break;
                }
            }
            if (x < 0.0) {
                sum *= std::exp(x);
            }
            return sum;
        }

        // leading term of the large-X expansion
        double sum = 1.0;
        double term = 1.0;
        for (int j = 1; j <= 50; j++) {
            const double jd = static_cast<double>(j);
            term = term * (b - alpha + jd - 1.0) * (jd - alpha) / (jd * X);
            sum += term;
            if (sum != 0.0 && std::abs(term / sum) < 1e-15) {
                break;
            }
        }
        double result = sum * gamma(b) * std::pow(X, alpha - b) / gamma(alpha);
        if (x > 0.0) {
            result *= std::exp(X);
        }
        return result;
    }

    // both terms of the large-X expansion, 30 terms each
    double sum_1 = 1.0;
    double sum_2 = 1.0;
    double term_1 = 1.0;
    double term_2 = 1.0;
    for (int i = 1; i <= 30; i++) {
        const double id = static_cast<double>(i);
        term_1 = -term_1 * (alpha + id - 1.0) * (alpha - b + id) / (X * id);
        term_2 = -term_2 * (b - alpha + id - 1.0) * (alpha - id) / (X * id);
        sum_1 += term_1;
        sum_2 += term_2;
    }
    const double e1 = x < 0.0 ? x : 0.0;
    const double e2 = x < 0.0 ? 0.0 : X;
    const double ln_gamma_b = ln_gamma(b);
    return std::exp(ln_gamma_b - ln_gamma(b - alpha) + e1) * std::pow(X, -alpha) * std::cos(PI * alpha) * sum_1
         + std::exp(ln_gamma_b - ln_gamma(alpha) + e2) * std::pow(X, alpha - b) * sum_2;
}

} // namespace

double hyp1f1(double a, double b, double x) {
    if (!(std::isfinite(a) && std::isfinite(b) && std::isfinite(x))) {
        fatal("assertion failed: a.is_finite() && b.is_finite() && x.is_finite()");
    }
    if (b <= 0.0) {
        fatal("b must be positive");
    }

    if (a == 0.0 || x == 0.0) {
        return 1.0;
    }
    if (a == -1.0) {
        return 1.0 - x / b;
    }
    if (a == b) {
        return std::exp(x);
    }
    if (a - b == 1.0) {
        return (x / b + 1.0) * std::exp(x);
    }

    if (a <= 0.0 && a == std::floor(a)) {
        return hyp1f1_series_track_convergence(a, b, x);
    }

    if (0.9 * b > (std::abs(a) + 1.0) * std::abs(x)) {
        double sum = 1.0;
        double term = 1.0;
        for (int i = 0;; i++) {
            if (i == 1000) {
                return NaN;
            }
            const double id = static_cast<double>(i);
            term *= (id + a) * x / (id + b) / (id + 1.0);
            sum += term;
            if (std::abs(sum) * EPSILON >= std::abs(term)) {
                return sum;
            }
        }
    }

    return chgm_fortran(a, b, x);
}

double hyp1f1_series_track_convergence(double a, double b, double x) noexcept {
    double sum = 1.0;
    // sum of the absolute values of all terms, bounding the rounding error
    double abs_sum = 1.0;
    double term = 1.0;
    for (int i = 0; i < 1000; i++) {
        const double id = static_cast<double>(i);
        if (id + b != 0.0) {
            term *= (id + a) * x / (id + b) / (id + 1.0);
        } else if (id + a != 0.0) {
            // a pole of the series, not cancelled by a zero of the numerator
            return NaN;
        } else {
            term = 0.0;
        }
        abs_sum += std::abs(term);
        sum += term;
        if (std::abs(sum) * EPSILON >= std::abs(term)) {
            if (id * EPSILON * abs_sum <= 1e-9 * std::abs(sum)) {
                return sum;
            }
            return NaN;
        }
    }
    return NaN;
}

double chgm_fortran(double a, double b, double x) noexcept {
    // Kummer's transformation M(a; b; x) = e^x M(b - a; b; -x)
    const double A = x < 0.0 ? b - a : a;
    const double X = std::abs(x);

    if (!(A >= 2.0)) {
        return chgm_single(A, b, x, X);
    }

    // evaluate at the two smallest values alpha - 1, alpha with the same
    // fractional part, then recur upwards in a (stable for M)
    const int32_t count = truncate_i32(A);
    double alpha = A - static_cast<double>(count) + 1.0;
    double y0 = chgm_single(alpha - 1.0, b, x, X);
    double y1 = chgm_single(alpha, b, x, X);
    double result = y1;
    for (int32_t i = 1; i < count; i++) {
        result = ((2.0 * alpha - b + X) * y1 + (b - alpha) * y0) / alpha;
        y0 = y1;
        y1 = result;
        alpha += 1.0;
    }
    return result;
}

namespace {

/// 2F1 for 0.75 <= x < 1 from the expansions around x = 1, with y = 1 - x
/// and s = c - a - b
double hyp2f1_near_one(double a, double b, double c, double x, double eps) noexcept {
    const double y = 1.0 - x;
    const double s = c - a - b;
    // the nearest integer, so that a rounded s just below an integer (such
    // as 0.9999999999999999 for 1.2 - 0.1 - 0.1) also takes the logarithmic
    // formulas: the two-series formula cancels catastrophically there
    const int32_t m_signed = truncate_i32(std::round(s));

    if (std::abs(s - static_cast<double>(m_signed)) < 1e-15) {
        const double log_y = std::log(y);
        const double gamma_c = gamma(c);
        const int32_t m = m_signed >= 0 ? m_signed : -m_signed;
        // (m - 1)! and m!
        double factorial_m_1 = 1.0;
        for (int32_t j = 1; j < m; j++) {
            factorial_m_1 *= static_cast<double>(j);
        }
        const double factorial_m = factorial_m_1 * (m > 0 ? static_cast<double>(m) : 1.0);

        if (m_signed >= 0) {
            // finite sum, empty for m = 0
            double finite = 0.0;
            if (m > 0) {
                double term = 1.0;
                finite = 1.0;
                for (int32_t n = 1; n < m; n++) {
                    const double nd = static_cast<double>(n);
                    term *= (a + nd - 1.0) * (b + nd - 1.0) / (nd * (nd - static_cast<double>(m))) * y;
                    finite += term;
                }
                finite *= factorial_m_1 * gamma_c * reciprocal_gamma(a + m) * reciprocal_gamma(b + m);
            }

            // psi(n + 1), psi(n + m + 1), psi(a + n + m), psi(b + n + m) at n = 0
            double psi_n_1 = -EULER;
            double psi_n_m_1 = -EULER;
            double psi_a = digamma(a);
            double psi_b = digamma(b);
            for (int32_t j = 0; j < m; j++) {
                const double jd = static_cast<double>(j);
                psi_n_m_1 += 1.0 / (jd + 1.0);
                psi_a += 1.0 / (a + jd);
                psi_b += 1.0 / (b + jd);
            }

            // the n = 0 term, then at most 250 more; the first comparison is
            // against a previous partial sum of 0
            double coefficient = 1.0 / factorial_m;
            double series = 0.0;
            double previous = 0.0;
            for (int n = 0; n <= 250; n++) {
                if (n > 0) {
                    const double nd = static_cast<double>(n);
                    const double md = static_cast<double>(m);
                    coefficient *= (a + md + nd - 1.0) * (b + md + nd - 1.0) / (nd * (nd + md)) * y;
                    psi_n_1 += 1.0 / nd;
                    psi_n_m_1 += 1.0 / (nd + md);
                    psi_a += 1.0 / (a + md + nd - 1.0);
                    psi_b += 1.0 / (b + md + nd - 1.0);
                }
                series += coefficient * (log_y - psi_n_1 - psi_n_m_1 + psi_a + psi_b);
                if (std::abs(series - previous) < std::abs(series) * eps) {
                    break;
                }
                previous = series;
            }
            const double sign = (m % 2 == 0) ? 1.0 : -1.0;
            const double prefactor = sign * gamma_c * reciprocal_gamma(a) * reciprocal_gamma(b) * std::pow(y, m);
            return finite - prefactor * series;
        }

        // s = -m, m > 0
        double finite = 1.0;
        double term = 1.0;
        for (int32_t n = 1; n < m; n++) {
            const double nd = static_cast<double>(n);
            const double md = static_cast<double>(m);
            term *= (a - md + nd - 1.0) * (b - md + nd - 1.0) / (nd * (nd - md)) * y;
            finite += term;
        }
        finite *= factorial_m_1 * gamma_c * reciprocal_gamma(a) * reciprocal_gamma(b) * std::pow(y, -m);

        const double md = static_cast<double>(m);
        const double log_prefactor = gamma_c * reciprocal_gamma(a - md) * reciprocal_gamma(b - md);
        if (log_prefactor == 0.0) {
            // 1 / gamma(a - m) or 1 / gamma(b - m) vanishes
            return finite;
        }

        double psi_n_1 = -EULER;
        double psi_n_m_1 = -EULER;
        for (int32_t j = 0; j < m; j++) {
            psi_n_m_1 += 1.0 / (static_cast<double>(j) + 1.0);
        }
        double psi_a = digamma(a);
        double psi_b = digamma(b);
        // the n = 0 term, then at most 250 more; the first comparison is
        // against a previous partial sum of 0
        double coefficient = 1.0 / factorial_m;
        double series = 0.0;
        double previous = 0.0;
        for (int n = 0; n <= 250; n++) {
            if (n > 0) {
                const double nd = static_cast<double>(n);
                coefficient *= (a + nd - 1.0) * (b + nd - 1.0) / (nd * (nd + md)) * y;
                psi_n_1 += 1.0 / nd;
                psi_n_m_1 += 1.0 / (nd + md);
                psi_a += 1.0 / (a + nd - 1.0);
                psi_b += 1.0 / (b + nd - 1.0);
            }
            series += coefficient * (log_y - psi_n_1 - psi_n_m_1 + psi_a + psi_b);
            if (std::abs(series - previous) < std::abs(series) * eps) {
                break;
            }
            previous = series;
        }
        const double sign = (m % 2 == 0) ? 1.0 : -1.0;
        return finite - sign * log_prefactor * series;
    }

    // s is not an integer: the two series around x = 1
    const double gamma_c = gamma(c);
    const double c0 = gamma_c * gamma(s) * reciprocal_gamma(c - a) * reciprocal_gamma(c - b);
    const double c1 = gamma_c * gamma(-s) * reciprocal_gamma(a) * reciprocal_gamma(b) * std::pow(y, s);
    // the k >= 1 terms of both series are summed on their own (the stopping
    // test is relative to this tail, starting from a previous value of 0),
    // and the k = 0 terms are added at the end
    double term_0 = c0;
    double term_1 = c1;
    double tail = 0.0;
    double previous = 0.0;
    for (int k = 1; k <= 250; k++) {
        const double kd = static_cast<double>(k);
        term_0 *= (a + kd - 1.0) * (b + kd - 1.0) / (kd * (kd - s)) * y;
        term_1 *= (c - a + kd - 1.0) * (c - b + kd - 1.0) / (kd * (kd + s)) * y;
        tail += term_0 + term_1;
        if (std::abs(tail - previous) < std::abs(tail) * eps) {
            break;
        }
        previous = tail;
    }
    return c0 + c1 + tail;
}

} // namespace

double hyp2f1(double a, double b, double c, double x) {
    if (!(std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(x))) {
        fatal("assertion failed: a.is_finite() && b.is_finite() && c.is_finite() && x.is_finite()");
    }
    if (x >= 1.0) {
        fatal("x must be smaller than 1.0");
    }

    const bool a_negative_integer = is_negative_integer(a);
    const bool b_negative_integer = is_negative_integer(b);
    if (!a_negative_integer && !b_negative_integer && 1.0 - x < 1e-15 && c - a - b <= 0.0) {
        fatal("invalid arguments to hyp2f1 (x==1 & c - a - b < 0)");
    }
    if (is_negative_integer(c)) {
        // a terminating series that stops before the pole is fine
        const bool stops_before_pole = (a_negative_integer && std::round(a) > std::round(c))
                                    || (b_negative_integer && std::round(b) > std::round(c));
        if (!stops_before_pole) {
            fatal("invalid arguments to hyp2f1 (c < 0)");
        }
    }

    const double eps = x > 0.95 ? 1e-8 : 1e-15;

    if (x == 0.0 || a == 0.0 || b == 0.0) {
        return 1.0;
    }
    if (c - a - b > 0.0 && 1.0 - x == eps) {
        return gamma(c) * gamma(c - a - b) / (gamma(c - a) * gamma(c - b));
    }
    if (std::abs(1.0 + x) <= eps && std::abs(c - a + b - 1.0) <= eps) {
        // Kummer's theorem: the value at x = -1 itself, so only within eps
        // of -1 (not for every x below it)
        return std::sqrt(PI) * std::pow(2.0, -a) * gamma(c) / (gamma(1.0 + a / 2.0 - b) * gamma(0.5 + a / 2.0));
    }

    if (a_negative_integer || b_negative_integer) {
        // polynomial: the series ends at the first zero of (a)_k (b)_k
        double count = 0.0;
        if (a_negative_integer && b_negative_integer) {
            count = std::min(std::abs(a), std::abs(b));
        } else {
            count = b_negative_integer ? std::abs(b) : std::abs(a);
        }
        const int32_t terms = truncate_i32(count);
        double sum = 1.0;
        double term = 1.0;
        for (int32_t k = 1; k <= terms; k++) {
            const double kd = static_cast<double>(k);
            term = term * (a + kd - 1.0) * (b + kd - 1.0) / (kd * (c + kd - 1.0)) * x;
            sum += term;
        }
        return sum;
    }

    const bool c_a_non_positive = is_non_positive_integer(c - a);
    const bool c_b_non_positive = is_non_positive_integer(c - b);
    if (c_a_non_positive || c_b_non_positive) {
        // Euler's transformation gives a polynomial
        double count = 0.0;
        if (c_a_non_positive && c_b_non_positive) {
            // every term past the smaller count holds a zero factor, so stopping there changes nothing
            count = std::min(std::abs(c - a), std::abs(c - b));
        } else {
            count = c_b_non_positive ? std::abs(c - b) : std::abs(c - a);
        }
        const int32_t terms = truncate_i32(count);
        double sum = 1.0;
        double term = 1.0;
        for (int32_t k = 1; k <= terms; k++) {
            const double kd = static_cast<double>(k);
            term = term * (c - a + kd - 1.0) * (c - b + kd - 1.0) / (kd * (c + kd - 1.0)) * x;
            sum += term;
        }
        return std::pow(1.0 - x, c - a - b) * sum;
    }

    // general evaluation; for x < 0 Pfaff's transformation
    // 2F1(a, b; c; x) = (1 - x)^-a 2F1(a, c - b; c; x / (x - 1)) brings x
    // into [0, 1), with a and b exchanged first when that is preferable (the
    // prefactor then takes the exchanged a)
    double prefactor = 1.0;
    double x_t = x;
    double a_t = a;
    double b_t = b;
    if (x < 0.0) {
        x_t = x / (x - 1.0);
        if (c > a && b < a && b > 0.0) {
            a_t = b;
            b_t = a;
        }
        b_t = c - b_t;
        prefactor = std::pow(1.0 - x, -a_t);
    }

    double result = 0.0;
    if (x_t >= 0.75) {
        result = hyp2f1_near_one(a_t, b_t, c, x_t, eps);
    } else {
        double scale = 1.0;
        if (c > a_t && c < 2.0 * a_t && c > b_t && c < 2.0 * b_t) {
            scale = std::pow(1.0 - x_t, c - a_t - b_t);
            a_t = c - a_t;
            b_t = c - b_t;
        }
        // the previous partial sum starts at 0, so the first comparison
        // (at k = 1) cannot stop the series unless the sum is 0
        double sum = 1.0;
        double term = 1.0;
        double previous = 0.0;
        for (int k = 1; k <= 250; k++) {
            const double kd = static_cast<double>(k);
            term = term * (a_t + kd - 1.0) * (b_t + kd - 1.0) / (kd * (c + kd - 1.0)) * x_t;
            sum += term;
            if (std::abs(sum - previous) <= std::abs(sum) * eps) {
                break;
            }
            previous = sum;
        }
        result = scale * sum;
    }
    return prefactor * result;
}

void DoubleRegularized1F1::compute(double z, size_t n, StridedSpan values, StridedSpan gradients) const {
    const size_t L = max_angular;
    check_index(L, values.size);
    const bool with_gradients = !gradients.empty();
    if (with_gradients) {
        check_index(L, gradients.size);
    }

    const double nd = static_cast<double>(n);
    auto a_of = [nd](size_t l) { return 0.5 * (nd + static_cast<double>(l) + 3.0); };
    auto b_of = [](size_t l) { return static_cast<double>(l) + 1.5; };

    if (L <= 2) {
        for (size_t l = 0; l <= L; l++) {
            const double a = a_of(l);
            const double b = b_of(l);
            const double gamma_a = gamma(a);
            const double gamma_b = gamma(b);
            values[l] = hyp1f1(a, b, z) * gamma_a / gamma_b;
            if (with_gradients) {
                gradients[l] = a / b * hyp1f1(a + 1.0, b + 1.0, z) * gamma_a / gamma_b;
            }
        }
        return;
    }

    // values and derivatives at the two largest l, then each lower l from
    // l + 2 by the contiguous relations
    //   d_l = z d_{l+2} + (b_l + 1) v_{l+2}
    //   v_l = (b_l / a_l) d_l + ((a_l - b_l) / a_l) z v_{l+2}
    // which follow from the derivative formula and Kummer's relations.
    double derivative[2] = {0.0, 0.0};
    for (size_t l = L - 1; l <= L; l++) {
        const double a = a_of(l);
        const double b = b_of(l);
        const double gamma_a = gamma(a);
        const double gamma_b = gamma(b);
        values[l] = hyp1f1(a, b, z) * gamma_a / gamma_b;
        derivative[l % 2] = a / b * hyp1f1(a + 1.0, b + 1.0, z) * gamma_a / gamma_b;
        if (with_gradients) {
            gradients[l] = derivative[l % 2];
        }
    }

    for (size_t step = 2; step <= L; step++) {
        const size_t l = L - step;
        const double a = a_of(l);
        const double b = b_of(l);
        const double value_above = values[l + 2];
        const double d = z * derivative[l % 2] + (b + 1.0) * value_above;
        values[l] = b / a * d + (a - b) / a * z * value_above;
        derivative[l % 2] = d;
        if (with_gradients) {
            gradients[l] = d;
        }
    }
}

} // namespace spheraxis::math
