/*
 * Checks real spherical harmonics and their Cartesian gradients against facts that can be computed
 * independently: orthonormality by quadrature, closed forms, pole values, the addition theorem and
 * finite differences. A cache object owns the output arrays; each call to its compute method takes
 * a unit vector and a flag asking for gradients, and the results are then read from the cache,
 * either flat or by (l, m). Since the next call overwrites those arrays, a test has to use them
 * before moving to another direction. The last tests cover failures: directions that are not
 * normalized, arrays of the wrong size and indices out of range.
 */
#include <gtest/gtest.h>

#include "math/quadrature.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "errors/error.hpp"
#include "math/spherical_harmonics.hpp"
#include "support/errors.hpp"

using spheraxis::InternalError;
using spheraxis::Vector3D;
using spheraxis::math::SphericalHarmonicsCache;
using spheraxis::math::YlmArray;

using spheraxis::testing::fatal_message;

namespace {

constexpr double kPi = std::numbers::pi;

Vector3D normalized(Vector3D v) {
    return v / v.norm();
}

using quadrature::gauss_legendre;

/// Legendre polynomial P_l(x) by the three-term recurrence
double legendre_polynomial(size_t l, double x) {
    // Only the last two polynomials are kept, and for l = 1 the loop does not run, so x itself is
    // returned. For l = 2 and x = 0.5 the single step gives (3 * 0.5 * 0.5 - 1) / 2 = -0.125.
    double p0 = 1.0;
    if (l == 0) {
        return p0;
    }
    double p1 = x;
    for (size_t k = 2; k <= l; k++) {
        auto kd = static_cast<double>(k);
        double p2 = ((2.0 * kd - 1.0) * x * p1 - (kd - 1.0) * p0) / kd;
        p0 = p1;
        p1 = p2;
    }
    return p1;
}

} // namespace

TEST(SphericalHarmonics, OrthonormalOnTheSphere) {
    // Gauss-Legendre in cos(theta) with 24 nodes integrates the polynomials
    // of degree <= 47 exactly, uniform phi with 48 points the trigonometric
    // polynomials of degree < 48: exact for products of harmonics up to
    // l = 20
    const size_t max_angular = 20;
    std::vector<double> nodes;
    std::vector<double> weights;
    gauss_legendre(24, nodes, weights);
    const size_t n_phi = 48;

    auto cache = SphericalHarmonicsCache(max_angular);
    // There are 2l + 1 harmonics for each l, which add up to (max_angular + 1)^2: 441 here. The
    // Gram matrix is stored flat, row by row, with entry (a, b) at a * 441 + b.
    const size_t n_harmonics = (max_angular + 1) * (max_angular + 1);
    std::vector<double> gram(n_harmonics * n_harmonics, 0.0);
    for (size_t i = 0; i < nodes.size(); i++) {
        const double z = nodes[i];
        // The node is cos(theta), so this is sin(theta). Gauss-Legendre nodes lie strictly between
        // -1 and 1, which keeps the argument of the square root positive.
        const double rho = std::sqrt(1.0 - z * z);
        for (size_t j = 0; j < n_phi; j++) {
            const double phi = 2.0 * kPi * static_cast<double>(j) / static_cast<double>(n_phi);
            // Integrating over z = cos(theta) already contains the sin(theta) of the surface
            // element, so no extra factor is needed. The weights sum to 2 over z and to 2 pi over
            // phi, which gives the full 4 pi area of the sphere.
            const double weight = weights[i] * 2.0 * kPi / static_cast<double>(n_phi);
            cache.compute(normalized(Vector3D(rho * std::cos(phi), rho * std::sin(phi), z)), false);
            const double* y = cache.values.data();
            for (size_t a = 0; a < n_harmonics; a++) {
                const double wa = weight * y[a];
                // The matrix is symmetric, so the lower triangle with its diagonal is enough; the
                // upper half stays at zero and must not be read by the comparison below.
                for (size_t b = 0; b <= a; b++) {
                    gram[a * n_harmonics + b] += wa * y[b];
                }
            }
        }
    }

    double max_error = 0.0;
    for (size_t a = 0; a < n_harmonics; a++) {
        for (size_t b = 0; b <= a; b++) {
            const double expected = a == b ? 1.0 : 0.0;
            max_error = std::max(max_error, std::abs(gram[a * n_harmonics + b] - expected));
        }
    }
    EXPECT_LT(max_error, 1e-12);
}

