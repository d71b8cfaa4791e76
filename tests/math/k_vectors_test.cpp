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
using spheraxis::math::KVectorEnumerator;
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

/// The rows of `change` times the rows of `cell`: for an integer `change` of
/// determinant ±1, another basis of the same lattice (exact when the
/// products and sums are, as for the small binary fractions used here)
Matrix3 combined(const std::array<std::array<double, 3>, 3>& change, const Matrix3& cell) {
    return Matrix3(change) * cell;
}

/// The k-vectors of an enumeration over the cell's own reciprocal basis b_i
/// (the rows of 2π (A^T)^-1), each of the index bounds from the spacing of
/// the lattice planes: of each ±k the one whose first non-zero index is
/// positive, k1 outermost, then k2, then k3
std::vector<KVector> over_own_basis(const Matrix3& cell, double cutoff) {
    auto reciprocal = cell.transpose().inverse() * kTwoPi;
    auto b1 = reciprocal.row(0), b2 = reciprocal.row(1), b3 = reciprocal.row(2);
    auto volume = std::abs(b1.dot(b2.cross(b3)));
    auto n1 = static_cast<int64_t>(cutoff * b2.cross(b3).norm() / volume);
    auto n2 = static_cast<int64_t>(cutoff * b1.cross(b3).norm() / volume);
    auto n3 = static_cast<int64_t>(cutoff * b1.cross(b2).norm() / volume);

    std::vector<KVector> result;
    auto row = [&](int64_t k1, int64_t k2, int64_t k3_start) {
        auto base = b1 * static_cast<double>(k1) + b2 * static_cast<double>(k2);
        for (int64_t k3 = k3_start; k3 <= n3; k3++) {
            auto k = base + b3 * static_cast<double>(k3);
            if (k.norm2() < cutoff * cutoff) {
                auto norm = std::sqrt(k.norm2());
                result.push_back(KVector{k / norm, norm});
            }
        }
    };
    row(0, 0, 1);
    for (int64_t k2 = 1; k2 <= n2; k2++) {
        row(0, k2, -n3);
    }
    for (int64_t k1 = 1; k1 <= n1; k1++) {
        for (int64_t k2 = -n2; k2 <= n2; k2++) {
            row(k1, k2, -n3);
        }
    }
    return result;
}

