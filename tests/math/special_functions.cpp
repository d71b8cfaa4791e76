#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "math/erf.hpp"
#include "math/exp.hpp"
#include "math/gamma.hpp"
#include "special_reference_table.hpp"

namespace math = spheraxis::math;
using spheraxis_tests::describe;
using spheraxis_tests::ErrorTracker;
using spheraxis_tests::reference_cases;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
const double SQRT_PI = std::sqrt(3.14159265358979323846);

// Named tolerances on the relative error against the mpmath references
// the Lanczos series with n = 10 is good to a few parts in 1e13
constexpr double GAMMA_DIRECT_TOLERANCE = 3e-13;
// the reflection formula inherits the rounding of pi x in sin(pi x), which
// grows as 1/distance to the nearest pole
constexpr double GAMMA_REFLECTION_TOLERANCE = 1e-13;
constexpr double GAMMA_NEAR_POLE_TOLERANCE = 2e-9;
constexpr double LN_GAMMA_TOLERANCE = 1e-13;
constexpr double DIGAMMA_TOLERANCE = 5e-14;
constexpr double DIGAMMA_NEAR_POLE_TOLERANCE = 2e-9;
// the C library erf and erfc, to about one unit in the last place
constexpr double ERF_TOLERANCE = 1e-15;
constexpr double ERFC_TOLERANCE = 1e-15;
constexpr double EXPI_NEGATIVE_TOLERANCE = 3e-15;
constexpr double EXPI_POSITIVE_TOLERANCE = 2e-15;
// twenty terms of the asymptotic series leave a truncation error of about
// 20! / 40^20 just above 40
constexpr double EXPI_ASYMPTOTIC_TOLERANCE = 3e-14;
// results "to rounding" of a few operations
constexpr double ROUNDING_TOLERANCE = 4e-15;

double distance_to_nearest_integer(double x) {
    return std::abs(x - std::round(x));
}

uint64_t bits(double x) {
    return std::bit_cast<uint64_t>(x);
}

double from_bits(uint64_t x) {
    return std::bit_cast<double>(x);
}

} // namespace

TEST(Gamma, MatchesReferences) {
    ErrorTracker direct("gamma, x >= 0.5", GAMMA_DIRECT_TOLERANCE);
    ErrorTracker reflection("gamma, x < 0.5, >= 0.01 from poles", GAMMA_REFLECTION_TOLERANCE);
    ErrorTracker near_pole("gamma, 1e-6 to 1e-3 from poles", GAMMA_NEAR_POLE_TOLERANCE);
    for (const auto& entry: reference_cases("gamma")) {
        const double x = entry.arguments[0];
        const double value = math::gamma(x);
        if (x >= 0.5) {
            direct.check(value, entry.references[0], describe(entry));
        } else if (distance_to_nearest_integer(x) >= 0.01) {
            reflection.check(value, entry.references[0], describe(entry));
        } else {
            near_pole.check(value, entry.references[0], describe(entry));
        }
    }
    EXPECT_GT(direct.count(), 50);
    EXPECT_GT(reflection.count(), 20);
    EXPECT_GT(near_pole.count(), 20);
}

TEST(Gamma, LnGammaMatchesReferences) {
    ErrorTracker tracker("ln_gamma, where gamma > 0", LN_GAMMA_TOLERANCE);
    for (const auto& entry: reference_cases("ln_gamma")) {
        const double x = entry.arguments[0];
        // near the zeros of ln gamma (x = 1, 2) the error is absolute
        tracker.check(math::ln_gamma(x), entry.references[0], describe(entry), 1.0);
    }
    EXPECT_GT(tracker.count(), 50);
}

TEST(Gamma, DigammaMatchesReferences) {
    ErrorTracker regular("digamma, >= 0.01 from poles", DIGAMMA_TOLERANCE);
    ErrorTracker near_pole("digamma, 1e-6 to 1e-3 from poles", DIGAMMA_NEAR_POLE_TOLERANCE);
    for (const auto& entry: reference_cases("digamma")) {
        const double x = entry.arguments[0];
        const double value = math::digamma(x);
        // digamma has a zero near 1.4616, where only the absolute error is
        // meaningful
        if (x > 0.0 || distance_to_nearest_integer(x) >= 0.01) {
            regular.check(value, entry.references[0], describe(entry), 1.0);
        } else {
            near_pole.check(value, entry.references[0], describe(entry));
        }
    }
    EXPECT_GT(regular.count(), 80);
}

TEST(Gamma, EdgeCases) {
    struct Case {
        const char* name;
        double value;
        double expected;
    };
    const std::vector<Case> cases = {
        {"gamma(0.5) = sqrt(pi)", math::gamma(0.5), SQRT_PI},
        {"gamma(0.4999), reflection branch", math::gamma(0.4999), 1.7728019519128924828},
        {"gamma(1)", math::gamma(1.0), 1.0},
        {"gamma(2)", math::gamma(2.0), 1.0},
        {"gamma(-0.5) = -2 sqrt(pi)", math::gamma(-0.5), -2.0 * SQRT_PI},
        {"digamma(1) = -Euler", math::digamma(1.0), -0.5772156649015329},
        {"digamma(1e-6), small-argument formula", math::digamma(1e-6), -0.5772156649015329 - 1e6 + 1.6449340668482264e-6},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        EXPECT_NEAR(test.value, test.expected, ROUNDING_TOLERANCE * std::abs(test.expected));
    }

    EXPECT_TRUE(std::isinf(math::gamma(0.0)));
    EXPECT_TRUE(std::isnan(math::ln_gamma(-0.5)));

    // the poles of digamma, including values a few units in the last place
    // above a negative integer
    for (double x: {0.0, -0.0, -3.0, from_bits(bits(-3.0) - 1), from_bits(bits(-3.0) - 4), -1e6}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(math::digamma(x), -INF);
    }
    // ... but not 5 units above, nor just below
    EXPECT_TRUE(std::isfinite(math::digamma(from_bits(bits(-3.0) - 5))));
    EXPECT_TRUE(std::isfinite(math::digamma(from_bits(bits(-3.0) + 1))));
    EXPECT_TRUE(std::isnan(math::digamma(-INF)));
    EXPECT_TRUE(std::isnan(math::digamma(NaN)));
    EXPECT_EQ(math::digamma(INF), INF);
    // 2e-6 takes the recurrence, which agrees with the small-argument
    // formula there
    EXPECT_NEAR(math::digamma(2e-6), -0.5772156649015329 - 5e5 + 1.6449340668482264 * 2e-6, 1e-9);
}