TEST(SphericalHarmonics, ClosedFormsUpToL2) {
    // Normalisation constants of the real harmonics written as polynomials in x, y and z. One
    // constant serves several m: c1 for the whole of l = 1, c2 for the xy, yz and xz terms of l =
    // 2, while the other two l = 2 terms need their own.
    const double c0 = 1.0 / (2.0 * std::sqrt(kPi));
    const double c1 = std::sqrt(3.0 / (4.0 * kPi));
    const double c2 = std::sqrt(15.0 / (4.0 * kPi));
    const double c20 = std::sqrt(5.0 / (16.0 * kPi));
    const double c22 = std::sqrt(15.0 / (16.0 * kPi));

    // The first vector needs no rescaling, as 0.1296 + 0.2304 + 0.64 = 1. The axis directions make
    // many products vanish, and the last one is almost at the pole, where x and y are tiny but not
    // zero.
    const std::vector<Vector3D> directions = {
        Vector3D(0.36, 0.48, 0.8),
        normalized(Vector3D(-0.3, 0.7, -0.2)),
        normalized(Vector3D(1.0, -2.0, 3.0)),
        Vector3D(1.0, 0.0, 0.0),
        Vector3D(0.0, -1.0, 0.0),
        Vector3D(0.0, 0.0, -1.0),
        normalized(Vector3D(1e-9, -2e-9, 1.0)),
    };

    auto cache = SphericalHarmonicsCache(2);
    for (const auto& u: directions) {
        SCOPED_TRACE(u.debug());
        const double x = u.x();
        const double y = u.y();
        const double z = u.z();
        // Flat order is l first, then m from -l to l, so (l, m) sits at l * l + l + m. This is why
        // l = 1 reads y, z, x, and why the (2, 0) term is at 4 + 2 + 0 = 6.
        const std::array<double, 9> expected = {
            c0,
            c1 * y, c1 * z, c1 * x,
            c2 * x * y, c2 * y * z, c20 * (3.0 * z * z - 1.0), c2 * x * z, c22 * (x * x - y * y),
        };
        cache.compute(u, false);
        for (size_t i = 0; i < expected.size(); i++) {
            EXPECT_NEAR(cache.values.data()[i], expected[i], 1e-15) << "entry " << i;
        }
    }

    // The loop above read the flat storage; these two reads go through the (l, m) accessor with a
    // negative m, which ties both ways of addressing to the same formulas.
    cache.compute(Vector3D(0.36, 0.48, 0.8), false);
    EXPECT_NEAR(cache.values(2, -2), std::sqrt(15.0 / (4.0 * kPi)) * 0.36 * 0.48, 1e-15);
    EXPECT_NEAR(cache.values(1, -1), std::sqrt(3.0 / (4.0 * kPi)) * 0.48, 1e-15);
}

TEST(SphericalHarmonics, MaxAngularZero) {
    auto cache = SphericalHarmonicsCache(0);
    // The constant harmonic has zero gradient. Filling the arrays with 42 first shows that compute
    // really writes that zero, and that the test does not just see the initial content of the
    // arrays.
    for (auto& gradient: cache.gradients) {
        gradient.data()[0] = 42.0;
    }
    cache.compute(normalized(Vector3D(0.2, -0.4, 0.1)), true);
    EXPECT_EQ(cache.values.size(), 1);
    EXPECT_DOUBLE_EQ(cache.values.data()[0], 0.28209479177387814);
    for (const auto& gradient: cache.gradients) {
        EXPECT_EQ(gradient.data()[0], 0.0);
    }
}

