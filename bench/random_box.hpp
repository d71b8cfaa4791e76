#ifndef SPHERAXIS_BENCH_RANDOM_BOX_HPP
#define SPHERAXIS_BENCH_RANDOM_BOX_HPP

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "systems/unit_cell.hpp"
#include "types/matrix3.hpp"
#include "types/vector3d.hpp"

namespace spheraxis::bench {

/// Uniformly random positions in a periodic cubic box
struct Box {
    std::vector<Vector3D> positions;
    UnitCell cell;
};

/// `atoms` positions at `density` atoms/Å^3, the same for the same arguments
inline Box random_box(size_t atoms, double density) {
    auto side = std::cbrt(static_cast<double>(atoms) / density);
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> uniform(0.0, side);
    Box box;
    box.cell = UnitCell::from(Matrix3({{{side, 0, 0}, {0, side, 0}, {0, 0, side}}}));
    box.positions.reserve(atoms);
    for (size_t i = 0; i < atoms; i++) {
        box.positions.emplace_back(uniform(rng), uniform(rng), uniform(rng));
    }
    return box;
}

} // namespace spheraxis::bench

#endif
