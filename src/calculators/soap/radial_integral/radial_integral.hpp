#ifndef SPHERAXIS_CALCULATORS_SOAP_RADIAL_INTEGRAL_RADIAL_INTEGRAL_HPP
#define SPHERAXIS_CALCULATORS_SOAP_RADIAL_INTEGRAL_RADIAL_INTEGRAL_HPP

#include <cstddef>

#include "types/ndarray.hpp"

namespace spheraxis::soap {

/// What configures a SOAP radial integral
struct SoapRadialIntegralParameters {
    /// number of radial functions, n = 0 ... max_radial - 1
    size_t max_radial;
    /// largest angular order, l = 0 ... max_angular
    size_t max_angular;
    /// width sigma of the Gaussian placed on each neighbour
    double atomic_gaussian_width;
    /// spherical cutoff radius
    double cutoff;
};

/// The parameters of a splined radial integral: those of
/// `SoapRadialIntegralParameters` without the Gaussian width
struct SoapRadialIntegralSplineParameters {
    size_t max_radial;
    size_t max_angular;
    double cutoff;
};

/// The radial integral of a Gaussian-smeared neighbour density at distance
/// x against every radial basis function n and angular order l.
///
/// With the neighbour density rho(r') = (pi sigma^2)^(-3/4)
/// exp(-|r' - r|^2 / (2 sigma^2)) around a neighbour at r (|r| = x), its
/// projection on phi_n(r') Y(l, m)(r'/|r'|) is value[l][n] * Y(l, m)(r/x).
class SoapRadialIntegral {
public:
    virtual ~SoapRadialIntegral() = default;

    /// Overwrite `values` (shape [max_angular + 1, max_radial], indexed
    /// [l][n]) with the radial integral at distance x >= 0, and `gradients`
    /// (same shape) with its derivatives with respect to x when not null.
    /// Only reads the integral: threads may share one, each with its own
    /// arrays. Allocates nothing.
    virtual void compute(double x, const ArrayViewMut& values, const ArrayViewMut* gradients) const = 0;
};

} // namespace spheraxis::soap

#endif
