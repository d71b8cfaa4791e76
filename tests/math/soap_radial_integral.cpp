/*
 * Tests the SOAP radial integral in its analytic GTO form, as a spline, and behind the cache that
 * picks one of the two. The checks build on each other: brute-force quadrature confirms the
 * analytic values, finite differences of those values confirm the analytic gradients, and the
 * analytic integral is then the reference for the spline and the cache. Results are arrays with
 * max_angular + 1 rows and max_radial columns, filled through views of arrays that the test or the
 * cache owns. Bad user parameters are expected as InvalidParameter errors, while broken internal
 * preconditions are expected as fatal messages.
 */
#include <gtest/gtest.h>

#include "math/quadrature.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "calculators/radial_basis/gto.hpp"
#include "calculators/radial_basis/radial_basis.hpp"
#include "calculators/soap/radial_integral/cache.hpp"
#include "calculators/soap/radial_integral/gto.hpp"
#include "calculators/soap/radial_integral/spline.hpp"
#include "errors/error.hpp"
#include "logging/log.hpp"
#include "support/errors.hpp"

using spheraxis::Error;
using spheraxis::ErrorKind;
using spheraxis::GtoRadialBasis;
using spheraxis::InternalError;
using spheraxis::NdArray;
using spheraxis::RadialBasis;
using spheraxis::SplinePoint;
using spheraxis::soap::SoapRadialIntegralCache;
using spheraxis::soap::SoapRadialIntegralGto;
using spheraxis::soap::SoapRadialIntegralParameters;
using spheraxis::soap::SoapRadialIntegralSpline;
using spheraxis::soap::SoapRadialIntegralSplineParameters;

using spheraxis::testing::fatal_message;

namespace {

constexpr double kPi = std::numbers::pi;

// Returns a copy of the Error thrown by `function`. If nothing is thrown, the placeholder has a
// different kind and message from what the callers expect, so their comparisons fail. Other
// exception types pass through.
Error catch_error(const std::function<void()>& function) {
    try {
        function();
    } catch (const Error& error) {
        return error;
    }
    return Error::internal("<no error>");
}

using quadrature::gauss_legendre;

/// Composite Gauss-Legendre rule on [a, b] split at `breaks` (increasing,
/// from a to b)
struct Quadrature {
    // Entry i of `points` belongs to entry i of `weights`. There are `order` entries per panel, so
    // 41 breaks at order 16 give 40 * 16 = 640 points.
    std::vector<double> points;
    std::vector<double> weights;

