/*
 * Checks the enumeration of reciprocal lattice vectors against a hand-written list and against a
 * direct triple loop over integer indices. The central test converts each returned direction and
 * norm back to its indices (k1, k2, k3), which gives exact keys to look up in the brute-force map
 * and makes order, duplicates and ± pairs easy to test. The remaining tests cover handedness,
 * cutoffs that give no vectors, cutoffs with too many candidates, and infinite cells.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "errors/error.hpp"
#include "math/k_vectors.hpp"
#include "support/errors.hpp"

using namespace spheraxis;
using spheraxis::math::compute_k_vectors;
using spheraxis::math::KVector;
using spheraxis::testing::expect_fatal;

namespace {

constexpr double kTwoPi = 6.283185307179586;
using Index = std::array<int64_t, 3>;

/// The integer indices (k1, k2, k3) of a reciprocal vector: k · a_i = 2π k_i
Index indices_of(const Vector3D& k, const Matrix3& cell) {
    // For a cubic cell of side 5, k = (2π / 5, 0, 0) gives k · a_1 / 2π = 1, hence the indices (1,
    // 0, 0). The check before returning ensures that rounding only removed numerical noise, so a
    // vector off the lattice is reported instead of being snapped to a neighbour.
    Index result;
    for (size_t i = 0; i < 3; i++) {
        auto value = k.dot(cell.row(i)) / kTwoPi;
        result[i] = std::llround(value);
        EXPECT_NEAR(value, static_cast<double>(result[i]), 1e-8);
    }
    return result;
}

Index negated(const Index& index) { return {-index[0], -index[1], -index[2]}; }

/// Every reciprocal vector with norm below `cutoff`, both members of each
/// ±k pair, with its norm. The reciprocal vectors come from cross products,
/// and the index range from |k_i| = |k · a_i| / 2π <= cutoff |a_i| / 2π.
std::map<Index, double> brute_force(const Matrix3& cell, double cutoff) {
    auto a1 = cell.row(0), a2 = cell.row(1), a3 = cell.row(2);
    // The volume keeps its sign. In a left-handed cell it is negative, and dividing by it
    // preserves b_i · a_i = 2π, so the indices mean the same for both orientations.
    auto volume = a1.dot(a2.cross(a3));
    std::array<Vector3D, 3> b = {
        a2.cross(a3) * (kTwoPi / volume),
        a3.cross(a1) * (kTwoPi / volume),
        a1.cross(a2) * (kTwoPi / volume),
    };
    std::array<int64_t, 3> reach;
    for (size_t i = 0; i < 3; i++) {
        // The cast truncates, and the extra 1 guards against rounding at the edge. A side of 5
        // with cutoff 4.1 gives 3.26, so the loop runs from -4 to 4.
        reach[i] = static_cast<int64_t>(cutoff * cell.row(i).norm() / kTwoPi) + 1;
    }

    std::map<Index, double> result;
    for (int64_t i = -reach[0]; i <= reach[0]; i++) {
        for (int64_t j = -reach[1]; j <= reach[1]; j++) {
            for (int64_t l = -reach[2]; l <= reach[2]; l++) {
                if (i == 0 && j == 0 && l == 0) {
                    continue;
                }
                auto k = b[0] * static_cast<double>(i) + b[1] * static_cast<double>(j) + b[2] * static_cast<double>(l);
                // Strictly below, as for compute_k_vectors; an inclusive comparison would add
                // vectors lying exactly on the cutoff.
                if (k.norm() < cutoff) {
                    result[{i, j, l}] = k.norm();
                }
            }
        }
    }
    return result;
}

UnitCell cubic(double side) {
    return UnitCell::from(Matrix3({{{side, 0, 0}, {0, side, 0}, {0, 0, side}}}));
}

} // namespace

TEST(KVectors, CubicCellInOrder) {
    // With sides of 2π the reciprocal vectors are the integer triples themselves. A cutoff of 1.5
    // keeps norms 1 and 1.414 but drops 1.732, which leaves 6 + 12 = 18 vectors, or 9 after taking
    // one of each pair.
    auto cell = UnitCell::from(Matrix3({{{kTwoPi, 0, 0}, {0, kTwoPi, 0}, {0, 0, kTwoPi}}}));
    auto k_vectors = compute_k_vectors(cell, 1.5);

    const std::vector<Index> expected = {
        {0, 0, 1}, {0, 1, -1}, {0, 1, 0}, {0, 1, 1}, {1, -1, 0},
        {1, 0, -1}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0},
    };
    ASSERT_EQ(k_vectors.size(), expected.size());
    for (size_t n = 0; n < expected.size(); n++) {
        SCOPED_TRACE(n);
        const auto& index = expected[n];
        auto k = Vector3D(static_cast<double>(index[0]), static_cast<double>(index[1]), static_cast<double>(index[2]));
        EXPECT_NEAR(k_vectors[n].norm, k.norm(), 1e-14);
        for (size_t i = 0; i < 3; i++) {
            EXPECT_NEAR(k_vectors[n].direction[i], k[i] / k.norm(), 1e-14);
        }
    }

    // every candidate has a norm of at least 1: strictly below is none
    EXPECT_TRUE(compute_k_vectors(cell, 1.0).empty());
}

TEST(KVectors, MatchBruteForceOnRandomCells) {
    struct Case {
        std::string name;
        Matrix3 matrix;
        double cutoff;
    };
    // The left-handed cell is the strongly sheared one with its first two rows swapped. In the
    // last case the shortest vector has norm 2π / 5 = 1.257, above the cutoff of 1.2, so both
    // lists must be empty.
    std::vector<Case> cases = {
        {"cubic", Matrix3({{{5, 0, 0}, {0, 5, 0}, {0, 0, 5}}}), 4.1},
        {"orthorhombic", Matrix3({{{3, 0, 0}, {0, 7, 0}, {0, 0, 12}}}), 5.0},
        {"strongly sheared", Matrix3({{{10, 0, 0}, {9.5, 1, 0}, {0.3, 0.2, 8}}}), 3.0},
        {"sheared twice", Matrix3({{{6, 0, 0}, {5.8, 1.2, 0}, {-5.5, 1.0, 1.5}}}), 4.0},
        {"left-handed", Matrix3({{{9.5, 1, 0}, {10, 0, 0}, {0.3, 0.2, 8}}}), 3.0},
        {"cutoff below the shortest vector", Matrix3({{{5, 0, 0}, {0, 5, 0}, {0, 0, 5}}}), 1.2},
    };
    // The fixed seed keeps the cells the same from run to run. Diagonal entries fall between 3 and
    // 9, the others between -3 and 3.
    std::mt19937_64 rng(31415);
    std::uniform_real_distribution<double> uniform(-3.0, 3.0);
    for (int n = 0; n < 6; n++) {
        Matrix3 matrix({{{6 + uniform(rng), uniform(rng), uniform(rng)},
                         {uniform(rng), 6 + uniform(rng), uniform(rng)},
                         {uniform(rng), uniform(rng), 6 + uniform(rng)}}});
        cases.push_back({"random " + std::to_string(n), matrix, 3.5});
    }

    for (const auto& c: cases) {
        SCOPED_TRACE(c.name);
        auto cell = UnitCell::from(c.matrix);
        auto k_vectors = compute_k_vectors(cell, c.cutoff);
        auto expected = brute_force(c.matrix, c.cutoff);

        std::vector<Index> found;
        for (const auto& k: k_vectors) {
            EXPECT_GT(k.norm, 0.0);
            EXPECT_LT(k.norm, c.cutoff);
            EXPECT_NEAR(k.direction.norm(), 1.0, 1e-14);
            auto index = indices_of(k.direction * k.norm, c.matrix);
            auto it = expected.find(index);
            // Fatal, since the iterator is dereferenced just below.
            ASSERT_NE(it, expected.end()) << index[0] << " " << index[1] << " " << index[2];
            EXPECT_NEAR(k.norm, it->second, 1e-12);
            found.push_back(index);
        }

        // exactly one of each ± pair, the one whose first non-zero index is
        // positive, in lexicographic order of the indices
        EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
        // is_sorted accepts equal neighbours, so duplicates need their own check; in a sorted list
        // they are adjacent.
        EXPECT_EQ(std::adjacent_find(found.begin(), found.end()), found.end());
        EXPECT_EQ(2 * found.size(), expected.size());
        for (const auto& index: found) {
            EXPECT_EQ(expected.count(negated(index)), 1u);
            // Arrays compare lexicographically, so this holds when the first non-zero index is
            // positive: (0, 1, -1) is greater than (0, -1, 1).
            EXPECT_TRUE(index > negated(index));
        }
    }
}

TEST(KVectors, HandednessDoesNotMatter) {
    auto right = UnitCell::from(Matrix3({{{4, 0.5, 0}, {0.3, 5, 0.2}, {0, -0.4, 6}}}));
    auto left = UnitCell::from(Matrix3({{{0.3, 5, 0.2}, {4, 0.5, 0}, {0, -0.4, 6}}}));
    // Only the counts are compared, because swapping two cell vectors also swaps their indices and
    // thus changes the order of the list.
    auto count = compute_k_vectors(right, 4.0).size();
    EXPECT_GT(count, 50u);
    EXPECT_EQ(compute_k_vectors(left, 4.0).size(), count);
}

TEST(KVectors, EmptyForNonPositiveCutoffs) {
    auto cell = cubic(5);
    // NaN compares false with everything, so a plain cutoff <= 0 test would let it through.
    for (double cutoff: {0.0, -0.0, -3.0, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(cutoff);
        EXPECT_TRUE(compute_k_vectors(cell, cutoff).empty());
    }
}

TEST(KVectors, RejectsCutoffsThatCanNotBeEnumerated) {
    struct Case {
        UnitCell cell;
        double cutoff;
        std::string message;
    };
    // The three terms of the sum count k1 = k2 = 0 with k3 > 0, then k1 = 0 with k2 > 0, then k1 >
    // 0. The half in 10000.5 keeps the bound at 10000 whatever the rounding.
    const std::vector<Case> cases = {
        // bounds of 10000 along each axis: 10^4 + 10^4 * 20001 + 10^4 * 20001^2
        {cubic(kTwoPi), 10000.5,
            "k-vector cutoff 10000.5 is too large for this cell: it would need 4000600030000 candidate vectors"},
        {cubic(5), std::numeric_limits<double>::infinity(),
            "k-vector cutoff inf is too large for this cell: it would need infinitely many candidate vectors"},
    };
    for (const auto& c: cases) {
        SCOPED_TRACE(c.cutoff);
        try {
            (void)compute_k_vectors(c.cell, c.cutoff);
            // Reached only if nothing was thrown; without it the test would pass silently.
            ADD_FAILURE() << "expected an error";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), ErrorKind::InvalidParameter);
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(KVectors, InfiniteCellIsFatal) {
    expect_fatal([] { (void)compute_k_vectors(UnitCell::infinite(), 1.0); },
                 "can not compute k-vectors for an infinite cell");
}
