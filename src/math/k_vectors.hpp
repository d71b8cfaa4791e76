#ifndef SPHERAXIS_MATH_K_VECTORS_HPP
#define SPHERAXIS_MATH_K_VECTORS_HPP

#include <vector>

#include "systems/unit_cell.hpp"
#include "types/vector3d.hpp"

namespace spheraxis::math {

/// One reciprocal-lattice vector k != 0
struct KVector {
    /// k / |k|, in the Cartesian frame of the cell
    Vector3D direction;
    /// |k|, in inverse length units of the cell; 0 < norm < cutoff
    double norm;
};

/// The reciprocal-lattice vectors of a periodic `cell` with a norm strictly
/// below `k_cutoff`, one of each pair +k/-k: the one whose first non-zero
/// index along (b1, b2, b3) is positive. Listed with k1 outermost, then k2,
/// then k3.
///
/// An infinite cell is a fatal error. A zero, negative or NaN cutoff gives an
/// empty list. A cutoff needing more than 1e9 candidate vectors (or infinitely
/// many) is an `InvalidParameter` error.
std::vector<KVector> compute_k_vectors(const UnitCell& cell, double k_cutoff);

} // namespace spheraxis::math

#endif
