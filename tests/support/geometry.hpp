#ifndef SPHERAXIS_TESTS_SUPPORT_GEOMETRY_HPP
#define SPHERAXIS_TESTS_SUPPORT_GEOMETRY_HPP

// A structure as plain arrays, and the transformations of invariance and
// gradient checks: rotations, permutations of the atoms, strain. Plain C++:
// `support/internal.hpp` turns structures into `SimpleSystem`s,
// `support/c_api.hpp` into `sphx_system_t` records.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace spheraxis::testing {

using Vec3 = std::array<double, 3>;
/// Row-major 3 x 3 matrix; as a cell, row i is the i-th cell vector
using Mat3 = std::array<Vec3, 3>;

/// One atomic structure: `types[i]` and `positions[i]` (Cartesian, Å) for
/// each atom; `cell` rows are the cell vectors, all zero for a non-periodic
/// structure
struct Structure {
    std::vector<int32_t> types;
    std::vector<Vec3> positions;
    Mat3 cell = {};
};

/// Cubic cell of the given side
inline Mat3 cubic_cell(double side) {
    return {{{side, 0, 0}, {0, side, 0}, {0, 0, side}}};
}

/// Row vector times matrix: (x M)_j = sum_i x_i M_ij
inline Vec3 times(const Vec3& x, const Mat3& m) {
    auto result = Vec3{0, 0, 0};
    for (size_t i = 0; i < 3; i++) {
        for (size_t j = 0; j < 3; j++) {
            result[j] += x[i] * m[i][j];
        }
    }
    return result;
}

/// A rotation matrix (orthogonal, determinant +1) drawn uniformly from the
/// rotations by a generator seeded with `seed`: the normalised quaternion of
/// four normal deviates
inline Mat3 random_rotation(uint32_t seed) {
    auto generator = std::mt19937(seed);
    auto normal = std::normal_distribution<double>(0.0, 1.0);
    double w = normal(generator), x = normal(generator), y = normal(generator), z = normal(generator);
    auto norm = std::sqrt(w * w + x * x + y * y + z * z);
    w /= norm;
    x /= norm;
    y /= norm;
    z /= norm;
    return {{
        {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
        {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
        {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)},
    }};
}

/// The structure with every position and cell vector multiplied on the right
/// by `matrix` (x -> x M); types unchanged
inline Structure transformed(Structure structure, const Mat3& matrix) {
    for (auto& position: structure.positions) {
        position = times(position, matrix);
    }
    for (auto& vector: structure.cell) {
        vector = times(vector, matrix);
    }
    return structure;
}

/// The structure rotated by x -> x R (see `random_rotation`)
inline Structure rotated(Structure structure, const Mat3& rotation) {
    return transformed(std::move(structure), rotation);
}

/// A permutation of 0..n-1 drawn by a generator seeded with `seed`
inline std::vector<size_t> random_permutation(size_t n, uint32_t seed) {
    auto permutation = std::vector<size_t>(n);
    std::iota(permutation.begin(), permutation.end(), size_t{0});
    auto generator = std::mt19937(seed);
    std::shuffle(permutation.begin(), permutation.end(), generator);
    return permutation;
}

/// The structure with its atoms reordered: atom i of the result is atom
/// `permutation[i]` of `structure` (types and positions together); cell
/// unchanged
inline Structure permuted(const Structure& structure, const std::vector<size_t>& permutation) {
    auto result = Structure{{}, {}, structure.cell};
    for (auto source: permutation) {
        result.types.push_back(structure.types[source]);
        result.positions.push_back(structure.positions[source]);
    }
    return result;
}

/// The structure deformed by x -> x (I + strain), applied to every position
/// and cell vector
inline Structure strained(Structure structure, const Mat3& strain) {
    auto deformation = strain;
    for (size_t i = 0; i < 3; i++) {
        deformation[i][i] += 1.0;
    }
    return transformed(std::move(structure), deformation);
}

} // namespace spheraxis::testing

#endif
