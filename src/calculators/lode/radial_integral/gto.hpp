#ifndef SPHERAXIS_CALCULATORS_LODE_RADIAL_INTEGRAL_GTO_HPP
#define SPHERAXIS_CALCULATORS_LODE_RADIAL_INTEGRAL_GTO_HPP

#include <vector>

#include "calculators/lode/radial_integral/radial_integral.hpp"
#include "math/hypergeometric.hpp"
#include "types/ndarray.hpp"

namespace spheraxis::lode {

/// The analytic LODE radial integral for the orthonormalised GTO radial
/// basis, with sigma_n the GTO widths:
///
///     raw[l][n] = sqrt(pi/2) sigma_n^(n+3) sqrt(2)^n (sigma_n k / sqrt(2))^l
///                 Gamma(a) / Gamma(b) 1F1(a; b; -(k sigma_n)^2 / 2)
///
/// with a = (n + l + 3)/2, b = l + 3/2; then values[l][j] = sum_n raw[l][n]
/// M[j][n] with M the GTO orthonormalisation matrix.
class LodeRadialIntegralGto final: public LodeRadialIntegral {
public:
    /// Throws `Error` (InvalidParameter) for max_radial = 0, or a cutoff or
    /// width that is not a finite number above 1e-16 (the texts of the SOAP
    /// GTO integral). A singular GTO overlap is a fatal internal error.
    /// `potential_exponent` and `k_cutoff` are not examined.
    explicit LodeRadialIntegralGto(const LodeRadialIntegralParameters& parameters);

    /// See `LodeRadialIntegral::compute`. At k = 0 the gradients are their
    /// limits (only l = 1 is not zero). Arrays of another shape and a
    /// non-finite hypergeometric value are fatal internal errors.
    void compute(double k, const ArrayViewMut& values, const ArrayViewMut* gradients) const override;

    /// p = 0: the projection of the L2-normalised Gaussian density
    /// (pi sigma^2)^(-3/4) exp(-r^2 / (2 sigma^2)); p >= 1: the projection of
    /// the smeared 1/r^p potential. Builds the orthonormalisation matrix
    /// afresh.
    std::vector<double> compute_center_contribution() const override;

    const LodeRadialIntegralParameters& parameters() const noexcept { return parameters_; }

private:
    LodeRadialIntegralParameters parameters_;
    /// sigma_n, the width of each GTO radial function
    std::vector<double> gto_widths_;
    /// the transpose of the orthonormalisation matrix, [max_radial, max_radial]:
    /// entry [n][j] is M[j][n]
    NdArray orthonormalization_transposed_;
    math::DoubleRegularized1F1 double_regularized_1f1_;
};

} // namespace spheraxis::lode

#endif
