#ifndef SPHERAXIS_MATH_ERF_HPP
#define SPHERAXIS_MATH_ERF_HPP

namespace spheraxis::math {

/// erf(z) when `inv` is false, erfc(z) = 1 - erf(z) when `inv` is true.
/// For z >= 110 erfc is exactly 0 (and erf exactly 1). A NaN argument gives
/// 0 for erf and 1 for erfc; use `erfc` below to get NaN instead.
double erf_impl(double z, bool inv) noexcept;

/// The complementary error function as callers use it: NaN gives NaN, +inf
/// gives 0, anything else `erf_impl(x, true)`.
double erfc(double x) noexcept;

} // namespace spheraxis::math

#endif
