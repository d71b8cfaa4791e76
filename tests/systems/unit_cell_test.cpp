/*
 * Checks the text form of Vector3D, inversion of Matrix3, and how UnitCell classifies and
 * validates the matrix it is built from. Fixed tables cover the values on both sides of each
 * threshold, while seeded random matrices check general identities. Matrix inversion and cell
 * construction have separate limits and messages: the first rejects a determinant of magnitude
 * 1e-30, the second already rejects 1e-6. Random tests skip nearly singular matrices, where
 * rounding errors would exceed their tolerances.
 */
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "systems/unit_cell.hpp"
#include "types/matrix3.hpp"
#include "types/vector3d.hpp"

#include "support/errors.hpp"

using namespace spheraxis;
using spheraxis::testing::expect_fatal;

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Entries are drawn row by row from [-5, 5). The seed fixes the generator's output, but the
// distribution's algorithm is left to the standard library, so the matrices may differ between
// platforms and no test should depend on particular values.
Matrix3 random_matrix(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> uniform(-5.0, 5.0);
    Matrix3 m;
    for (size_t i = 0; i < 3; i++) {
        for (size_t j = 0; j < 3; j++) {
            m[i][j] = uniform(rng);
        }
    }
    return m;
}
} // namespace

TEST(Vector3D, DebugText) {
    struct Case {
        Vector3D vector;
        std::string expected;
    };
    // Numbers use the fewest digits that read back to the same double, with \".0\" added to whole
    // values in plain notation. The rows bracket the switch to exponents: 1e-4 is plain and 1e-5
    // is not, 9999999999999998.0 is plain and 1e16 is not. Comparing text also covers what ==
    // cannot: the sign of -0.0, and NaN.
    const std::vector<Case> cases = {
        {{1.0, 2.5, -3.0}, "Vector3D([1.0, 2.5, -3.0])"},
        {{0.0, -0.0, 0.1}, "Vector3D([0.0, -0.0, 0.1])"},
        {{1.0 / 3.0, 1e-4, 123456.0}, "Vector3D([0.3333333333333333, 0.0001, 123456.0])"},
        {{1e16, 1.5e-7, -2.5e300}, "Vector3D([1e16, 1.5e-7, -2.5e300])"},
        {{9999999999999998.0, 5e-324, 1e-5}, "Vector3D([9999999999999998.0, 5e-324, 1e-5])"},
        {{kNaN, kInf, -kInf}, "Vector3D([NaN, inf, -inf])"},
    };
    for (const auto& c: cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.vector.debug(), c.expected);
    }
}

TEST(Matrix3, InverseOfRandomMatrices) {
    std::mt19937_64 rng(12345);
    for (int trial = 0; trial < 50; trial++) {
        auto matrix = random_matrix(rng);
        // Rounding errors in the inverse grow as the determinant shrinks, so such matrices could
        // miss the absolute tolerance of 1e-9 below.
        if (std::abs(matrix.determinant()) < 1e-3) {
            continue;
        }
        auto inverse = matrix.inverse();
        // Both orders are checked, since matrix products do not commute in general.
        for (const auto& product: {matrix * inverse, inverse * matrix}) {
            for (size_t i = 0; i < 3; i++) {
                for (size_t j = 0; j < 3; j++) {
                    EXPECT_NEAR(product[i][j], i == j ? 1.0 : 0.0, 1e-9);
                }
            }
        }
    }
}

