/*
 * Checks cubic Hermite splines over array-valued functions, both built from given points and
 * refined automatically until a requested accuracy is met. The helpers supply points holding a
 * position, the values and the exact derivatives: a cubic that the spline must reproduce, and a
 * smooth function that it can only approximate. Evaluation writes into views of arrays owned by
 * the test, so results are read from the arrays afterwards. For the automatic construction, the
 * tests count calls to the sampled function, which reveals how many points each pass adds and when
 * refinement stops. Misuse is checked through exact error messages, with separate helpers for
 * fatal failures and for ordinary errors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "errors/error.hpp"
#include "math/splines.hpp"
#include "support/errors.hpp"

using spheraxis::Error;
using spheraxis::ErrorKind;
using spheraxis::InternalError;
using spheraxis::NdArray;
using spheraxis::math::HermitCubicSpline;
using spheraxis::math::HermitSplinePoint;
using spheraxis::math::SplineParameters;

using spheraxis::testing::fatal_message;

namespace {

/// Element (i, j) of a test function of shape [2, 3]: a cubic polynomial
/// with element-dependent coefficients
double cubic(size_t i, size_t j, double x) {
    // Each element gets different coefficients, so mixing up elements shows in the results. For i
    // = 1 and j = 2, a = 2 and b = -1, which gives 2x^3 - x^2 + 3x + 0.75.
    const double a = 1.0 + static_cast<double>(i);
    const double b = -0.5 * static_cast<double>(j);
    return a * x * x * x + b * x * x + (a - b) * x + 0.25 * static_cast<double>(i + j);
}

// Must stay in step with cubic: the spline takes these derivatives as given, so a mismatch would
// break the exact reproduction that several tests rely on. For i = 1 and j = 2 it is 6x^2 - 2x +
// 3.
double cubic_derivative(size_t i, size_t j, double x) {
    const double a = 1.0 + static_cast<double>(i);
    const double b = -0.5 * static_cast<double>(j);
    return 3.0 * a * x * x + 2.0 * b * x + (a - b);
}

// Returns values first and derivatives second, the pair that the function given to with_accuracy
// has to produce.
std::pair<NdArray, NdArray> sample_cubic(double x) {
    auto values = NdArray({2, 3});
    auto derivatives = NdArray({2, 3});
    for (size_t i = 0; i < 2; i++) {
        for (size_t j = 0; j < 3; j++) {
            values(i, j) = cubic(i, j, x);
            derivatives(i, j) = cubic_derivative(i, j, x);
        }
    }
    return {std::move(values), std::move(derivatives)};
}

HermitSplinePoint cubic_point(double x) {
    auto [values, derivatives] = sample_cubic(x);
    return HermitSplinePoint{x, std::move(values), std::move(derivatives)};
}

/// A smooth, non-polynomial test function of shape [1, 2]
HermitSplinePoint smooth_point(double x) {
    auto values = NdArray({1, 2});
    auto derivatives = NdArray({1, 2});
    values(0, 0) = std::sin(3.0 * x);
    derivatives(0, 0) = 3.0 * std::cos(3.0 * x);
    values(0, 1) = std::exp(-x);
    derivatives(0, 1) = -std::exp(-x);
    return HermitSplinePoint{x, std::move(values), std::move(derivatives)};
}

// The positions are passed on in the order given, so tests can hand in unsorted, repeated or
// invalid ones. The shape {1, 2} has to match what smooth_point creates.
HermitCubicSpline smooth_spline(const std::vector<double>& positions, double start, double stop) {
    std::vector<HermitSplinePoint> points;
    for (double x: positions) {
        points.push_back(smooth_point(x));
    }
    return HermitCubicSpline(SplineParameters{start, stop, {1, 2}}, std::move(points));
}

// Only Error is caught; other exceptions leave the helper. If nothing is thrown, the returned
// error has a message of its own, so the callers' message checks fail instead of passing by
// accident.
Error catch_error(const std::function<void()>& function) {
    try {
        function();
    } catch (const Error& error) {
        return error;
    }
    return Error::internal("<no error>");
}

} // namespace

TEST(HermitCubicSpline, ExactAtThePoints) {
    const std::vector<double> positions = {0.0, 0.3, 0.5, 1.2};
    auto spline = smooth_spline(positions, 0.0, 1.2);

    auto values = NdArray({1, 2});
    auto gradients = NdArray({1, 2});
    auto values_view = values.view();
    auto gradients_view = gradients.view();
    // Comparison is exact, without tolerance: at a stored position the spline must return the
    // stored numbers unchanged. The list includes the last position, where no interval starts.
    for (double x: positions) {
        SCOPED_TRACE(x);
        spline.compute(x, values_view, &gradients_view);
        auto expected = smooth_point(x);
        EXPECT_EQ(values.storage(), expected.values.storage());
        EXPECT_EQ(gradients.storage(), expected.derivatives.storage());
    }
}

TEST(HermitCubicSpline, ReproducesCubicsAndExtrapolates) {
    // Hermite interpolation is exact for cubic polynomials, and beyond the
    // last point the last interval's cubic continues
    std::vector<HermitSplinePoint> points;
    for (double x: {-1.0, -0.2, 0.7, 2.0}) {
        points.push_back(cubic_point(x));
    }
    auto spline = HermitCubicSpline(SplineParameters{-1.0, 2.0, {2, 3}}, std::move(points));

    auto values = NdArray({2, 3});
    auto gradients = NdArray({2, 3});
    auto values_view = values.view();
    auto gradients_view = gradients.view();
    // The positions cover both ends, an inner point, places close to a point and two places beyond
    // the last one. At 4.0 the cubic of the interval from 0.7 to 2.0 is still in use, and since
    // all intervals share the same polynomial the result stays exact up to rounding.
    for (double x: {-1.0, -0.95, 0.1, 0.7, 1.99, 2.0, 2.5, 4.0}) {
        SCOPED_TRACE(x);
        spline.compute(x, values_view, &gradients_view);
        for (size_t i = 0; i < 2; i++) {
            for (size_t j = 0; j < 3; j++) {
                EXPECT_NEAR(values(i, j), cubic(i, j, x), 1e-12 * (1.0 + std::abs(cubic(i, j, x))));
                EXPECT_NEAR(gradients(i, j), cubic_derivative(i, j, x), 1e-12 * (1.0 + std::abs(cubic_derivative(i, j, x))));
            }
        }
    }
}

TEST(HermitCubicSpline, GradientsAreTheDerivativeOfTheValues) {
    auto spline = smooth_spline({0.0, 0.4, 0.9, 1.0}, 0.0, 1.0);
    auto values = NdArray({1, 2});
    auto gradients = NdArray({1, 2});
    auto plus = NdArray({1, 2});
    auto minus = NdArray({1, 2});
    auto values_view = values.view();
    auto gradients_view = gradients.view();
    auto plus_view = plus.view();
    auto minus_view = minus.view();
    const double h = 1e-6;
    // Each position is well inside an interval, or beyond the last point, so x - h and x + h use
    // the same cubic. A Hermite spline has continuous first derivatives but its second derivative
    // may jump at a point, which would spoil the difference there.
    for (double x: {0.1, 0.55, 0.95, 1.3}) {
        SCOPED_TRACE(x);
        spline.compute(x, values_view, &gradients_view);
        spline.compute(x + h, plus_view, nullptr);
        spline.compute(x - h, minus_view, nullptr);
        for (size_t k = 0; k < 2; k++) {
            EXPECT_NEAR(gradients(k), (plus(k) - minus(k)) / (2.0 * h), 1e-8);
        }
    }
}

TEST(HermitCubicSpline, PointOrderDoesNotMatter) {
    std::vector<double> positions = {0.0, 0.1, 0.25, 0.3, 0.6, 0.61, 0.9, 1.0, 1.5};
    auto reference = smooth_spline(positions, 0.0, 1.5);

    // The fixed seed makes the shuffles repeatable between runs of the same build.
    std::mt19937 generator(12345);
    auto values = NdArray({1, 2});
    auto expected = NdArray({1, 2});
    auto values_view = values.view();
    auto expected_view = expected.view();
    for (int shuffle = 0; shuffle < 5; shuffle++) {
        std::shuffle(positions.begin(), positions.end(), generator);
        auto spline = smooth_spline(positions, 0.0, 1.5);
        // Once sorted, the points are identical to those of the reference, so the arithmetic is
        // too and the results can be compared exactly. The positions include points of the spline,
        // narrow and wide intervals and one place past the end.
        for (double x: {0.0, 0.05, 0.3, 0.605, 1.2, 1.5, 1.7}) {
            spline.compute(x, values_view, nullptr);
            reference.compute(x, expected_view, nullptr);
            EXPECT_EQ(values.storage(), expected.storage()) << "x = " << x;
        }
    }
}

TEST(HermitCubicSpline, ConstructionErrors) {
    struct Case {
        std::string name;
        double start;
        double stop;
        std::vector<double> positions;
        std::string message;
    };
    const double nan = std::nan("");
    // Each case breaks one rule. The message for {1.0, 0.1} reports 0.1 as the first position,
    // which shows that the ends are checked after sorting. The first point has to equal start,
    // while the last one may lie beyond stop. NaN as start fails because the comparison with stop
    // is then false.
    const std::vector<Case> cases = {
        {"single point", 0.0, 1.0, {0.0}, "we need at least two points to create a spline"},
        {"no point", 0.0, 1.0, {}, "we need at least two points to create a spline"},
        {"start not below stop", 1.0, 1.0, {1.0, 2.0}, "assertion failed: parameters.start < parameters.stop"},
        {"NaN start", nan, 1.0, {0.0, 2.0}, "assertion failed: parameters.start < parameters.stop"},
        {"NaN position", 0.0, 1.0, {0.0, nan, 1.0}, "got NaN while sorting by point position"},
        {"first point off start", 0.0, 1.0, {1.0, 0.1},
         "assertion failed: `(left == right)`\n  left: `0.1`,\n right: `0`"},
        {"last point below stop", 0.0, 1.0, {0.0, 0.999},
         "assertion failed: last_position >= parameters.stop"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(
            fatal_message([&]() { smooth_spline(test.positions, test.start, test.stop); }),
            test.message
        );
    }

    // equal positions are all kept
    auto spline = smooth_spline({0.0, 0.5, 0.5, 1.0}, 0.0, 1.0);
    // This differs from add_point, which refuses a position that is already present.
    EXPECT_EQ(spline.points().size(), 4);
}

TEST(HermitCubicSpline, AddPoint) {
    auto spline = smooth_spline({0.0, 1.0}, 0.0, 1.0);
    spline.add_point(smooth_point(0.5));
    // outside of [start, stop] is accepted
    spline.add_point(smooth_point(-0.5));
    spline.add_point(smooth_point(2.0));

    // The points were added as 0.5, -0.5 and 2.0, so reading them back in ascending order shows
    // that insertion keeps the list sorted. The search for an interval depends on that order.
    std::vector<double> positions;
    for (const auto& point: spline.points()) {
        positions.push_back(point.position);
    }
    EXPECT_EQ(positions, (std::vector<double>{-0.5, 0.0, 0.5, 1.0, 2.0}));

    auto values = NdArray({1, 2});
    auto values_view = values.view();
    // Exact equality shows that the added points take part in evaluation with their own values.
    // Position 2.0 lies outside the original range and was the last to be added.
    spline.compute(0.5, values_view, nullptr);
    EXPECT_EQ(values.storage(), smooth_point(0.5).values.storage());
    spline.compute(2.0, values_view, nullptr);
    EXPECT_EQ(values.storage(), smooth_point(2.0).values.storage());

    EXPECT_EQ(
        fatal_message([&]() { spline.add_point(smooth_point(0.5)); }),
        "trying to add the same point twice to the spline"
    );
    EXPECT_EQ(fatal_message([&]() { spline.add_point(smooth_point(std::nan(""))); }), "got NaN");
}

TEST(HermitCubicSpline, EvaluationErrors) {
    auto spline = smooth_spline({0.0, 0.5, 1.0}, 0.0, 1.0);
    auto values = NdArray({1, 2});
    auto values_view = values.view();
    auto wrong = NdArray({2, 1});
    auto wrong_view = wrong.view();

    // Evaluation continues past the last point but not before the first. Even a tiny step below
    // start fails, and the reported index is SIZE_MAX, the value that 0 - 1 takes in an unsigned
    // size.
    EXPECT_EQ(
        fatal_message([&]() { spline.compute(-1e-12, values_view, nullptr); }),
        "index out of range: the len is 3 but the index is " + std::to_string(SIZE_MAX)
    );
    EXPECT_EQ(fatal_message([&]() { spline.compute(std::nan(""), values_view, nullptr); }), "got NaN");
    // The wrong array has two elements, just like the right one, so it is the shape that is
    // compared and not the size. The gradients view is held to the same rule as the values view.
    EXPECT_EQ(
        fatal_message([&]() { spline.compute(0.2, wrong_view, nullptr); }),
        "assertion failed: `(left == right)`\n  left: `[2, 1]`,\n right: `[1, 2]`"
    );
    EXPECT_EQ(
        fatal_message([&]() { spline.compute(0.2, values_view, &wrong_view); }),
        "assertion failed: `(left == right)`\n  left: `[2, 1]`,\n right: `[1, 2]`"
    );
}

TEST(HermitCubicSpline, PointsOfAnotherShape) {
    // points built by a caller may not have the spline's shape: evaluating
    // an interval that holds one fails instead of reading past its arrays
    struct Case {
        std::string name;
        std::vector<size_t> values_shape;
        std::vector<size_t> derivatives_shape;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"same size, other shape", {3, 2}, {2, 3},
         "spline point at position 0.5 has values of shape [3, 2] and derivatives of shape [2, 3], expected [2, 3]"},
        {"smaller", {2, 3}, {1, 3},
         "spline point at position 0.5 has values of shape [2, 3] and derivatives of shape [1, 3], expected [2, 3]"},
        {"larger", {4, 4}, {4, 4},
         "spline point at position 0.5 has values of shape [4, 4] and derivatives of shape [4, 4], expected [2, 3]"},
    };
    // Building the spline succeeds with the odd point in it, and the failure comes at evaluation.
    // The point sits in the middle so that it is the lower end of the interval for 0.7 and the
    // upper end for 0.2; both ends have to be checked.
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        std::vector<HermitSplinePoint> points;
        points.push_back(cubic_point(0.0));
        points.push_back(HermitSplinePoint{0.5, NdArray(test.values_shape), NdArray(test.derivatives_shape)});
        points.push_back(cubic_point(1.0));
        auto spline = HermitCubicSpline(SplineParameters{0.0, 1.0, {2, 3}}, std::move(points));

        auto values = NdArray({2, 3});
        auto values_view = values.view();
        EXPECT_EQ(fatal_message([&]() { spline.compute(0.7, values_view, nullptr); }), test.message);
        EXPECT_EQ(fatal_message([&]() { spline.compute(0.2, values_view, nullptr); }), test.message);
    }
}

TEST(HermitCubicSplineWithAccuracy, CubicInTheFirstPass) {
    size_t calls = 0;
    std::vector<double> arguments;
    auto function = [&](double x) {
        calls += 1;
        arguments.push_back(x);
        return sample_cubic(x);
    };
    auto spline = HermitCubicSpline::with_accuracy(SplineParameters{0.0, 1.3, {2, 3}}, 1e-8, function);
    // The first pass samples 11 evenly spaced points, then the 10 midpoints between them as
    // candidates, hence 21 calls. A cubic is matched up to rounding, so the error is already below
    // 1e-8 and the spline keeps its 11 points.
    EXPECT_EQ(spline.points().size(), 11);
    EXPECT_EQ(calls, 21);

    // the last initial point sits exactly on stop
    EXPECT_EQ(arguments[10], 1.3);
    EXPECT_EQ(spline.points().back().position, 1.3);
    EXPECT_EQ(spline.points().front().position, 0.0);
    // The position is computed as an index times the step, not by adding the step repeatedly,
    // which would build up rounding errors. The exact hit on stop also matters, since construction
    // fails if the last point falls short of it.
    EXPECT_EQ(arguments[3], 3.0 * (1.3 / 10.0));
}

TEST(HermitCubicSplineWithAccuracy, SuccessfulCandidatesAreNotAdded) {
    // for x^4, the Hermite cubic on an interval of length h misses the
    // midpoint by exactly (h/2)^4: 6.25e-6 with 11 points, 3.9e-7 with 21
    size_t calls = 0;
    auto quartic = [&](double x) {
        calls += 1;
        auto values = NdArray({1, 1});
        auto derivatives = NdArray({1, 1});
        values(0, 0) = x * x * x * x;
        derivatives(0, 0) = 4.0 * x * x * x;
        return std::make_pair(std::move(values), std::move(derivatives));
    };

    struct Case {
        double accuracy;
        size_t points;
        size_t calls;
    };
    // With 1e-5 the first error, 6.25e-6, passes: 11 + 10 = 21 calls. With 1e-6 it fails, the 10
    // midpoints become points and 20 new candidates bring the calls to 41. With 1e-7 one more
    // round of 40 is needed, where the error is 0.0125^4, about 2.4e-8. If successful candidates
    // were kept, the first case would end with 21 points.
    const std::vector<Case> cases = {
        {1e-5, 11, 21},
        {1e-6, 21, 41},
        {1e-7, 41, 81},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.accuracy);
        // The lambda captures the counter by reference and is shared by all cases, so it has to be
        // reset for each one.
        calls = 0;
        auto spline = HermitCubicSpline::with_accuracy(SplineParameters{0.0, 1.0, {1, 1}}, test.accuracy, quartic);
        EXPECT_EQ(spline.points().size(), test.points);
        EXPECT_EQ(calls, test.calls);
    }
}

TEST(HermitCubicSplineWithAccuracy, SmoothFunction) {
    auto function = [](double x) {
        auto point = smooth_point(x);
        return std::make_pair(std::move(point.values), std::move(point.derivatives));
    };
    const double accuracy = 1e-9;
    auto spline = HermitCubicSpline::with_accuracy(SplineParameters{0.0, 2.0, {1, 2}}, accuracy, function);

    auto values = NdArray({1, 2});
    auto values_view = values.view();
    double sum = 0.0;
    // The samples are k / 996 of the range, while refined points sit at multiples of 1 / (10 *
    // 2^p). The two grids meet only at multiples of a quarter of the range, so nearly all samples
    // fall between points, where the interpolation error is not zero.
    const size_t n = 997;
    for (size_t k = 0; k < n; k++) {
        const double x = 2.0 * static_cast<double>(k) / static_cast<double>(n - 1);
        spline.compute(x, values_view, nullptr);
        auto expected = smooth_point(x);
        for (size_t e = 0; e < 2; e++) {
            sum += std::abs(values(e) - expected.values(e));
        }
    }
    // The requested accuracy bounds a mean error, not the largest one, so the test averages over
    // all samples and both elements in the same way.
    EXPECT_LT(sum / (2.0 * n), accuracy);
}

TEST(HermitCubicSplineWithAccuracy, Errors) {
    auto cubic_function = [](double x) { return sample_cubic(x); };

    auto error = catch_error([&]() {
        HermitCubicSpline::with_accuracy(SplineParameters{0.0, 1.0, {2, 3}}, -0.001, cubic_function);
    });
    EXPECT_EQ(error.kind(), ErrorKind::InvalidParameter);
    EXPECT_EQ(error.message(), "got invalid accuracy in spline (-0.001), it must be positive");

    // The shape {6} has as many elements as the [2, 3] arrays that the function returns, but the
    // number of dimensions must be two, so it is refused all the same.
    error = catch_error([&]() {
        HermitCubicSpline::with_accuracy(SplineParameters{0.0, 1.0, {6}}, 1e-8, cubic_function);
    });
    EXPECT_EQ(error.kind(), ErrorKind::InvalidParameter);
    EXPECT_EQ(error.message(), "wrong shape parameter: expected an array with 2 dimensions, got 1 dimensions");

    // the shape is checked after each of the initial points, and after each
    // candidate: a wrong derivatives shape at the third call, then at the
    // thirteenth (second candidate)
    for (size_t failing_call: {3, 13}) {
        SCOPED_TRACE(failing_call);
        size_t calls = 0;
        auto function = [&](double x) {
            // The count goes up before the bad array is returned, so it names the failing call.
            // Calls 1 to 11 are the initial points and call 12 is the first candidate, which makes
            // call 13 the second.
            calls += 1;
            auto result = sample_cubic(x);
            if (calls == failing_call) {
                result.second = NdArray({3, 2});
            }
            return result;
        };
        error = catch_error([&]() {
            HermitCubicSpline::with_accuracy(SplineParameters{0.0, 1.0, {2, 3}}, 1e-300, function);
        });
        EXPECT_EQ(error.kind(), ErrorKind::InvalidParameter);
        EXPECT_EQ(
            error.message(),
            "function ([2, 3]) or gradient of the function ([3, 2]) returned a different shape than expected ([2, 3])"
        );
        // Equality means that the function is not called again once a wrong shape has been seen.
        EXPECT_EQ(calls, failing_call);
    }

    // fatal errors of the function pass through
    auto failing = [](double x) -> std::pair<NdArray, NdArray> {
        // With points every 0.1, the first position above 0.5 is 0.6, so the failure happens while
        // the initial points are still being sampled.
        if (x > 0.5) {
            spheraxis::fatal("function failed");
        }
        return sample_cubic(x);
    };
    EXPECT_EQ(
        fatal_message([&]() {
            HermitCubicSpline::with_accuracy(SplineParameters{0.0, 1.0, {2, 3}}, 1e-8, failing);
        }),
        "function failed"
    );
}

TEST(HermitCubicSplineWithAccuracy, PointLimit) {
    // accuracy 0 or NaN can never be reached: the pass on 5121 points is
    // the last one, after 11 + 10 + 20 + ... + 5120 = 10241 calls. The
    // function is zero, so the absolute error is 0 and the relative one NaN.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double accuracy;
        std::string message;
    };
    // The sign check that rejects -0.001 lets both values through to the refinement. An error of 0
    // does not count as reached for an accuracy of 0, so the comparison is strict, and no
    // comparison with NaN is true.
    const std::vector<Case> cases = {
        {0.0, "failed to reach requested accuracy (0e0) in spline interpolation, "
              "mean absolute error is 0e0 and mean relative error is NaN"},
        {nan, "failed to reach requested accuracy (NaN) in spline interpolation, "
              "mean absolute error is 0e0 and mean relative error is NaN"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.accuracy);
        size_t calls = 0;
        auto zero = [&](double) {
            calls += 1;
            return std::make_pair(NdArray({1, 1}), NdArray({1, 1}));
        };
        auto error = catch_error([&]() {
            HermitCubicSpline::with_accuracy(SplineParameters{0.0, 1.0, {1, 1}}, test.accuracy, zero);
        });
        EXPECT_EQ(error.kind(), ErrorKind::Internal);
        EXPECT_EQ(error.message(), test.message);
        // The number of intervals doubles from 10 to 10 * 2^9 = 5120 over ten passes, so the
        // candidates add up to 10 * (2^10 - 1) = 10230, plus the 11 initial points.
        EXPECT_EQ(calls, 10241);
    }

    // a zero entry in the shape gives NaN means, which never pass
    auto empty = [](double) { return std::make_pair(NdArray({0, 3}), NdArray({0, 3})); };
    // With no elements, each mean is 0 divided by 0. The generous accuracy of 1.0 makes clear that
    // the NaN, and not a strict limit, is what prevents success.
    auto error = catch_error([&]() {
        HermitCubicSpline::with_accuracy(SplineParameters{0.0, 1.0, {0, 3}}, 1.0, empty);
    });
    EXPECT_EQ(error.kind(), ErrorKind::Internal);
    EXPECT_EQ(
        error.message(),
        "failed to reach requested accuracy (1e0) in spline interpolation, "
        "mean absolute error is NaN and mean relative error is NaN"
    );

    // an infinite accuracy succeeds in the first pass
    auto spline = HermitCubicSpline::with_accuracy(
        SplineParameters{0.0, 1.0, {2, 3}}, std::numeric_limits<double>::infinity(),
        [](double x) { return sample_cubic(x); }
    );
    // Any finite error is below infinity, so the first set of candidates is accepted and the
    // initial 11 points remain.
    EXPECT_EQ(spline.points().size(), 11);
}
