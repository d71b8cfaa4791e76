#ifndef SPHERAXIS_CALCULATORS_SOAP_RADIAL_INTEGRAL_GTO_HPP
#define SPHERAXIS_CALCULATORS_SOAP_RADIAL_INTEGRAL_GTO_HPP

#include <vector>

#include "calculators/soap/radial_integral/radial_integral.hpp"
#include "math/hypergeometric.hpp"
#include "types/ndarray.hpp"

namespace spheraxis::soap {

/// The analytic SOAP radial integral for the orthonormalised GTO radial
/// basis:
///
///     raw[l][n] = C exp(-a x^2) (a x)^l (a + b_n)^(-(n + l + 3)/2)
///                 Gamma((n + l + 3)/2) / Gamma(l + 3/2)
///                 1F1((n + l + 3)/2; l + 3/2; (a x)^2 / (a + b_n))
///
/// with a = 1/(2 sigma^2), C = (pi / sigma^2)^(3/4), b_n the GTO exponents;
/// then values[l][j] = sum_n raw[l][n] M[j][n] with M the GTO
/// orthonormalisation matrix.
class SoapRadialIntegralGto final: public SoapRadialIntegral {
public:
    /// Throws `Error` (InvalidParameter) for max_radial = 0, or a cutoff or
    /// width that is not a finite number above 1e-16. A singular GTO overlap
    /// is a fatal internal error.
    explicit SoapRadialIntegralGto(SoapRadialIntegralParameters parameters);

    /// See `SoapRadialIntegral::compute`. Arrays of another shape and a
    /// non-finite hypergeometric value are fatal internal errors.
    void compute(double x, const ArrayViewMut& values, const ArrayViewMut* gradients) const override;

    const SoapRadialIntegralParameters& parameters() const noexcept { return parameters_; }

private:
    SoapRadialIntegralParameters parameters_;
    /// b_n = 1/(2 sigma_n^2) for each radial function
    std::vector<double> gto_gaussian_constants_;
    /// the transpose of the orthonormalisation matrix, [max_radial, max_radial]:
    /// entry [n][j] is M[j][n]
    NdArray orthonormalization_transposed_;
    /// sigma^2 of the atomic Gaussian
    double atomic_gaussian_width2_;
    /// a = 1/(2 sigma^2)
    double atomic_gaussian_constant_;
    /// C = (pi / sigma^2)^(3/4)
    double density_constant_;
    /// (a + b_n)^(-((n + l)/2 + 3/2)), [max_angular + 1, max_radial]: it
    /// does not depend on the distance
    NdArray radial_powers_;
    math::DoubleRegularized1F1 double_regularized_1f1_;
};

} // namespace spheraxis::soap

#endif
