/*
 * Checks the GTO radial basis against numerical integration and against closed forms worked out by
 * hand. Most checks rebuild the functions r^n exp(-b_n r^2) from the widths the basis reports,
 * integrate their products over a range that upper_bound derives from those widths, and compare
 * with the analytic overlap or with the identity matrix. The last test takes the opposite side:
 * bases whose overlap can't be inverted must end in a fatal error with a fixed message.
 */
#include <gtest/gtest.h>

#include "math/quadrature.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "calculators/radial_basis/gto.hpp"
#include "errors/error.hpp"
#include "math/gamma.hpp"
#include "support/errors.hpp"

using spheraxis::GtoRadialBasis;
using spheraxis::InternalError;

using spheraxis::testing::fatal_message;

namespace {

// the closed-form overlap against quadrature
constexpr double OVERLAP_TOLERANCE = 1e-13;

using quadrature::gauss_legendre;

/// Points and weights of the composite 20-point Gauss-Legendre rule on
/// [0, upper]
void quadrature_points(double upper, std::vector<double>& points, std::vector<double>& weights, size_t panels = 200) {
    // The nodes of the rule lie in [-1, 1], so each panel maps them with center + width / 2 * t
    // and scales the weights by the same width / 2. With upper = 10 and 200 panels, the width is
    // 0.05 and the first panel is centred on 0.025. The default gives 200 * 20 = 4000 points.
    std::vector<double> nodes, node_weights;
    gauss_legendre(20, nodes, node_weights);
    const double width = upper / static_cast<double>(panels);
    points.clear();
    weights.clear();
    for (size_t panel = 0; panel < panels; panel++) {
        const double center = (static_cast<double>(panel) + 0.5) * width;
        for (size_t i = 0; i < nodes.size(); i++) {
            points.push_back(center + 0.5 * width * nodes[i]);
            weights.push_back(0.5 * width * node_weights[i]);
        }
    }
}

/// Integral of f over [0, upper]
double integrate(const std::function<double(double)>& f, double upper) {
    std::vector<double> points, weights;
    quadrature_points(upper, points, weights);
    double sum = 0.0;
    for (size_t p = 0; p < points.size(); p++) {
        sum += weights[p] * f(points[p]);
    }
    return sum;
}

/// r^n exp(-b_n r^2), the non-normalised function n of the basis
double raw_function(const GtoRadialBasis& basis, size_t n, double r) {
    const double sigma = basis.width(n);
    return std::pow(r, static_cast<double>(n)) * std::exp(-r * r / (2.0 * sigma * sigma));
}

/// function n peaks at sigma_n sqrt(n) with width sigma_n; 12 widths
/// further it is below 1e-31 of its peak
double upper_bound(const GtoRadialBasis& basis) {
    // For max_radial = 2 and cutoff = 5 both widths are 2.5, so the bound is 2.5 * (1 + 12) =
    // 32.5. Since the range scales with the widths, a fixed number of panels resolves a cutoff of
    // 1e-3 as well as one of 60.
    double result = 0.0;
    for (size_t n = 0; n < basis.max_radial; n++) {
        result = std::max(result, basis.width(n) * (std::sqrt(static_cast<double>(n)) + 12.0));
    }
    return result;
}

} // namespace

TEST(GtoRadialBasis, OverlapMatchesQuadrature) {
    for (const auto& basis: {GtoRadialBasis{8, 4.5}, GtoRadialBasis{3, 1e-3}, GtoRadialBasis{12, 60.0}}) {
        SCOPED_TRACE("max_radial = " + std::to_string(basis.max_radial) + ", cutoff = " + std::to_string(basis.cutoff));
        const auto overlap = basis.overlap();
        // A fatal assertion, because the loops below index the array up to max_radial in both
        // dimensions.
        ASSERT_EQ(overlap.shape(), (std::vector<size_t>{basis.max_radial, basis.max_radial}));
        for (size_t n = 0; n < basis.max_radial; n++) {
            for (size_t m = 0; m < basis.max_radial; m++) {
                // raw_function leaves out the normalisation, so it is applied here; the r * r in
                // the integrand is the radial volume element.
                const double normalizations = basis.normalization(n) * basis.normalization(m);
                const double expected = integrate(
                    [&](double r) { return r * r * normalizations * raw_function(basis, n, r) * raw_function(basis, m, r); },
                    upper_bound(basis));
                EXPECT_NEAR(overlap(n, m), expected, OVERLAP_TOLERANCE) << n << ", " << m;
                // Symmetry has to hold to the last bit, not just within the quadrature tolerance.
                EXPECT_EQ(overlap(n, m), overlap(m, n));
            }
            EXPECT_NEAR(overlap(n, n), 1.0, 1e-14);
        }
    }
}

