#ifndef SPHERAXIS_CALCULATORS_LODE_RADIAL_INTEGRAL_RADIAL_INTEGRAL_HPP
#define SPHERAXIS_CALCULATORS_LODE_RADIAL_INTEGRAL_RADIAL_INTEGRAL_HPP

#include <cstddef>
#include <vector>

#include "types/ndarray.hpp"

namespace spheraxis::lode {

/// What configures a LODE radial integral
struct LodeRadialIntegralParameters {
    /// number of radial functions, n = 0 ... max_radial - 1
    size_t max_radial;
    /// largest angular order, l = 0 ... max_angular
    size_t max_angular;
    /// width sigma of the Gaussian placed on each atom
    double atomic_gaussian_width;
    /// exponent p of the 1/r^p potential
    size_t potential_exponent;
    /// the real-space cutoff that sets the GTO widths
    double cutoff;
    /// the largest k-vector norm of interest (the end of the splines)
    double k_cutoff;
};

/// The parameters of a splined LODE radial integral
struct LodeRadialIntegralSplineParameters {
    size_t max_radial;
    size_t max_angular;
    double k_cutoff;
};

/// The radial integral in reciprocal space of every radial basis function n
/// and angular order l,
///
///     values[l][n] = integral of r^2 phi_n(r) j_l(k r) dr over [0, inf)
///
/// (phi_n the orthonormal radial functions, j_l the spherical Bessel
/// functions), with the centre contribution: the coefficients of one atom's
/// own smeared potential on the radial functions.
class LodeRadialIntegral {
public:
    virtual ~LodeRadialIntegral() = default;

    /// Overwrite `values` (shape [max_angular + 1, max_radial], indexed
    /// [l][n]) with the radial integral at the norm k >= 0, and `gradients`
    /// (same shape) with its derivatives with respect to k when not null.
    /// Only reads the integral: threads may share one, each with its own
    /// arrays. Allocates nothing.
    virtual void compute(double k, const ArrayViewMut& values, const ArrayViewMut* gradients) const = 0;

    /// The projection of the potential (or density, for p = 0) of one
    /// smeared atom at the centre on each radial function, max_radial entries
    virtual std::vector<double> compute_center_contribution() const = 0;
};

} // namespace spheraxis::lode

#endif
