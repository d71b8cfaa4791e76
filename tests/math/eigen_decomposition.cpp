/*
 * Tests the eigen-decomposition of symmetric matrices, on random matrices and on matrices built to
 * have a chosen spectrum. The constructor does the work, so a test builds a `SymmetricEigen` and
 * then inspects its eigenvalues, its eigenvectors, stored as columns, and the matrix that
 * `recompose` rebuilds from them. `check_decomposition` holds the properties true for any valid
 * result, since the sign of a vector, or the basis chosen for a repeated eigenvalue, is not fixed.
 * Other tests pin exact results for simple input, the use of the lower triangle alone and the
 * messages for matrices that are refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "errors/error.hpp"
#include "math/eigen.hpp"
#include "types/ndarray.hpp"
#include "support/errors.hpp"

using spheraxis::InternalError;
using spheraxis::NdArray;
using spheraxis::math::SymmetricEigen;

using spheraxis::testing::fatal_message;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// relative to the largest |eigenvalue|, per dimension
constexpr double EIGEN_TOLERANCE = 1e-15;

// Draws one triangle and copies it, so the matrix is symmetric to the last bit. The generator is
// taken by reference: successive calls give different matrices, in a sequence fixed by the seed.
NdArray random_symmetric(size_t n, std::mt19937& generator) {
    std::uniform_real_distribution<double> distribution(-1.0, 1.0);
    NdArray matrix({n, n});
    for (size_t i = 0; i < n; i++) {
        for (size_t j = 0; j <= i; j++) {
            matrix(i, j) = distribution(generator);
            matrix(j, i) = matrix(i, j);
        }
    }
    return matrix;
}

/// Q diag(values) Q^T with a random orthogonal Q (Gram-Schmidt of a random
/// matrix)
NdArray with_spectrum(const std::vector<double>& values, std::mt19937& generator) {
    const size_t n = values.size();
    std::normal_distribution<double> distribution;
    NdArray q({n, n});
    for (size_t j = 0; j < n; j++) {
        for (size_t i = 0; i < n; i++) {
            q(i, j) = distribution(generator);
        }
        // One pass leaves small components along the earlier columns through rounding, more so
        // when the new column is nearly dependent on them. The second pass removes these, which
        // keeps Q orthogonal to the precision the tests ask for.
        for (int pass = 0; pass < 2; pass++) {
            for (size_t k = 0; k < j; k++) {
                double dot = 0.0;
                for (size_t i = 0; i < n; i++) {
                    dot += q(i, j) * q(i, k);
                }
                for (size_t i = 0; i < n; i++) {
                    q(i, j) -= dot * q(i, k);
                }
            }
        }
        double norm = 0.0;
        for (size_t i = 0; i < n; i++) {
            norm += q(i, j) * q(i, j);
        }
        for (size_t i = 0; i < n; i++) {
            q(i, j) /= std::sqrt(norm);
        }
    }
    NdArray result({n, n});
    for (size_t i = 0; i < n; i++) {
        for (size_t j = 0; j < n; j++) {
            for (size_t k = 0; k < n; k++) {
                // Adds into entries that must start at zero. Rounding can make (i, j) and (j, i)
                // differ in the last bits, which the tolerances of the checks absorb.
                result(i, j) += q(i, k) * values[k] * q(j, k);
            }
        }
    }
    return result;
}

// For a symmetric matrix this is its norm, and so the size against which rounding errors are
// measured.
double max_abs_eigenvalue(const SymmetricEigen& eigen) {
    double result = 0.0;
    for (double value: eigen.eigenvalues) {
        result = std::max(result, std::abs(value));
    }
    return result;
}

/// Checks everything that holds for any decomposition of `matrix`:
/// ascending eigenvalues, orthonormal columns, A v = lambda v, and the
/// recomposition giving back the matrix
void check_decomposition(const NdArray& matrix, const SymmetricEigen& eigen) {
    const size_t n = matrix.shape()[0];
    // A failed ASSERT returns from this helper, so the loops below never index past the end of a
    // result of the wrong size.
    ASSERT_EQ(eigen.eigenvalues.size(), n);
    ASSERT_EQ(eigen.eigenvectors.shape(), (std::vector<size_t>{n, n}));
    // The floor keeps the allowed error above zero for a matrix whose eigenvalues are all zero.
    const double scale = std::max(max_abs_eigenvalue(eigen), 1e-300);
    // Grows with n, as the sums below do: 1.1e-14 for n = 1 and 7e-14 for n = 60. The added 10
    // gives small matrices some room.
    const double tolerance = EIGEN_TOLERANCE * static_cast<double>(n + 10);

    EXPECT_TRUE(std::is_sorted(eigen.eigenvalues.begin(), eigen.eigenvalues.end()));

    const auto& v = eigen.eigenvectors;
    for (size_t a = 0; a < n; a++) {
        for (size_t b = 0; b < n; b++) {
            double dot = 0.0;
            for (size_t i = 0; i < n; i++) {
                dot += v(i, a) * v(i, b);
            }
            // Not multiplied by `scale`: the columns have unit length however large the matrix is.
            EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, tolerance) << "columns " << a << ", " << b;
        }
    }

    for (size_t k = 0; k < n; k++) {
        for (size_t i = 0; i < n; i++) {
            double product = 0.0;
            for (size_t j = 0; j < n; j++) {
                product += matrix(i, j) * v(j, k);
            }
            EXPECT_NEAR(product, eigen.eigenvalues[k] * v(i, k), tolerance * scale) << "column " << k;
        }
    }

    const auto recomposed = eigen.recompose();
    for (size_t i = 0; i < n; i++) {
        for (size_t j = 0; j < n; j++) {
            EXPECT_NEAR(recomposed(i, j), matrix(i, j), tolerance * scale) << "entry " << i << ", " << j;
        }
    }
}

} // namespace

TEST(SymmetricEigen, RandomMatrices) {
    // A fixed seed makes a failure reproducible, while the shared generator still gives each
    // repeat a new matrix.
    std::mt19937 generator(20240611);
    for (size_t n: {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{10}, size_t{25}, size_t{60}}) {
        for (int repeat = 0; repeat < 3; repeat++) {
            SCOPED_TRACE("n = " + std::to_string(n));
            const auto matrix = random_symmetric(n, generator);
            const auto eigen = SymmetricEigen(matrix);
            check_decomposition(matrix, eigen);
        }
    }
}

TEST(SymmetricEigen, KnownSpectra) {
    std::mt19937 generator(7);
    struct Case {
        const char* name;
        std::vector<double> spectrum;
    };
    const std::vector<Case> cases = {
        {"distinct", {-3.0, 0.5, 1.0, 2.0, 10.0}},
        // repeated eigenvalues come out adjacent, each with its own column
        {"repeated", {3.0, 1.0, 3.0, 2.0, 1.0, 3.0}},
        {"widely spread", {1e-12, 1e-6, 1.0, 1e6}},
        {"negative definite", {-5.0, -4.0, -1e-3}},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        const auto matrix = with_spectrum(test.spectrum, generator);
        const auto eigen = SymmetricEigen(matrix);
        auto expected = test.spectrum;
        // The decomposition returns ascending values, so {3, 1, 3, 2, 1, 3} has to be compared as
        // {1, 1, 2, 3, 3, 3}.
        std::sort(expected.begin(), expected.end());
        for (size_t k = 0; k < expected.size(); k++) {
            // The error is relative to the largest eigenvalue. In "widely spread" that allows
            // 1e-14 · 1e6 = 1e-8, so the eigenvalue 1e-12 is not resolved and could even come out
            // negative.
            EXPECT_NEAR(eigen.eigenvalues[k], expected[k], 1e-14 * max_abs_eigenvalue(eigen));
        }
        check_decomposition(matrix, eigen);
    }
}

TEST(SymmetricEigen, OneByOne) {
    const auto eigen = SymmetricEigen(NdArray({1, 1}, {-2.5}));
    EXPECT_EQ(eigen.eigenvalues, std::vector<double>{-2.5});
    // The sign is pinned here, to +1, while the other tests accept either one.
    EXPECT_EQ(eigen.eigenvectors.storage(), std::vector<double>{1.0});
}

TEST(SymmetricEigen, DiagonalMatrix) {
    // the diagonal in ascending order; the eigenvectors are the identity
    // with its columns permuted the same way
    const std::vector<double> diagonal = {4.0, -1.0, 2.5, 0.0, -7.0};
    const size_t n = diagonal.size();
    NdArray matrix({n, n});
    for (size_t i = 0; i < n; i++) {
        matrix(i, i) = diagonal[i];
    }
    const auto eigen = SymmetricEigen(matrix);
    EXPECT_EQ(eigen.eigenvalues, (std::vector<double>{-7.0, -1.0, 0.0, 2.5, 4.0}));
    // Entry k is the place in `diagonal` of the k-th smallest value: -7 is at 4, -1 at 1, 0 at 3,
    // 2.5 at 2 and 4 at 0.
    const std::vector<size_t> original_index = {4, 1, 3, 2, 0};
    for (size_t k = 0; k < n; k++) {
        for (size_t i = 0; i < n; i++) {
            // Compared exactly, as a diagonal matrix needs no rotation that could round; `abs`
            // leaves the sign free.
            EXPECT_EQ(std::abs(eigen.eigenvectors(i, k)), i == original_index[k] ? 1.0 : 0.0);
        }
    }
}

TEST(SymmetricEigen, ReadsOnlyTheLowerTriangle) {
    std::mt19937 generator(3);
    const size_t n = 6;
    const auto symmetric = random_symmetric(n, generator);
    auto lower = symmetric;
    for (size_t i = 0; i < n; i++) {
        for (size_t j = i + 1; j < n; j++) {
            // Two kinds of wrong value: NaN in even columns would be refused or spread through the
            // result, and 1e3 in odd ones is finite and would change the eigenvalues without any
            // error.
            lower(i, j) = (j % 2 == 0) ? NaN : 1e3;
        }
    }
    const auto expected = SymmetricEigen(symmetric);
    const auto eigen = SymmetricEigen(lower);
    // Exact equality is right, since both runs do the same arithmetic on the same lower triangle.
    EXPECT_EQ(eigen.eigenvalues, expected.eigenvalues);
    EXPECT_EQ(eigen.eigenvectors.storage(), expected.eigenvectors.storage());
}

TEST(SymmetricEigen, RecomposeWithChangedEigenvalues) {
    std::mt19937 generator(11);
    // The eigenvalues have to be positive for the inverse square root: 0.25 becomes 2 and 9
    // becomes 1/3.
    const auto matrix = with_spectrum({0.25, 1.0, 2.0, 9.0}, generator);
    auto eigen = SymmetricEigen(matrix);
    for (double& value: eigen.eigenvalues) {
        // Edited in place, which leaves them in descending order. `recompose` pairs value k with
        // column k and doesn't need them sorted, but moving a value without its column would give
        // another matrix.
        value = 1.0 / std::sqrt(value);
    }
    // X = A^-1/2: X A X is the identity
    const auto x = eigen.recompose();
    const size_t n = 4;
    for (size_t i = 0; i < n; i++) {
        for (size_t j = 0; j < n; j++) {
            double sum = 0.0;
            for (size_t k = 0; k < n; k++) {
                for (size_t m = 0; m < n; m++) {
                    sum += x(i, k) * matrix(k, m) * x(m, j);
                }
            }
            EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-14);
        }
    }
}

TEST(SymmetricEigen, InvalidMatrices) {
    const std::string non_finite = "symmetric eigen-decomposition failed: the matrix contains NaN or infinite values";
    struct Case {
        const char* name;
        NdArray matrix;
        std::string message;
    };
    // A 0 x 0 matrix passes the test for being square and fails on the first index. In "overflow"
    // the entries are finite, but the two of 1.7e308 add up to 3.4e308, above the largest double
    // of about 1.8e308, so the message on infinite values also covers values that arise during the
    // computation.
    const std::vector<Case> cases = {
        {"not square", NdArray({2, 3}), "assertion failed: `(left == right)`\n  left: `2`,\n right: `3`"},
        {"empty", NdArray({0, 0}), "index out of range: the len is 0 but the index is 0"},
        {"one-dimensional", NdArray({3}), "assertion failed: matrix.ndim() == 2"},
        {"NaN on the diagonal", NdArray({2, 2}, {1.0, 0.5, 0.5, NaN}), non_finite},
        {"NaN below the diagonal", NdArray({3, 3}, {1.0, 0.0, 0.0, NaN, 2.0, 0.0, 0.0, 0.0, 3.0}), non_finite},
        {"infinity", NdArray({2, 2}, {INF, 0.0, 0.0, 1.0}), non_finite},
        // finite entries whose Householder scaling overflows
        {"overflow", NdArray({3, 3}, {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.7e308, 1.7e308, 1.0}), non_finite},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(fatal_message([&] { SymmetricEigen{test.matrix}; }), test.message);
    }
}
