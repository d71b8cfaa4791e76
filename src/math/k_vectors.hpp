#ifndef SPHERAXIS_MATH_K_VECTORS_HPP
#define SPHERAXIS_MATH_K_VECTORS_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "systems/unit_cell.hpp"
#include "types/matrix3.hpp"
#include "types/vector3d.hpp"

namespace spheraxis::math {

/// One reciprocal-lattice vector k != 0
struct KVector {
    /// k / |k|, in the Cartesian frame of the cell
    Vector3D direction;
    /// |k|, in inverse length units of the cell; 0 < norm < cutoff
    double norm;
};

/// The reciprocal-lattice vectors of a periodic cell with a norm strictly
/// below a cutoff, one of each pair +k/-k, enumerated a few at a time so
/// that the whole list never has to be held.
///
/// The vectors are indexed by (k1, k2, k3) along the reciprocal basis
/// (b1, b2, b3) of `basis()`: the cell's own vectors, or for a strongly
/// sheared cell (orthogonality defect |a1| |a2| |a3| / |det| above 10) the
/// LLL-reduced vectors of the same lattice. Of each pair the one whose first
/// non-zero index is positive is given, with k1 outermost, then k2, then k3.
/// The candidates scanned are bounded by the lattice and the cutoff, not by
/// the basis the cell is given in.
class KVectorEnumerator {
public:
    /// An infinite cell is a fatal error. A zero, negative or NaN cutoff
    /// gives no k-vector. A cutoff needing more than 1e9 candidate vectors
    /// (or infinitely many), or a cell whose vectors can not be reduced (not
    /// finite, degenerate), is an `InvalidParameter` error.
    KVectorEnumerator(const UnitCell& cell, double k_cutoff);

    /// Clear `out` and append the next k-vectors, at most `max` of them;
    /// returns how many. Allocates only when `out` holds less than that
    /// room. Gives 0 once `done()`.
    size_t next(std::vector<KVector>& out, size_t max);

    /// Whether every k-vector has been given
    bool done() const noexcept { return done_; }

    /// The real-space basis whose reciprocal basis indexes the k-vectors
    /// (rows are the vectors): the cell's matrix itself unless it was reduced
    const Matrix3& basis() const noexcept { return basis_; }

private:
    /// Find the next k-vector from the current indices into `pending_`, or
    /// set `done_`
    void advance() noexcept;

    Matrix3 basis_;
    Vector3D b1_, b2_, b3_;
    int64_t n1_ = 0, n2_ = 0, n3_ = 0;
    double cutoff2_ = 0.0;
    /// indices of the next candidate, and k1 b1 + k2 b2 of its row
    int64_t k1_ = 0, k2_ = 0, k3_ = 1;
    Vector3D row_base_;
    /// the next k-vector to give, when not `done_`
    KVector pending_ = {};
    bool done_ = true;
};

/// Every k-vector of `KVectorEnumerator(cell, k_cutoff)`, in its order, with
/// its errors
std::vector<KVector> compute_k_vectors(const UnitCell& cell, double k_cutoff);

} // namespace spheraxis::math

#endif