TEST(Matrix3, InverseThreshold) {
    // 2^-99 ~ 1.6e-30 is just above the threshold
    auto diagonal = Matrix3({{{std::ldexp(1.0, -99), 0, 0}, {0, 1, 0}, {0, 0, 4}}});
    // Powers of two divide without rounding, so exact equality is fair here. The determinant is
    // 2^-99 * 4, about 6.3e-30.
    EXPECT_EQ(diagonal.inverse(), Matrix3({{{std::ldexp(1.0, 99), 0, 0}, {0, 1, 0}, {0, 0, 0.25}}}));

    // 1e-30 itself is refused, so the magnitude must be strictly greater, whatever the sign. NaN
    // compares false with everything, so a plain \"less than\" test would let it through; it has
    // to be rejected too.
    for (double small: {1e-30, -1e-30, 0.0, kNaN}) {
        SCOPED_TRACE(small);
        auto matrix = Matrix3({{{small, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
        expect_fatal([&] { (void)matrix.inverse(); }, "The matrix is not invertible!");
    }
}

TEST(UnitCell, Shapes) {
    struct Case {
        std::string name;
        Matrix3 matrix;
        UnitCellShape shape;
    };
    // Off-diagonal entries count as zero only while their magnitude is strictly below 1e-6: 1e-7
    // and -9e-7 stay orthorhombic, 1e-6 and -1e-6 are triclinic. The rows of the matrix are the
    // cell vectors; the hexagonal case has two of length 3 at 120 degrees.
    const std::vector<Case> cases = {
        {"zeros", Matrix3(), UnitCellShape::Infinite},
        {"negative zeros", Matrix3({{{-0.0, 0, 0}, {0, -0.0, 0}, {0, 0, -0.0}}}), UnitCellShape::Infinite},
        {"cube", Matrix3({{{10, 0, 0}, {0, 10, 0}, {0, 0, 10}}}), UnitCellShape::Orthorhombic},
        {"small off-diagonal", Matrix3({{{10, 0, 0}, {0, 10, 1e-7}, {0, 0, 10}}}), UnitCellShape::Orthorhombic},
        {"negative small off-diagonal", Matrix3({{{10, 0, 0}, {0, 10, 0}, {-9e-7, 0, 10}}}), UnitCellShape::Orthorhombic},
        {"off-diagonal at threshold", Matrix3({{{10, 0, 0}, {0, 10, 1e-6}, {0, 0, 10}}}), UnitCellShape::Triclinic},
        {"negative off-diagonal at threshold", Matrix3({{{10, -1e-6, 0}, {0, 10, 0}, {0, 0, 10}}}), UnitCellShape::Triclinic},
        {"hexagonal", Matrix3({{{3, 0, 0}, {-1.5, 2.598076211353316, 0}, {0, 0, 5}}}), UnitCellShape::Triclinic},
    };
    for (const auto& c: cases) {
        SCOPED_TRACE(c.name);
        auto cell = UnitCell::from(c.matrix);
        EXPECT_EQ(cell.shape(), c.shape);
        // A zero matrix has no inverse, so the infinite cell reports zeros in its place and
        // infinite face distances.
        if (c.shape == UnitCellShape::Infinite) {
            EXPECT_EQ(cell.matrix(), Matrix3());
            EXPECT_EQ(cell.inverse(), Matrix3());
            EXPECT_EQ(cell.distances_between_faces(), Vector3D(kInf, kInf, kInf));
        } else {
            // stored unchanged, small off-diagonal entries included
            EXPECT_EQ(cell.matrix(), c.matrix);
        }
    }
}

TEST(UnitCell, Cube) {
    auto cell = UnitCell::from(Matrix3({{{10, 0, 0}, {0, 10, 0}, {0, 0, 10}}}));
    EXPECT_EQ(cell.inverse(), Matrix3({{{0.1, 0, 0}, {0, 0.1, 0}, {0, 0, 0.1}}}));
    EXPECT_EQ(cell.distances_between_faces(), Vector3D(10, 10, 10));
    EXPECT_EQ(UnitCell::infinite().shape(), UnitCellShape::Infinite);
}

TEST(UnitCell, DegenerateMatrices) {
    // The determinants are 0, 0 (the second row is twice the first), 1e-6, -1e-6 and NaN. The
    // limit itself is refused and the sign does not matter.
    const std::vector<Matrix3> matrices = {
        Matrix3({{{10, 0, 0}, {0, 10, 0}, {0, 0, 0}}}),
        Matrix3({{{1, 2, 3}, {2, 4, 6}, {0, 0, 1}}}),
        Matrix3({{{1e-6, 0, 0}, {0, 1, 0}, {0, 0, 1}}}),
        Matrix3({{{1, 0, 0}, {0, 1, 0}, {0, 0, -1e-6}}}),
        Matrix3({{{kNaN, 0, 0}, {0, 1, 0}, {0, 0, 1}}}),
    };
    for (size_t i = 0; i < matrices.size(); i++) {
        SCOPED_TRACE(i);
        expect_fatal([&] { (void)UnitCell::from(matrices[i]); }, "matrix is not invertible");
    }

    // just above the threshold is a valid (tiny) cell
    auto cell = UnitCell::from(Matrix3({{{1.0000001e-6, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));
    // Only off-diagonal entries decide the shape, so a tiny diagonal entry does not change it.
    EXPECT_EQ(cell.shape(), UnitCellShape::Orthorhombic);
}

TEST(UnitCell, FaceDistancesOfRandomCells) {
    // independent route: the spacing of the lattice planes normal to the k-th
    // reciprocal direction is 1 / |k-th column of the inverse|
    std::mt19937_64 rng(7);
    for (int trial = 0; trial < 50; trial++) {
        auto matrix = random_matrix(rng);
        // Well above the 1e-6 that UnitCell::from refuses, so construction cannot fail here and
        // the distances keep enough precision.
        if (std::abs(matrix.determinant()) < 1e-2) {
            continue;
        }
        auto cell = UnitCell::from(matrix);
        auto distances = cell.distances_between_faces();
        const auto& inverse = cell.inverse();
        for (size_t k = 0; k < 3; k++) {
            // Column k of the inverse is perpendicular to the two other cell vectors and has dot
            // product 1 with vector k, so its length is the reciprocal of the spacing. For a cube
            // of side 10 the column has length 0.1 and the spacing is 10.
            auto column = Vector3D(inverse[0][k], inverse[1][k], inverse[2][k]);
            // The tolerance is relative, scaling with the distance; it also needs the distance to
            // be positive, as a negative tolerance could never be met.
            EXPECT_NEAR(distances[k], 1.0 / column.norm(), 1e-10 * distances[k]);
        }
    }
}