TEST(SphericalHarmonics, Poles) {
    // Signed, because the loop over m starts at -l; with an unsigned type the negation would wrap
    // around to a huge value.
    const int64_t max_angular = 20;
    auto cache = SphericalHarmonicsCache(static_cast<size_t>(max_angular));
    for (double sign: {1.0, -1.0}) {
        SCOPED_TRACE(sign);
        cache.compute(Vector3D(0.0, 0.0, sign), false);
        for (int64_t l = 0; l <= max_angular; l++) {
            // At the poles P_l(1) = 1 and P_l(-1) = (-1)^l, so the m = 0 terms reduce to a sign
            // times the normalisation. For l = 1 at the south pole this is -sqrt(3 / (4 pi)),
            // about -0.4886. Every other m carries a factor sin(theta)^|m| and is compared with
            // exactly zero.
            const double expected = std::pow(sign, static_cast<double>(l)) *
                                    std::sqrt((2.0 * static_cast<double>(l) + 1.0) / (4.0 * kPi));
            EXPECT_NEAR(cache.values(l, 0), expected, 1e-14) << "l = " << l;
            for (int64_t m = -l; m <= l; m++) {
                if (m != 0) {
                    EXPECT_EQ(cache.values(l, m), 0.0) << "l = " << l << ", m = " << m;
                }
            }
        }
    }
}

TEST(SphericalHarmonics, AdditionTheorem) {
    // sum_m Y(l, m)(u) Y(l, m)(v) = (2l + 1) / (4 pi) P_l(u . v), which
    // holds only if the harmonics of each l span a rotation-invariant
    // orthonormal set
    const int64_t max_angular = 20;
    // The pairs cover a generic angle, two nearly parallel vectors, one vector on the pole with
    // the other near the opposite pole, and two opposite vectors. In the last case u . v is -1, so
    // P_l alternates in sign with l.
    const std::vector<std::pair<Vector3D, Vector3D>> pairs = {
        {normalized(Vector3D(0.3, -0.5, 0.8)), normalized(Vector3D(-0.9, 0.1, 0.2))},
        {normalized(Vector3D(1.0, 1.0, 1.0)), normalized(Vector3D(1.0, 1.0, 1.01))},
        {Vector3D(0.0, 0.0, 1.0), normalized(Vector3D(0.05, 0.07, -1.0))},
        {normalized(Vector3D(-2.0, 0.5, 0.0)), normalized(Vector3D(2.0, -0.5, 0.0))},
    };

    // Two caches are needed because both sets of values enter the same sum, and a second compute
    // on one cache would replace the first set.
    auto first = SphericalHarmonicsCache(static_cast<size_t>(max_angular));
    auto second = SphericalHarmonicsCache(static_cast<size_t>(max_angular));
    for (const auto& [u, v]: pairs) {
        SCOPED_TRACE(u.debug() + " " + v.debug());
        first.compute(u, false);
        second.compute(v, false);
        for (int64_t l = 0; l <= max_angular; l++) {
            double sum = 0.0;
            for (int64_t m = -l; m <= l; m++) {
                sum += first.values(l, m) * second.values(l, m);
            }
            const double expected = (2.0 * static_cast<double>(l) + 1.0) / (4.0 * kPi) *
                                    legendre_polynomial(static_cast<size_t>(l), u.dot(v));
            EXPECT_NEAR(sum, expected, 1e-12) << "l = " << l;
        }
    }
}

