/*
 * Evaluates the Fourier-space weight f(k) of a Gaussian-smeared 1/r^p potential, with the volume
 * and k = 0 constants that go with it. The constructor does the work that depends on sigma and p
 * alone, so the call operator needs only |k|. Both list forms go through that operator. The k = 0
 * term has its own function because some of the kernel's formulas divide by k or x.
 */
#include "calculators/lode/potential.hpp"

#include <cmath>
#include <string>

#include "errors/error.hpp"
#include "math/erf.hpp"
#include "math/exp.hpp"
#include "math/gamma.hpp"

namespace spheraxis::lode {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kFourPi = 12.566370614359172;
/// pi^(3/2)
constexpr double kPiThreeHalves = 5.568327996831708;
/// 4 sqrt(pi)
constexpr double kFourSqrtPi = 7.0898154036220635;
/// sqrt(4 pi)
constexpr double kSqrtFourPi = 3.5449077018110318;

} // namespace

PotentialKernel::PotentialKernel(double atomic_gaussian_width, size_t potential_exponent):
    sigma2_(atomic_gaussian_width * atomic_gaussian_width),
    potential_exponent_(potential_exponent),
    factor_(0.0)
{
    if (potential_exponent > 9) {
        fatal("potential_exponent = " + std::to_string(potential_exponent) + " is not implemented");
    }

    if (potential_exponent == 0) {
        factor_ = std::pow(kFourPi * sigma2_, 0.75);
    } else if (potential_exponent == 1) {
        factor_ = kFourPi;
    } else {
        const double p = static_cast<double>(potential_exponent);
        // For p = 3 the power of 2 sigma^2 has exponent 0, so the factor is pi^(3/2) / Gamma(3/2)
        // = 5.568 / 0.886 = 2 pi for any width.
        factor_ = std::pow(2.0 * sigma2_, (3.0 - p) / 2.0) * kPiThreeHalves / math::gamma(p / 2.0);
    }
}

double PotentialKernel::operator()(double k_norm) const {
    const double x = k_norm * k_norm * 0.5 * sigma2_;
    switch (potential_exponent_) {
    case 0:
        return std::exp(-x) * factor_;
    case 1:
        return factor_ * std::exp(-x) / (k_norm * k_norm);
    case 2:
        return factor_ * (std::sqrt(kPi / x) * math::erfc(std::sqrt(x)));
    case 3:
        return factor_ * (-math::expi(-x));
    // From here each G_p follows from the one two exponents lower: G_(p+2) = 2 / (p - 1) (exp(-x)
    // - x G_p). Even p start from the erfc form of case 2, odd p from the Ei form of case 3.
    case 4:
        return factor_ * (2.0 * (std::exp(-x) - std::sqrt(kPi * x) * math::erfc(std::sqrt(x))));
    case 5:
        return factor_ * (std::exp(-x) + x * math::expi(-x));
    case 6:
        return factor_ * (((2.0 - 4.0 * x) * std::exp(-x) + kFourSqrtPi * std::pow(x, 1.5) * math::erfc(std::sqrt(x))) / 3.0);
    case 7:
        return factor_ * ((1.0 - x) * std::exp(-x) / 2.0 - (x * x / 2.0) * math::expi(-x));
    case 8:
        return factor_ * (-(2.0 / 15.0) * ((-4.0 * x * x + 2.0 * x - 3.0) * std::exp(-x) +
                                           kFourSqrtPi * std::pow(x, 2.5) * math::erfc(std::sqrt(x))));
    default:
        // 9, the constructor rejects anything above
        return factor_ * ((x * x - x + 2.0) * std::exp(-x) / 6.0 + (x * x * x / 6.0) * math::expi(-x));
    }
}

std::vector<double> potential_kernel(std::span<const math::KVector> k_vectors, double atomic_gaussian_width,
                                     size_t potential_exponent) {
    auto result = std::vector<double>();
    potential_kernel(k_vectors, atomic_gaussian_width, potential_exponent, result);
    return result;
}

void potential_kernel(std::span<const math::KVector> k_vectors, double atomic_gaussian_width, size_t potential_exponent,
                      std::vector<double>& out) {
    const auto kernel = PotentialKernel(atomic_gaussian_width, potential_exponent);
    out.clear();
    out.reserve(k_vectors.size());
    for (const auto& k_vector: k_vectors) {
        out.push_back(kernel(k_vector.norm));
    }
}

double volume_prefactor(const Matrix3& cell) {
    return kFourPi / std::abs(cell.determinant());
}

double k0_factor(double atomic_gaussian_width, size_t potential_exponent) {
    const double sigma = atomic_gaussian_width;
    const double sigma2 = sigma * sigma;
    if (potential_exponent == 0) {
        return std::pow(2.0 * kPi * sigma2, 1.5) / std::pow(kPi * sigma2, 0.75) / kSqrtFourPi;
    }
    if (potential_exponent <= 3) {
        // This return also keeps p = 3 away from the division by 3 - p below.
        return 0.0;
    }
    const double p = static_cast<double>(potential_exponent);
    // Equals (2 sigma^2)^((3-p)/2) pi / (Gamma(p/2) (p - 3)), from G_p(0) = 2 / (p - 3); the minus
    // sign of -pi / 2 cancels that of 3 - p. For p = 4 and sigma = 1: 0.5 * -1.571 / 1 * 2.828 /
    // -1 = 2.221.
    return std::exp2(3.0 - p) * (-kPi / 2.0) / math::gamma(p / 2.0) * std::exp2((p - 1.0) / 2.0) / (3.0 - p) *
           std::pow(sigma, p - 3.0) / std::pow(sigma, 2.0 * p - 6.0);
}

} // namespace spheraxis::lode
