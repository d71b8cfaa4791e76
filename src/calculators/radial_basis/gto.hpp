#ifndef SPHERAXIS_CALCULATORS_RADIAL_BASIS_GTO_HPP
#define SPHERAXIS_CALCULATORS_RADIAL_BASIS_GTO_HPP

#include <cstddef>

#include "types/ndarray.hpp"

namespace spheraxis {

/// The Gaussian-type orbital radial functions
///
///     R_n(r) = N_n r^n exp(-b_n r^2),  n = 0 ... max_radial - 1
///
/// with widths sigma_n = max(sqrt(n), 1) * cutoff / max_radial, exponents
/// b_n = 1 / (2 sigma_n^2) and N_n normalising each function on [0, inf)
/// with weight r^2.
struct GtoRadialBasis {
    size_t max_radial = 0;
    double cutoff = 0.0;

    /// sigma_n, the width of function n
    double width(size_t n) const noexcept;
    /// N_n = sqrt(2 / (sigma_n^(2n + 3) gamma(n + 3/2)))
    double normalization(size_t n) const noexcept;

    /// S[n][m] = integral of r^2 R_n(r) R_m(r) over [0, inf), shape
    /// [max_radial, max_radial]
    NdArray overlap() const;

    /// M = S^(-1/2) diag(N_0 ... N_{max_radial - 1}), shape
    /// [max_radial, max_radial]: the functions phi_j(r) = sum_n M[j][n] r^n
    /// exp(-b_n r^2) are orthonormal with weight r^2.
    ///
    /// A singular overlap (non-finite entries, or an eigenvalue below
    /// 2^-52) is the fatal internal error "radial overlap matrix is
    /// singular, try with a lower max_radial (current value is {})".
    NdArray orthonormalization_matrix() const;

    /// The transpose of `orthonormalization_matrix()`: entry [n][j] is M[j][n]
    NdArray orthonormalization_transposed() const;
};

/// The parameter checks of the analytic GTO radial integrals, in this order:
/// max_radial = 0, then a cutoff and a Gaussian width that are not finite
/// numbers above 1e-16. Throws `Error` (InvalidParameter).
void check_gto_integral_parameters(size_t max_radial, double cutoff, double atomic_gaussian_width);

/// The fatal equality error "... wrong size for {name} array, expected
/// [rows, columns] but got [...]" unless `array` has the shape [rows, columns]
void check_radial_integral_shape(const char* name, const ArrayViewMut& array, size_t rows, size_t columns);

/// The change to the orthonormal basis of radial integrals indexed [l][n]:
/// values[l][j] <- sum_n values[l][n] * transposed[n][j], row by row, the
/// sums in increasing n. The row being transformed is copied to the stack,
/// or for very large max_radial to per-thread scratch that grows on a
/// thread's first use only, so that callers can stay read-only.
void multiply_by_transposed(const ArrayViewMut& values, const NdArray& transposed);

} // namespace spheraxis

#endif
