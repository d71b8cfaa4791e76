#ifndef SPHERAXIS_MATH_EIGEN_HPP
#define SPHERAXIS_MATH_EIGEN_HPP

#include <vector>

#include "types/ndarray.hpp"

namespace spheraxis::math {

/// Eigen-decomposition of a small dense real symmetric matrix, by
/// Householder tridiagonalisation followed by the implicit QL iteration,
/// then sorted by ascending eigenvalue.
class SymmetricEigen {
public:
    /// Decompose the n x n `matrix`, whose storage is reused for the
    /// eigenvectors. Only the diagonal and the entries below it are read.
    ///
    /// Fatal internal errors: a matrix that is not two-dimensional or not
    /// square (equality assertion on the two dimensions), a 0 x 0 matrix
    /// (index out of range), NaN or infinite values in the lower triangle
    /// or during the iteration ("symmetric eigen-decomposition failed: the
    /// matrix contains NaN or infinite values"), and a QL iteration still
    /// running after 30 n + 30 sweeps on one eigenvalue ("symmetric
    /// eigen-decomposition failed: the QL iteration did not converge after
    /// {} sweeps"), which finite input does not reach.
    explicit SymmetricEigen(NdArray matrix);

    /// V diag(eigenvalues) V^T with V = `eigenvectors` and the current
    /// (possibly overwritten) `eigenvalues`, as a new n x n array
    NdArray recompose() const;

    /// n eigenvalues, ascending after construction; may be overwritten
    /// before calling `recompose`
    std::vector<double> eigenvalues;
    /// n x n; column k is the unit eigenvector of eigenvalues[k]
    NdArray eigenvectors;
};

} // namespace spheraxis::math

#endif
