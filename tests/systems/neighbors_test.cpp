/*
 * Compares the neighbour lists built by NeighborsList with an exhaustive search over periodic
 * images, then pins down cases with known answers. The random and dense-cluster tests pass
 * positions, cell and cutoff to one checker, which builds both results and matches them through a
 * key that does not depend on which of two opposite images was kept. Further tests fix the bin
 * counts, the messages for bad input, the order and storage of the per-atom lists, and the
 * handling of atoms far outside the cell. The tests of warnings and profiling change state kept
 * outside the list, so they clear it before use and switch it off again at the end.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "logging/profiling.hpp"
#include "systems/neighbors.hpp"
#include "systems/unit_cell.hpp"

#include "support/errors.hpp"

using namespace spheraxis;
using spheraxis::testing::expect_error;
using spheraxis::testing::expect_fatal;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Shift = std::array<int32_t, 3>;

/// (first, second, shift) of one image pair; for an atom with its own image
/// the shift is the larger of +shift and -shift, so that both members of
/// the pair of images give the same key
using PairKey = std::tuple<size_t, size_t, Shift>;

// The vector belongs to the shift in the map key: reversing one without the other would describe
// the opposite image.
struct Found {
    Vector3D vector;
    double distance;
};

Shift negated(const Shift& s) { return {-s[0], -s[1], -s[2]}; }

// Gives both members of a pair of opposite images the same key, the lexicographically larger
// shift. The list may keep the other one: for an atom with itself, shift (-1, 0, 1) becomes (1, 0,
// -1), and the vector, if given, is reversed in place to match. Pairs of different atoms keep
// their shift, as their order already fixes the direction.
PairKey canonical_key(size_t first, size_t second, const Shift& shift, Vector3D* vector) {
    if (first == second && negated(shift) > shift) {
        if (vector != nullptr) {
            *vector = -*vector;
        }
        return {first, second, negated(shift)};
    }
    return {first, second, shift};
}

// The cell vectors are the rows of the matrix, so shift (1, 0, -1) gives the first row minus the
// third.
Vector3D shift_vector(const Shift& shift, const Matrix3& matrix) {
    return matrix.row(0) * shift[0] + matrix.row(1) * shift[1] + matrix.row(2) * shift[2];
}

/// All image pairs within `cutoff`, by trying every periodic image that can
/// be within reach: the fractional coordinates of a vector shorter than the
/// cutoff differ by at most cutoff / (plane spacing) along each axis
std::map<PairKey, Found> brute_force(const std::vector<Vector3D>& positions, const UnitCell& cell, double cutoff) {
    std::map<PairKey, Found> result;
    const auto n = positions.size();
    // Without periodicity there are no images: each pair i < j is tried once and stored with a
    // zero shift.
    if (cell.is_infinite()) {
        for (size_t i = 0; i < n; i++) {
            for (size_t j = i + 1; j < n; j++) {
                auto vector = positions[j] - positions[i];
                if (vector.norm() < cutoff) {
                    result[{i, j, Shift{0, 0, 0}}] = {vector, vector.norm()};
                }
            }
        }
        return result;
    }

    const auto& inverse = cell.inverse();
    std::array<double, 3> reach;
    // Fractional coordinate k of a vector is its dot product with column k of the inverse, so it
    // cannot exceed the vector's length times the norm of that column, which is one over the plane
    // spacing. In a cube of side 8 the norm is 1/8, and a cutoff of 3.1 gives a reach of 0.3875.
    for (size_t k = 0; k < 3; k++) {
        auto column = Vector3D(inverse[0][k], inverse[1][k], inverse[2][k]);
        reach[k] = cutoff * column.norm();
    }
    std::vector<Vector3D> fractional;
    for (const auto& position: positions) {
        fractional.push_back(position * inverse);
    }

    for (size_t i = 0; i < n; i++) {
        // Starting at j = i includes the images of an atom with itself, while i < j lists each
        // pair of different atoms in one direction.
        for (size_t j = i; j < n; j++) {
            std::array<int32_t, 3> low, high;
            for (size_t k = 0; k < 3; k++) {
                // The image vector has the fractional coordinate delta + shift, which must lie
                // within the reach, so the shift lies between -delta - reach and -delta + reach.
                // One more cell on each side is a margin for rounding. With delta 0 and reach
                // 0.3875 the loop runs from -2 to 2.
                auto delta = fractional[j][k] - fractional[i][k];
                low[k] = static_cast<int32_t>(std::floor(-delta - reach[k])) - 1;
                high[k] = static_cast<int32_t>(std::ceil(-delta + reach[k])) + 1;
            }
            for (int32_t a = low[0]; a <= high[0]; a++) {
                for (int32_t b = low[1]; b <= high[1]; b++) {
                    for (int32_t c = low[2]; c <= high[2]; c++) {
                        Shift shift = {a, b, c};
                        // With a zero shift an atom would be paired with itself at distance 0,
                        // which is not a neighbour.
                        if (i == j && shift == Shift{0, 0, 0}) {
                            continue;
                        }
                        auto vector = positions[j] - positions[i] + shift_vector(shift, cell.matrix());
                        // The bound is strict, as in the list under test: a pair exactly at the
                        // cutoff is left out.
                        if (vector.norm() < cutoff) {
                            auto key = canonical_key(i, j, shift, &vector);
                            // For i == j the loops meet both a shift and its opposite; they share
                            // a key, so the second write replaces the first and the pair counts
                            // once.
                            result[key] = {vector, vector.norm()};
                        }
                    }
                }
            }
        }
    }
    return result;
}

// Compares the two atoms and leaves out the shift, so several images of the same two atoms may
// follow one another in any order.
bool pair_less(const Pair& x, const Pair& y) {
    return std::tie(x.first, x.second) < std::tie(y.first, y.second);
}

// Sorting on the shift as well makes two lists comparable when images of the same two atoms come
// in a different order. Repeated entries are kept, so multiplicity is compared too.
std::vector<std::tuple<size_t, size_t, Shift>> raw_keys(std::span<const Pair> pairs) {
    std::vector<std::tuple<size_t, size_t, Shift>> keys;
    for (const auto& pair: pairs) {
        keys.emplace_back(pair.first, pair.second, pair.cell_shift);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

/// Check a neighbour list against the brute-force search, and the order and
/// content of the per-atom lists
void check_against_brute_force(const std::vector<Vector3D>& positions, const UnitCell& cell, double cutoff) {
    auto list = NeighborsList::build(positions, cell, cutoff);
    auto expected = brute_force(positions, cell, cutoff);
    auto pairs = list.pairs();

    EXPECT_EQ(list.cutoff(), cutoff);
    EXPECT_EQ(list.size(), positions.size());
    // Equal sizes, every listed pair found in the reference and no key seen twice together prove
    // that the two sets are the same. A failed ASSERT leaves only this helper, so the calling test
    // goes on with its next case.
    ASSERT_EQ(pairs.size(), expected.size());
    EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end(), pair_less));

    std::map<PairKey, int> seen;
    for (const auto& pair: pairs) {
        ASSERT_LE(pair.first, pair.second);
        // Works on a copy, since canonical_key may reverse it and the listed pair has to stay as
        // it is.
        auto vector = pair.vector;
        auto key = canonical_key(pair.first, pair.second, pair.cell_shift, &vector);
        seen[key] += 1;
        auto it = expected.find(key);
        ASSERT_NE(it, expected.end()) << "unexpected pair " << pair.first << "-" << pair.second;
        // The two searches may add positions and shifts in a different order, so distances and
        // vectors are compared within a tolerance and not bit for bit.
        EXPECT_NEAR(pair.distance, it->second.distance, 1e-10);
        for (size_t k = 0; k < 3; k++) {
            EXPECT_NEAR(vector[k], it->second.vector[k], 1e-10);
        }
        if (cell.is_infinite()) {
            EXPECT_EQ(pair.cell_shift, (Shift{0, 0, 0}));
        }
    }
    for (const auto& [key, count]: seen) {
        EXPECT_EQ(count, 1) << "pair listed more than once";
    }

    for (size_t atom = 0; atom < positions.size(); atom++) {
        auto own = list.pairs_containing(atom);
        EXPECT_TRUE(std::is_sorted(own.begin(), own.end(), pair_less));
        // Rebuilds the atom's list from the full one. The two tests below are separate and not
        // alternatives: a pair of an atom with its own image passes both and is expected twice.
        std::vector<Pair> from_pairs;
        for (const auto& pair: pairs) {
            if (pair.first == atom) {
                from_pairs.push_back(pair);
            }
            if (pair.second == atom) {
                from_pairs.push_back(pair);
            }
        }
        EXPECT_EQ(raw_keys(own), raw_keys(from_pairs)) << "atom " << atom;
    }
}

// One input of the random test. A default matrix stands for an infinite cell, and low and high
// then bound Cartesian coordinates. A range wider than [0, 1) puts atoms outside a periodic cell.
struct RandomCase {
    std::string name;
    Matrix3 matrix;
    double cutoff;
    size_t atoms;
    // fractional coordinates are drawn in [low, high)
    double low;
    double high;
};

std::vector<Vector3D> random_positions(const RandomCase& c, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> uniform(c.low, c.high);
    std::vector<Vector3D> positions;
    for (size_t i = 0; i < c.atoms; i++) {
        auto fractional = Vector3D(uniform(rng), uniform(rng), uniform(rng));
        // An infinite cell has no vectors to scale by, so the numbers drawn are used directly as
        // positions.
        if (c.matrix == Matrix3()) {
            positions.push_back(fractional);
        } else {
            positions.push_back(fractional * c.matrix);
        }
    }
    return positions;
}

} // namespace

TEST(NeighborsList, MatchesBruteForceOnRandomCells) {
    const auto cubic = Matrix3({{{8, 0, 0}, {0, 8, 0}, {0, 0, 8}}});
    const auto triclinic = Matrix3({{{7, 0.5, -0.3}, {1.5, 6, 0.4}, {-1.2, 2.1, 9}}});
    // The second vector is about 5.85 long, but the lattice planes along that axis are only 1.30
    // apart (volume 36 over a face of area 27.66). A cutoff of 4.3 thus reaches 3.3 cells, which a
    // search based on vector lengths would miss.
    const auto sheared = Matrix3({{{6, 0, 0}, {5.5, 2, 0}, {-4, 3.5, 3}}});
    // The first two rows of the triclinic cell swapped, which changes the sign of the determinant.
    const auto left_handed = Matrix3({{{1.5, 6, 0.4}, {7, 0.5, -0.3}, {-1.2, 2.1, 9}}});
    const auto small = Matrix3({{{2.2, 0.3, 0}, {-0.4, 1.9, 0.2}, {0.5, 0.1, 2.5}}});
    const auto flat = Matrix3({{{9, 0.2, 0}, {0.7, 10, 0}, {0.1, 0.3, 1.2}}});

    const std::vector<RandomCase> cases = {
        {"cubic, cutoff below the cell", cubic, 3.1, 60, 0.0, 1.0},
        {"cubic, cutoff above the cell", cubic, 11.0, 12, 0.0, 1.0},
        {"triclinic, atoms outside the cell", triclinic, 3.7, 60, -1.3, 2.4},
        {"triclinic, cutoff above the cell", triclinic, 10.5, 15, 0.0, 1.0},
        {"strongly sheared", sheared, 4.3, 40, -0.5, 1.5},
        {"strongly sheared, cutoff above the cell", sheared, 7.5, 10, 0.0, 1.0},
        {"left-handed", left_handed, 3.3, 50, 0.0, 1.0},
        {"small cell, many images", small, 5.5, 6, -0.2, 1.2},
        {"flat cell", flat, 2.6, 40, 0.0, 1.0},
        {"infinite, one bin", Matrix3(), 3.0, 50, -4.0, 4.0},
        {"infinite, several bins", Matrix3(), 0.23, 300, -0.5, 1.5},
        {"infinite, spread beyond the unit box", Matrix3(), 0.45, 400, -3.0, 4.0},
    };

    // One generator with a fixed seed serves all cases in turn, so adding, removing or resizing a
    // case changes the positions of those after it.
    std::mt19937_64 rng(20240611);
    for (const auto& c: cases) {
        SCOPED_TRACE(c.name);
        auto cell = UnitCell::from(c.matrix);
        auto positions = random_positions(c, rng);
        check_against_brute_force(positions, cell, c.cutoff);
    }
}

TEST(NeighborsList, DenseClusterInFlatCell) {
    // 1000 x 1000 x 1 cell: far more bins than the grid may hold; the atoms
    // sit in a corner region, so that pairs exist, and at the far edges, so
    // that pairs across the periodic boundary exist too
    auto cell = UnitCell::from(Matrix3({{{1000, 0, 0}, {0, 1000, 0}, {0, 0, 1}}}));
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> uniform(-3.0, 3.0);
    // Heights fill the whole third side, so pairs also cross that boundary. The cutoff equals this
    // side, which leaves an atom's own image, exactly 1 away, just outside the strict bound.
    std::uniform_real_distribution<double> height(0.0, 1.0);
    std::vector<Vector3D> positions;
    for (size_t i = 0; i < 150; i++) {
        positions.emplace_back(uniform(rng), uniform(rng), height(rng));
    }
    check_against_brute_force(positions, cell, 1.0);
}

TEST(NeighborsList, BinCountsAreCapped) {
    struct Case {
        std::string name;
        Vector3D distances;
        double cutoff;
        std::array<size_t, 3> expected;
    };
    const std::vector<Case> cases = {
        {"no cap needed", {10, 20.5, 3.9}, 1.0, {10, 20, 3}},
        {"cell smaller than the cutoff", {2, 2, 0.5}, 3.0, {1, 1, 1}},
        // ratios kept: trunc(cbrt(1e5)) = 46
        {"cube", {100, 100, 100}, 1.0, {46, 46, 46}},
        {"ratios 2:1", {200, 100, 50}, 1.0, {92, 46, 23}},
        {"tiny cutoff", {10, 10, 10}, 1e-300, {46, 46, 46}},
        // the ratio-keeping formula would leave 1000 x 1000 x 1
        {"flat", {1000, 1000, 1}, 1.0, {316, 316, 1}},
        {"needle", {1e6, 1, 1}, 1.0, {100000, 1, 1}},
        {"huge flat", {1e200, 1, 1e200}, 1.0, {316, 1, 316}},
    };
    for (const auto& c: cases) {
        SCOPED_TRACE(c.name);
        auto counts = NeighborsList::bin_counts(c.distances, c.cutoff);
        EXPECT_EQ(counts, c.expected);
        EXPECT_LE(counts[0] * counts[1] * counts[2], 100000u);
    }
}

TEST(NeighborsList, InvalidCutoffs) {
    const auto message = std::string(
        "assertion failed: n_cells[0].is_finite() && n_cells[1].is_finite() && n_cells[2].is_finite()"
    );
    auto periodic = UnitCell::from(Matrix3({{{5, 0, 0}, {0, 5, 0}, {0, 0, 5}}}));
    std::vector<Vector3D> positions = {{0, 0, 0}, {1, 0, 0}};
    for (const auto& cell: {periodic, UnitCell::infinite()}) {
        // A length divided by 0.0 or NaN is not finite, hence the message. Though -0.0 compares
        // equal to 0.0, dividing by it gives minus infinity, and it belongs with the negative
        // cutoffs below, which give an empty list instead of an error.
        for (double cutoff: {0.0, kNaN}) {
            SCOPED_TRACE(cutoff);
            expect_fatal([&] { (void)NeighborsList::build(positions, cell, cutoff); }, message);
        }
        for (double cutoff: {-0.0, -1.5, -kInf}) {
            SCOPED_TRACE(cutoff);
            auto list = NeighborsList::build(positions, cell, cutoff);
            EXPECT_TRUE(list.pairs().empty());
            // Atom 1 exists, so asking for its pairs in an empty list is valid and gives an empty
            // result.
            EXPECT_TRUE(list.pairs_containing(1).empty());
        }
    }

    // a cutoff reaching too many images of a periodic cell can never be
    // listed; in an infinite cell an infinite cutoff pairs every atom
    expect_fatal(
        [&] { (void)NeighborsList::build(positions, periodic, 1e4); },
        "cutoff 10000 is too large for this cell: the neighbor search would visit more than "
        "4294967296 periodic images around each atom"
    );
    // An infinite cutoff gets the same kind of message as 1e4, which reaches 2000 cells of side 5
    // each way: about 4000 cubed, or 6.4e10 images, against a limit of 2^32.
    expect_fatal(
        [&] { (void)NeighborsList::build(positions, periodic, kInf); },
        "cutoff inf is too large for this cell: the neighbor search would visit more than "
        "4294967296 periodic images around each atom"
    );
    std::vector<Vector3D> spread = {{0, 0, 0}, {1e6, 0, 0}, {0, -1e9, 3}};
    // Three atoms make 3 * 2 / 2 = 3 pairs, as any finite distance is below infinity.
    EXPECT_EQ(NeighborsList::build(spread, UnitCell::infinite(), kInf).pairs().size(), 3u);
}

TEST(NeighborsList, EdgeCases) {
    struct Case {
        std::string name;
        std::vector<Vector3D> positions;
        Matrix3 matrix;
        double cutoff;
        size_t pairs;
    };
    // Comparisons with NaN are false, so an atom with a NaN coordinate takes part in no pair,
    // while atoms 0 and 2, 0.5 apart, still form theirs. In the cubes of side 3 an atom's own
    // images are out of reach of the cutoff 1.0.
    const std::vector<Case> cases = {
        {"strictly below the cutoff", {{0, 0, 0}, {1, 0, 0}}, Matrix3(), 1.0, 0},
        {"just below the cutoff", {{0, 0, 0}, {1, 0, 0}}, Matrix3(), 1.0000001, 1},
        {"both at the first bin", {{-0.1, 0.5, 0.5}, {0.1, 0.5, 0.5}}, Matrix3(), 0.3, 1},
        {"no pair of an atom with itself", {{0.5, 0.5, 0.5}}, Matrix3(), 3.0, 0},
        {"NaN position", {{0, 0, 0}, {kNaN, 0, 0}, {0.5, 0, 0}}, Matrix3(), 1.0, 1},
        {"NaN position, periodic", {{0, 0, 0}, {kNaN, 0, 0}, {0.5, 0, 0}},
            Matrix3({{{3, 0, 0}, {0, 3, 0}, {0, 0, 3}}}), 1.0, 1},
        {"no atoms", {}, Matrix3({{{3, 0, 0}, {0, 3, 0}, {0, 0, 3}}}), 1.0, 0},
    };
    for (const auto& c: cases) {
        SCOPED_TRACE(c.name);
        auto list = NeighborsList::build(c.positions, UnitCell::from(c.matrix), c.cutoff);
        EXPECT_EQ(list.pairs().size(), c.pairs);
        for (const auto& pair: list.pairs()) {
            EXPECT_LT(pair.distance, c.cutoff);
            // Exact equality: the stored distance has to be the norm of the stored vector itself,
            // not of a vector computed another way.
            EXPECT_EQ(pair.distance, pair.vector.norm());
        }
    }

    auto list = NeighborsList::build(
        std::vector<Vector3D>{{-0.1, 0.5, 0.5}, {0.1, 0.5, 0.5}}, UnitCell::infinite(), 0.3
    );
    ASSERT_EQ(list.pairs().size(), 1u);
    EXPECT_EQ(list.pairs()[0].first, 0u);
    EXPECT_EQ(list.pairs()[0].second, 1u);
    EXPECT_NEAR(list.pairs()[0].distance, 0.2, 1e-15);
}

// In a cube of side 2 an image shifted along one axis is 2 away, along two axes 2.83 and along
// three 3.46. The cutoff 3.0 thus keeps 6 + 12 = 18 images, or 9 pairs of opposite ones.
TEST(NeighborsList, ImagesOfASingleAtom) {
    auto cell = UnitCell::from(Matrix3({{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}}));
    auto list = NeighborsList::build(std::vector<Vector3D>{{0.3, 0.2, 0.1}}, cell, 3.0);

    // of each pair of opposite images one is kept: positive component sum
    // first, then a positive third component, then a positive second one
    std::vector<Shift> expected = {
        {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
        {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {-1, 0, 1}, {0, -1, 1}, {-1, 1, 0},
    };
    std::sort(expected.begin(), expected.end());

    std::vector<Shift> shifts;
    for (const auto& pair: list.pairs()) {
        EXPECT_EQ(pair.first, 0u);
        EXPECT_EQ(pair.second, 0u);
        // The shifts here have components -1, 0 or 1, so the squared length is 4 times the number
        // of nonzero ones.
        auto nonzero = std::count_if(pair.cell_shift.begin(), pair.cell_shift.end(), [](int32_t s) { return s != 0; });
        EXPECT_NEAR(pair.distance, 2.0 * std::sqrt(static_cast<double>(nonzero)), 1e-14);
        EXPECT_EQ(pair.vector, shift_vector(pair.cell_shift, cell.matrix()));
        shifts.push_back(pair.cell_shift);
    }
    std::sort(shifts.begin(), shifts.end());
    EXPECT_EQ(shifts, expected);

    // every image pair twice in the atom's own list
    auto own = list.pairs_containing(0);
    ASSERT_EQ(own.size(), 18u);
    // The two copies of a self-image pair stand next to each other, with the same shift and not
    // with opposite ones.
    for (size_t k = 0; k < own.size(); k += 2) {
        EXPECT_EQ(own[k].cell_shift, own[k + 1].cell_shift);
    }

    expect_fatal([&] { (void)list.pairs_containing(1); }, "index out of range: the len is 1 but the index is 1");
}

namespace {
// Shared by the callback and the test that reads it. The vector lives until the program ends, so
// it must be cleared before each check.
std::vector<std::string>& captured_logs() {
    static std::vector<std::string> logs;
    return logs;
}

// A plain function cannot carry state, so it reaches the messages through captured_logs(). The
// text is copied into a string, and other levels are dropped so that they cannot upset the exact
// comparison.
void capture_log(int32_t level, const char* message) {
    if (level == static_cast<int32_t>(logging::Level::Warn)) {
        captured_logs().emplace_back(message);
    }
}
} // namespace

// The checks here are all EXPECT, which do not leave the test, so the callback is removed at the
// end even after a failure.
TEST(NeighborsList, WarnsForVeryCloseAtoms) {
    logging::set_callback(capture_log);
    captured_logs().clear();

    // in a cell of side 0.04, atom 1 is 0.02 away from atom 0 and from its
    // image: two close image pairs, two warnings
    auto tiny = UnitCell::from(Matrix3({{{0.04, 0, 0}, {0, 0.5, 0}, {0, 0, 0.5}}}));
    // The two vectors are 0.02 and 0.02 - 0.04 = -0.02 along the first axis. The cutoff 0.03 stays
    // below the side 0.04, so no atom pairs with its own image.
    auto list = NeighborsList::build(std::vector<Vector3D>{{0, 0, 0}, {0.02, 0, 0}}, tiny, 0.03);
    EXPECT_EQ(list.pairs().size(), 2u);
    auto expected = std::vector<std::string>(2,
        "spheraxis::systems::neighbors -- atoms 0 and 1 are very close to one another (0.02 A)"
    );
    EXPECT_EQ(captured_logs(), expected);

    // 0.0317 * 0.0317 is above 0.001: no warning
    captured_logs().clear();
    (void)NeighborsList::build(std::vector<Vector3D>{{1, 1, 1}, {1, 1, 1.0317}, {5, 5, 5}}, UnitCell::infinite(), 2.0);
    EXPECT_TRUE(captured_logs().empty());

    logging::set_callback(nullptr);
}

TEST(NeighborsList, ProfilingSpan) {
    profiling::enable(true);
    profiling::clear();
    (void)NeighborsList::build(std::vector<Vector3D>{{0, 0, 0}}, UnitCell::infinite(), 1.0);
    // The report has to be taken before the data is cleared. Profiling is then off and empty again
    // before the check, whatever its outcome.
    auto report = profiling::report("json");
    profiling::enable(false);
    profiling::clear();
    EXPECT_NE(report.find("\"spheraxis::systems::neighbors::NeighborsList\":{"), std::string::npos) << report;
}

TEST(NeighborsList, PerAtomListsOnFirstUse) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> uniform(0.0, 6.0);
    std::vector<Vector3D> positions;
    for (int k = 0; k < 40; k++) {
        positions.emplace_back(uniform(rng), uniform(rng), uniform(rng));
    }
    auto cell = UnitCell::from(Matrix3({{{6, 0, 0}, {0, 6, 0}, {0, 0, 6}}}));
    auto list = NeighborsList::build(positions, cell, 3.5);
    // A view of the list's own storage, taken before any per-atom query; the pointers collected
    // below rely on that storage staying in place.
    auto pairs = list.pairs();
    ASSERT_FALSE(pairs.empty());

    // a copy made before the first per-atom query answers like the original
    auto copy = list;
    for (size_t atom = 0; atom < positions.size(); atom++) {
        std::vector<const Pair*> expected;
        for (const auto& pair: pairs) {
            if (pair.first == atom) {
                expected.push_back(&pair);
            }
            if (pair.second == atom) {
                expected.push_back(&pair);
            }
        }
        auto own = list.pairs_containing(atom);
        auto copied = copy.pairs_containing(atom);
        ASSERT_EQ(own.size(), expected.size());
        ASSERT_EQ(copied.size(), expected.size());
        for (size_t k = 0; k < own.size(); k++) {
            // Comparing bytes requires the per-atom entries to be plain copies of the listed
            // pairs, in the same order, and not values computed again.
            EXPECT_EQ(std::memcmp(&own[k], expected[k], sizeof(Pair)), 0);
            EXPECT_EQ(std::memcmp(&copied[k], expected[k], sizeof(Pair)), 0);
        }
    }
    // asking again returns the same lists, and the pairs did not move
    EXPECT_EQ(list.pairs_containing(3).data(), list.pairs_containing(3).data());
    EXPECT_EQ(list.pairs().data(), pairs.data());
}

TEST(NeighborsList, AtomsFarOutsideTheCell) {
    // atoms at (1, 1, 1) and at +-K (4, 0, 0) in a cube of side 4, against
    // the same atoms wrapped into the cell
    auto cube = UnitCell::from(Matrix3({{{4, 0, 0}, {0, 4, 0}, {0, 0, 4}}}));
    // The parameter is a double because the last call passes 2^31, which does not fit in an int.
    // Multiples of 4 by powers of two are exact, so wrapping these atoms loses no digits.
    auto far = [](double k) { return std::vector<Vector3D>{{1, 1, 1}, {4 * k, 0, 0}, {-4 * k, 0, 0}}; };
    auto wrapped = NeighborsList::build(std::vector<Vector3D>{{1, 1, 1}, {0, 0, 0}, {0, 0, 0}}, cube, 3.0);
    // Leaves the shifts out, since they differ by design: moving an atom by whole cells changes
    // the shift but not the vector or the distance.
    auto without_shifts = [](const NeighborsList& list) {
        auto result = std::vector<std::tuple<size_t, size_t, double, double, double, double>>();
        for (const auto& pair: list.pairs()) {
            result.emplace_back(pair.first, pair.second, pair.distance, pair.vector[0], pair.vector[1], pair.vector[2]);
        }
        std::sort(result.begin(), result.end());
        return result;
    };
    // Atoms 1 and 2 coincide and still form a pair, at distance 0. Each is also sqrt(3) away from
    // atom 0, and the next images, sqrt(11) away, are beyond the cutoff.
    ASSERT_EQ(wrapped.pairs().size(), 3u);

    // far, but every index and shift fits: the same pairs
    auto fits = NeighborsList::build(far(1 << 20), cube, 3.0);
    EXPECT_EQ(without_shifts(fits), without_shifts(wrapped));

    // the shift between atoms 1 and 2 (2^31) does not fit a pair's shift
    expect_error([&] { (void)NeighborsList::build(far(1 << 30), cube, 3.0); }, ErrorKind::InvalidParameter,
                 "atoms 1 and 2 are too far apart through the periodic cell: the cell shift between them does not "
                 "fit in a 32-bit integer; wrap the positions into the cell");
    // the bin index of atom 1 (2^31) does not fit
    expect_error([&] { (void)NeighborsList::build(far(2147483648.0), cube, 3.0); }, ErrorKind::InvalidParameter,
                 "atom 1 is too far outside the periodic cell: its bin index does not fit in a 32-bit integer; "
                 "wrap the positions into the cell");
}