    Quadrature(const std::vector<double>& breaks, size_t order) {
        std::vector<double> nodes;
        std::vector<double> node_weights;
        gauss_legendre(order, nodes, node_weights);
        // Written as k + 1 < size because size() - 1 would wrap around for an empty list of
        // breaks.
        for (size_t k = 0; k + 1 < breaks.size(); k++) {
            // Maps [-1, 1] onto the panel. For the panel [2, 6], half is 2 and middle is 4, so the
            // node 0.5 lands on 5 and its weight is doubled to account for the stretched length.
            const double half = 0.5 * (breaks[k + 1] - breaks[k]);
            const double middle = 0.5 * (breaks[k + 1] + breaks[k]);
            for (size_t i = 0; i < order; i++) {
                points.push_back(middle + half * nodes[i]);
                weights.push_back(half * node_weights[i]);
            }
        }
    }
};

/// The radial integral by direct quadrature of its definition: the
/// projection of the Gaussian density rho(r') = (pi sigma^2)^(-3/4)
/// exp(-|r' - r z|^2 / (2 sigma^2)) of a neighbour at r on the z axis onto
/// phi_j(r') Y(l, 0)(r'/|r'|), divided by Y(l, 0)(z) (the harmonics with
/// m != 0 vanish on the z axis). With u = cos(theta'), the azimuthal
/// integral gives 2 pi, and
///
///     I[l][j] = 2 pi (pi sigma^2)^(-3/4) int dr' r'^2 phi_j(r')
///               int_{-1}^{1} du P_l(u) exp(-a (r'^2 + r^2 - 2 r r' u))
///
/// with a = 1/(2 sigma^2) and phi_j(r') = sum_n M[j][n] r'^n exp(-b_n r'^2)
/// the orthonormalised GTO functions.
NdArray quadrature_radial_integral(const SoapRadialIntegralParameters& parameters, double r) {
    const size_t max_radial = parameters.max_radial;
    const size_t n_angular = parameters.max_angular + 1;
    const double sigma = parameters.atomic_gaussian_width;
    const double a = 1.0 / (2.0 * sigma * sigma);

    // The matrix M is taken from GtoRadialBasis and not recomputed here; the integration over r'
    // and u is what this function does on its own.
    const auto matrix = GtoRadialBasis{max_radial, parameters.cutoff}.orthonormalization_matrix();
    std::vector<double> exponents;
    for (size_t n = 0; n < max_radial; n++) {
        // The max keeps the width of n = 0 from being zero, which would make the exponent
        // infinite. With a cutoff of 6 and max_radial 4, n = 0 and n = 1 both have width 1.5 and
        // exponent 1 / 4.5, and n = 2 has width 2.12 and exponent 1 / 9.
        const double width = std::max(std::sqrt(static_cast<double>(n)), 1.0) * parameters.cutoff /
                             static_cast<double>(max_radial);
        exponents.push_back(1.0 / (2.0 * width * width));
    }

    // the density is negligible (below exp(-40)) more than 9 sigma away
    // from the neighbour
    const double low = std::max(0.0, r - 9.0 * sigma);
    // Not limited to the cutoff, as the GTO functions extend beyond it: for sigma = 0.3 and r = 5
    // the range is 2.3 to 7.7 with a cutoff of 5.
    const double high = r + 9.0 * sigma;
    std::vector<double> radial_breaks;
    for (size_t k = 0; k <= 40; k++) {
        // Equal panels, each 18 sigma / 40 = 0.45 sigma wide at most, so the Gaussian is smooth
        // within a panel.
        radial_breaks.push_back(low + (high - low) * static_cast<double>(k) / 40.0);
    }
    const auto radial = Quadrature(radial_breaks, 16);

    // t = 1 - u in [0, 2]; the integrand exp(-2 a r r' t) is steep at t = 0
    std::vector<double> angular_breaks;
    for (size_t k = 0; k <= 30; k++) {
        // The cube crowds the panels towards t = 0. The first one ends at 2 / 27000, about 7.4e-5,
        // while the last one is about 0.19 wide.
        angular_breaks.push_back(2.0 * std::pow(static_cast<double>(k) / 30.0, 3.0));
    }
    const auto angular = Quadrature(angular_breaks, 12);

    // The loops below add into this array, so it has to start out filled with zeros.
    auto result = NdArray({n_angular, max_radial});
    std::vector<double> legendre(n_angular);
    std::vector<double> angular_integral(n_angular);
    for (size_t p = 0; p < radial.points.size(); p++) {
        const double rp = radial.points[p];

        // The angular integral is specific to one r', so the sums of the previous radial point
        // must be cleared.
        std::fill(angular_integral.begin(), angular_integral.end(), 0.0);
        for (size_t q = 0; q < angular.points.size(); q++) {
            const double t = angular.points[q];
            // Going from u to t reverses the direction and the limits together, so the weights
            // keep their positive sign.
            const double u = 1.0 - t;
            // -a (r'^2 + r^2 - 2 r r' u) = -a (r' - r)^2 - 2 a r r' t
            const double gaussian = std::exp(-a * (rp - r) * (rp - r) - 2.0 * a * r * rp * t);
            legendre[0] = 1.0;
            // With max_angular = 0 the vector has a single entry, and writing P_1 would run past
            // its end.
            if (n_angular > 1) {
                legendre[1] = u;
            }
            for (size_t l = 2; l < n_angular; l++) {
                auto ld = static_cast<double>(l);
                // Recurrence on the two previous orders, which is why l has to increase. For l = 2
                // it gives (3 u^2 - 1) / 2.
                legendre[l] = ((2.0 * ld - 1.0) * u * legendre[l - 1] - (ld - 1.0) * legendre[l - 2]) / ld;
            }
            for (size_t l = 0; l < n_angular; l++) {
                angular_integral[l] += angular.weights[q] * legendre[l] * gaussian;
            }
        }

        // The angular integral does not depend on j, so it is computed once per r' and reused for
        // all the radial functions.
        for (size_t j = 0; j < max_radial; j++) {
            double phi = 0.0;
            for (size_t n = 0; n < max_radial; n++) {
                phi += matrix(j, n) * std::pow(rp, static_cast<double>(n)) * std::exp(-exponents[n] * rp * rp);
            }
            for (size_t l = 0; l < n_angular; l++) {
                // One factor rp * rp is the r'^2 of the volume element; the r'^n of the basis
                // function is already inside phi.
                result(l, j) += radial.weights[p] * rp * rp * phi * angular_integral[l];
            }
        }
    }

    const double normalization = 2.0 * kPi * std::pow(kPi * sigma * sigma, -0.75);
    // The constant factor is the same for all l and j, so it is applied once after the summation.
    for (auto& value: result.storage()) {
        value *= normalization;
    }
    return result;
}

// One set of parameters and the distances at which to evaluate it. The parameters are given by
// position: max_radial, max_angular, Gaussian width, cutoff.
struct GtoCase {
    SoapRadialIntegralParameters parameters;
    std::vector<double> distances;
};

// Shared by the quadrature and the gradient tests. Each list of distances starts at 0, where the
// gradient test needs a one-sided formula, and most go up to the cutoff itself. The set with
// max_radial 1 and max_angular 0 covers the smallest possible array. The list is built on first
// use and lives until the program ends, so returning a reference is fine.
const std::vector<GtoCase>& gto_cases() {
    static const std::vector<GtoCase> cases = {
        {{6, 4, 0.3, 5.0}, {0.0, 0.01, 0.5, 1.7, 4.5, 5.0}},
        {{8, 6, 0.5, 3.5}, {0.0, 0.2, 1.0, 2.9, 3.5}},
        {{3, 10, 1.2, 4.0}, {0.0, 0.05, 2.0, 4.0}},
        {{1, 0, 0.2, 2.0}, {0.0, 0.3, 1.9}},
        {{4, 2, 0.8, 6.0}, {0.0, 1.0, 3.3, 6.0}},
    };
    return cases;
}

// Text for SCOPED_TRACE, to tell which parameter set a failed comparison belongs to.
std::string describe(const SoapRadialIntegralParameters& p) {
    return "max_radial " + std::to_string(p.max_radial) + ", max_angular " + std::to_string(p.max_angular) +
           ", width " + std::to_string(p.atomic_gaussian_width) + ", cutoff " + std::to_string(p.cutoff);
}

} // namespace

