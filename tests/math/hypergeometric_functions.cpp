#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "errors/error.hpp"
#include "math/gamma.hpp"
#include "math/hypergeometric.hpp"
#include "special_reference_table.hpp"
#include "support/errors.hpp"

namespace math = spheraxis::math;
using spheraxis::InternalError;
using spheraxis::math::DoubleRegularized1F1;
using spheraxis::math::StridedSpan;
using spheraxis_tests::describe;
using spheraxis_tests::ErrorTracker;
using spheraxis_tests::reference_cases;

using spheraxis::testing::fatal_message;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Named tolerances on the relative error against the mpmath references.
// hyp1f1 below x = 30 + b (power series and Kummer's transformation)
constexpr double HYP1F1_SERIES_TOLERANCE = 5e-12;
// hyp1f1 above x = 30 + b: the 30-term asymptotic expansion is good to a
// few parts in 1e10 where x is just above 30 + b
constexpr double HYP1F1_ASYMPTOTIC_TOLERANCE = 1e-9;
// ... and poor when b is comparable to x (b = 40, x = 75)
constexpr double HYP1F1_ASYMPTOTIC_LARGE_B_TOLERANCE = 1e-6;
// terminating series, relative to max(|value|, 1): polynomials have zeros
constexpr double HYP1F1_TERMINATING_TOLERANCE = 2e-12;
constexpr double HYP2F1_POSITIVE_X_TOLERANCE = 1e-12;
// Pfaff's transformation followed by the expansions around 1
constexpr double HYP2F1_NEGATIVE_X_TOLERANCE = 5e-11;
// above x = 0.95 the series stop at a relative change of 1e-8
constexpr double HYP2F1_ABOVE_095_TOLERANCE = 1e-9;
// DoubleRegularized1F1 inherits the accuracy of hyp1f1 at large z
constexpr double DR1F1_TOLERANCE = 5e-10;
// for z < 0 the downward recurrence loses digits on the smallest entries
// (l = 0 at z = -25 is e^-25, next to entries of order 1e-3): for n = 0,
// v_0 = z d_2 + 2.5 v_2 cancels by a factor of about 8e7, so a relative
// error of a few 1e-15 in the l = 2 entries gives a few 1e-8 to 1e-7
constexpr double DR1F1_NEGATIVE_Z_TOLERANCE = 2e-7;
constexpr double DR1F1_DIRECT_TOLERANCE = 1e-13;

} // namespace

TEST(Hyp1f1, MatchesReferences) {
    ErrorTracker series_positive("hyp1f1, 0 <= x <= 30 + b", HYP1F1_SERIES_TOLERANCE);
    ErrorTracker series_negative("hyp1f1, -(30 + b) <= x < 0", HYP1F1_SERIES_TOLERANCE);
    ErrorTracker asymptotic_positive("hyp1f1, x > 30 + b, b <= 22", HYP1F1_ASYMPTOTIC_TOLERANCE);
    ErrorTracker asymptotic_negative("hyp1f1, x < -(30 + b), b <= 22", HYP1F1_ASYMPTOTIC_TOLERANCE);
    ErrorTracker asymptotic_large_b("hyp1f1, x > 30 + b, b = 40", HYP1F1_ASYMPTOTIC_LARGE_B_TOLERANCE);
    ErrorTracker terminating("hyp1f1, a a negative integer", HYP1F1_TERMINATING_TOLERANCE);
    for (const auto& entry: reference_cases("hyp1f1")) {
        const double a = entry.arguments[0];
        const double b = entry.arguments[1];
        const double x = entry.arguments[2];
        const double value = math::hyp1f1(a, b, x);
        if (a < 0.0 && a == std::floor(a)) {
            terminating.check(value, entry.references[0], describe(entry), 1.0);
        } else if (std::abs(x) <= 30.0 + b) {
            (x >= 0.0 ? series_positive : series_negative).check(value, entry.references[0], describe(entry));
        } else if (b > 22.0) {
            asymptotic_large_b.check(value, entry.references[0], describe(entry));
        } else {
            (x >= 0.0 ? asymptotic_positive : asymptotic_negative).check(value, entry.references[0], describe(entry));
        }
    }
    EXPECT_GT(series_positive.count(), 150);
    EXPECT_GT(series_negative.count(), 50);
    EXPECT_GT(asymptotic_positive.count(), 150);
    EXPECT_GT(asymptotic_negative.count(), 30);
    EXPECT_GT(terminating.count(), 50);
}