/// The same vectors, bit for bit, in the same order
::testing::AssertionResult same_list(const std::vector<KVector>& actual, const std::vector<KVector>& expected) {
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << actual.size() << " k-vectors, expected " << expected.size();
    }
    for (size_t n = 0; n < expected.size(); n++) {
        const auto& a = actual[n];
        const auto& e = expected[n];
        if (!(a.norm == e.norm && a.direction == e.direction)) {
            return ::testing::AssertionFailure() << "k-vector " << n << " differs: " << (a.direction * a.norm).debug()
                                                 << " instead of " << (e.direction * e.norm).debug();
        }
    }
    return ::testing::AssertionSuccess();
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
    std::vector<Case> cases = {
        {"cubic", Matrix3({{{5, 0, 0}, {0, 5, 0}, {0, 0, 5}}}), 4.1},
        {"orthorhombic", Matrix3({{{3, 0, 0}, {0, 7, 0}, {0, 0, 12}}}), 5.0},
        {"strongly sheared", Matrix3({{{10, 0, 0}, {9.5, 1, 0}, {0.3, 0.2, 8}}}), 3.0},
        {"sheared twice", Matrix3({{{6, 0, 0}, {5.8, 1.2, 0}, {-5.5, 1.0, 1.5}}}), 4.0},
        {"left-handed", Matrix3({{{9.5, 1, 0}, {10, 0, 0}, {0.3, 0.2, 8}}}), 3.0},
        {"cutoff below the shortest vector", Matrix3({{{5, 0, 0}, {0, 5, 0}, {0, 0, 5}}}), 1.2},
    };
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
        // the basis whose indices order the list: the cell's own, or the
        // reduced one of a strongly sheared cell ("sheared twice")
        const auto basis = KVectorEnumerator(cell, c.cutoff).basis();

        std::vector<Index> found;
        std::vector<Index> ordered;
        for (const auto& k: k_vectors) {
            EXPECT_GT(k.norm, 0.0);
            EXPECT_LT(k.norm, c.cutoff);
            EXPECT_NEAR(k.direction.norm(), 1.0, 1e-14);
            auto index = indices_of(k.direction * k.norm, c.matrix);
            auto it = expected.find(index);
            ASSERT_NE(it, expected.end()) << index[0] << " " << index[1] << " " << index[2];
            EXPECT_NEAR(k.norm, it->second, 1e-12);
            found.push_back(index);
            ordered.push_back(indices_of(k.direction * k.norm, basis));
        }

        // exactly one of each ± pair, the one whose first non-zero index
        // along the enumerated basis is positive, in lexicographic order of
        // those indices
        EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end()));
        EXPECT_EQ(std::adjacent_find(ordered.begin(), ordered.end()), ordered.end());
        EXPECT_EQ(2 * found.size(), expected.size());
        for (const auto& index: found) {
            EXPECT_EQ(expected.count(negated(index)), 1u);
        }
        for (const auto& index: ordered) {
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

// Cells of a small orthogonality defect are enumerated over their own basis:
// the same vectors in the same order, to the bit
TEST(KVectors, OrdinaryCellsKeepTheirOwnBasis) {
    const double h = std::sqrt(3.0) / 2.0;
    struct Case {
        std::string name;
        Matrix3 matrix;
        double cutoff;
    };
    const std::vector<Case> cases = {
        {"cubic", Matrix3({{{5, 0, 0}, {0, 5, 0}, {0, 0, 5}}}), 4.1},
        {"triclinic", Matrix3({{{4.0, 0.0, 0.0}, {0.3, 4.2, 0.0}, {0.0, -0.4, 3.9}}}), 6.0},
        {"hexagonal", Matrix3({{{3.2, 0, 0}, {-1.6, 3.2 * h, 0}, {0, 0, 5.2}}}), 7.0},
        {"rhombohedral", Matrix3({{{0, 2.7, 2.7}, {2.7, 0, 2.7}, {2.7, 2.7, 0}}}), 8.0},
        {"monoclinic", Matrix3({{{5.1, 0, 0}, {0, 6.3, 0}, {-2.9, 0, 7.4}}}), 5.0},
        {"strongly sheared", Matrix3({{{10, 0, 0}, {9.5, 1, 0}, {0.3, 0.2, 8}}}), 4.5},
    };
    for (const auto& c: cases) {
        SCOPED_TRACE(c.name);
        auto cell = UnitCell::from(c.matrix);
        EXPECT_EQ(KVectorEnumerator(cell, c.cutoff).basis(), c.matrix);
        auto k_vectors = compute_k_vectors(cell, c.cutoff);
        EXPECT_GT(k_vectors.size(), 30u);
        EXPECT_TRUE(same_list(k_vectors, over_own_basis(c.matrix, c.cutoff)));
    }
}

// Any basis of a lattice gives its k-vectors, however sheared: the same set
// of ±k as a reduced basis of it
TEST(KVectors, ShearedBasesGiveTheLatticeKVectors) {
    using Change = std::array<std::array<double, 3>, 3>;
    struct Case {
        std::string name;
        Matrix3 reduced;
        Change change;
        double cutoff;
    };
    const auto flat = Matrix3({{{10, 0, 0}, {0, 10, 0}, {0, 0, 0.05}}});
    const auto triclinic = Matrix3({{{4.5, 0, 0}, {1.25, 5, 0}, {-0.75, 0.5, 6}}});
    std::vector<Case> cases;
    for (double shear: {3.0, 3000.0, 1e5, 3e5, 2.4e6, 1e8, -2.4e6, 1e12}) {
        cases.push_back({"flat, c + " + std::to_string(shear) + " a", flat, Change{{{1, 0, 0}, {0, 1, 0}, {shear, 0, 1}}}, 3.0});
    }
    for (double shear: {7.0, 1e5, -1e6}) {
        // two vectors sheared along the others, and two of them swapped (a
        // left-handed basis)
        cases.push_back({"triclinic, " + std::to_string(shear), triclinic,
                         Change{{{shear, 1, 0}, {1, 0, 0}, {2 * shear + 1, -shear, 1}}}, 4.0});
    }

    for (const auto& c: cases) {
        SCOPED_TRACE(c.name);
        auto reference = compute_k_vectors(UnitCell::from(c.reduced), c.cutoff);
        ASSERT_GT(reference.size(), 30u);
        auto sheared = combined(c.change, c.reduced);
        ASSERT_NEAR(std::abs(sheared.determinant()), std::abs(c.reduced.determinant()), 1e-9);
        auto k_vectors = compute_k_vectors(UnitCell::from(sheared), c.cutoff);
        ASSERT_EQ(k_vectors.size(), reference.size());

        // each one matches one reference vector, up to its sign
        std::vector<bool> matched(reference.size(), false);
        for (const auto& k: k_vectors) {
            auto vector = k.direction * k.norm;
            size_t n = 0;
            for (; n < reference.size(); n++) {
                auto other = reference[n].direction * reference[n].norm;
                double distance = std::min((vector - other).norm(), (vector + other).norm());
                if (!matched[n] && distance <= 1e-12 * k.norm) {
                    break;
                }
            }
            ASSERT_LT(n, reference.size()) << vector.debug() << " is not a k-vector of the lattice";
            matched[n] = true;
            EXPECT_NEAR(k.norm, reference[n].norm, 1e-14 * k.norm);
        }
    }
}

// Chunks of the enumeration, one after the other, are the whole list in its
// order
TEST(KVectors, ChunksConcatenateToTheWholeList) {
    const std::vector<std::pair<std::string, Matrix3>> cells = {
        {"triclinic", Matrix3({{{4.0, 0.0, 0.0}, {0.3, 4.2, 0.0}, {0.0, -0.4, 3.9}}})},
        {"sheared", Matrix3({{{4.5, 0, 0}, {1.25, 5, 0}, {449999.25, 0.5, 6}}})},
    };
    const double cutoff = 6.0;
    for (const auto& [name, matrix]: cells) {
        auto cell = UnitCell::from(matrix);
        const auto whole = compute_k_vectors(cell, cutoff);
        const size_t n_k = whole.size();
        ASSERT_GT(n_k, 100u);
        size_t divisor = 2;
        while (n_k % divisor != 0) {
            divisor += 1;
        }
        ASSERT_LT(divisor, n_k);
        for (size_t max: {size_t{1}, size_t{7}, n_k / divisor, n_k - 1, n_k, n_k + 3}) {
            SCOPED_TRACE(name + ", chunks of " + std::to_string(max));
            auto enumerator = KVectorEnumerator(cell, cutoff);
            std::vector<KVector> chunk;
            std::vector<KVector> all;
            while (!enumerator.done()) {
                auto count = enumerator.next(chunk, max);
                ASSERT_EQ(count, chunk.size());
                // only the last chunk is short, and it ends the enumeration
                ASSERT_EQ(count, std::min(max, n_k - all.size()));
                all.insert(all.end(), chunk.begin(), chunk.end());
            }
            EXPECT_EQ(all.size(), n_k);
            EXPECT_TRUE(same_list(all, whole));
            EXPECT_EQ(enumerator.next(chunk, max), 0u);
            EXPECT_TRUE(chunk.empty());
        }
    }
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
    const std::vector<Case> cases = {
        // bounds of 10000 along each axis: 10^4 + 10^4 * 20001 + 10^4 * 20001^2
        {cubic(kTwoPi), 10000.5,
            "k-vector cutoff 10000.5 is too large for this cell: it would need 4000600030000 candidate vectors"},
        {cubic(5), std::numeric_limits<double>::infinity(),
            "k-vector cutoff inf is too large for this cell: it would need infinitely many candidate vectors"},
        // candidates are counted on the reduced basis: the lattice of the
        // first case, to the rounding of 1e6 x 2π
        {UnitCell::from(Matrix3({{{kTwoPi, 0, 0}, {0, kTwoPi, 0}, {1e6 * kTwoPi, 0, kTwoPi}}})), 10000.5,
            "k-vector cutoff 10000.5 is too large for this cell: it would need 4000600030000 candidate vectors"},
        {UnitCell::from(Matrix3({{{std::numeric_limits<double>::infinity(), 0, 0}, {0, 5, 0}, {0, 0, 5}}})), 3.0,
            "can not compute k-vectors for this cell: its vectors are not finite"},
    };
    for (const auto& c: cases) {
        SCOPED_TRACE(c.cutoff);
        try {
            (void)compute_k_vectors(c.cell, c.cutoff);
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