TEST(SoapRadialIntegralGto, MatchesQuadratureOfTheDensityProjection) {
    for (const auto& test: gto_cases()) {
        SCOPED_TRACE(describe(test.parameters));
        const auto integral = SoapRadialIntegralGto(test.parameters);
        const size_t n_angular = test.parameters.max_angular + 1;
        const size_t max_radial = test.parameters.max_radial;
        auto values = NdArray({n_angular, max_radial});
        const auto view = values.view();

        for (double r: test.distances) {
            SCOPED_TRACE("r = " + std::to_string(r));
            // A null third argument means that no gradients are requested.
            integral.compute(r, view, nullptr);
            const auto expected = quadrature_radial_integral(test.parameters, r);

            // The tolerance is relative to the largest entry and not to each one: at r = 0 the
            // rows with l > 0 are exactly zero, which would leave no room for the rounding of the
            // quadrature.
            double scale = 0.0;
            for (double value: expected.storage()) {
                scale = std::max(scale, std::abs(value));
            }
            for (size_t l = 0; l < n_angular; l++) {
                for (size_t n = 0; n < max_radial; n++) {
                    const double error = std::abs(values(l, n) - expected(l, n));
                    EXPECT_LE(error, 1e-10 * scale) << "l = " << l << ", n = " << n;
                }
            }
        }
    }
}