TEST(Hyp1f1, EdgeCases) {
    struct Case {
        const char* name;
        double value;
        double expected;
    };
    const double b = 2.75;
    const double x = 1.3;
    const std::vector<Case> exact = {
        {"x = 0", math::hyp1f1(3.5, b, 0.0), 1.0},
        {"a = 0", math::hyp1f1(0.0, b, x), 1.0},
        {"a = b", math::hyp1f1(b, b, x), std::exp(x)},
        {"a = b, x < 0", math::hyp1f1(b, b, -40.0), std::exp(-40.0)},
        {"a = -1", math::hyp1f1(-1.0, b, x), 1.0 - x / b},
        {"a = b + 1", math::hyp1f1(b + 1.0, b, x), (x / b + 1.0) * std::exp(x)},
    };
    for (const auto& test: exact) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(test.value, test.expected);
    }

    // a = -3: the cubic of the terminating series
    for (double y: {-4.0, -0.5, 0.7, 6.0}) {
        SCOPED_TRACE(y);
        const double cubic = 1.0 - 3.0 * y / b + 3.0 * y * y / (b * (b + 1.0))
                           - y * y * y / (b * (b + 1.0) * (b + 2.0));
        EXPECT_NEAR(math::hyp1f1(-3.0, b, y), cubic, 1e-14 * std::max(1.0, std::abs(cubic)));
    }

    // heavy cancellation in the alternating terminating series: no result
    // rather than a wrong one
    EXPECT_TRUE(std::isnan(math::hyp1f1(-30.0, 1.5, 50.0)));
    EXPECT_TRUE(std::isnan(math::hyp1f1_series_track_convergence(-30.0, 1.5, 50.0)));
    // a pole of the series not cancelled by the numerator, and one that is
    EXPECT_TRUE(std::isnan(math::hyp1f1_series_track_convergence(-3.0, -1.0, 0.5)));
    EXPECT_EQ(math::hyp1f1_series_track_convergence(-1.0, -1.0, 0.5), 1.5);
}

TEST(Hyp1f1, InvalidArguments) {
    const std::string not_finite = "assertion failed: a.is_finite() && b.is_finite() && x.is_finite()";
    struct Case {
        double a;
        double b;
        double x;
        std::string message;
    };
    const std::vector<Case> cases = {
        {1.5, 0.0, 2.0, "b must be positive"},
        {1.5, -1.0, 2.0, "b must be positive"},
        {NaN, 1.5, 2.0, not_finite},
        {1.5, INF, 2.0, not_finite},
        {1.5, 1.5, -INF, not_finite},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.message);
        EXPECT_EQ(fatal_message([&] { math::hyp1f1(test.a, test.b, test.x); }), test.message);
    }
}

TEST(Hyp2f1, MatchesReferences) {
    ErrorTracker lode("hyp2f1, a = 1, 0 < x <= 0.95", HYP2F1_POSITIVE_X_TOLERANCE);
    ErrorTracker positive("hyp2f1, other a, 0 < x <= 0.95", HYP2F1_POSITIVE_X_TOLERANCE);
    ErrorTracker negative("hyp2f1, -12 <= x < 0", HYP2F1_NEGATIVE_X_TOLERANCE);
    ErrorTracker above("hyp2f1, 0.95 < x <= 0.999", HYP2F1_ABOVE_095_TOLERANCE);
    for (const auto& entry: reference_cases("hyp2f1")) {
        const double a = entry.arguments[0];
        const double b = entry.arguments[1];
        const double c = entry.arguments[2];
        const double x = entry.arguments[3];
        const double value = math::hyp2f1(a, b, c, x);
        if (x > 0.95) {
            above.check(value, entry.references[0], describe(entry));
        } else if (x < 0.0) {
            negative.check(value, entry.references[0], describe(entry));
        } else {
            (a == 1.0 ? lode : positive).check(value, entry.references[0], describe(entry));
        }
    }
    EXPECT_GT(lode.count(), 200);
    EXPECT_GT(positive.count(), 50);
    EXPECT_GT(negative.count(), 80);
    EXPECT_GT(above.count(), 100);
}

