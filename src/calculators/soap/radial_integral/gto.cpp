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

bool has_shape(const ArrayViewMut& array, size_t rows, size_t columns) noexcept {
    const auto& shape = array.shape();
    return shape.size() == 2 && shape[0] == rows && shape[1] == columns;
}

/// The equality check of an output shape: both shapes, then the message
[[noreturn]] void fatal_wrong_shape(const char* name, size_t rows, size_t columns, const ArrayViewMut& array) {
    const auto expected = text::format_sizes({rows, columns});
    const auto actual = text::format_sizes(array.shape());
    fatal(
        "assertion failed: `(left == right)`\n  left: `" + actual + "`,\n right: `" + expected + "`: wrong size for " +
        name + " array, expected " + expected + " but got " + actual
    );
}

[[noreturn]] void fatal_not_finite() {
    fatal(
        "Failed to compute radial integral with GTO basis. Try increasing decreasing the `cutoff`, "
        "or increasing `atomic_gaussian_width`."
    );
}

bool is_positive_number(double value) {
    return value > 1e-16 && std::isfinite(value);
}

/// values[l][j] <- sum_n values[l][n] * transposed[n][j], row by row, the
/// sums in increasing n. The row being transformed is copied to the stack,
/// or for very large max_radial to per-thread scratch that grows on a
/// thread's first use only, so that the integral itself stays read-only.
void multiply_by_transposed(const ArrayViewMut& values, const NdArray& transposed) {
    constexpr size_t kStackColumns = 64;
    double stack_row[kStackColumns];

    const size_t rows = values.shape()[0];
    const size_t columns = values.shape()[1];
    double* row = stack_row;
    if (columns > kStackColumns) {
        thread_local std::vector<double> scratch;
        if (scratch.size() < columns) {
            scratch.resize(columns);
        }
        row = scratch.data();
    }

    const double* matrix = transposed.data();
    for (size_t l = 0; l < rows; l++) {
        double* output = values.data() + l * columns;
        std::copy(output, output + columns, row);
        for (size_t j = 0; j < columns; j++) {
            double sum = 0.0;
            for (size_t n = 0; n < columns; n++) {
                sum += row[n] * matrix[n * columns + j];
            }
            output[j] = sum;
        }
    }
}

} // namespace

SoapRadialIntegralGto::SoapRadialIntegralGto(SoapRadialIntegralParameters parameters):
    parameters_(parameters),
    atomic_gaussian_width2_(0.0),
    atomic_gaussian_constant_(0.0),
    density_constant_(0.0)
{
    if (parameters.max_radial == 0) {
        throw Error::invalid_parameter("max_radial must be at least 1 for GTO radial integral");
    }
    if (!is_positive_number(parameters.cutoff)) {
        throw Error::invalid_parameter("cutoff must be a positive number for GTO radial integral");
    }
    if (!is_positive_number(parameters.atomic_gaussian_width)) {
        throw Error::invalid_parameter("atomic_gaussian_width must be a positive number for GTO radial integral");
    }

    const size_t max_radial = parameters.max_radial;
    gto_gaussian_constants_.reserve(max_radial);
    for (size_t n = 0; n < max_radial; n++) {
        const double sigma = std::max(std::sqrt(static_cast<double>(n)), 1.0) * parameters.cutoff /
                             static_cast<double>(max_radial);
        gto_gaussian_constants_.push_back(1.0 / ((sigma + sigma) * sigma));
    }

    const auto matrix = GtoRadialBasis{max_radial, parameters.cutoff}.orthonormalization_matrix();
    orthonormalization_transposed_ = NdArray({max_radial, max_radial});
    for (size_t i = 0; i < max_radial; i++) {
        for (size_t j = 0; j < max_radial; j++) {
            orthonormalization_transposed_(j, i) = matrix(i, j);
        }
    }

    atomic_gaussian_width2_ = parameters.atomic_gaussian_width * parameters.atomic_gaussian_width;
    atomic_gaussian_constant_ = 1.0 / (2.0 * atomic_gaussian_width2_);
    density_constant_ = std::pow(std::numbers::pi / atomic_gaussian_width2_, 0.75);

    const size_t n_angular = parameters.max_angular + 1;
    radial_powers_ = NdArray({n_angular, max_radial});
    for (size_t l = 0; l < n_angular; l++) {
        for (size_t n = 0; n < max_radial; n++) {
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
    if (!has_shape(values, n_angular, max_radial)) {
        fatal_wrong_shape("values", n_angular, max_radial, values);
    }
    if (gradients != nullptr && !has_shape(*gradients, n_angular, max_radial)) {
        fatal_wrong_shape("gradients", n_angular, max_radial, *gradients);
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
                raw_gradients[i] = v * c_l * 2.0 * z / r * hypergeometric_gradient;
                raw_gradients[i] += (static_cast<double>(l) / r - 2.0 * a * r) * raw[i];
            }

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

    multiply_by_transposed(values, orthonormalization_transposed_);
    if (gradients != nullptr) {
        multiply_by_transposed(*gradients, orthonormalization_transposed_);
    }
}

} // namespace spheraxis::soap