TEST(SoapRadialIntegralGto, GradientsMatchFiniteDifferences) {
    for (const auto& test: gto_cases()) {
        SCOPED_TRACE(describe(test.parameters));
        const auto integral = SoapRadialIntegralGto(test.parameters);
        const size_t n_angular = test.parameters.max_angular + 1;
        const size_t max_radial = test.parameters.max_radial;
        const std::vector<size_t> shape = {n_angular, max_radial};
        auto values = NdArray(shape);
        auto gradients = NdArray(shape);
        auto plus = NdArray(shape);
        auto minus = NdArray(shape);
        auto plus_2 = NdArray(shape);
        const auto values_view = values.view();
        const auto gradients_view = gradients.view();
        const auto plus_view = plus.view();
        const auto minus_view = minus.view();
        const auto plus_2_view = plus_2.view();

        // A compromise for the central difference: the truncation error scales as h^2, about
        // 1e-10, and the rounding error as the double precision divided by h, about 1e-11.
        const double h = 1e-5;
        for (double r: test.distances) {
            SCOPED_TRACE("r = " + std::to_string(r));
            integral.compute(r, values_view, &gradients_view);
            // For distances at the cutoff this evaluates slightly outside of it, so the analytic
            // integral must stay smooth there.
            integral.compute(r + h, plus_view, nullptr);
            // The exact comparison is intended, as the distances are literals. A central
            // difference at zero would need a negative distance.
            if (r == 0.0) {
                // one-sided, second order: (-3 f(0) + 4 f(h) - f(2h)) / 2h
                integral.compute(r + 2.0 * h, plus_2_view, nullptr);
            } else {
                integral.compute(r - h, minus_view, nullptr);
            }

            double scale = 0.0;
            // Taken from the analytic gradients at this distance. It is zero for max_angular = 0
            // at r = 0, and the constant 1e-9 in the tolerance then takes over.
            for (double value: gradients.storage()) {
                scale = std::max(scale, std::abs(value));
            }
            for (size_t l = 0; l < n_angular; l++) {
                for (size_t n = 0; n < max_radial; n++) {
                    double finite_difference = 0.0;
                    if (r == 0.0) {
                        // For f(r) = r this gives (4h - 2h) / 2h = 1 and for f(r) = r^2 it gives
                        // (4h^2 - 4h^2) / 2h = 0, both the exact derivatives at zero.
                        finite_difference = (-3.0 * values(l, n) + 4.0 * plus(l, n) - plus_2(l, n)) / (2.0 * h);
                    } else {
                        finite_difference = (plus(l, n) - minus(l, n)) / (2.0 * h);
                    }
                    EXPECT_NEAR(gradients(l, n), finite_difference, 1e-6 * scale + 1e-9)
                        << "l = " << l << ", n = " << n;
                }
            }
        }
    }
}

TEST(SoapRadialIntegralGto, ZeroDistance) {
    // max_radial 5 and max_angular 3, hence the 4 by 5 arrays below.
    const auto parameters = SoapRadialIntegralParameters{5, 3, 0.4, 4.5};
    const auto integral = SoapRadialIntegralGto(parameters);
    auto values = NdArray({4, 5});
    auto gradients = NdArray({4, 5});
    const auto values_view = values.view();
    const auto gradients_view = gradients.view();
    integral.compute(0.0, values_view, &gradients_view);

    // only l = 0 has a value and only l = 1 a derivative at r = 0
    for (size_t l = 0; l < 4; l++) {
        // Row l starts as r^l for small r, so at zero the value survives only for l = 0 and the
        // slope only for l = 1. The zeros are compared exactly because they must not carry
        // rounding noise, and the slope must come out finite although r is zero.
        for (size_t n = 0; n < 5; n++) {
            if (l != 0) {
                EXPECT_EQ(values(l, n), 0.0) << "l = " << l << ", n = " << n;
            } else {
                EXPECT_NE(values(l, n), 0.0);
            }
            if (l != 1) {
                EXPECT_EQ(gradients(l, n), 0.0) << "l = " << l << ", n = " << n;
            } else {
                EXPECT_TRUE(std::isfinite(gradients(l, n)));
                EXPECT_NE(gradients(l, n), 0.0);
            }
        }
    }

    // the l = 1 limit continues the derivative at small r
    auto near = NdArray({4, 5});
    const auto near_view = near.view();
    // Here `near` receives the gradients; the values are overwritten and not read again.
    integral.compute(1e-7, values_view, &near_view);
    for (size_t n = 0; n < 5; n++) {
        // The row is odd in r, so its slope moves away from the limit only as r^2, around 1e-14 at
        // this distance. The tolerance therefore only has to absorb rounding.
        EXPECT_NEAR(gradients(1, n), near(1, n), 1e-9 * std::abs(near(1, n)));
    }

    // max_angular = 0: every derivative vanishes
    const auto scalar = SoapRadialIntegralGto({5, 0, 0.4, 4.5});
    auto scalar_values = NdArray({1, 5});
    auto scalar_gradients = NdArray({1, 5});
    // Filled with ones first, so that gradients left untouched by compute would be noticed.
    scalar_gradients.fill(1.0);
    const auto scalar_values_view = scalar_values.view();
    const auto scalar_gradients_view = scalar_gradients.view();
    scalar.compute(0.0, scalar_values_view, &scalar_gradients_view);
    for (double value: scalar_gradients.storage()) {
        EXPECT_EQ(value, 0.0);
    }
}

