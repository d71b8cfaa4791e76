/*
 * Inverts a 3 x 3 matrix in closed form, dividing each signed cofactor by the determinant once
 * that has passed a size check.
 */
#include "types/matrix3.hpp"

#include <cmath>

#include "errors/error.hpp"

namespace spheraxis {

Matrix3 Matrix3::inverse() const {
    auto det = determinant();
    // Written as a negated `>` so that a NaN determinant is refused too; a plain `<= 1e-30` would
    // let it through.
    if (!(std::abs(det) > 1e-30)) {
        fatal("The matrix is not invertible!");
    }

    const auto& m = data_;
    Matrix3 result;
    // transposed matrix of cofactors (adjugate), divided by the determinant
    result.data_[0][0] = (m[1][1] * m[2][2] - m[2][1] * m[1][2]) / det;
    // The minus sign of an odd cofactor is folded into the order of the subtraction.
    result.data_[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    result.data_[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    result.data_[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    result.data_[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    result.data_[1][2] = (m[1][0] * m[0][2] - m[0][0] * m[1][2]) / det;
    result.data_[2][0] = (m[1][0] * m[2][1] - m[2][0] * m[1][1]) / det;
    result.data_[2][1] = (m[2][0] * m[0][1] - m[0][0] * m[2][1]) / det;
    result.data_[2][2] = (m[0][0] * m[1][1] - m[1][0] * m[0][1]) / det;
    return result;
}

} // namespace spheraxis
