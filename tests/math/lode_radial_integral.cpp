// The LODE radial integrals, centre contributions and potential kernels
// against the quadrature references of tests/data/lode_radial_integrals.txt
// (written by tests/data/generate_lode_references.py from the definitions:
// R_l(k)[n] = int r^2 phi_n(r) j_l(kr) dr on the Loewdin-orthonormalised GTO
// functions, the projection of one atom's field on phi_n Y_00, and the
// Fourier transform of that field).
#include <gtest/gtest.h>

#include "math/special_reference_table.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "calculators/lode/potential.hpp"
#include "calculators/lode/radial_integral/cache.hpp"
#include "calculators/lode/radial_integral/gto.hpp"
#include "calculators/lode/radial_integral/spline.hpp"
#include "calculators/radial_basis/radial_basis.hpp"
#include "math/k_vectors.hpp"

using spheraxis::NdArray;
using spheraxis::RadialBasis;
using spheraxis::lode::k0_factor;
using spheraxis::lode::LodeRadialIntegral;
using spheraxis::lode::LodeRadialIntegralCache;
using spheraxis::lode::LodeRadialIntegralGto;
using spheraxis::lode::LodeRadialIntegralParameters;
using spheraxis::lode::LodeRadialIntegralSpline;
using spheraxis::lode::LodeRadialIntegralSplineParameters;
using spheraxis::lode::potential_kernel;
using spheraxis::lode::PotentialKernel;
using spheraxis_tests::describe;
using spheraxis_tests::ErrorTracker;
using spheraxis_tests::reference_cases;
using spheraxis_tests::ReferenceCase;

namespace {

const std::string TABLE = "lode_radial_integrals.txt";

/// One line "lode_radial max_radial max_angular cutoff k R... dR..."
struct RadialCase {
    size_t max_radial;
    size_t max_angular;
    double cutoff;
    double k;
    /// [l][n], flattened
    std::vector<double> values;
    std::vector<double> derivatives;
    std::string text;
};

std::vector<RadialCase> radial_cases() {
    std::vector<RadialCase> result;
    for (const auto& entry: reference_cases("lode_radial", TABLE)) {
        RadialCase test;
        test.max_radial = static_cast<size_t>(entry.arguments[0]);
        test.max_angular = static_cast<size_t>(entry.arguments[1]);
        test.cutoff = entry.arguments[2];
        test.k = entry.arguments[3];
        const size_t size = (test.max_angular + 1) * test.max_radial;
        EXPECT_EQ(entry.references.size(), 2 * size) << describe(entry);
        test.values.assign(entry.references.begin(), entry.references.begin() + static_cast<ptrdiff_t>(size));
        test.derivatives.assign(entry.references.begin() + static_cast<ptrdiff_t>(size), entry.references.end());
        test.text = describe(entry);
        result.push_back(std::move(test));
    }
    EXPECT_GE(result.size(), 20u);
    return result;
}

/// Parameters of the integral of one table case; the width, exponent and
/// k_cutoff do not enter R_l(k)
LodeRadialIntegralParameters parameters_of(const RadialCase& test, double k_cutoff) {
    return LodeRadialIntegralParameters{test.max_radial, test.max_angular, 0.5, 1, test.cutoff, k_cutoff};
}

/// The largest k of the table for this basis, the end of its splines
double largest_k(const std::vector<RadialCase>& cases, const RadialCase& test) {
    double k_cutoff = 0.0;
    for (const auto& other: cases) {
        if (other.max_radial == test.max_radial && other.max_angular == test.max_angular && other.cutoff == test.cutoff) {
            k_cutoff = std::max(k_cutoff, other.k);
        }
    }
    return k_cutoff;
}

/// max |reference| over the row l
double row_scale(const std::vector<double>& reference, const RadialCase& test, size_t l) {
    double scale = 0.0;
    for (size_t n = 0; n < test.max_radial; n++) {
        scale = std::max(scale, std::abs(reference[l * test.max_radial + n]));
    }
    return scale;
}

struct Evaluation {
    NdArray values;
    NdArray gradients;
};

Evaluation evaluate(const LodeRadialIntegral& integral, const RadialCase& test, double k) {
    auto result = Evaluation{NdArray({test.max_angular + 1, test.max_radial}),
                             NdArray({test.max_angular + 1, test.max_radial})};
    const auto values = result.values.view();
    const auto gradients = result.gradients.view();
    integral.compute(k, values, &gradients);
    return result;
}

/// Check one evaluation against a table case. Entries are compared
/// relatively, against the largest entry of their row l at least (the
/// change to the orthonormal basis mixes the entries of one row, so that a
/// small entry carries the rounding of its row's large ones)
void check_against_table(const Evaluation& evaluation, const RadialCase& test, ErrorTracker& values_tracker,
                         ErrorTracker& derivatives_tracker, double row_floor) {
    for (size_t l = 0; l <= test.max_angular; l++) {
        const double value_floor = row_floor * row_scale(test.values, test, l);
        const double derivative_floor = row_floor * row_scale(test.derivatives, test, l);
        for (size_t n = 0; n < test.max_radial; n++) {
            const auto where = test.text + ", l = " + std::to_string(l) + ", n = " + std::to_string(n);
            const size_t i = l * test.max_radial + n;
            values_tracker.check(evaluation.values(l, n), test.values[i], where, value_floor);
            derivatives_tracker.check(evaluation.gradients(l, n), test.derivatives[i], where, derivative_floor);
        }
    }
}

} // namespace

