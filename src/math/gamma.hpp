#ifndef SPHERAXIS_MATH_GAMMA_HPP
#define SPHERAXIS_MATH_GAMMA_HPP

namespace spheraxis::math {

/// The gamma function, from the Lanczos approximation (n = 10,
/// r = 10.900511), with the reflection formula below 0.5. Infinite or huge
/// at 0 and the negative integers. Pure, allocation-free, thread-safe.
double gamma(double x) noexcept;

/// ln(gamma(x)) from the same series as `gamma`. No absolute value is taken:
/// where gamma(x) is negative the result is NaN.
double ln_gamma(double x) noexcept;

/// The digamma function psi(x) = gamma'(x) / gamma(x): -inf at 0 and the
/// negative integers, NaN at -inf and NaN, +inf at +inf.
double digamma(double x) noexcept;

} // namespace spheraxis::math

#endif
