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
};

} // namespace spheraxis

#endif
