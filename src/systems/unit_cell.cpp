/*
 * Checks and classifies a cell matrix, then derives its geometry. The shape is decided once, at
 * construction, and stored with the inverse; the face distances later branch on that stored shape
 * alone.
 */
#include "systems/unit_cell.hpp"

#include <cmath>
#include <limits>

#include "errors/error.hpp"

namespace spheraxis {

UnitCell UnitCell::from(const Matrix3& matrix) {
    bool all_zero = true;
    for (size_t i = 0; i < 3; i++) {
        for (size_t j = 0; j < 3; j++) {
            // -0.0 == 0.0, so negative zeros count as zeros
            all_zero = all_zero && matrix[i][j] == 0.0;
        }
    }
    if (all_zero) {
        return UnitCell::infinite();
    }

    // NaN determinants fail this test too
    if (!(std::abs(matrix.determinant()) > 1e-6)) {
        fatal("matrix is not invertible");
    }

    UnitCell cell;
    cell.matrix_ = matrix;
    cell.inverse_ = matrix.inverse();

    bool orthorhombic = true;
    for (size_t i = 0; i < 3; i++) {
        for (size_t j = 0; j < 3; j++) {
            // Diagonal entries play no part here; a single off-diagonal 0.001 already makes the
            // cell triclinic.
            if (i != j && !(std::abs(matrix[i][j]) < 1e-6)) {
                orthorhombic = false;
            }
        }
    }
    cell.shape_ = orthorhombic ? UnitCellShape::Orthorhombic : UnitCellShape::Triclinic;
    return cell;
}

Vector3D UnitCell::distances_between_faces() const {
    if (is_infinite()) {
        auto inf = std::numeric_limits<double>::infinity();
        return {inf, inf, inf};
    }

    auto a = matrix_.row(0);
    auto b = matrix_.row(1);
    auto c = matrix_.row(2);

    // volume over the area of the face spanned by the two other vectors
    auto bc = b.cross(c);
    auto ca = c.cross(a);
    auto ab = a.cross(b);
    // With a = (2, 0, 0), b = (2, 2, 0) and c = (0, 0, 5), the volume is 20 and the b-c face has
    // area 14.14, so the first distance is 1.41, shorter than the length of a.
    return {
        std::abs(a.dot(bc)) / bc.norm(),
        std::abs(b.dot(ca)) / ca.norm(),
        std::abs(c.dot(ab)) / ab.norm(),
    };
}

} // namespace spheraxis
