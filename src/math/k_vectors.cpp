#include "math/k_vectors.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "errors/error.hpp"
#include "text/numbers.hpp"

namespace spheraxis::math {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

// Enumerating more candidates than this takes seconds to minutes: such a
// cutoff is certainly a mistake
constexpr double kMaxCandidates = 1e9;

// Above this orthogonality defect |a1| |a2| |a3| / |det| of the cell, the
// k-vectors are enumerated on a reduced basis of its lattice. Over a given
// basis the candidates outnumber the k-vectors by about 6/π times its
// defect, and its reciprocal basis loses precision as fast. Every
// LLL-reduced cell has a defect below 2, and common cells (hexagonal,
// rhombohedral, monoclinic ones) stay well below 10: they keep the order of
// their own basis.
constexpr double kMaxDirectDefect = 10.0;

// Lovász parameter of the reduction
constexpr double kLovasz = 0.99;

// Steps (passes of size reduction and swaps) after which the reduction is
// abandoned: sheared cells need a few dozen, this only stops one that
// rounding keeps from converging
constexpr size_t kMaxReductionSteps = 10000;

// 2^53: integers of smaller magnitude, and their sums and products while
// they stay below it, are exact in doubles. A cell whose reduction needs a
// change of basis with larger entries is refused.
constexpr double kExactIntegers = 9007199254740992.0;

/// Truncation toward zero to a signed 64-bit integer, saturating at the
/// limits; NaN gives 0
int64_t saturating_i64(double value) noexcept {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 9223372036854775807.0) {
        return std::numeric_limits<int64_t>::max();
    }
    if (value <= -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(value);
}

/// |x × y|, from the cross product itself: for nearly parallel vectors the
/// difference |x|² |y|² - (x · y)² would cancel
double cross_norm(const Vector3D& x, const Vector3D& y) {
    return x.cross(y).norm();
}

/// |a1| |a2| |a3| / |det| of the rows of `matrix`: 1 for orthogonal rows,
/// growing with their shear; NaN or infinite for non-finite rows
double orthogonality_defect(const Matrix3& matrix) {
    return matrix.row(0).norm() * matrix.row(1).norm() * matrix.row(2).norm() / std::abs(matrix.determinant());
}

/// weights[0] rows[0] + weights[1] rows[1] + weights[2] rows[2], each
/// component as accurate as if summed with twice the precision and rounded
/// once (error-free products and sums): a short combination of long vectors
/// keeps its own relative precision
Vector3D combination(const std::array<double, 3>& weights, const Matrix3& rows) noexcept {
    auto result = Vector3D();
    for (size_t c = 0; c < 3; c++) {
        double sum = 0.0;
        double error = 0.0;
        for (size_t j = 0; j < 3; j++) {
            const double product = weights[j] * rows[j][c];
            const double product_error = std::fma(weights[j], rows[j][c], -product);
            const double total = sum + product;
            const double part = total - sum;
            const double sum_error = (sum - (total - part)) + (product - part);
            sum = total;
            error += product_error + sum_error;
        }
        result[c] = sum + error;
    }
    return result;
}

Error cell_error(const std::string& reason) {
    return Error::invalid_parameter("can not compute k-vectors for this cell: " + reason);
}

/// The rows of `cell` reduced by LLL (size reduction with rounded
/// Gram-Schmidt coefficients, Lovász condition, swaps): the same lattice on
/// nearly orthogonal vectors. The integer change of basis is kept exactly
/// (it stays unimodular), and each vector is computed from it and the given
/// rows, not by accumulating the row operations.
Matrix3 reduced_basis(const Matrix3& cell) {
    for (size_t i = 0; i < 3; i++) {
        for (size_t j = 0; j < 3; j++) {
            if (!std::isfinite(cell[i][j])) {
                throw cell_error("its vectors are not finite");
            }
        }
    }

    auto change = std::array<std::array<double, 3>, 3>{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    auto vectors = std::array<Vector3D, 3>{cell.row(0), cell.row(1), cell.row(2)};

    // Gram-Schmidt of the vectors v_0 ... v_last: the orthogonal parts, their
    // squared norms and the coefficients mu[i][j] = v_i · v*_j / |v*_j|².
    // Only v_0 ... v_k are looked at while v_k is reduced: the parts of
    // v_0 ... v_{k-1} passed the Lovász condition, so that none of the
    // divisions is by a part lost to rounding (as the last one can be,
    // before its vector is reduced)
    auto orthogonal = std::array<Vector3D, 3>();
    auto orthogonal2 = std::array<double, 3>();
    double mu[3][3] = {};
    auto orthogonalize = [&](size_t last) {
        for (size_t i = 0; i <= last; i++) {
            orthogonal[i] = vectors[i];
            for (size_t j = 0; j < i; j++) {
                mu[i][j] = vectors[i].dot(orthogonal[j]) / orthogonal2[j];
                orthogonal[i] -= orthogonal[j] * mu[i][j];
            }
            orthogonal2[i] = orthogonal[i].norm2();
            if (!(orthogonal2[i] < std::numeric_limits<double>::infinity())) {
                throw cell_error("its vectors are too long");
            }
        }
        if (!(orthogonal2[0] > 0.0)) {
            throw cell_error("its vectors are degenerate");
        }
    };

    size_t steps = 0;
    auto count_step = [&] {
        steps += 1;
        if (steps > kMaxReductionSteps) {
            throw cell_error("the reduction of its vectors did not converge");
        }
    };

    size_t k = 1;
    while (k < 3) {
        // size reduction of v_k against v_{k-1} ... v_0, repeated while the
        // rounding of a large coefficient leaves one above 1/2
        bool changed = true;
        while (changed) {
            count_step();
            changed = false;
            for (size_t j = k; j-- > 0;) {
                orthogonalize(k);
                if (!(std::abs(mu[k][j]) > 0.5)) {
                    continue;
                }
                const double factor = std::round(mu[k][j]);
                for (size_t c = 0; c < 3; c++) {
                    if (!(std::abs(factor) * std::abs(change[j][c]) + std::abs(change[k][c]) < kExactIntegers)) {
                        throw cell_error("its vectors are too sheared");
                    }
                }
                for (size_t c = 0; c < 3; c++) {
                    change[k][c] -= factor * change[j][c];
                }
                vectors[k] = combination(change[k], cell);
                changed = true;
            }
        }

        orthogonalize(k);
        const double shift = mu[k][k - 1];
        if (orthogonal2[k] >= (kLovasz - shift * shift) * orthogonal2[k - 1]) {
            k += 1;
        } else {
            count_step();
            std::swap(change[k], change[k - 1]);
            std::swap(vectors[k], vectors[k - 1]);
            k = std::max<size_t>(k - 1, 1);
        }
    }

    auto reduced = Matrix3({{
        {vectors[0][0], vectors[0][1], vectors[0][2]},
        {vectors[1][0], vectors[1][1], vectors[1][2]},
        {vectors[2][0], vectors[2][1], vectors[2][2]},
    }});
    // in exact arithmetic a reduced basis is nearly orthogonal: anything
    // else comes from a cell beyond the precision of doubles
    if (!(std::abs(reduced.determinant()) > 1e-30)) {
        throw cell_error("its vectors are degenerate");
    }
    if (!(orthogonality_defect(reduced) <= kMaxDirectDefect)) {
        throw cell_error("the reduction of its vectors did not converge");
    }
    return reduced;
}

} // namespace

KVectorEnumerator::KVectorEnumerator(const UnitCell& cell, double k_cutoff): basis_(cell.matrix()) {
    if (cell.shape() == UnitCellShape::Infinite) {
        fatal("can not compute k-vectors for an infinite cell");
    }
    // a zero, negative or NaN cutoff: no k-vector, whatever the cell
    if (!(k_cutoff > 0.0)) {
        return;
    }

    if (!(orthogonality_defect(basis_) <= kMaxDirectDefect)) {
        basis_ = reduced_basis(basis_);
    }

    // rows of B are the reciprocal vectors, a_i · b_j = 2π δ_ij
    auto reciprocal = basis_.transpose().inverse() * kTwoPi;
    b1_ = reciprocal.row(0);
    b2_ = reciprocal.row(1);
    b3_ = reciprocal.row(2);

    // the number of lattice planes of each family within the cutoff, from the
    // spacing of the planes (volume over the area of the other two vectors)
    auto volume = std::abs(b1_.dot(b2_.cross(b3_)));
    const double raw_bounds[3] = {
        k_cutoff * cross_norm(b2_, b3_) / volume,
        k_cutoff * cross_norm(b1_, b3_) / volume,
        k_cutoff * cross_norm(b1_, b2_) / volume,
    };
    n1_ = saturating_i64(raw_bounds[0]);
    n2_ = saturating_i64(raw_bounds[1]);
    n3_ = saturating_i64(raw_bounds[2]);

    // candidates of the three families; a negative bound empties its family
    auto c1 = static_cast<double>(std::max<int64_t>(n1_, 0));
    auto c2 = static_cast<double>(std::max<int64_t>(n2_, 0));
    auto c3 = static_cast<double>(std::max<int64_t>(n3_, 0));
    bool infinite_bounds = false;
    for (auto bound: raw_bounds) {
        infinite_bounds = infinite_bounds || bound == std::numeric_limits<double>::infinity();
    }
    auto candidates = c3 + c2 * (2 * c3 + 1) + c1 * (2 * c2 + 1) * (2 * c3 + 1);
    if (infinite_bounds || !(candidates <= kMaxCandidates)) {
        auto needed = infinite_bounds ? std::string("infinitely many") : text::format_plain(candidates);
        throw Error::invalid_parameter(
            "k-vector cutoff " + text::format_plain(k_cutoff) + " is too large for this cell: it would need " +
            needed + " candidate vectors"
        );
    }
    if (candidates == 0) {
        return;
    }

    cutoff2_ = k_cutoff * k_cutoff;
    // the first row is (0, 0) from k3 = 1, its opposites left out
    k1_ = 0;
    k2_ = 0;
    k3_ = 1;
    row_base_ = b1_ * static_cast<double>(k1_) + b2_ * static_cast<double>(k2_);
    done_ = false;
    advance();
}

void KVectorEnumerator::advance() noexcept {
    for (;;) {
        // k = k1 b1 + k2 b2 + k3 b3, for the remaining k3 of the row up to n3
        while (k3_ <= n3_) {
            auto k = row_base_ + b3_ * static_cast<double>(k3_);
            k3_ += 1;
            auto norm2 = k.norm2();
            if (norm2 < cutoff2_) {
                auto norm = std::sqrt(norm2);
                pending_ = KVector{k / norm, norm};
                return;
            }
        }
        // the next row: after (0, 0) come (0, k2) for k2 = 1 ... n2, then
        // (k1, k2) for k1 = 1 ... n1 and k2 = -n2 ... n2, each from k3 = -n3
        k2_ += 1;
        if (k2_ > n2_) {
            k1_ += 1;
            if (k1_ > n1_) {
                done_ = true;
                return;
            }
            k2_ = -n2_;
        }
        k3_ = -n3_;
        row_base_ = b1_ * static_cast<double>(k1_) + b2_ * static_cast<double>(k2_);
    }
}

size_t KVectorEnumerator::next(std::vector<KVector>& out, size_t max) {
    out.clear();
    while (!done_ && out.size() < max) {
        out.push_back(pending_);
        advance();
    }
    return out.size();
}

std::vector<KVector> compute_k_vectors(const UnitCell& cell, double k_cutoff) {
    auto enumerator = KVectorEnumerator(cell, k_cutoff);
    std::vector<KVector> result;
    if (enumerator.done()) {
        return result;
    }
    // about half of the reciprocal cells inside the sphere, each of volume
    // (2π)³ / |det|
    const double volume = kTwoPi * kTwoPi * kTwoPi / std::abs(enumerator.basis().determinant());
    const double expected = 2.0 / 3.0 * kPi * k_cutoff * k_cutoff * k_cutoff / volume;
    result.reserve(static_cast<size_t>(std::min(kMaxCandidates, 1.1 * expected + 16)));
    enumerator.next(result, std::numeric_limits<size_t>::max());
    return result;
}

} // namespace spheraxis::math