TEST(SphericalHarmonics, GradientsMatchFiniteDifferences) {
    const size_t max_angular = 20;
    const size_t n_harmonics = (max_angular + 1) * (max_angular + 1);

    // rho = sqrt(x^2 + y^2) on both sides of the switch at 0.1, the poles,
    // close to the poles, the equator and generic directions
    auto at_rho = [](double rho, double phi, double z_sign) {
        return Vector3D(rho * std::cos(phi), rho * std::sin(phi), z_sign * std::sqrt(1.0 - rho * rho));
    };
    const std::vector<Vector3D> directions = {
        normalized(Vector3D(0.3, -0.5, 0.8)),
        normalized(Vector3D(-0.9, -0.1, -0.2)),
        at_rho(0.0999, 0.7, 1.0),
        at_rho(0.1001, 0.7, 1.0),
        at_rho(0.0999, -2.1, -1.0),
        at_rho(0.1001, -2.1, -1.0),
        at_rho(1e-7, 2.5, 1.0),
        at_rho(1e-7, -0.5, -1.0),
        Vector3D(0.0, 0.0, 1.0),
        Vector3D(0.0, 0.0, -1.0),
        Vector3D(std::sqrt(0.5), -std::sqrt(0.5), 0.0),
        Vector3D(-1.0, 0.0, 0.0),
    };

    auto cache = SphericalHarmonicsCache(max_angular);
    auto plus = SphericalHarmonicsCache(max_angular);
    auto minus = SphericalHarmonicsCache(max_angular);
    // A central difference has a truncation error that scales with h^2 and a rounding error that
    // scales with 1 / h. A step of 1e-6 keeps both below the tolerance used here; a much smaller
    // one would let rounding dominate.
    const double h = 1e-6;
    for (const auto& u: directions) {
        SCOPED_TRACE(u.debug());
        cache.compute(u, true);
        for (size_t d = 0; d < 3; d++) {
            auto shift = Vector3D();
            shift[d] = h;
            // The shifted vectors must be normalized again, since compute rejects other lengths.
            // The difference therefore measures the derivative of Y(r / |r|), which does not
            // change along the radius, and the analytic gradient has to follow the same
            // convention.
            plus.compute(normalized(u + shift), false);
            minus.compute(normalized(u - shift), false);
            for (size_t i = 0; i < n_harmonics; i++) {
                const double finite_difference = (plus.values.data()[i] - minus.values.data()[i]) / (2.0 * h);
                const double gradient = cache.gradients[d].data()[i];
                // The tolerance is absolute for small derivatives and relative for large ones:
                // 1e-6 near zero, but about 1.1e-5 for a derivative of 10.
                EXPECT_NEAR(gradient, finite_difference, 1e-6 * (1.0 + std::abs(finite_difference)))
                    << "axis " << d << ", entry " << i;
            }
        }
    }
}

TEST(SphericalHarmonics, GradientsAreTangential) {
    // at the poles the azimuth is arbitrary: the limits must still give a
    // gradient orthogonal to the direction
    const size_t max_angular = 12;
    const size_t n_harmonics = (max_angular + 1) * (max_angular + 1);
    auto cache = SphericalHarmonicsCache(max_angular);
    for (const auto& u: {Vector3D(0.0, 0.0, 1.0), Vector3D(0.0, 0.0, -1.0), normalized(Vector3D(0.2, 0.3, -0.4))}) {
        SCOPED_TRACE(u.debug());
        cache.compute(u, true);
        for (size_t i = 0; i < n_harmonics; i++) {
            double radial = 0.0;
            for (size_t d = 0; d < 3; d++) {
                radial += u[d] * cache.gradients[d].data()[i];
            }
            EXPECT_NEAR(radial, 0.0, 1e-11) << "entry " << i;
        }
    }
}

