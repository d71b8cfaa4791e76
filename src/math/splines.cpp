/*
 * Builds and evaluates a piecewise cubic Hermite interpolant of an array-valued function, working
 * element by element from sampled values and slopes. The adaptive builder samples eleven evenly
 * spaced points, then measures the error at interval midpoints and merges those midpoints in as
 * new points until a mean error is small enough. The points and a separate flat copy of their
 * positions must stay in step, because evaluation searches the copy and then reads the points at
 * the index it found. Bad user input or a failed refinement throws an Error, while broken internal
 * conditions go through the fatal helpers.
 */
#include "math/splines.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "errors/error.hpp"
#include "logging/log.hpp"
#include "text/numbers.hpp"

namespace spheraxis::math {

namespace {

/// Refinement stops with an error once the points and the candidates of a
/// failed pass reach this count
constexpr size_t kMaxSplinePoints = 10001;

/// Shape equality written out: shapes have two entries, and a call into
/// memcmp costs more than the comparison on the evaluation path
bool same_shape(const std::vector<size_t>& left, const std::vector<size_t>& right) noexcept {
    // The sizes must agree before the loop, which indexes both vectors with the bounds of the left
    // one.
    if (left.size() != right.size()) {
        return false;
    }
    for (size_t i = 0; i < left.size(); i++) {
        if (left[i] != right[i]) {
            return false;
        }
    }
    return true;
}

bool same_shape(const NdArray& array, const std::vector<size_t>& shape) noexcept {
    return same_shape(array.shape(), shape);
}

// Reports a sampled function whose arrays do not fit as an InvalidParameter error, at the time of
// sampling. Without this the mismatch would surface only in `compute`, as a fatal internal error.
void check_function_shapes(const NdArray& values, const NdArray& derivatives, const std::vector<size_t>& shape) {
    if (!same_shape(values, shape) || !same_shape(derivatives, shape)) {
        throw Error::invalid_parameter(
            "function (" + text::format_sizes(values.shape()) + ") or gradient of the function (" +
            text::format_sizes(derivatives.shape()) + ") returned a different shape than expected (" +
            text::format_sizes(shape) + ")"
        );
    }
}

// Kept out of line so that the loop in `compute` holds only the comparison, with the message built
// on failure alone.
[[noreturn]] void fatal_point_shape(const HermitSplinePoint& point, const std::vector<size_t>& shape) {
    fatal(
        "spline point at position " + text::format_plain(point.position) + " has values of shape " +
        text::format_sizes(point.values.shape()) + " and derivatives of shape " +
        text::format_sizes(point.derivatives.shape()) + ", expected " + text::format_sizes(shape)
    );
}

} // namespace

HermitCubicSpline::HermitCubicSpline(SplineParameters parameters, std::vector<HermitSplinePoint> points) {
    if (points.size() < 2) {
        fatal("we need at least two points to create a spline");
    }
    SPHX_ASSERT(parameters.start < parameters.stop);

    // NaN compares false with everything, which breaks the strict weak ordering std::sort
    // requires, so it has to be ruled out before the sort.
    for (const auto& point: points) {
        if (std::isnan(point.position)) {
            fatal("got NaN while sorting by point position");
        }
    }
    std::sort(points.begin(), points.end(), [](const HermitSplinePoint& a, const HermitSplinePoint& b) {
        return a.position < b.position;
    });

    const double first_position = points.front().position;
    // The comparison is exact, with no tolerance. `with_accuracy` satisfies it because its sample
    // j = 0 is start + 0 * delta, which is `start` itself.
    if (first_position != parameters.start) {
        fatal_not_equal(text::format_plain(first_position), text::format_plain(parameters.start));
    }
    const double last_position = points.back().position;
    SPHX_ASSERT(last_position >= parameters.stop);

    // The members are set only after the checks above, which still read the arguments being moved
    // from here.
    parameters_ = std::move(parameters);
    points_ = std::move(points);
    update_positions();
}

// Has to run after each change to `points_`: `compute` searches `positions_` and uses the
// resulting index in `points_`, so a stale copy would select the wrong interval.
void HermitCubicSpline::update_positions() {
    positions_.resize(points_.size());
    for (size_t i = 0; i < points_.size(); i++) {
        positions_[i] = points_[i].position;
    }
}

void HermitCubicSpline::add_point(HermitSplinePoint point) {
    if (std::isnan(point.position)) {
        fatal("got NaN");
    }
    // Finds the first point that is not below the new position. If an equal position exists it is
    // exactly this one, so a single comparison is enough to detect a duplicate.
    auto position = std::lower_bound(
        points_.begin(), points_.end(), point.position,
        [](const HermitSplinePoint& existing, double x) { return existing.position < x; }
    );
    if (position != points_.end() && position->position == point.position) {
        fatal("trying to add the same point twice to the spline");
    }
    points_.insert(position, std::move(point));
    update_positions();
}

// Merges two sorted sequences in one linear pass, where repeated calls to `add_point` would shift
// the tail of the vector and rebuild the positions for each candidate.
void HermitCubicSpline::merge_points(std::vector<HermitSplinePoint> candidates) {
    std::vector<HermitSplinePoint> merged;
    merged.reserve(points_.size() + candidates.size());

    auto push_candidate = [&](HermitSplinePoint& candidate) {
        if (std::isnan(candidate.position)) {
            fatal("got NaN");
        }
        // Catches two equal candidates in a row; a candidate equal to an existing point is caught
        // in the loop below, before that point is pushed.
        if (!merged.empty() && merged.back().position == candidate.position) {
            fatal("trying to add the same point twice to the spline");
        }
        merged.push_back(std::move(candidate));
    };

    size_t next_candidate = 0;
    for (auto& point: points_) {
        // A NaN candidate fails this comparison and stops the merging of candidates here. The
        // final loop then hands it to `push_candidate`, which rejects it.
        while (next_candidate < candidates.size() && candidates[next_candidate].position <= point.position) {
            if (candidates[next_candidate].position == point.position) {
                fatal("trying to add the same point twice to the spline");
            }
            push_candidate(candidates[next_candidate]);
            next_candidate += 1;
        }
        merged.push_back(std::move(point));
    }
    for (; next_candidate < candidates.size(); next_candidate++) {
        push_candidate(candidates[next_candidate]);
    }

    points_ = std::move(merged);
    update_positions();
}

void HermitCubicSpline::compute(double x, const ArrayViewMut& values, const ArrayViewMut* gradients) const {
    if (std::isnan(x)) {
        fatal("got NaN");
    }

    const auto& shape = parameters_.shape;
    if (!same_shape(values.shape(), shape)) {
        fatal_not_equal(text::format_sizes(values.shape()), text::format_sizes(shape));
    }
    if (gradients != nullptr && !same_shape(gradients->shape(), shape)) {
        fatal_not_equal(text::format_sizes(gradients->shape()), text::format_sizes(shape));
    }

    // number of points at or below x, by a branch-free binary search: the
    // interval starts at the last of them, so that x equal to a point's
    // position gives t = 0
    const size_t n_points = positions_.size();
    // With positions 0, 1, 2 and x = 1, the first probe reads index 1 and moves `below` to 2 with
    // one element left; the second reads 2, which is above x, and ends the search. Two points are
    // at or below x, so the interval starts at index 1.
    const double* positions = positions_.data();
    size_t below = 0;
    size_t length = n_points;
    while (length > 0) {
        const size_t half = length / 2;
        const bool right = positions[below + half] <= x;
        below = right ? below + half + 1 : below;
        length = right ? length - half - 1 : half;
    }
    // x below the first point has no interval: index -1 (wrapping) fails
    size_t i = below - 1;
    check_index(i, n_points);
    // With positions 0, 1, 2, both x = 2 and x = 3 arrive here with i = 2 and use interval 1,
    // giving t = 1 and t = 2. At t = 1 the basis reduces to h01 = 1 and zeros, so the last point's
    // values come back. The two-point minimum keeps n_points - 2 from wrapping.
    if (i == n_points - 1) {
        // at or beyond the last point, extend the last interval
        i = n_points - 2;
    }

    const auto& first = points_[i];
    const auto& second = points_[i + 1];
    // tabulated points may come with other shapes than the spline's
    for (const auto* point: {&first, &second}) {
        if (!same_shape(point->values, shape) || !same_shape(point->derivatives, shape)) {
            fatal_point_shape(*point, shape);
        }
    }

    // t runs from 0 at the first point to 1 at the second, and exceeds 1 only past the last point.
    const double delta = second.position - first.position;
    const double t = (x - first.position) / delta;
    const double t2 = t * t;
    const double t3 = t2 * t;

    // Cubic Hermite basis in t: h00 and h01 weight the two values, h10 and h11 the two slopes.
    // Halfway, at t = 0.5, they are 0.5, 0.5, 0.125 and -0.125.
    const double h00 = 2.0 * t3 - 3.0 * t2 + 1.0;
    const double h10 = t3 - 2.0 * t2 + t;
    const double h01 = 3.0 * t2 - 2.0 * t3;
    const double h11 = t3 - t2;
    // The stored derivatives are with respect to x while the basis is in t, so the slope terms
    // need the factor dx/dt = delta.
    const double h10_delta = h10 * delta;
    const double h11_delta = h11 * delta;

    // One size serves for the raw pointers below because the shape checks above have shown the
    // points and the outputs to match.
    const size_t size = values.size();
    const double* v0 = first.values.data();
    const double* d0 = first.derivatives.data();
    const double* v1 = second.values.data();
    const double* d1 = second.derivatives.data();

    double* output = values.data();
    if (gradients == nullptr) {
        for (size_t k = 0; k < size; k++) {
            output[k] = h00 * v0[k] + h10_delta * d0[k] + h01 * v1[k] + h11_delta * d1[k];
        }
        return;
    }

    // derivatives of the basis functions with respect to x
    const double g00 = 6.0 * (t2 - t) / delta;
    // No division by delta here or in g11: the 1/delta of the chain rule cancels the delta that
    // scales the slope terms.
    const double g10 = 3.0 * t2 - 4.0 * t + 1.0;
    const double g01 = 6.0 * (t - t2) / delta;
    const double g11 = 3.0 * t2 - 2.0 * t;

    // one pass for both outputs, reading each point element once
    double* output_gradients = gradients->data();
    for (size_t k = 0; k < size; k++) {
        const double a = v0[k];
        const double b = d0[k];
        const double c = v1[k];
        const double d = d1[k];
        output[k] = h00 * a + h10_delta * b + h01 * c + h11_delta * d;
        output_gradients[k] = g00 * a + g10 * b + g01 * c + g11 * d;
    }
}

HermitCubicSpline HermitCubicSpline::with_accuracy(
    SplineParameters parameters,
    double accuracy,
    const Function& function
) {
    if (accuracy < 0.0) {
        throw Error::invalid_parameter(
            "got invalid accuracy in spline (" + text::format_plain(accuracy) + "), it must be positive"
        );
    }

    const auto& shape = parameters.shape;
    if (shape.size() != 2) {
        throw Error::invalid_parameter(
            "wrong shape parameter: expected an array with 2 dimensions, got " + std::to_string(shape.size()) +
            " dimensions"
        );
    }
    auto scratch = NdArray(shape);
    const auto scratch_view = scratch.view();

    const double start = parameters.start;
    const double stop = parameters.stop;
    const double initial_delta = (stop - start) / 10.0;

    std::vector<HermitSplinePoint> initial;
    initial.reserve(11);
    for (size_t j = 0; j <= 10; j++) {
        // the last point sits exactly on `stop`, not on start + 10 delta
        const double x = j == 10 ? stop : start + static_cast<double>(j) * initial_delta;
        auto [values, derivatives] = function(x);
        // Must come before the arrays are moved into the point on the next line.
        check_function_shapes(values, derivatives, shape);
        initial.push_back(HermitSplinePoint{x, std::move(values), std::move(derivatives)});
    }

    // From here on `shape` refers to a moved-from object, which is why the loop below reads the
    // shape from the spline's own parameters.
    auto spline = HermitCubicSpline(std::move(parameters), std::move(initial));

    std::vector<double> positions;
    while (true) {
        const size_t n_points = spline.points_.size();
        positions.clear();
        for (const auto& point: spline.points_) {
            positions.push_back(point.position);
        }

        double max_absolute = 0.0;
        double sum_absolute = 0.0;
        double sum_relative = 0.0;
        size_t count = 0;

        std::vector<HermitSplinePoint> candidates;
        candidates.reserve(n_points - 1);
        for (size_t k = 1; k < n_points; k++) {
            // Each midpoint sample serves twice, as the reference for the error and as a new point
            // if the pass fails, so no position is evaluated again. Walking k upwards also yields
            // the candidates in the sorted order `merge_points` relies on.
            const double x = (positions[k - 1] + positions[k]) * 0.5;
            auto [reference, reference_derivatives] = function(x);
            // the element loop below must stay inside both arrays
            check_function_shapes(reference, reference_derivatives, spline.parameters_.shape);

            scratch.fill(0.0);
            spline.compute(x, scratch_view, nullptr);

            const double* interpolated = scratch.data();
            const double* expected = reference.data();
            for (size_t element = 0; element < scratch.size(); element++) {
                const double difference = interpolated[element] - expected[element];
                const double error = std::abs(difference);
                max_absolute = std::max(max_absolute, error);
                sum_absolute += error;
                // A zero reference element makes this term infinite or NaN. The mean relative
                // error then fails its test, and only the mean absolute error can end the
                // refinement.
                sum_relative += std::abs(difference / expected[element]);
                count += 1;
            }

            candidates.push_back(HermitSplinePoint{x, std::move(reference), std::move(reference_derivatives)});
        }

        const double mean_absolute = sum_absolute / static_cast<double>(count);
        const double mean_relative = sum_relative / static_cast<double>(count);

        // Either mean is sufficient. Both average over the elements of all midpoints, so single
        // elements may still exceed the accuracy; the largest absolute error is only logged.
        if (mean_absolute < accuracy || mean_relative < accuracy) {
            SPHX_LOG_DEBUG(
                "spheraxis::math::splines",
                "spline reached requested accuracy (" + text::format_scientific(accuracy, 3) + ") with " +
                    std::to_string(n_points) + " reference points (max absolute error is " +
                    text::format_scientific(max_absolute, 3) + ")"
            );
            return spline;
        }

        // A pass turns n points into 2n - 1: 11, 21, 41 and so on up to 5121. The next step would
        // give 10241, above the limit, so 5121 points is the largest spline tested before giving
        // up.
        if (n_points + (n_points - 1) >= kMaxSplinePoints) {
            throw Error::internal(
                "failed to reach requested accuracy (" + text::format_scientific(accuracy) +
                ") in spline interpolation, mean absolute error is " + text::format_scientific(mean_absolute) +
                " and mean relative error is " + text::format_scientific(mean_relative)
            );
        }

        spline.merge_points(std::move(candidates));
    }
}

} // namespace spheraxis::math
