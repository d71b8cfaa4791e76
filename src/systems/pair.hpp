#ifndef SPHERAXIS_SYSTEMS_PAIR_HPP
#define SPHERAXIS_SYSTEMS_PAIR_HPP

#include <array>
#include <cstddef>
#include <cstdint>

#include "types/vector3d.hpp"

namespace spheraxis {

/// One neighbour pair. This record crosses the C boundary (`sphx_pair_t`), so
/// its layout is fixed: 64 bytes, `cell_shift` at offset 48.
struct Pair {
    /// index of the first atom
    uintptr_t first;
    /// index of the second atom, never below `first`
    uintptr_t second;
    /// length of `vector`
    double distance;
    /// from the first atom to the periodic image of the second: position of
    /// `second` minus position of `first`, plus `cell_shift` times the cell
    Vector3D vector;
    /// how many times each cell vector (a, b, c) is added to `second`
    std::array<int32_t, 3> cell_shift;
    int32_t padding_ = 0;
};

static_assert(sizeof(Vector3D) == 24);
static_assert(sizeof(Pair) == 64);
static_assert(offsetof(Pair, first) == 0);
static_assert(offsetof(Pair, second) == 8);
static_assert(offsetof(Pair, distance) == 16);
static_assert(offsetof(Pair, vector) == 24);
static_assert(offsetof(Pair, cell_shift) == 48);

} // namespace spheraxis

#endif