// Fixes which message wins when several parameters are bad: max_radial is checked first, then the
// cutoff, then the width. The second row has a zero cutoff as well and the last row a negative
// width as well. NaN and infinite cutoffs are refused, and so is 1e-16 although it is above zero.
TEST(SoapRadialIntegralGto, ParameterErrors) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        SoapRadialIntegralParameters parameters;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{0, 4, 0.3, 5.0}, "max_radial must be at least 1 for GTO radial integral"},
        {{0, 4, 0.3, 0.0}, "max_radial must be at least 1 for GTO radial integral"},
        {{6, 4, 0.3, 0.0}, "cutoff must be a positive number for GTO radial integral"},
        {{6, 4, 0.3, 1e-16}, "cutoff must be a positive number for GTO radial integral"},
        {{6, 4, 0.3, nan}, "cutoff must be a positive number for GTO radial integral"},
        {{6, 4, 0.3, inf}, "cutoff must be a positive number for GTO radial integral"},
        {{6, 4, -1.0, 5.0}, "atomic_gaussian_width must be a positive number for GTO radial integral"},
        {{6, 4, 0.0, 5.0}, "atomic_gaussian_width must be a positive number for GTO radial integral"},
        {{6, 4, nan, 5.0}, "atomic_gaussian_width must be a positive number for GTO radial integral"},
        {{6, 4, -1.0, -1.0}, "cutoff must be a positive number for GTO radial integral"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.message);
        // Validation happens in the constructor, so building a temporary is enough and compute is
        // not called.
        auto error = catch_error([&]() { SoapRadialIntegralGto{test.parameters}; });
        EXPECT_EQ(error.kind(), ErrorKind::InvalidParameter);
        EXPECT_EQ(error.message(), test.message);
    }
}

