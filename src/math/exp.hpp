#ifndef SPHERAXIS_MATH_EXP_HPP
#define SPHERAXIS_MATH_EXP_HPP

namespace spheraxis::math {

/// The exponential integral Ei(x): the principal value for x > 0, and
/// Ei(x) = -E1(-x) for x < 0; -inf at 0 (either sign).
double expi(double x) noexcept;

} // namespace spheraxis::math

#endif
