/*
 * Turns radial integrals over the raw functions r^n exp(-b_n r^2) into integrals over an
 * orthonormal set. The widths feed both the normalisation factors and the overlap matrix; the
 * inverse square root of that matrix, scaled by those factors, is the change of basis, and its
 * transpose is laid out for the row-by-row product at the end. Nothing is cached, so each request
 * for the matrix repeats the eigendecomposition.
 */
#include "calculators/radial_basis/gto.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "errors/error.hpp"
#include "math/eigen.hpp"
#include "math/gamma.hpp"
#include "math/powers.hpp"
#include "text/numbers.hpp"

namespace spheraxis {

namespace {

using math::integer_power;

[[noreturn]] void singular_overlap(size_t max_radial) {
    fatal("radial overlap matrix is singular, try with a lower max_radial (current value is "
          + std::to_string(max_radial) + ")");
}

} // namespace

double GtoRadialBasis::width(size_t n) const noexcept {
    // The lower bound of 1 matters for n = 0, where sqrt(n) alone would give a zero width and an
    // infinite exponent. With cutoff 6 and max_radial 3 the widths are 2, 2 and about 2.83.
    return std::max(std::sqrt(static_cast<double>(n)), 1.0) * cutoff / static_cast<double>(max_radial);
}

double GtoRadialBasis::normalization(size_t n) const noexcept {
    const double sigma = width(n);
    const double nd = static_cast<double>(n);
    return std::sqrt(2.0 / (integer_power(sigma, static_cast<uint32_t>(2 * n + 3)) * math::gamma(nd + 1.5)));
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
            // The integral of r^(n+m+2) exp(-(b_n+b_m) r^2) is gamma(exponent)
            // (b_n+b_m)^(-exponent) / 2, and that half cancels the 2 from the product of both
            // normalisations. For n = m = 0, numerator and denominator are both sigma^3
            // gamma(1.5), so the entry is 1.
            const double exponent = 0.5 * (nd + md + 3.0);

            const double numerator = math::gamma(exponent) * std::pow(b_n + b_m, -exponent);
            const double denominator = integer_power(sigma_n, static_cast<uint32_t>(n))
                                     * integer_power(sigma_m, static_cast<uint32_t>(m))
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
        // This has to come before the eigenvalue test below, since a NaN compares false with the
        // threshold and would pass it.
        if (!std::isfinite(value)) {
            singular_overlap(max_radial);
        }
    }

    auto eigen = math::SymmetricEigen(std::move(overlap));
    for (double& eigenvalue: eigen.eigenvalues) {
        // Also catches zero and negative eigenvalues, which rounding can produce and whose inverse
        // square root would be infinite or NaN.
        if (eigenvalue <= 0x1p-52) {
            singular_overlap(max_radial);
        }
        eigenvalue = 1.0 / std::sqrt(eigenvalue);
    }

    // S^-1/2 diag(N)
    auto result = eigen.recompose();
    for (size_t i = 0; i < max_radial; i++) {
        for (size_t j = 0; j < max_radial; j++) {
            // Column j belongs to raw function j, so its factor is applied by column; scaling rows
            // would rescale the orthonormal functions instead.
            result(i, j) *= normalizations[j];
        }
    }
    return result;
}

NdArray GtoRadialBasis::orthonormalization_transposed() const {
    const auto matrix = orthonormalization_matrix();
    auto result = NdArray({max_radial, max_radial});
    for (size_t i = 0; i < max_radial; i++) {
        for (size_t j = 0; j < max_radial; j++) {
            result(j, i) = matrix(i, j);
        }
    }
    return result;
}

namespace {

bool is_positive_number(double value) {
    return value > 1e-16 && std::isfinite(value);
}

bool has_shape(const ArrayViewMut& array, size_t rows, size_t columns) noexcept {
    const auto& shape = array.shape();
    // The number of dimensions is tested first, so that shape[0] and shape[1] exist when they are
    // read.
    return shape.size() == 2 && shape[0] == rows && shape[1] == columns;
}

} // namespace

void check_gto_integral_parameters(size_t max_radial, double cutoff, double atomic_gaussian_width) {
    if (max_radial == 0) {
        throw Error::invalid_parameter("max_radial must be at least 1 for GTO radial integral");
    }
    if (!is_positive_number(cutoff)) {
        throw Error::invalid_parameter("cutoff must be a positive number for GTO radial integral");
    }
    if (!is_positive_number(atomic_gaussian_width)) {
        throw Error::invalid_parameter("atomic_gaussian_width must be a positive number for GTO radial integral");
    }
}

void check_radial_integral_shape(const char* name, const ArrayViewMut& array, size_t rows, size_t columns) {
    if (has_shape(array, rows, columns)) {
        return;
    }
    // the equality check of an output shape: both shapes, then the message
    const auto expected = text::format_sizes({rows, columns});
    const auto actual = text::format_sizes(array.shape());
    fatal(
        "assertion failed: `(left == right)`\n  left: `" + actual + "`,\n right: `" + expected + "`: wrong size for " +
        name + " array, expected " + expected + " but got " + actual
    );
}

void multiply_by_transposed(const ArrayViewMut& values, const NdArray& transposed) {
    constexpr size_t kStackColumns = 64;
    double stack_row[kStackColumns];

    const size_t rows = values.shape()[0];
    const size_t columns = values.shape()[1];
    double* row = stack_row;
    if (columns > kStackColumns) {
        // Thread-local storage outlives this block, so `row` stays valid after it, and threads do
        // not share the buffer.
        thread_local std::vector<double> scratch;
        if (scratch.size() < columns) {
            scratch.resize(columns);
        }
        row = scratch.data();
    }

    const double* matrix = transposed.data();
    for (size_t l = 0; l < rows; l++) {
        double* output = values.data() + l * columns;
        // Each output entry needs the whole old row, so it is saved before being overwritten. With
        // row (1, 2) and matrix rows (2, 1) and (0, 1) the result is (2, 3); working in place
        // would read the new 2 and give 4 as second entry.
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

} // namespace spheraxis