TEST(SphericalHarmonics, NormalisationPrecondition) {
    const std::string message = "expected the direction vector to be normalized in spherical harmonics";
    struct Case {
        double squared_norm;
        bool accepted;
    };
    // The limit on the squared norm lies between 5e-10 and 2e-9 away from 1, and is probed on both
    // sides. The base vector has unit length, so multiplying by sqrt(squared_norm) gives the
    // wanted squared norm up to rounding.
    const std::vector<Case> cases = {
        {1.0 + 2e-9, false},
        {1.0 - 2e-9, false},
        {1.0 + 5e-10, true},
        {1.0 - 5e-10, true},
        {4.0, false},
    };
    auto cache = SphericalHarmonicsCache(3);
    for (const auto& test: cases) {
        SCOPED_TRACE(test.squared_norm);
        const double scale = std::sqrt(test.squared_norm);
        auto u = normalized(Vector3D(0.6, -0.64, 0.48)) * scale;
        auto result = fatal_message([&]() { cache.compute(u, true); });
        EXPECT_EQ(result, test.accepted ? "<no error>" : message);
    }

    // Comparisons with NaN are false, so a check written as "deviation above the limit" would let
    // NaN through. These cases require NaN to be rejected, in either component and also when no
    // gradients are requested.
    const double nan = std::nan("");
    for (const auto& u: {Vector3D(nan, 0.0, 1.0), Vector3D(0.0, 0.0, nan)}) {
        EXPECT_EQ(fatal_message([&]() { cache.compute(u, false); }), message);
    }
}

TEST(SphericalHarmonics, WrongSizeArrays) {
    auto cache = SphericalHarmonicsCache(4);
    const auto u = Vector3D(0.0, 0.6, 0.8);

    // The harmonics object is called directly here because the cache brings its own arrays; this
    // is the route by which a caller can pass arrays of another size. A null gradients pointer
    // means that only values are wanted.
    auto values = YlmArray(3);
    EXPECT_EQ(
        fatal_message([&]() { cache.harmonics.compute(u, values, nullptr); }),
        "wrong size for the values array, expected max_angular to be 4, got 3"
    );

    struct Case {
        size_t axis;
        int64_t max_angular;
        std::string message;
    };
    const std::vector<Case> cases = {
        {0, 3, "wrong size for one gradient array, expected max_angular to be 4, got 3"},
        {1, 5, "wrong size for one gradient array, expected max_angular to be 4, got 5"},
        {2, 0, "wrong size for one gradient array, expected max_angular to be 4, got 0"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.axis);
        std::array<YlmArray, 3> gradients = {YlmArray(4), YlmArray(4), YlmArray(4)};
        // One axis at a time gets the wrong size while the other two stay valid, so a check that
        // looked at the first array alone would fail this test. Arrays that are too large are
        // refused as well as those that are too small.
        gradients[test.axis] = YlmArray(test.max_angular);
        auto good_values = YlmArray(4);
        good_values.data()[0] = 7.0;
        EXPECT_EQ(fatal_message([&]() { cache.harmonics.compute(u, good_values, &gradients); }), test.message);
        // nothing was written before the failure
        EXPECT_EQ(good_values.data()[0], 7.0);
    }
}

// Each index is checked against its own range, not just against the total size. With l = 1 and m =
// 2 the flat position would be 1 + 1 + 2 = 4, which is inside the 9 entries but belongs to (2,
// -2). The expected message instead matches m + l = 3 against the 2l + 1 = 3 entries of that l.
TEST(SphericalHarmonics, ArrayIndexChecks) {
    auto values = YlmArray(2);
    EXPECT_EQ(values.size(), 9);
    values(2, -2) = 1.0;
    EXPECT_EQ(values.data()[4], 1.0);
    EXPECT_EQ(
        fatal_message([&]() { values(3, 0) = 1.0; }),
        "index out of range: the len is 3 but the index is 3"
    );
    EXPECT_EQ(
        fatal_message([&]() { values(1, 2) = 1.0; }),
        "index out of range: the len is 3 but the index is 3"
    );

    auto legendre = spheraxis::math::PlmArray(2);
    // Here m runs from 0 to l, so the sizes are 1 + 2 + 3 = 6, and l = 1 has two entries, which
    // makes m = 2 the first invalid one.
    EXPECT_EQ(legendre.size(), 6);
    EXPECT_EQ(
        fatal_message([&]() { legendre(1, 2) = 1.0; }),
        "index out of range: the len is 2 but the index is 2"
    );
}