TEST(LodeRadialReference, GtoMatchesQuadratureOfTheDefinition) {
    // The hypergeometric functions are good to ~1e-14 relative. The change
    // to the orthonormal basis carries the rounding of the overlap matrix
    // (gamma is good to a few 1e-13) amplified by its condition number: ~1e3
    // for up to 6 functions, 3e4 for 8 (cutoff 4.5)
    auto values = ErrorTracker("LODE GTO radial integral, 6 functions or less", 1e-9);
    auto derivatives = ErrorTracker("LODE GTO radial integral, d/dk, 6 functions or less", 1e-9);
    auto values_8 = ErrorTracker("LODE GTO radial integral, 8 functions", 1e-7);
    auto derivatives_8 = ErrorTracker("LODE GTO radial integral, d/dk, 8 functions", 1e-7);
    const auto cases = radial_cases();
    for (const auto& test: cases) {
        const auto integral = LodeRadialIntegralGto(parameters_of(test, largest_k(cases, test)));
        const bool large = test.max_radial > 6;
        check_against_table(evaluate(integral, test, test.k), test, large ? values_8 : values,
                            large ? derivatives_8 : derivatives, 1e-4);
    }
}

TEST(LodeRadialReference, GtoLimitAtZero) {
    const auto cases = radial_cases();
    for (const auto& test: cases) {
        if (test.k != 0.0) {
            continue;
        }
        SCOPED_TRACE(test.text);
        const auto integral = LodeRadialIntegralGto(parameters_of(test, largest_k(cases, test)));
        const auto at_zero = evaluate(integral, test, 0.0);
        // j_l(0) = 0 for l >= 1, and only j_1 has a derivative at 0
        for (size_t l = 0; l <= test.max_angular; l++) {
            for (size_t n = 0; n < test.max_radial; n++) {
                if (l != 0) {
                    EXPECT_EQ(at_zero.values(l, n), 0.0) << "l = " << l << ", n = " << n;
                }
                if (l != 1) {
                    EXPECT_EQ(at_zero.gradients(l, n), 0.0) << "l = " << l << ", n = " << n;
                }
            }
        }
        // the limit continues the derivative at small k: dR_1/dk = a + O(k^2),
        // with a large k^2 term for the entries that the change of basis makes
        // small, so the difference is measured against the row
        const auto near = evaluate(integral, test, 1e-5);
        if (test.max_angular >= 1) {
            double scale = 0.0;
            for (size_t n = 0; n < test.max_radial; n++) {
                scale = std::max(scale, std::abs(near.gradients(1, n)));
            }
            for (size_t n = 0; n < test.max_radial; n++) {
                EXPECT_NEAR(at_zero.gradients(1, n), near.gradients(1, n), 1e-8 * scale) << "n = " << n;
            }
        }
    }
}

TEST(LodeRadialReference, SplineMatchesQuadratureOfTheDefinition) {
    // the spline is built until the mean error at the midpoints is below
    // the accuracy (1e-8); single points can be an order of magnitude
    // worse, derivatives of a cubic two orders more
    auto values = ErrorTracker("LODE splined radial integral", 2e-7);
    auto derivatives = ErrorTracker("LODE splined radial integral, d/dk", 2e-5);
    const auto cases = radial_cases();
    for (const auto& test: cases) {
        const double k_cutoff = largest_k(cases, test);
        const auto parameters = parameters_of(test, k_cutoff);
        const auto spline = LodeRadialIntegralSpline::with_accuracy(
            LodeRadialIntegralSplineParameters{test.max_radial, test.max_angular, k_cutoff}, 1e-8,
            LodeRadialIntegralGto(parameters)
        );
        // absolute errors: the spline's accuracy is measured on the whole array
        double scale = 1.0;
        for (double v: test.values) {
            scale = std::max(scale, std::abs(v));
        }
        const auto evaluation = evaluate(spline, test, test.k);
        for (size_t i = 0; i < test.values.size(); i++) {
            const auto where = test.text + ", entry " + std::to_string(i);
            values.check(evaluation.values.storage()[i], test.values[i], where, scale);
            derivatives.check(evaluation.gradients.storage()[i], test.derivatives[i], where, scale);
        }
    }
}