TEST(Hyp2f1, EdgeCases) {
    EXPECT_EQ(math::hyp2f1(0.3, 1.7, 2.2, 0.0), 1.0);
    EXPECT_EQ(math::hyp2f1(0.0, 1.7, 2.2, 0.6), 1.0);
    EXPECT_EQ(math::hyp2f1(0.3, 0.0, 2.2, 0.6), 1.0);

    // terminating series that end before the pole at c = -5:
    // 2F1(-2, b; -5; x) = 1 + 2 b x / 5 + b (b + 1) x^2 / 20
    const double b = 0.5;
    const double x = 0.3;
    EXPECT_NEAR(math::hyp2f1(-2.0, b, -5.0, x), 1.0 + 0.4 * b * x + b * (b + 1.0) * x * x / 20.0, 1e-15);
    // both a and b negative integers: the series ends at the first zero
    // of (a)_k (b)_k, whichever parameter reaches it
    // 1 + (-2)(-6)/(-5) x + (-2)(-1)(-6)(-5)/(2 (-5)(-4)) x^2 at x = 0.4
    const double both = 1.0 - 2.4 * 0.4 + 1.5 * 0.16;
    EXPECT_NEAR(math::hyp2f1(-2.0, -6.0, -5.0, 0.4), both, 1e-14);
    EXPECT_NEAR(math::hyp2f1(-6.0, -2.0, -5.0, 0.4), both, 1e-14);

    // Pfaff's transformation with a and b exchanged (c > a, 0 < b < a):
    // the factor (1 - x)^-b must follow the exchange
    EXPECT_NEAR(math::hyp2f1(2.0, 1.0, 3.0, -0.6), 0.72220205974591359802, 1e-15);

    // the two series around x = 1 stop on the change of their k >= 1 tail:
    // 2F1(1, 3/2; 2; x) = (2 / x) ((1 - x)^-1/2 - 1), 25/3 at x = 0.96
    EXPECT_NEAR(math::hyp2f1(1.0, 1.5, 2.0, 0.96), 25.0 / 3.0, 1e-10);

    // Kummer's closed form applies at x = -1 only
    EXPECT_NEAR(math::hyp2f1(0.5, 0.25, 1.25, -1.0), 0.92703733865068595922, 1e-15);
    EXPECT_NEAR(math::hyp2f1(0.5, 0.25, 1.25, -5.0), 0.80095573330641245896, 1e-14);
}

TEST(Hyp2f1, InvalidArguments) {
    const std::string not_finite = "assertion failed: a.is_finite() && b.is_finite() && c.is_finite() && x.is_finite()";
    struct Case {
        double a;
        double b;
        double c;
        double x;
        std::string message;
    };
    const std::vector<Case> cases = {
        {0.5, 1.5, 2.5, 1.0, "x must be smaller than 1.0"},
        {0.5, 1.5, 2.5, 3.0, "x must be smaller than 1.0"},
        {1.0, 2.0, 2.5, 1.0 - 0x1p-53, "invalid arguments to hyp2f1 (x==1 & c - a - b < 0)"},
        {-6.0, 0.5, -5.0, 0.3, "invalid arguments to hyp2f1 (c < 0)"},
        {1.5, 0.5, -2.0, 0.3, "invalid arguments to hyp2f1 (c < 0)"},
        {NaN, 1.5, 2.5, 0.3, not_finite},
        {0.5, 1.5, 2.5, -INF, not_finite},
        {0.5, 1.5, INF, 0.3, not_finite},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.message);
        EXPECT_EQ(fatal_message([&] { math::hyp2f1(test.a, test.b, test.c, test.x); }), test.message);
    }
}

TEST(DoubleRegularized1F1, MatchesReferences) {
    constexpr size_t LARGEST_L = 20;
    for (size_t max_angular: {size_t{2}, size_t{3}, size_t{10}, size_t{20}}) {
        const auto tolerance = max_angular <= 2 ? DR1F1_DIRECT_TOLERANCE : DR1F1_TOLERANCE;
        ErrorTracker positive("DoubleRegularized1F1, L = " + std::to_string(max_angular) + ", z >= 0", tolerance);
        const auto negative_tolerance = max_angular <= 2 ? DR1F1_DIRECT_TOLERANCE : DR1F1_NEGATIVE_Z_TOLERANCE;
        ErrorTracker negative("DoubleRegularized1F1, L = " + std::to_string(max_angular) + ", z < 0", negative_tolerance);
        const auto function = DoubleRegularized1F1{max_angular};
        std::vector<double> values(LARGEST_L + 1);
        std::vector<double> gradients(LARGEST_L + 1);
        for (const auto& entry: reference_cases("dr1f1")) {
            const auto n = static_cast<size_t>(entry.arguments[0]);
            const double z = entry.arguments[1];
            const auto l = static_cast<size_t>(entry.arguments[2]);
            if (l > max_angular) {
                continue;
            }
            function.compute(z, n, values, gradients);
            auto& tracker = z >= 0.0 ? positive : negative;
            tracker.check(values[l], entry.references[0], describe(entry) + " value, l = " + std::to_string(l));
            tracker.check(gradients[l], entry.references[1], describe(entry) + " derivative, l = " + std::to_string(l));
        }
        EXPECT_GT(positive.count(), 40 * (max_angular + 1));
    }
}