TEST(SoapRadialIntegralGto, WrongArrayShapes) {
    const auto integral = SoapRadialIntegralGto({6, 4, 0.3, 5.0});
    // The expected shape is max_angular + 1 = 5 rows by 6 columns. The two wrong arrays also hold
    // 30 entries, so comparing only the number of entries would let them through.
    auto good = NdArray({5, 6});
    auto transposed = NdArray({6, 5});
    auto flat = NdArray({30});
    const auto good_view = good.view();
    const auto transposed_view = transposed.view();
    const auto flat_view = flat.view();

    struct Case {
        std::string name;
        // Pointers into the views above, since the gradients are optional and null stands for not
        // requested.
        const spheraxis::ArrayViewMut* values;
        const spheraxis::ArrayViewMut* gradients;
        std::string message;
    };
    // In the second row the gradients have the right shape, so the message has to name the values
    // array.
    const std::vector<Case> cases = {
        {"values transposed", &transposed_view, nullptr,
         "assertion failed: `(left == right)`\n  left: `[6, 5]`,\n right: `[5, 6]`: "
         "wrong size for values array, expected [5, 6] but got [6, 5]"},
        {"values flat", &flat_view, &good_view,
         "assertion failed: `(left == right)`\n  left: `[30]`,\n right: `[5, 6]`: "
         "wrong size for values array, expected [5, 6] but got [30]"},
        {"gradients transposed", &good_view, &transposed_view,
         "assertion failed: `(left == right)`\n  left: `[6, 5]`,\n right: `[5, 6]`: "
         "wrong size for gradients array, expected [5, 6] but got [6, 5]"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(
            fatal_message([&]() { integral.compute(1.0, *test.values, test.gradients); }),
            test.message
        );
    }
}

// Compares spline and analytic integral on a fine grid over the whole range, for two accuracies.
// The spline parameters leave out the Gaussian width, which only the integral being splined needs.
TEST(SoapRadialIntegralSpline, MatchesTheAnalyticIntegral) {
    struct Case {
        SoapRadialIntegralParameters parameters;
        double accuracy;
    };
    const std::vector<Case> cases = {
        {{6, 4, 0.3, 5.0}, 1e-8},
        {{8, 6, 0.5, 3.5}, 1e-8},
        {{3, 2, 0.4, 4.0}, 1e-5},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(describe(test.parameters));
        const auto& p = test.parameters;
        auto spline = SoapRadialIntegralSpline::with_accuracy(
            SoapRadialIntegralSplineParameters{p.max_radial, p.max_angular, p.cutoff}, test.accuracy,
            SoapRadialIntegralGto(p)
        );
        // A second instance, because the one passed to with_accuracy was a temporary.
        const auto analytic = SoapRadialIntegralGto(p);

        const std::vector<size_t> shape = {p.max_angular + 1, p.max_radial};
        auto values = NdArray(shape);
        auto gradients = NdArray(shape);
        auto expected = NdArray(shape);
        auto expected_gradients = NdArray(shape);
        const auto values_view = values.view();
        const auto gradients_view = gradients.view();
        const auto expected_view = expected.view();
        const auto expected_gradients_view = expected_gradients.view();

        double sum_error = 0.0;
        double max_error = 0.0;
        double max_gradient_error = 0.0;
        size_t count = 0;
        const size_t n_points = 1001;
        for (size_t k = 0; k < n_points; k++) {
            // The steps are cutoff / 1000, so k = 0 and k = 1000 hit both ends of the range
            // exactly.
            const double r = p.cutoff * static_cast<double>(k) / static_cast<double>(n_points - 1);
            spline.compute(r, values_view, &gradients_view);
            analytic.compute(r, expected_view, &expected_gradients_view);
            // The single index runs over the flat storage, so all l and n are covered: 5 * 6 = 30
            // entries per distance for the first case.
            for (size_t i = 0; i < values.size(); i++) {
                const double error = std::abs(values(i) - expected(i));
                sum_error += error;
                max_error = std::max(max_error, error);
                max_gradient_error = std::max(max_gradient_error, std::abs(gradients(i) - expected_gradients(i)));
                count += 1;
            }
        }
        // The requested accuracy bounds the mean error, not the worst one. Single values may be
        // off by 20 times as much and derivatives by 2000 times, so 2e-7 and 2e-5 for an accuracy
        // of 1e-8.
        EXPECT_LT(sum_error / static_cast<double>(count), test.accuracy);
        EXPECT_LT(max_error, 20.0 * test.accuracy);
        EXPECT_LT(max_gradient_error, 2000.0 * test.accuracy);
    }

    // A negative accuracy could not be reached by adding points, so it is refused as a user error.
    auto error = catch_error([]() {
        SoapRadialIntegralSpline::with_accuracy({6, 4, 5.0}, -1.0, SoapRadialIntegralGto({6, 4, 0.3, 5.0}));
    });
    EXPECT_EQ(error.kind(), ErrorKind::InvalidParameter);
    EXPECT_EQ(error.message(), "got invalid accuracy in spline (-1), it must be positive");
}

namespace {

/// Points sampled from the analytic integral at the given positions
std::vector<SplinePoint> tabulate(const SoapRadialIntegralParameters& parameters, const std::vector<double>& positions) {
    const auto integral = SoapRadialIntegralGto(parameters);
    std::vector<SplinePoint> points;
    for (double x: positions) {
        // Allocated anew for each position because the arrays are moved into the point below; the
        // views must not be used after that move.
        auto values = NdArray({parameters.max_angular + 1, parameters.max_radial});
        auto derivatives = NdArray({parameters.max_angular + 1, parameters.max_radial});
        const auto values_view = values.view();
        const auto derivatives_view = derivatives.view();
        integral.compute(x, values_view, &derivatives_view);
        points.push_back(SplinePoint{x, std::move(values), std::move(derivatives)});
    }
    return points;
}

// Takes both arguments by value and moves them on, so a caller that needs its points again has to
// pass a copy.
RadialBasis tabulated_basis(std::vector<SplinePoint> points, std::optional<std::vector<double>> center_contribution) {
    return RadialBasis{RadialBasis::TabulatedRadialIntegral{std::move(points), std::move(center_contribution)}};
}

// The log callback is a plain function with no state of its own, so the records it collects are
// kept in this shared static list.
std::vector<std::string>& log_records() {
    static std::vector<std::string> records;
    return records;
}

// Copies the message into a string with the level in front, which is why the expected warning
// starts with "2: ".
void record_log(int32_t level, const char* message) {
    log_records().push_back(std::to_string(level) + ": " + message);
}

} // namespace

TEST(SoapRadialIntegralSpline, FromTabulatedPoints) {
    const auto parameters = SoapRadialIntegralParameters{4, 3, 0.5, 3.0};
    const std::vector<double> positions = {0.0, 0.4, 1.1, 1.5, 2.2, 3.0};
    const auto expected = tabulate(parameters, positions);

    // given in any order
    auto shuffled = tabulate(parameters, {1.5, 3.0, 0.0, 2.2, 0.4, 1.1});
    auto spline = SoapRadialIntegralSpline::from_tabulated({4, 3, 3.0}, std::move(shuffled));
    // Tabulated data is used as given, with no points added in between.
    EXPECT_EQ(spline.spline().points().size(), positions.size());

    auto values = NdArray({4, 4});
    auto gradients = NdArray({4, 4});
    const auto values_view = values.view();
    const auto gradients_view = gradients.view();
    for (size_t k = 0; k < positions.size(); k++) {
        SCOPED_TRACE(positions[k]);
        spline.compute(positions[k], values_view, &gradients_view);
        // On a tabulated position the spline must return the stored numbers bit for bit, hence no
        // tolerance. This also shows that values and derivatives stayed with their position
        // through the sorting.
        EXPECT_EQ(values.storage(), expected[k].values.storage());
        EXPECT_EQ(gradients.storage(), expected[k].derivatives.storage());
    }

    struct Case {
        std::string name;
        std::vector<double> positions;
        std::string message;
    };
    // The points have to start at exactly 0 and reach the cutoff of 3. A single point at 0 also
    // ends below the cutoff, yet gets the message about the number of points, so the count is
    // checked first. These are failed preconditions, reported as fatal messages and not as
    // InvalidParameter errors.
    const std::vector<Case> cases = {
        {"first point off 0", {0.1, 1.0, 3.0}, "assertion failed: `(left == right)`\n  left: `0.1`,\n right: `0`"},
        {"last point below the cutoff", {0.0, 1.0, 2.9}, "assertion failed: last_position >= parameters.stop"},
        {"single point", {0.0}, "we need at least two points to create a spline"},
        {"no point", {}, "we need at least two points to create a spline"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(
            fatal_message([&]() {
                SoapRadialIntegralSpline::from_tabulated({4, 3, 3.0}, tabulate(parameters, test.positions));
            }),
            test.message
        );
    }
}

TEST(SoapRadialIntegralCache, ChoosesTheIntegral) {
    const auto parameters = SoapRadialIntegralParameters{6, 4, 0.3, 5.0};
    const auto analytic = SoapRadialIntegralGto(parameters);
    auto expected = NdArray({5, 6});
    auto expected_gradients = NdArray({5, 6});
    const auto expected_view = expected.view();
    const auto expected_gradients_view = expected_gradients.view();

    auto cache = SoapRadialIntegralCache(RadialBasis::gto(false), parameters);
    // The type behind the reference is the only direct evidence of which integral was chosen.
    EXPECT_NE(dynamic_cast<const SoapRadialIntegralGto*>(&cache.integral()), nullptr);
    // The arrays already have their final shape when the cache is built, before the first compute.
    EXPECT_EQ(cache.values().shape(), (std::vector<size_t>{5, 6}));
    EXPECT_EQ(cache.gradients().shape(), (std::vector<size_t>{5, 6}));
    for (double r: {0.0, 1.3, 4.9}) {
        // The flag asks for the gradients too. The results stay inside the cache and are replaced
        // by the next call.
        cache.compute(r, true);
        analytic.compute(r, expected_view, &expected_gradients_view);
        // Exact equality is possible because the cache only forwards to the same analytic
        // integral.
        EXPECT_EQ(cache.values().storage(), expected.storage());
        EXPECT_EQ(cache.gradients().storage(), expected_gradients.storage());
    }

    // the default basis is a spline of the same integral to 1e-8
    auto splined = SoapRadialIntegralCache(RadialBasis::gto(), parameters);
    EXPECT_NE(dynamic_cast<const SoapRadialIntegralSpline*>(&splined.integral()), nullptr);
    for (double r: {0.0, 0.77, 2.5, 4.99}) {
        splined.compute(r, false);
        analytic.compute(r, expected_view, nullptr);
        for (size_t i = 0; i < expected.size(); i++) {
            // Looser than the 1e-8 of the default basis, because that accuracy does not bound the
            // error of each single entry.
            EXPECT_NEAR(splined.values()(i), expected(i), 1e-6) << "r = " << r << ", entry " << i;
        }
    }

    // a tabulated basis is a spline through its points
    auto tabulated = SoapRadialIntegralCache(
        tabulated_basis(tabulate(parameters, {0.0, 2.0, 5.0}), std::nullopt), parameters
    );
    EXPECT_NE(dynamic_cast<const SoapRadialIntegralSpline*>(&tabulated.integral()), nullptr);
    // 2.0 is one of the three tabulated positions, so the results can be compared exactly; between
    // such widely spaced points they would only be approximate.
    tabulated.compute(2.0, true);
    analytic.compute(2.0, expected_view, &expected_gradients_view);
    EXPECT_EQ(tabulated.values().storage(), expected.storage());
    EXPECT_EQ(tabulated.gradients().storage(), expected_gradients.storage());
}

TEST(SoapRadialIntegralCache, Errors) {
    const double nan = std::nan("");
    struct Case {
        RadialBasis basis;
        SoapRadialIntegralParameters parameters;
        std::string message;
    };
    // The GTO parameter errors must come through unchanged with or without splining, as the
    // splined form builds the analytic integral too. The last two rows have valid GTO parameters
    // and fail on the accuracy alone.
    const std::vector<Case> cases = {
        {RadialBasis::gto(), {0, 4, 0.3, 5.0}, "max_radial must be at least 1 for GTO radial integral"},
        {RadialBasis::gto(false), {0, 4, 0.3, 0.0}, "max_radial must be at least 1 for GTO radial integral"},
        {RadialBasis::gto(), {6, 4, 0.3, 0.0}, "cutoff must be a positive number for GTO radial integral"},
        {RadialBasis::gto(), {6, 4, 0.3, nan}, "cutoff must be a positive number for GTO radial integral"},
        {RadialBasis::gto(), {6, 4, -1.0, 5.0}, "atomic_gaussian_width must be a positive number for GTO radial integral"},
        {RadialBasis::gto(true, -1.0), {6, 4, 0.3, 5.0}, "got invalid accuracy in spline (-1), it must be positive"},
        {RadialBasis::gto(true, -0.001), {6, 4, 0.3, 5.0}, "got invalid accuracy in spline (-0.001), it must be positive"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.message);
        auto error = catch_error([&]() { SoapRadialIntegralCache(test.basis, test.parameters); });
        EXPECT_EQ(error.kind(), ErrorKind::InvalidParameter);
        EXPECT_EQ(error.message(), test.message);
    }

    const auto parameters = SoapRadialIntegralParameters{4, 3, 0.5, 3.0};
    // Unlike the cases above, a bad table is a fatal failure, with the same message as when the
    // spline is built directly.
    EXPECT_EQ(
        fatal_message([&]() {
            SoapRadialIntegralCache(tabulated_basis(tabulate(parameters, {0.1, 1.0, 3.0}), std::nullopt), parameters);
        }),
        "assertion failed: `(left == right)`\n  left: `0.1`,\n right: `0`"
    );
}

TEST(SoapRadialIntegralCache, TabulatedPointsOfAnotherShape) {
    // accepted when the cache is built, fatal when first evaluated
    const auto parameters = SoapRadialIntegralParameters{4, 3, 0.5, 3.0};
    // Tabulated with max_radial 3, so the points have shape [4, 3] where the parameters call for
    // [4, 4].
    auto points = tabulate({3, 3, 0.5, 3.0}, {0.0, 1.0, 3.0});
    auto cache = SoapRadialIntegralCache(tabulated_basis(std::move(points), std::nullopt), parameters);
    // 0.5 lies between the points at 0 and 1, and the message names the one at 0.
    EXPECT_EQ(
        fatal_message([&]() { cache.compute(0.5, false); }),
        "spline point at position 0 has values of shape [4, 3] and derivatives of shape [4, 3], expected [4, 4]"
    );
}

TEST(SoapRadialIntegralCache, CenterContributionWarning) {
    const std::string warning =
        "2: spheraxis::calculators::soap::radial_integral -- "
        "`center_contribution` is not used in SOAP radial integral and will be ignored";
    const auto parameters = SoapRadialIntegralParameters{4, 3, 0.5, 3.0};
    const auto points = tabulate(parameters, {0.0, 1.0, 3.0});
    // Each cache built below uses up its points, so a new set is put together member by member
    // from the common table.
    auto copy_points = [&]() {
        std::vector<SplinePoint> result;
        for (const auto& point: points) {
            result.push_back(SplinePoint{point.position, point.values, point.derivatives});
        }
        return result;
    };

    struct Case {
        std::string name;
        std::optional<std::vector<double>> center_contribution;
        size_t warnings;
    };
    // What counts is whether the contribution is present: an empty list triggers the warning as
    // well, only a missing one does not.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, 0},
        {"empty", std::vector<double>{}, 1},
        {"given", std::vector<double>{1.0, 2.0, 3.0, 4.0}, 1},
    };

    // The callback is set for the whole process, so it must be removed again at the end of the
    // test.
    spheraxis::logging::set_callback(record_log);
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        // Without this, the records of the previous case would be counted again.
        log_records().clear();
        // every cache built logs again
        for (int build = 0; build < 2; build++) {
            SoapRadialIntegralCache(tabulated_basis(copy_points(), test.center_contribution), parameters);
        }
        // Compares the complete list, so two builds must give exactly two warnings, or none for
        // the absent case, and no other log message may appear.
        EXPECT_EQ(log_records(), std::vector<std::string>(2 * test.warnings, warning));
    }
    // The checks above do not return early on failure, so this is reached even then and later
    // tests do not write into the list.
    spheraxis::logging::set_callback(nullptr);
    log_records().clear();
}