TEST(LodeRadialReference, CenterContributionMatchesQuadrature) {
    // hyp2f1 near x = 1 (sigma much below the GTO widths) and the change of
    // basis; each case is compared with the largest entry of its vector
    auto tracker = ErrorTracker("LODE centre contribution, p = 0 ... 9", 1e-9);
    size_t count = 0;
    for (const auto& entry: reference_cases("lode_center", TABLE)) {
        const auto max_radial = static_cast<size_t>(entry.arguments[0]);
        const double cutoff = entry.arguments[1];
        const double sigma = entry.arguments[2];
        const auto p = static_cast<size_t>(entry.arguments[3]);
        ASSERT_EQ(entry.references.size(), max_radial) << describe(entry);
        const auto parameters = LodeRadialIntegralParameters{max_radial, 2, sigma, p, cutoff, 3.0};

        const auto gto = LodeRadialIntegralGto(parameters);
        const auto center = gto.compute_center_contribution();
        ASSERT_EQ(center.size(), max_radial);
        double scale = 0.0;
        for (double value: entry.references) {
            scale = std::max(scale, std::abs(value));
        }
        for (size_t n = 0; n < max_radial; n++) {
            tracker.check(center[n], entry.references[n], describe(entry) + ", n = " + std::to_string(n), scale);
        }

        // the spline keeps the analytic integral's centre contribution, and
        // the cache takes it from the integral it holds
        const auto spline = LodeRadialIntegralSpline::with_accuracy({max_radial, 2, 3.0}, 1e-6,
                                                                    LodeRadialIntegralGto(parameters));
        EXPECT_EQ(spline.compute_center_contribution(), center) << describe(entry);
        for (bool splined: {false, true}) {
            auto cache = LodeRadialIntegralCache(RadialBasis::gto(splined, 1e-6), parameters);
            cache.compute_center_contribution();
            EXPECT_EQ(cache.center_contribution(), center) << describe(entry) << (splined ? ", splined" : "");
        }
        count += 1;
    }
    EXPECT_EQ(count, 40u);
}

TEST(LodeKernelReference, MatchesTheFourierTransformOfTheField) {
    // The closed forms of G_p subtract exp(-x) polynomials from x^m erfc or
    // x^m Ei terms of nearly the same size at large x: the result is
    // ~e^-x / x while the terms are ~x^((p-3)/2) e^-x, so the rounding
    // grows as x^((p-1)/2); at x = 40 and p = 9 this is ~3e5 times the
    // rounding of one term
    std::vector<std::unique_ptr<ErrorTracker>> trackers;
    for (size_t p = 0; p < 10; p++) {
        trackers.push_back(std::make_unique<ErrorTracker>("LODE kernel f(k), p = " + std::to_string(p), 1e-9));
    }
    auto small_x = ErrorTracker("LODE kernel f(k), x <= 6, every p", 1e-12);
    for (const auto& entry: reference_cases("lode_kernel", TABLE)) {
        const auto p = static_cast<size_t>(entry.arguments[0]);
        const double sigma = entry.arguments[1];
        const double k = entry.arguments[2];
        ASSERT_LT(p, 10u);
        const double value = PotentialKernel(sigma, p)(k);
        trackers[p]->check(value, entry.references[0], describe(entry));
        if (0.5 * k * k * sigma * sigma <= 6.0) {
            small_x.check(value, entry.references[0], describe(entry));
        }

        // the list form gives the same numbers, in the order of the list
        const auto k_vectors = std::vector<spheraxis::math::KVector>{{{0.0, 0.0, 1.0}, 2.0 * k}, {{0.6, 0.8, 0.0}, k}};
        const auto list = potential_kernel(k_vectors, sigma, p);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[1], value) << describe(entry);
        EXPECT_EQ(list[0], PotentialKernel(sigma, p)(2.0 * k)) << describe(entry);
    }
}

TEST(LodeKernelReference, LimitAtZero) {
    // f(0) / sqrt(4 pi), the integral of one atom's field over space
    auto tracker = ErrorTracker("LODE k = 0 factor, p = 0 and 4 ... 9", 1e-12);
    size_t count = 0;
    for (const auto& entry: reference_cases("lode_k0", TABLE)) {
        const auto p = static_cast<size_t>(entry.arguments[0]);
        const double sigma = entry.arguments[1];
        tracker.check(k0_factor(sigma, p), entry.references[0], describe(entry));
        count += 1;
    }
    EXPECT_EQ(count, 21u);
    // the fields of p = 1, 2, 3 have no finite integral: no k = 0 term
    for (size_t p = 1; p <= 3; p++) {
        for (double sigma: {0.3, 1.0}) {
            EXPECT_EQ(k0_factor(sigma, p), 0.0) << "p = " << p;
        }
    }
}
