/*
 * Turns a symmetric matrix into eigenvalues and eigenvectors in place, then can multiply them back
 * together. The constructor validates the input and moves it into `eigenvectors`, which both
 * stages overwrite. `tridiagonalize` leaves the diagonal in `eigenvalues`, the sub-diagonal in a
 * scratch vector and its transformation in `eigenvectors`; `diagonalize` needs exactly that state
 * and rotates the same columns until the sub-diagonal vanishes. The sort comes last, since the
 * iteration yields eigenvalues in no guaranteed order.
 */
#include "math/eigen.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "errors/error.hpp"

namespace spheraxis::math {

namespace {

constexpr const char* NON_FINITE_MESSAGE =
    "symmetric eigen-decomposition failed: the matrix contains NaN or infinite values";

/// Householder reduction of the symmetric matrix in `V` (lower triangle
/// read) to tridiagonal form: on output `d` holds the diagonal, `e` the
/// sub-diagonal in e[1 ... n-1], and `V` the accumulated orthogonal
/// transformation.
void tridiagonalize(NdArray& V, std::vector<double>& d, std::vector<double>& e) {
    const size_t n = d.size();
    for (size_t j = 0; j < n; j++) {
        d[j] = V(n - 1, j);
    }

    // Eliminates rows from the last upwards. On entry to each step d[0 ... i-1] holds row i of the
    // partly reduced matrix.
    for (size_t i = n - 1; i > 0; i--) {
        double scale = 0.0;
        double h = 0.0;
        for (size_t k = 0; k < i; k++) {
            scale += std::abs(d[k]);
        }

        // The row is already zero left of the diagonal, so dividing by `scale` is impossible and
        // no reflection is needed; h stays 0, which tells the accumulation below to skip this
        // step.
        if (scale == 0.0) {
            e[i] = d[i - 1];
            for (size_t j = 0; j < i; j++) {
                d[j] = V(i - 1, j);
                V(i, j) = 0.0;
                V(j, i) = 0.0;
            }
        } else {
            // Householder vector of the scaled row
            for (size_t k = 0; k < i; k++) {
                d[k] /= scale;
                h += d[k] * d[k];
            }
            double f = d[i - 1];
            double g = std::sqrt(h);
            // g takes the sign opposite to f so that f - g adds magnitudes instead of cancelling.
            // For the row (3, 4): scale = 7, f = 4/7, g = -5/7, hence e[i] = -5, h = 45/49 and the
            // last vector entry becomes 9/7.
            if (f > 0.0) {
                g = -g;
            }
            e[i] = scale * g;
            h -= f * g;
            d[i - 1] = f - g;
            for (size_t j = 0; j < i; j++) {
                e[j] = 0.0;
            }

            // apply the similarity transformation to the remaining columns
            for (size_t j = 0; j < i; j++) {
                f = d[j];
                // Keeps the Householder vector in column i, above the diagonal, for the
                // accumulation phase.
                V(j, i) = f;
                g = e[j] + V(j, j) * f;
                for (size_t k = j + 1; k <= i - 1; k++) {
                    g += V(k, j) * d[k];
                    // Only the lower triangle is valid, so each stored entry contributes twice to
                    // the matrix-vector product, once for itself and once for its mirror image.
                    e[k] += V(k, j) * f;
                }
                e[j] = g;
            }
            f = 0.0;
            for (size_t j = 0; j < i; j++) {
                e[j] /= h;
                f += e[j] * d[j];
            }
            const double hh = f / (h + h);
            for (size_t j = 0; j < i; j++) {
                e[j] -= hh * d[j];
            }
            for (size_t j = 0; j < i; j++) {
                f = d[j];
                g = e[j];
                for (size_t k = j; k <= i - 1; k++) {
                    V(k, j) -= (f * e[k] + g * d[k]);
                }
                // Column j is now up to date, so its entry in row i - 1 can be loaded as input for
                // the next step.
                d[j] = V(i - 1, j);
                V(i, j) = 0.0;
            }
        }
        // Not yet the diagonal: d[i] carries h, half the squared length of the Householder vector,
        // to the accumulation.
        d[i] = h;
    }

    // accumulate the transformations
    for (size_t i = 0; i + 1 < n; i++) {
        // Parks the diagonal entry in the last row, which the updates below do not touch, before
        // the 1 replaces it; the final loop collects it into d.
        V(n - 1, i) = V(i, i);
        V(i, i) = 1.0;
        const double h = d[i + 1];
        if (h != 0.0) {
            for (size_t k = 0; k <= i; k++) {
                d[k] = V(k, i + 1) / h;
            }
            for (size_t j = 0; j <= i; j++) {
                double g = 0.0;
                for (size_t k = 0; k <= i; k++) {
                    g += V(k, i + 1) * V(k, j);
                }
                for (size_t k = 0; k <= i; k++) {
                    V(k, j) -= g * d[k];
                }
            }
        }
        for (size_t k = 0; k <= i; k++) {
            V(k, i + 1) = 0.0;
        }
    }
    for (size_t j = 0; j < n; j++) {
        d[j] = V(n - 1, j);
        V(n - 1, j) = 0.0;
    }
    V(n - 1, n - 1) = 1.0;
    e[0] = 0.0;
}

/// Implicit QL iteration on the tridiagonal matrix (d, e), accumulating the
/// rotations in `V`. Finite input always converges; non-finite values
/// would make the negligibility tests fail forever, so they stop the
/// iteration with a fatal error, as does a (never observed) runaway count
/// of sweeps on one eigenvalue.
void diagonalize(NdArray& V, std::vector<double>& d, std::vector<double>& e) {
    const size_t n = d.size();
    for (size_t i = 1; i < n; i++) {
        // Shifts the sub-diagonal down so that e[i] couples d[i] and d[i + 1].
        e[i - 1] = e[i];
    }
    e[n - 1] = 0.0;

    for (size_t i = 0; i < n; i++) {
        if (!std::isfinite(d[i]) || !std::isfinite(e[i])) {
            fatal(NON_FINITE_MESSAGE);
        }
    }

    const double eps = 0x1p-52;
    const size_t max_sweeps = 30 * n + 30;
    double f = 0.0;
    double tst1 = 0.0;
    for (size_t l = 0; l < n; l++) {
        // find the first negligible sub-diagonal element; e[n - 1] = 0 ends
        // the search at the latest
        tst1 = std::max(tst1, std::abs(d[l]) + std::abs(e[l]));
        size_t m = l;
        while (m < n - 1) {
            if (std::abs(e[m]) <= eps * tst1) {
                break;
            }
            m++;
        }

        if (m > l) {
            size_t sweeps = 0;
            do {
                sweeps++;
                if (sweeps > max_sweeps) {
                    fatal("symmetric eigen-decomposition failed: the QL iteration did not converge after "
                          + std::to_string(max_sweeps) + " sweeps");
                }

                // implicit shift
                double g = d[l];
                // e[l] is not zero here, because it failed the negligibility test. r takes the
                // sign of p, so p + r cannot cancel. For d = (2, 2) and e[l] = 1: p = 0, r = 1,
                // both entries become 1 and the shift h is 1; the sweep then gives d = (0, 2), and
                // adding f = 1 back yields the eigenvalues 1 and 3.
                double p = (d[l + 1] - g) / (2.0 * e[l]);
                double r = std::hypot(p, 1.0);
                if (p < 0.0) {
                    r = -r;
                }
                d[l] = e[l] / (p + r);
                d[l + 1] = e[l] * (p + r);
                const double dl1 = d[l + 1];
                double h = g - d[l];
                for (size_t i = l + 2; i < n; i++) {
                    d[i] -= h;
                }
                // f sums all shifts so far; entries from l onwards stay lowered by it until each
                // is finished.
                f += h;

                p = d[m];
                double c = 1.0;
                double c2 = c;
                double c3 = c;
                // Saved now because the sweep overwrites e[l + 1].
                const double el1 = e[l + 1];
                double s = 0.0;
                double s2 = 0.0;
                // Runs from m - 1 down to l; testing before decrementing keeps the unsigned index
                // valid when l is 0.
                for (size_t i = m; i-- > l;) {
                    c3 = c2;
                    c2 = c;
                    s2 = s;
                    g = c * e[i];
                    h = c * p;
                    r = std::hypot(p, e[i]);
                    e[i + 1] = s * r;
                    s = e[i] / r;
                    c = p / r;
                    p = c * d[i] - s * g;
                    d[i + 1] = h + s * (c * g + s * d[i]);

                    for (size_t k = 0; k < n; k++) {
                        h = V(k, i + 1);
                        V(k, i + 1) = s * V(k, i) + c * h;
                        V(k, i) = c * V(k, i) - s * h;
                    }
                }
                p = -s * s2 * c3 * el1 * e[l] / dl1;
                e[l] = s * p;
                d[l] = c * p;

                // A NaN compares false in the loop condition and would otherwise end the loop as
                // if it had converged.
                if (!std::isfinite(e[l]) || !std::isfinite(d[l])) {
                    fatal(NON_FINITE_MESSAGE);
                }
            } while (std::abs(e[l]) > eps * tst1);
        }
        d[l] = d[l] + f;
        e[l] = 0.0;
    }
}

} // namespace

SymmetricEigen::SymmetricEigen(NdArray matrix) {
    SPHX_ASSERT(matrix.ndim() == 2);
    const size_t n = matrix.shape()[0];
    if (n != matrix.shape()[1]) {
        fatal_not_equal(std::to_string(n), std::to_string(matrix.shape()[1]));
    }
    // Rejects n = 0 before the n - 1 indexes in both stages can wrap around.
    check_index(0, n);

    for (size_t i = 0; i < n; i++) {
        // The upper triangle is not checked because it is overwritten before being read.
        for (size_t j = 0; j <= i; j++) {
            if (!std::isfinite(matrix(i, j))) {
                fatal(NON_FINITE_MESSAGE);
            }
        }
    }

    eigenvectors = std::move(matrix);
    eigenvalues.assign(n, 0.0);
    std::vector<double> e(n, 0.0);

    tridiagonalize(eigenvectors, eigenvalues, e);
    diagonalize(eigenvectors, eigenvalues, e);

    // selection sort, moving the columns along with their eigenvalues
    auto& d = eigenvalues;
    for (size_t i = 0; i + 1 < n; i++) {
        size_t k = i;
        double p = d[i];
        for (size_t j = i + 1; j < n; j++) {
            // The strict comparison avoids swaps between equal eigenvalues. For (3, 1, 2) the
            // passes give (1, 3, 2), then (1, 2, 3).
            if (d[j] < p) {
                k = j;
                p = d[j];
            }
        }
        if (k != i) {
            d[k] = d[i];
            d[i] = p;
            for (size_t j = 0; j < n; j++) {
                std::swap(eigenvectors(j, i), eigenvectors(j, k));
            }
        }
    }
}

// Takes n from `eigenvalues`, so callers may change its values but must keep its length. Replacing
// each nonzero eigenvalue by its reciprocal, for example, gives the inverse matrix.
NdArray SymmetricEigen::recompose() const {
    const size_t n = eigenvalues.size();
    // W = V diag(eigenvalues)
    NdArray scaled({n, n});
    for (size_t i = 0; i < n; i++) {
        for (size_t k = 0; k < n; k++) {
            scaled(i, k) = eigenvectors(i, k) * eigenvalues[k];
        }
    }
    // W V^T
    NdArray result({n, n});
    for (size_t i = 0; i < n; i++) {
        for (size_t j = 0; j < n; j++) {
            double sum = 0.0;
            for (size_t k = 0; k < n; k++) {
                // Reading row j of the eigenvectors stands in for column j of the transpose.
                sum += scaled(i, k) * eigenvectors(j, k);
            }
            result(i, j) = sum;
        }
    }
    return result;
}

} // namespace spheraxis::math
