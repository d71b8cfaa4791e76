#ifndef SPHERAXIS_MATH_SPLINES_HPP
#define SPHERAXIS_MATH_SPLINES_HPP

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "types/ndarray.hpp"

namespace spheraxis::math {

/// The fixed frame of one spline
struct SplineParameters {
    /// the smallest abscissa, where the first point sits
    double start;
    /// the largest abscissa of interest; the last point sits at or beyond it
    double stop;
    /// shape of every values and derivatives array of the spline (two
    /// entries, such as [max_angular + 1, max_radial] for radial integrals)
    std::vector<size_t> shape;
};

/// One sample of the interpolated function
struct HermitSplinePoint {
    /// the abscissa x
    double position;
    /// the function's values at x, of shape `SplineParameters::shape`
    NdArray values;
    /// the derivatives of `values` with respect to x, same shape
    NdArray derivatives;
};

/// Piecewise cubic Hermite interpolation of a function of one real variable
/// whose values are two-dimensional arrays of doubles, from points where
/// both the values and their derivatives are known.
///
/// Invariants: at least two points, sorted by increasing position, the first
/// one exactly at `start`, the last one at or beyond `stop`.
class HermitCubicSpline {
public:
    /// The function sampled by `with_accuracy`: for x, the values and their
    /// derivatives with respect to x
    using Function = std::function<std::pair<NdArray, NdArray>(double)>;

    /// Sort `points` by position and check the invariants; a violated
    /// invariant is a fatal internal error
    HermitCubicSpline(SplineParameters parameters, std::vector<HermitSplinePoint> points);

    /// Sample `function` on [start, stop], halving every interval until the
    /// mean absolute or the mean relative error at the intervals' midpoints
    /// is below `accuracy`. Throws an `Error` (InvalidParameter for a
    /// negative accuracy, a shape that is not two-dimensional or a function
    /// result of another shape; Internal when the point limit is reached
    /// first). Errors raised by `function` pass through.
    static HermitCubicSpline with_accuracy(SplineParameters parameters, double accuracy, const Function& function);

    /// Insert one point at its place in position order; a position already
    /// present (or NaN) is a fatal internal error
    void add_point(HermitSplinePoint point);

    /// Interpolate at `x` into `values`, and the derivatives with respect to
    /// x into `gradients` when it is not null. Both views must have the
    /// spline's shape. Beyond the last point the last interval's cubic is
    /// extended; x below `start` or NaN is a fatal internal error.
    /// Allocates nothing.
    void compute(double x, const ArrayViewMut& values, const ArrayViewMut* gradients) const;

    const SplineParameters& parameters() const noexcept { return parameters_; }
    const std::vector<HermitSplinePoint>& points() const noexcept { return points_; }

private:
    /// Merge `candidates`, sorted by position, into the points, with the
    /// checks of `add_point`
    void merge_points(std::vector<HermitSplinePoint> candidates);
    /// Copy the points' positions into `positions_`
    void update_positions();

    SplineParameters parameters_;
    std::vector<HermitSplinePoint> points_;
    /// the positions of `points_`, contiguous for the search in `compute`
    std::vector<double> positions_;
};

} // namespace spheraxis::math

#endif
