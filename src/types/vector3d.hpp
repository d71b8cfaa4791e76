/*
 * Holds three doubles by value and gives them the usual vector arithmetic, nearly all of it
 * inline. The operators return new vectors, except `+=` and `-=`, which change their left side;
 * `norm` is built on `norm2`, and that on `dot`.
 */
#ifndef SPHERAXIS_TYPES_VECTOR3D_HPP
#define SPHERAXIS_TYPES_VECTOR3D_HPP

#include <array>
#include <cmath>
#include <string>

namespace spheraxis {

// Only declared here because `types/matrix3.hpp` includes this header and needs the full
// `Vector3D`. That header also holds the inline body of `v * M`, so code using the product must
// include it.
class Matrix3;

/// A three-component Cartesian vector (x, y, z), in the caller's length unit
class Vector3D {
public:
    constexpr Vector3D() = default;
    constexpr Vector3D(double x, double y, double z): data_{x, y, z} {}

    constexpr double& operator[](size_t i) noexcept { return data_[i]; }
    constexpr double operator[](size_t i) const noexcept { return data_[i]; }
    constexpr double x() const noexcept { return data_[0]; }
    constexpr double y() const noexcept { return data_[1]; }
    constexpr double z() const noexcept { return data_[2]; }
    double* data() noexcept { return data_.data(); }
    const double* data() const noexcept { return data_.data(); }

    constexpr Vector3D operator+(const Vector3D& o) const noexcept { return {data_[0] + o[0], data_[1] + o[1], data_[2] + o[2]}; }
    constexpr Vector3D operator-(const Vector3D& o) const noexcept { return {data_[0] - o[0], data_[1] - o[1], data_[2] - o[2]}; }
    constexpr Vector3D operator-() const noexcept { return {-data_[0], -data_[1], -data_[2]}; }
    constexpr Vector3D operator*(double s) const noexcept { return {data_[0] * s, data_[1] * s, data_[2] * s}; }
    constexpr Vector3D operator/(double s) const noexcept { return {data_[0] / s, data_[1] / s, data_[2] / s}; }
    constexpr Vector3D& operator+=(const Vector3D& o) noexcept { data_[0] += o[0]; data_[1] += o[1]; data_[2] += o[2]; return *this; }
    constexpr Vector3D& operator-=(const Vector3D& o) noexcept { data_[0] -= o[0]; data_[1] -= o[1]; data_[2] -= o[2]; return *this; }
    // Exact comparison by component, with no tolerance: 0.0 equals -0.0, and a vector holding a
    // NaN differs from itself.
    constexpr bool operator==(const Vector3D& o) const noexcept = default;

    constexpr double dot(const Vector3D& o) const noexcept { return data_[0] * o[0] + data_[1] * o[1] + data_[2] * o[2]; }
    // Right-handed, and the order matters: (1, 0, 0) × (0, 1, 0) gives (0, 0, 1), and swapping the
    // operands flips the sign.
    constexpr Vector3D cross(const Vector3D& o) const noexcept {
        return {
            data_[1] * o[2] - data_[2] * o[1],
            data_[2] * o[0] - data_[0] * o[2],
            data_[0] * o[1] - data_[1] * o[0],
        };
    }
    // Squared length, which spares the square root when lengths are only compared: (3, 4, 0) gives
    // 25 here and 5 from `norm`.
    constexpr double norm2() const noexcept { return dot(*this); }
    double norm() const noexcept { return std::sqrt(norm2()); }

    /// The row vector times a matrix, v · M
    Vector3D operator*(const Matrix3& matrix) const noexcept;

    /// Diagnostic text: "Vector3D([x, y, z])"
    std::string debug() const;

private:
    std::array<double, 3> data_{0.0, 0.0, 0.0};
};

inline constexpr Vector3D operator*(double s, const Vector3D& v) noexcept { return v * s; }

} // namespace spheraxis

#endif