TEST(DoubleRegularized1F1, RecurrenceAgreesWithDirectEvaluation) {
    // max_angular 2 evaluates every l directly, 3 uses the recurrence for
    // l = 0 and 1
    const auto direct = DoubleRegularized1F1{2};
    const auto recurrence = DoubleRegularized1F1{3};
    for (size_t n: {size_t{0}, size_t{3}, size_t{7}}) {
        for (double z: {0.0, 0.5, 3.0, 20.0, 100.0, -1.5}) {
            SCOPED_TRACE("n = " + std::to_string(n) + ", z = " + std::to_string(z));
            std::vector<double> values_2(3), gradients_2(3), values_3(4), gradients_3(4);
            direct.compute(z, n, values_2, gradients_2);
            recurrence.compute(z, n, values_3, gradients_3);
            for (size_t l = 0; l <= 2; l++) {
                EXPECT_NEAR(values_3[l], values_2[l], 1e-13 * std::abs(values_2[l]));
                EXPECT_NEAR(gradients_3[l], gradients_2[l], 1e-13 * std::abs(gradients_2[l]));
            }
        }
    }
}

TEST(DoubleRegularized1F1, AtZero) {
    const size_t max_angular = 6;
    const auto function = DoubleRegularized1F1{max_angular};
    for (size_t n: {size_t{0}, size_t{1}, size_t{5}}) {
        std::vector<double> values(max_angular + 1), gradients(max_angular + 1);
        function.compute(0.0, n, values, gradients);
        for (size_t l = 0; l <= max_angular; l++) {
            SCOPED_TRACE("n = " + std::to_string(n) + ", l = " + std::to_string(l));
            const double a = 0.5 * static_cast<double>(n + l + 3);
            const double b = static_cast<double>(l) + 1.5;
            const double ratio = math::gamma(a) / math::gamma(b);
            // the recurrence builds the gamma ratios of l < max_angular - 1
            // from those above: equal to the accuracy of gamma
            EXPECT_NEAR(values[l], ratio, 1e-13 * ratio);
            EXPECT_NEAR(gradients[l], a / b * ratio, 1e-13 * a / b * ratio);
        }
    }
}

TEST(DoubleRegularized1F1, ViewsAndLengths) {
    const size_t max_angular = 4;
    const auto function = DoubleRegularized1F1{max_angular};
    const double z = 2.5;
    const size_t n = 3;

    std::vector<double> values(max_angular + 1), gradients(max_angular + 1);
    function.compute(z, n, values, gradients);

    // without gradients the values are the same
    std::vector<double> values_only(max_angular + 1);
    function.compute(z, n, values_only);
    EXPECT_EQ(values_only, values);

    // a column of a row-major [max_angular + 1, 3] array, longer views leave
    // the entries beyond max_angular alone
    const size_t columns = 3;
    std::vector<double> table((max_angular + 2) * columns, -7.0);
    std::vector<double> table_gradients((max_angular + 2) * columns, -7.0);
    function.compute(z, n, StridedSpan(table.data() + 1, max_angular + 2, columns),
                     StridedSpan(table_gradients.data() + 1, max_angular + 2, columns));
    for (size_t l = 0; l < max_angular + 2; l++) {
        for (size_t column = 0; column < columns; column++) {
            const double expected_value = (column == 1 && l <= max_angular) ? values[l] : -7.0;
            const double expected_gradient = (column == 1 && l <= max_angular) ? gradients[l] : -7.0;
            EXPECT_EQ(table[l * columns + column], expected_value);
            EXPECT_EQ(table_gradients[l * columns + column], expected_gradient);
        }
    }

    std::vector<double> short_values(max_angular);
    EXPECT_EQ(fatal_message([&] { function.compute(z, n, short_values, gradients); }),
              "index out of range: the len is 4 but the index is 4");
    EXPECT_EQ(fatal_message([&] { function.compute(z, n, values, short_values); }),
              "index out of range: the len is 4 but the index is 4");
}
