#ifndef SPHERAXIS_TYPES_MATRIX3_HPP
#define SPHERAXIS_TYPES_MATRIX3_HPP

#include <array>

#include "types/vector3d.hpp"

namespace spheraxis {

/// A 3 x 3 row-major matrix of doubles. When it holds a cell, each row is one
/// cell vector (a, b, c).
class Matrix3 {
public:
    constexpr Matrix3() = default;
    constexpr Matrix3(std::array<std::array<double, 3>, 3> rows): data_(rows) {}

    static constexpr Matrix3 zero() { return Matrix3(); }
    static constexpr Matrix3 identity() { return Matrix3({{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}); }

    constexpr std::array<double, 3>& operator[](size_t i) noexcept { return data_[i]; }
    constexpr const std::array<double, 3>& operator[](size_t i) const noexcept { return data_[i]; }
    Vector3D row(size_t i) const noexcept { return {data_[i][0], data_[i][1], data_[i][2]}; }

    /// Determinant, by cofactor expansion along the first row
    constexpr double determinant() const noexcept {
        const auto& m = data_;
        return m[0][0] * (m[1][1] * m[2][2] - m[2][1] * m[1][2])
             - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
             + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    }

    constexpr Matrix3 transpose() const noexcept {
        Matrix3 result;
        for (size_t i = 0; i < 3; i++) {
            for (size_t j = 0; j < 3; j++) {
                result.data_[i][j] = data_[j][i];
            }
        }
        return result;
    }

    constexpr Matrix3 operator*(const Matrix3& o) const noexcept {
        Matrix3 result;
        for (size_t i = 0; i < 3; i++) {
            for (size_t j = 0; j < 3; j++) {
                double sum = 0;
                for (size_t k = 0; k < 3; k++) {
                    sum += data_[i][k] * o.data_[k][j];
                }
                result.data_[i][j] = sum;
            }
        }
        return result;
    }

    constexpr Matrix3 operator*(double s) const noexcept {
        Matrix3 result = *this;
        for (auto& row: result.data_) {
            for (auto& v: row) {
                v *= s;
            }
        }
        return result;
    }

    constexpr bool operator==(const Matrix3& o) const noexcept = default;

    /// The inverse, as the adjugate divided by the determinant. A determinant
    /// of magnitude at most 1e-30 is the fatal error "The matrix is not
    /// invertible!".
    Matrix3 inverse() const;

private:
    std::array<std::array<double, 3>, 3> data_{};
};

inline Vector3D Vector3D::operator*(const Matrix3& m) const noexcept {
    return {
        data_[0] * m[0][0] + data_[1] * m[1][0] + data_[2] * m[2][0],
        data_[0] * m[0][1] + data_[1] * m[1][1] + data_[2] * m[2][1],
        data_[0] * m[0][2] + data_[1] * m[1][2] + data_[2] * m[2][2],
    };
}

} // namespace spheraxis

#endif
