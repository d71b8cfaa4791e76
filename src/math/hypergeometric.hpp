#ifndef SPHERAXIS_MATH_HYPERGEOMETRIC_HPP
#define SPHERAXIS_MATH_HYPERGEOMETRIC_HPP

#include <cstddef>
#include <span>

namespace spheraxis::math {

/// Kummer's confluent hypergeometric function M(a; b; x) = 1F1(a; b; x).
///
/// A non-finite argument is the fatal internal error "assertion failed:
/// a.is_finite() && b.is_finite() && x.is_finite()", b <= 0 the fatal
/// internal error "b must be positive". Returns NaN when the power series
/// does not converge in 1000 terms or cancels too much to be trusted.
///
/// Accuracy (relative): about 1e-12 for |x| <= 30 + b; above, where the
/// 30-term asymptotic expansion takes over, a few 1e-10 just beyond 30 + b
/// for b <= 22, worse when b is comparable to x.
double hyp1f1(double a, double b, double x);

/// The (terminating, for a non-positive integer a) power series of 1F1,
/// keeping track of the sum of the absolute values of the terms: NaN when
/// the cancellation makes the result unreliable to a relative 1e-9, when it
/// does not converge in 1000 terms, or when it meets a pole (b a
/// non-positive integer reached before the series ends).
double hyp1f1_series_track_convergence(double a, double b, double x) noexcept;

/// General evaluation of M(a; b; x): Kummer's transformation for x < 0,
/// power series or asymptotic expansions, then the upward recurrence in a.
double chgm_fortran(double a, double b, double x) noexcept;

/// The Gauss hypergeometric function 2F1(a, b; c; x) for x < 1.
///
/// Fatal internal errors: a non-finite argument ("assertion failed:
/// a.is_finite() && b.is_finite() && c.is_finite() && x.is_finite()"),
/// x >= 1 ("x must be smaller than 1.0"), x at 1 to 1e-15 with
/// c - a - b <= 0 ("invalid arguments to hyp2f1 (x==1 & c - a - b < 0)"),
/// c a negative integer reached before the series ends ("invalid arguments
/// to hyp2f1 (c < 0)").
///
/// Accuracy (relative): about 1e-13 for 0 <= x <= 0.95, 1e-11 for x < 0;
/// above 0.95 the series stop at a relative change of 1e-8, which leaves
/// errors up to about 5e-10.
double hyp2f1(double a, double b, double c, double x);

/// A mutable, non-owning view of `size` doubles spaced `stride` elements
/// apart, e.g. one column of a row-major array. A default-constructed view
/// (size 0) stands for "not requested".
struct StridedSpan {
    double* data = nullptr;
    size_t size = 0;
    size_t stride = 1;

    StridedSpan() = default;
    StridedSpan(double* data_, size_t size_, size_t stride_ = 1): data(data_), size(size_), stride(stride_) {}
    StridedSpan(std::span<double> span): data(span.data()), size(span.size()), stride(1) {}

    bool empty() const noexcept { return size == 0; }
    /// unchecked access to entry `i`
    double& operator[](size_t i) const noexcept { return data[i * stride]; }
};

/// The doubly regularised confluent hypergeometric function
///
///     values[l] = gamma(a_l) / gamma(b_l) * 1F1(a_l; b_l; z)
///     gradients[l] = d values[l] / dz = (a_l / b_l) * gamma(a_l) / gamma(b_l) * 1F1(a_l + 1; b_l + 1; z)
///
/// with a_l = (n + l + 3) / 2 and b_l = l + 3/2, for l = 0 ... max_angular.
/// For max_angular >= 3 only l = max_angular and max_angular - 1 are
/// evaluated directly (four 1F1 calls); lower l follow from an exact
/// downward recurrence. No state, no allocation.
struct DoubleRegularized1F1 {
    size_t max_angular = 0;

    /// Fill values[0 ... max_angular] (entries beyond are left alone) and,
    /// unless `gradients` is empty, gradients[0 ... max_angular]. A
    /// non-empty view shorter than max_angular + 1 is the fatal "index out
    /// of range" error. Non-finite results (failed 1F1 evaluations) are
    /// written as they come: callers check them.
    void compute(double z, size_t n, StridedSpan values, StridedSpan gradients = StridedSpan()) const;

    /// The same on contiguous arrays (an empty `gradients` span: none)
    void compute(double z, size_t n, std::span<double> values, std::span<double> gradients = {}) const {
        compute(z, n, StridedSpan(values), StridedSpan(gradients));
    }
};

} // namespace spheraxis::math

#endif
