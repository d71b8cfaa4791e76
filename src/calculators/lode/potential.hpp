#ifndef SPHERAXIS_CALCULATORS_LODE_POTENTIAL_HPP
#define SPHERAXIS_CALCULATORS_LODE_POTENTIAL_HPP

#include <cstddef>
#include <span>
#include <vector>

#include "math/k_vectors.hpp"
#include "types/matrix3.hpp"

namespace spheraxis::lode {

/// The Fourier transform f(k) of the potential that one Gaussian-smeared
/// atom (width sigma) creates through a 1/r^p interaction, p = 0 ... 9 (for
/// p = 0, of the smeared density itself). With x = |k|^2 sigma^2 / 2:
///
///     p = 0:  f = (4 pi sigma^2)^(3/4) exp(-x)
///     p = 1:  f = 4 pi exp(-x) / |k|^2
///     p >= 2: f = (2 sigma^2)^((3-p)/2) pi^(3/2) / Gamma(p/2) G_p(x)
///
/// where G_p(x) = x^((p-3)/2) Gamma((3-p)/2, x), the upper incomplete gamma
/// function, is evaluated in closed form from exp, erfc and Ei. Non-finite
/// inputs give NaN or infinity.
class PotentialKernel {
public:
    /// The constants of one (sigma, p); p above 9 is the fatal internal error
    /// "potential_exponent = {} is not implemented"
    PotentialKernel(double atomic_gaussian_width, size_t potential_exponent);

    /// f at the norm |k| > 0
    double operator()(double k_norm) const;

private:
    /// sigma^2
    double sigma2_;
    size_t potential_exponent_;
    /// the factor of f in front of its x-dependent part: (4 pi sigma^2)^(3/4)
    /// for p = 0, 4 pi for p = 1, F_p above
    double factor_;
};

/// f(|k|) for every k-vector, in the order of the list
std::vector<double> potential_kernel(std::span<const math::KVector> k_vectors, double atomic_gaussian_width,
                                     size_t potential_exponent);

/// The same values in `out`, cleared first: a caller going through chunks of
/// k-vectors reuses its storage
void potential_kernel(std::span<const math::KVector> k_vectors, double atomic_gaussian_width, size_t potential_exponent,
                      std::vector<double>& out);

/// 4 pi / |det cell|, the same for both handednesses of the cell vectors
double volume_prefactor(const Matrix3& cell);

/// The k -> 0 limit of f(k) times the l = 0 spherical harmonic 1/sqrt(4 pi):
/// finite for p = 0 and p >= 4, 0 for p = 1, 2, 3 (where the kernel
/// diverges and the term is left out)
double k0_factor(double atomic_gaussian_width, size_t potential_exponent);

} // namespace spheraxis::lode

#endif