TEST(ErrorFunction, MatchesReferences) {
    ErrorTracker erf_tracker("erf on [-5, 5]", ERF_TOLERANCE);
    for (const auto& entry: reference_cases("erf")) {
        erf_tracker.check(math::erf_impl(entry.arguments[0], false), entry.references[0], describe(entry));
    }
    ErrorTracker erfc_tracker("erfc on [-5, 30]", ERFC_TOLERANCE);
    for (const auto& entry: reference_cases("erfc")) {
        // below the smallest normal double only an absolute error remains
        erfc_tracker.check(math::erfc(entry.arguments[0]), entry.references[0], describe(entry), 1e-300);
        EXPECT_EQ(math::erf_impl(entry.arguments[0], true), math::erfc(entry.arguments[0]));
    }
    EXPECT_GT(erf_tracker.count(), 40);
    EXPECT_GT(erfc_tracker.count(), 140);
}

TEST(ErrorFunction, EdgeCases) {
    struct Case {
        const char* name;
        double value;
        double expected;
    };
    const std::vector<Case> cases = {
        {"erf(0)", math::erf_impl(0.0, false), 0.0},
        {"erfc(0)", math::erf_impl(0.0, true), 1.0},
        {"erfc(110)", math::erf_impl(110.0, true), 0.0},
        {"erf(110)", math::erf_impl(110.0, false), 1.0},
        {"erfc(1e300)", math::erf_impl(1e300, true), 0.0},
        {"erf(inf)", math::erf_impl(INF, false), 1.0},
        {"erfc(-inf)", math::erf_impl(-INF, true), 2.0},
        {"erf(-inf)", math::erf_impl(-INF, false), -1.0},
        {"erf_impl(NaN, false)", math::erf_impl(NaN, false), 0.0},
        {"erf_impl(NaN, true)", math::erf_impl(NaN, true), 1.0},
        {"erfc entry at inf", math::erfc(INF), 0.0},
        {"erfc(-0.3) = 1 + erf(0.3)", math::erf_impl(-0.3, true), 1.0 + math::erf_impl(0.3, false)},
        {"erfc(-2) = 2 - math::erfc(2)", math::erf_impl(-2.0, true), 2.0 - math::erf_impl(2.0, true)},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(test.value, test.expected);
    }
    EXPECT_TRUE(std::isnan(math::erfc(NaN)));
    // tiny arguments use the first Taylor term 2 z / sqrt(pi)
    EXPECT_NEAR(math::erf_impl(1e-11, false), 2.0 / SQRT_PI * 1e-11, 1e-26);
}

TEST(ExponentialIntegral, MatchesReferences) {
    ErrorTracker negative("expi(-x), x in [1e-8, 700]", EXPI_NEGATIVE_TOLERANCE);
    ErrorTracker positive("expi(x), x in [1e-8, 40]", EXPI_POSITIVE_TOLERANCE);
    ErrorTracker asymptotic("expi(x), x in (40, 700]", EXPI_ASYMPTOTIC_TOLERANCE);
    for (const auto& entry: reference_cases("expi")) {
        const double x = entry.arguments[0];
        if (x < 0.0) {
            negative.check(math::expi(x), entry.references[0], describe(entry));
        } else if (x > 40.0) {
            asymptotic.check(math::expi(x), entry.references[0], describe(entry));
        } else {
            positive.check(math::expi(x), entry.references[0], describe(entry));
        }
    }
    EXPECT_GT(negative.count(), 80);
    EXPECT_GT(positive.count(), 40);
    EXPECT_GT(asymptotic.count(), 5);
}

TEST(ExponentialIntegral, EdgeCases) {
    EXPECT_EQ(math::expi(0.0), -INF);
    EXPECT_EQ(math::expi(-0.0), -INF);
    EXPECT_EQ(math::expi(INF), INF);
    EXPECT_EQ(math::expi(-INF), 0.0);
    EXPECT_TRUE(std::isnan(math::expi(NaN)));

    // both sides of the branch points agree with the references
    struct Case {
        double x;
        double expected;
    };
    const std::vector<Case> cases = {
        {-1.0, -0.21938393439552027368},        // series
        {-1.0000001, -0.21938389760757981385},  // continued fraction
        {40.0, 6039718263611241.5784},       // series
        {40.5, 9831586535606509.8812},       // asymptotic expansion
        // e^x alone overflows, Ei(x) does not
        {712.0, 2.3216800841052113304e306},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.x);
        EXPECT_NEAR(math::expi(test.x), test.expected, EXPI_ASYMPTOTIC_TOLERANCE * std::abs(test.expected));
    }
}