TEST(GtoRadialBasis, OrthonormalizedFunctionsAreOrthonormal) {
    struct Case {
        size_t max_radial;
        double cutoff;
        double tolerance;
    };
    // The tolerance follows the conditioning of the overlap: its entries
    // carry the ~1e-13 relative error of gamma, which S^-1/2 amplifies by
    // about 1 / (smallest eigenvalue). Around 16 functions and beyond the
    // result is only approximately orthonormal (1e-4 at 16, 0.16 at 20).
    const std::vector<Case> cases = {
        {1, 5.0, 1e-13}, {2, 5.0, 1e-13}, {6, 5.0, 3e-12}, {8, 1e-3, 1e-9}, {10, 1e4, 5e-9}, {12, 3.5, 2e-7},
    };
    for (const auto& test: cases) {
        const auto basis = GtoRadialBasis{test.max_radial, test.cutoff};
        SCOPED_TRACE("max_radial = " + std::to_string(basis.max_radial) + ", cutoff = " + std::to_string(basis.cutoff));
        const auto matrix = basis.orthonormalization_matrix();
        ASSERT_EQ(matrix.shape(), (std::vector<size_t>{basis.max_radial, basis.max_radial}));

        // phi_j(r) = sum_n M[j][n] r^n exp(-b_n r^2), tabulated at the
        // quadrature points (weights including r^2)
        std::vector<double> points, weights;
        quadrature_points(upper_bound(basis), points, weights);
        // The entries must start at zero because the loop below accumulates into them. Tabulating
        // each phi_j once avoids evaluating the basis again for every pair (i, j).
        std::vector<std::vector<double>> phi(basis.max_radial, std::vector<double>(points.size(), 0.0));
        for (size_t j = 0; j < basis.max_radial; j++) {
            for (size_t p = 0; p < points.size(); p++) {
                for (size_t n = 0; n < basis.max_radial; n++) {
                    phi[j][p] += matrix(j, n) * raw_function(basis, n, points[p]);
                }
            }
        }
        double largest = 0.0;
        for (size_t i = 0; i < basis.max_radial; i++) {
            // The product is symmetric in i and j, so the lower triangle with its diagonal covers
            // all pairs.
            for (size_t j = 0; j <= i; j++) {
                double product = 0.0;
                for (size_t p = 0; p < points.size(); p++) {
                    // The r^2 volume element enters here as points[p] squared.
                    product += weights[p] * points[p] * points[p] * phi[i][p] * phi[j][p];
                }
                largest = std::max(largest, std::abs(product - (i == j ? 1.0 : 0.0)));
            }
        }
        // Printed on success too, so that a loss of accuracy shows before it reaches the
        // tolerance.
        std::printf("[ accuracy ] orthonormality, max_radial = %zu, cutoff = %g: largest deviation %.2e (tolerance %.0e)\n",
                    test.max_radial, test.cutoff, largest, test.tolerance);
        EXPECT_LE(largest, test.tolerance);
    }
}

TEST(GtoRadialBasis, SingleFunction) {
    const auto basis = GtoRadialBasis{1, 4.0};
    const auto overlap = basis.overlap();
    EXPECT_NEAR(overlap(0, 0), 1.0, 1e-15);
    // sigma_0 = cutoff, N_0 = sqrt(2 / (sigma^3 gamma(3/2)))
    const double normalization = std::sqrt(2.0 / (64.0 * 0.88622692545275801365));
    EXPECT_NEAR(basis.normalization(0), normalization, 1e-15 * normalization);
    // With one normalised function the overlap is the 1 x 1 identity, so its inverse square root
    // is 1 and the matrix reduces to the normalisation N_0.
    const auto matrix = basis.orthonormalization_matrix();
    EXPECT_NEAR(matrix(0, 0), normalization, 1e-14 * normalization);
}

TEST(GtoRadialBasis, TwoFunctionsShareTheirWidth) {
    // sigma_0 = sigma_1, so S[0][1] = gamma(2) (2 b_0)^-2 N_0 N_1 / 2
    const auto basis = GtoRadialBasis{2, 5.0};
    EXPECT_EQ(basis.width(0), basis.width(1));
    EXPECT_EQ(basis.width(0), 2.5);
    const double b0 = 1.0 / (2.0 * 2.5 * 2.5);
    // Here b_0 = 0.08, so (2 b_0)^-2 = 2.5^4 = 39.0625. The gamma(2) factor is 1 and is left out.
    const double expected = 1.0 / std::pow(2.0 * b0, 2.0) * basis.normalization(0) * basis.normalization(1) / 2.0;
    EXPECT_NEAR(basis.overlap()(0, 1), expected, 1e-15);
}

TEST(GtoRadialBasis, SingularOverlap) {
    struct Case {
        size_t max_radial;
        double cutoff;
    };
    // nearly dependent functions (tiny eigenvalues) and overflowing overlaps
    const std::vector<Case> cases = {{30, 5.0}, {60, 100.0}, {170, 5.0}, {200, 5.0}, {24, 1e-8}, {15, 1e-12}};
    for (const auto& test: cases) {
        SCOPED_TRACE("max_radial = " + std::to_string(test.max_radial) + ", cutoff = " + std::to_string(test.cutoff));
        // Built outside the lambda: constructing such a basis must succeed, and the error may only
        // come from asking for the matrix.
        const auto basis = GtoRadialBasis{test.max_radial, test.cutoff};
        EXPECT_EQ(fatal_message([&] { basis.orthonormalization_matrix(); }),
                  "radial overlap matrix is singular, try with a lower max_radial (current value is "
                      + std::to_string(test.max_radial) + ")");
    }
}
