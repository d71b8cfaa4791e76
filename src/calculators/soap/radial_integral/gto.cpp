/*
 * Evaluates the Gaussian-smeared radial integral in closed form for a GTO basis. Construction
 * works out what does not depend on the distance: exponents, prefactors, a table of powers and the
 * orthonormalisation matrix. An evaluation then fills the output with hypergeometric values,
 * scales them in place, replaces the derivatives at distance zero by their limits and lastly mixes
 * the radial functions. It changes no member and works directly in the caller's arrays.
 */
#include "calculators/soap/radial_integral/gto.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "calculators/radial_basis/gto.hpp"
#include "errors/error.hpp"
#include "logging/profiling.hpp"
#include "math/gamma.hpp"
#include "text/numbers.hpp"

namespace spheraxis::soap {

namespace {

/// gamma(5/2)
constexpr double kGammaFiveHalves = 1.3293403881791408;

[[noreturn]] void fatal_not_finite() {
    fatal(
        "Failed to compute radial integral with GTO basis. Try increasing decreasing the `cutoff`, "
        "or increasing `atomic_gaussian_width`."
    );
}

} // namespace

SoapRadialIntegralGto::SoapRadialIntegralGto(SoapRadialIntegralParameters parameters):
    parameters_(parameters),
    atomic_gaussian_width2_(0.0),
    atomic_gaussian_constant_(0.0),
    density_constant_(0.0)
{
    // Runs before the loops because max_radial and the squared width are divisors below.
    check_gto_integral_parameters(parameters.max_radial, parameters.cutoff, parameters.atomic_gaussian_width);

    const size_t max_radial = parameters.max_radial;
    gto_gaussian_constants_.reserve(max_radial);
    for (size_t n = 0; n < max_radial; n++) {
        // The width grows as sqrt(n), with the factor held at 1 for n = 0, where a zero width
        // would make the exponent infinite. With cutoff 8 and max_radial 4, n = 0 and n = 1 both
        // get sigma = 2 and b = 1/8.
        const double sigma = std::max(std::sqrt(static_cast<double>(n)), 1.0) * parameters.cutoff /
                             static_cast<double>(max_radial);
        gto_gaussian_constants_.push_back(1.0 / ((sigma + sigma) * sigma));
    }

    orthonormalization_transposed_ = GtoRadialBasis{max_radial, parameters.cutoff}.orthonormalization_transposed();

    atomic_gaussian_width2_ = parameters.atomic_gaussian_width * parameters.atomic_gaussian_width;
    atomic_gaussian_constant_ = 1.0 / (2.0 * atomic_gaussian_width2_);
    density_constant_ = std::pow(std::numbers::pi / atomic_gaussian_width2_, 0.75);

    const size_t n_angular = parameters.max_angular + 1;
    radial_powers_ = NdArray({n_angular, max_radial});
    for (size_t l = 0; l < n_angular; l++) {
        for (size_t n = 0; n < max_radial; n++) {
            // Equals (n + l + 3)/2; n = 2, l = 1 gives 3.
            const double exponent = static_cast<double>(n + l) / 2.0 + 1.5;
            radial_powers_(l, n) = std::pow(atomic_gaussian_constant_ + gto_gaussian_constants_[n], -exponent);
        }
    }

    double_regularized_1f1_ = math::DoubleRegularized1F1{parameters.max_angular};
}

void SoapRadialIntegralGto::compute(double r, const ArrayViewMut& values, const ArrayViewMut* gradients) const {
    SPHX_PROFILE("GtoRadialIntegral::compute", "spheraxis::calculators::soap::radial_integral::gto");

    const size_t max_radial = parameters_.max_radial;
    const size_t n_angular = parameters_.max_angular + 1;
    check_radial_integral_shape("values", values, n_angular, max_radial);
    if (gradients != nullptr) {
        check_radial_integral_shape("gradients", *gradients, n_angular, max_radial);
    }

    const double a = atomic_gaussian_constant_;
    const double c = density_constant_;
    const double exp_r = std::exp(-a * r * r);
    const double a_r = a * r;

    double* raw = values.data();
    const double* powers = radial_powers_.data();
    double* raw_gradients = gradients != nullptr ? gradients->data() : nullptr;

    for (size_t n = 0; n < max_radial; n++) {
        const double b = gto_gaussian_constants_[n];
        const double z = a_r * a_r / (a + b);

        auto column = math::StridedSpan(raw + n, n_angular, max_radial);
        auto gradient_column = math::StridedSpan();
        if (raw_gradients != nullptr) {
            gradient_column = math::StridedSpan(raw_gradients + n, n_angular, max_radial);
        }
        // The column for this n starts at raw + n and steps by max_radial, so the output array
        // itself holds the hypergeometric values until the loop below scales them.
        double_regularized_1f1_.compute(z, n, column, gradient_column);

        // c_l = C exp(-a r^2) (a r)^l
        double c_l = c * exp_r;
        for (size_t l = 0; l < n_angular; l++) {
            const size_t i = l * max_radial + n;
            const double hypergeometric = raw[i];
            if (!std::isfinite(hypergeometric)) {
                fatal_not_finite();
            }

            const double v = powers[i];
            raw[i] = hypergeometric * (v * c_l);

            if (raw_gradients != nullptr) {
                const double hypergeometric_gradient = raw_gradients[i];
                if (!std::isfinite(hypergeometric_gradient)) {
                    fatal_not_finite();
                }
                // Product rule, first part: z grows as r squared, so dz/dr = 2z/r multiplies the
                // hypergeometric derivative.
                raw_gradients[i] = v * c_l * 2.0 * z / r * hypergeometric_gradient;
                // Second part: the derivative of exp(-a r^2) (a r)^l is (l/r - 2 a r) times
                // itself. It needs raw[i] already scaled but not yet orthonormalised.
                raw_gradients[i] += (static_cast<double>(l) / r - 2.0 * a * r) * raw[i];
            }

            // At r = 0 this makes the factor zero from l = 1 on, so only the l = 0 values survive.
            c_l *= a_r;
        }
    }

    if (raw_gradients != nullptr && r == 0.0) {
        // the expressions above are 0/0 at r = 0: only the l = 1 derivative
        // has a non-zero limit
        std::fill(raw_gradients, raw_gradients + n_angular * max_radial, 0.0);
        if (n_angular > 1) {
            for (size_t n = 0; n < max_radial; n++) {
                // powers[1][n] = (a + b_n)^(-(n + 4)/2)
                const double n_double = static_cast<double>(n);
                raw_gradients[max_radial + n] = math::gamma((n_double + 4.0) / 2.0) / kGammaFiveHalves *
                                                powers[max_radial + n] * c * a;
            }
        }
    }

    // Done last, since the loops above work on one radial function at a time and this mixes them.
    // The matrix does not depend on r, so values and derivatives take the same one.
    multiply_by_transposed(values, orthonormalization_transposed_);
    if (gradients != nullptr) {
        multiply_by_transposed(*gradients, orthonormalization_transposed_);
    }
}

} // namespace spheraxis::soap
