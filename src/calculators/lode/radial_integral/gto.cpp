/*
 * Computes the LODE radial integral analytically for GTO radial functions. Both public
 * calculations first work on the raw, non-orthogonal functions, one n at a time, and only then mix
 * them with the orthonormalisation matrix. The k-dependent path works in place in the caller's
 * arrays and uses widths and a transposed matrix prepared by the constructor. The centre
 * contribution does not depend on k and rebuilds its basis on each call.
 */
#include "calculators/lode/radial_integral/gto.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "calculators/radial_basis/gto.hpp"
#include "errors/error.hpp"
#include "logging/profiling.hpp"
#include "math/gamma.hpp"
#include "math/powers.hpp"

namespace spheraxis::lode {

namespace {

/// gamma(5/2)
constexpr double kGammaFiveHalves = 1.3293403881791408;
/// sqrt(pi / 2)
constexpr double kSqrtPiOverTwo = 1.2533141373155001;
constexpr double kSqrtTwo = 1.4142135623730951;
/// pi^(-1/4)
constexpr double kPiToMinusQuarter = 0.7511255444649425;
/// 4 sqrt(pi)
constexpr double kFourSqrtPi = 7.0898154036220635;

// Checks the range before narrowing. The result is signed so that callers can subtract from it and
// get negative exponents.
int32_t as_exponent(size_t value) {
    SPHX_ASSERT(value <= static_cast<size_t>(INT32_MAX));
    return static_cast<int32_t>(value);
}

} // namespace

LodeRadialIntegralGto::LodeRadialIntegralGto(const LodeRadialIntegralParameters& parameters):
    parameters_(parameters)
{
    // Runs before the basis is created, so that the widths and the overlap matrix are never
    // derived from zero functions or an unusable cutoff.
    check_gto_integral_parameters(parameters.max_radial, parameters.cutoff, parameters.atomic_gaussian_width);

    const auto basis = GtoRadialBasis{parameters.max_radial, parameters.cutoff};
    gto_widths_.reserve(parameters.max_radial);
    for (size_t n = 0; n < parameters.max_radial; n++) {
        gto_widths_.push_back(basis.width(n));
    }
    orthonormalization_transposed_ = basis.orthonormalization_transposed();
    double_regularized_1f1_ = math::DoubleRegularized1F1{parameters.max_angular};
}

void LodeRadialIntegralGto::compute(double k, const ArrayViewMut& values, const ArrayViewMut* gradients) const {
    SPHX_PROFILE("LodeRadialIntegralGto::compute", "spheraxis::calculators::lode::radial_integral::gto");

    const size_t max_radial = parameters_.max_radial;
    const size_t n_angular = parameters_.max_angular + 1;
    check_radial_integral_shape("values", values, n_angular, max_radial);
    if (gradients != nullptr) {
        check_radial_integral_shape("gradients", *gradients, n_angular, max_radial);
    }

    // The pointer arithmetic below relies on contiguous row-major storage, with [l][n] at l *
    // max_radial + n: for max_radial = 6, l = 2 and n = 1 that is element 13.
    double* raw = values.data();
    double* raw_gradients = gradients != nullptr ? gradients->data() : nullptr;

    for (size_t n = 0; n < max_radial; n++) {
        const double sigma = gto_widths_[n];
        // z = -(k sigma)^2 / 2, never positive for finite input: k = 2 and sigma = 0.5 give -0.5.
        const double z = (0.5 * k) * (sigma * (-k) * sigma);

        // One hypergeometric call fills a whole column, all l for this n, hence the stride of
        // max_radial.
        auto column = math::StridedSpan(raw + n, n_angular, max_radial);
        auto gradient_column = math::StridedSpan();
        if (raw_gradients != nullptr) {
            gradient_column = math::StridedSpan(raw_gradients + n, n_angular, max_radial);
        }
        double_regularized_1f1_.compute(z, n, column, gradient_column);

        // P_l = sqrt(pi/2) sigma^(n+3) sqrt(2)^n (sigma k / sqrt(2))^l
        const auto n_exponent = static_cast<uint32_t>(as_exponent(n));
        // This is P_l at l = 0. The end of the inner loop multiplies it by sigma k / sqrt(2),
        // which avoids a power evaluation for each l; with sigma k = 2, P_2 is twice P_0.
        double power = kSqrtPiOverTwo * math::integer_power(sigma, n_exponent + 3) *
                       math::integer_power(kSqrtTwo, n_exponent);
        for (size_t l = 0; l < n_angular; l++) {
            const size_t i = l * max_radial + n;
            const double hypergeometric = raw[i];
            if (!std::isfinite(hypergeometric)) {
                fatal("assertion failed: values[[l, n]].is_finite()");
            }
            raw[i] = hypergeometric * power;

            if (raw_gradients != nullptr) {
                // Product rule for P_l(k) F(z(k)): the chain rule gives dz/dk = -k sigma^2, and
                // the derivative of k^l adds l/k times the value. The second term needs `raw[i]`
                // already scaled, and both need `power` before it advances to the next l.
                raw_gradients[i] = (-k * (sigma * sigma)) * power * raw_gradients[i];
                raw_gradients[i] += (static_cast<double>(l) / k) * raw[i];
            }

            power = power * sigma * k / kSqrtTwo;
        }
    }

    // Near k = 0 the raw integral behaves as k^l times a series in k^2, so the slope vanishes for
    // every l except 1. The replacement has to happen before the matrix product, which would
    // otherwise spread NaN over all radial functions. The values need no such repair.
    if (raw_gradients != nullptr && k == 0.0) {
        // the expressions above are 0/0 at k = 0: only the l = 1 derivative
        // has a non-zero limit
        std::fill(raw_gradients, raw_gradients + n_angular * max_radial, 0.0);
        // Row 1 exists only when max_angular is at least 1.
        if (n_angular > 1) {
            for (size_t n = 0; n < max_radial; n++) {
                const double sigma = gto_widths_[n];
                const auto n_exponent = as_exponent(n);
                // For n = 0 the last exponent is -1, which needs the signed type. With sigma = 1
                // this entry is 2/3, the integral of r^3 exp(-r^2/2) / 3.
                raw_gradients[max_radial + n] = math::gamma((static_cast<double>(n) + 4.0) / 2.0) / kGammaFiveHalves *
                                                math::integer_power(sigma, n_exponent + 4) * kSqrtPiOverTwo *
                                                math::integer_power(kSqrtTwo, n_exponent - 1);
            }
        }
    }

    // The matrix does not depend on k, so the same product turns raw gradients into gradients of
    // the orthonormal functions.
    multiply_by_transposed(values, orthonormalization_transposed_);
    if (gradients != nullptr) {
        multiply_by_transposed(*gradients, orthonormalization_transposed_);
    }
}

std::vector<double> LodeRadialIntegralGto::compute_center_contribution() const {
    const size_t max_radial = parameters_.max_radial;
    const double sigma = parameters_.atomic_gaussian_width;
    const double sigma2 = sigma * sigma;
    const size_t p = parameters_.potential_exponent;
    const auto basis = GtoRadialBasis{max_radial, parameters_.cutoff};

    auto raw = std::vector<double>(max_radial, 0.0);
    for (size_t n = 0; n < max_radial; n++) {
        const double sigma_n = basis.width(n);
        const double n_double = static_cast<double>(n);
        const double a = (n_double + 3.0) / 2.0;
        // p = 0 is separate because the other formula divides by Gamma(p/2) p. The factor 1/2 of
        // the radial Gaussian integral and sqrt(4 pi) of the l = 0 harmonic combine with pi^(-3/4)
        // into pi^(-1/4).
        if (p == 0) {
            raw[n] = kPiToMinusQuarter / std::pow(sigma2, 0.75) * math::gamma(a) *
                     std::pow((1.0 / (sigma_n * sigma_n) + 1.0 / sigma2) / 2.0, -a);
        } else {
            const double p_double = static_cast<double>(p);
            const double ratio = sigma / sigma_n;
            // x lies strictly between 0 and 1 for ordinary positive widths, inside the convergence
            // range of the 2F1 series; equal widths give 1/2.
            const double x = 1.0 / (ratio * ratio + 1.0);
            // Both terms are converted before subtracting, since n + 3 - p can be negative and
            // would wrap as size_t: n = 0 and p = 6 give -3.
            const int32_t sigma_exponent = as_exponent(n + 3) - as_exponent(p);
            raw[n] = std::pow(x, a) * math::hyp2f1(1.0, a, 1.0 + p_double / 2.0, x) * math::gamma(a) *
                     std::pow(2.0, (n_double + 1.0 - p_double) / 2.0) * math::integer_power(sigma, sigma_exponent) *
                     kFourSqrtPi / (math::gamma(p_double / 2.0) * p_double);
        }
    }

    // Untransposed here: row j holds the weights of the raw functions in orthonormal function j,
    // the same mixing as in `compute`.
    const auto matrix = basis.orthonormalization_matrix();
    auto result = std::vector<double>(max_radial, 0.0);
    for (size_t j = 0; j < max_radial; j++) {
        double sum = 0.0;
        for (size_t n = 0; n < max_radial; n++) {
            sum += matrix(j, n) * raw[n];
        }
        result[j] = sum;
    }
    return result;
}

} // namespace spheraxis::lode
