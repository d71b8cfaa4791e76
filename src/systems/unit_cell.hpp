#ifndef SPHERAXIS_SYSTEMS_UNIT_CELL_HPP
#define SPHERAXIS_SYSTEMS_UNIT_CELL_HPP

#include "types/matrix3.hpp"

namespace spheraxis {

enum class UnitCellShape {
    /// no periodicity; the matrix is all zeros
    Infinite,
    /// every off-diagonal entry is below 1e-6 in magnitude
    Orthorhombic,
    /// any other cell
    Triclinic,
};

/// A cell matrix (rows are the cell vectors) with its inverse and shape
class UnitCell {
public:
    /// An infinite cell: matrix and inverse all zeros
    UnitCell() = default;
    static UnitCell infinite() { return UnitCell(); }

    /// All-zero matrix: infinite cell. Otherwise the determinant's magnitude
    /// must be above 1e-6 (fatal "matrix is not invertible" otherwise).
    static UnitCell from(const Matrix3& matrix);

    const Matrix3& matrix() const noexcept { return matrix_; }
    const Matrix3& inverse() const noexcept { return inverse_; }
    UnitCellShape shape() const noexcept { return shape_; }
    bool is_infinite() const noexcept { return shape_ == UnitCellShape::Infinite; }

    /// The distance between the two opposite faces of the cell across each
    /// cell vector; three infinities for an infinite cell.
    Vector3D distances_between_faces() const;

private:
    Matrix3 matrix_;
    Matrix3 inverse_;
    UnitCellShape shape_ = UnitCellShape::Infinite;
};

} // namespace spheraxis

#endif
