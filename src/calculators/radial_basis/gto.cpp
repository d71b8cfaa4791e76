#include "calculators/radial_basis/gto.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "errors/error.hpp"
#include "math/eigen.hpp"
#include "math/gamma.hpp"

namespace spheraxis {

namespace {

/// x^n by repeated squaring
double integer_power(double x, unsigned n) noexcept {
    double result = 1.0;
    while (n != 0) {
        if (n & 1u) {
            result *= x;
        }
        x *= x;
        n >>= 1u;
    }
    return result;
}

[[noreturn]] void singular_overlap(size_t max_radial) {
    fatal("radial overlap matrix is singular, try with a lower max_radial (current value is "
          + std::to_string(max_radial) + ")");
}

} // namespace

double GtoRadialBasis::width(size_t n) const noexcept {
    return std::max(std::sqrt(static_cast<double>(n)), 1.0) * cutoff / static_cast<double>(max_radial);
}

double GtoRadialBasis::normalization(size_t n) const noexcept {
    const double sigma = width(n);
    const double nd = static_cast<double>(n);
    return std::sqrt(2.0 / (integer_power(sigma, static_cast<unsigned>(2 * n + 3)) * math::gamma(nd + 1.5)));
}

NdArray GtoRadialBasis::overlap() const {
    NdArray result({max_radial, max_radial});
    for (size_t n = 0; n < max_radial; n++) {
        const double sigma_n = width(n);
        const double b_n = 1.0 / (2.0 * sigma_n * sigma_n);
        const double nd = static_cast<double>(n);
        for (size_t m = n; m < max_radial; m++) {
            const double sigma_m = width(m);
            const double b_m = 1.0 / (2.0 * sigma_m * sigma_m);
            const double md = static_cast<double>(m);
            const double exponent = 0.5 * (nd + md + 3.0);

            const double numerator = math::gamma(exponent) * std::pow(b_n + b_m, -exponent);
            const double denominator = integer_power(sigma_n, static_cast<unsigned>(n))
                                     * integer_power(sigma_m, static_cast<unsigned>(m))
                                     * std::pow(sigma_n * sigma_m, 1.5)
                                     * std::sqrt(math::gamma(nd + 1.5) * math::gamma(md + 1.5));
            const double value = numerator / denominator;
            result(n, m) = value;
            result(m, n) = value;
        }
    }
    return result;
}

NdArray GtoRadialBasis::orthonormalization_matrix() const {
    std::vector<double> normalizations(max_radial);
    for (size_t n = 0; n < max_radial; n++) {
        normalizations[n] = normalization(n);
    }

    auto overlap = this->overlap();
    // with many functions (or extreme cutoffs) the products in the overlap
    // overflow; such a basis is numerically degenerate anyway
    for (double value: overlap.storage()) {
        if (!std::isfinite(value)) {
            singular_overlap(max_radial);
        }
    }

    auto eigen = math::SymmetricEigen(std::move(overlap));
    for (double& eigenvalue: eigen.eigenvalues) {
        if (eigenvalue <= 0x1p-52) {
            singular_overlap(max_radial);
        }
        eigenvalue = 1.0 / std::sqrt(eigenvalue);
    }

    // S^-1/2 diag(N)
    auto result = eigen.recompose();
    for (size_t i = 0; i < max_radial; i++) {
        for (size_t j = 0; j < max_radial; j++) {
            result(i, j) *= normalizations[j];
        }
    }
    return result;
}

} // namespace spheraxis
