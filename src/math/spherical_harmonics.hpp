#ifndef SPHERAXIS_MATH_SPHERICAL_HARMONICS_HPP
#define SPHERAXIS_MATH_SPHERICAL_HARMONICS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "types/vector3d.hpp"

namespace spheraxis::math {

/// One double per (l, m) with 0 <= l <= max_angular and 0 <= m <= l, stored
/// flat at index l(l+1)/2 + m. Zero-filled at creation, never resized.
class PlmArray {
public:
    explicit PlmArray(size_t max_angular);

    size_t max_angular() const noexcept { return max_angular_; }
    size_t size() const noexcept { return data_.size(); }
    double* data() noexcept { return data_.data(); }
    const double* data() const noexcept { return data_.data(); }

    /// Flat index of (l, m), without any check
    static constexpr size_t index(size_t l, size_t m) noexcept { return l * (l + 1) / 2 + m; }

    /// Entry (l, m); l > max_angular or m > l is the fatal "index out of
    /// range" error
    double& operator()(size_t l, size_t m);
    double operator()(size_t l, size_t m) const;

private:
    size_t max_angular_;
    std::vector<double> data_;
};

/// One double per (l, m) with 0 <= l <= max_angular and -l <= m <= l, stored
/// flat at index l^2 + l + m. Zero-filled at creation, never resized.
class YlmArray {
public:
    explicit YlmArray(int64_t max_angular);

    int64_t max_angular() const noexcept { return max_angular_; }
    size_t size() const noexcept { return data_.size(); }
    double* data() noexcept { return data_.data(); }
    const double* data() const noexcept { return data_.data(); }

    /// Flat index of (l, m), without any check
    static constexpr size_t index(int64_t l, int64_t m) noexcept {
        return static_cast<size_t>(l * l + l + m);
    }

    /// Entry (l, m); an (l, m) outside of the array is the fatal "index out
    /// of range" error
    double& operator()(int64_t l, int64_t m);
    double operator()(int64_t l, int64_t m) const;

private:
    int64_t max_angular_;
    std::vector<double> data_;
};

/// Evaluates all real spherical harmonics Y(l, m), 0 <= l <= max_angular,
/// -l <= m <= l, at one unit direction, and optionally their Cartesian
/// gradients. The harmonics are orthonormal on the unit sphere, without the
/// Condon-Shortley phase: negative m carries sin(|m| phi), positive m
/// cos(m phi), and for l = 1 the entries m = -1, 0, 1 are proportional to
/// y, z and x.
///
/// The engine holds the recurrence factors, built once, and work arrays
/// that every call overwrites: one engine serves one thread at a time.
class SphericalHarmonics {
public:
    explicit SphericalHarmonics(size_t max_angular);

    /// Overwrite `values` with Y(l, m) at `direction`, and when `gradients`
    /// is not null the three arrays (x, y, z) with the derivatives of
    /// Y(r/|r|) with respect to r at r = `direction`: the tangential
    /// gradient on the unit sphere (divide by |r| for a vector of any
    /// length).
    ///
    /// `direction` must have unit length (|x^2 + y^2 + z^2 - 1| < 1e-9) and
    /// every array must be made for this engine's max_angular; anything
    /// else is a fatal internal error raised before any entry is written.
    /// Allocates nothing.
    void compute(const Vector3D& direction, YlmArray& values, std::array<YlmArray, 3>* gradients);

    size_t max_angular() const noexcept { return max_angular_; }

    /// Scaled associated Legendre values of the last direction:
    /// sqrt((2l+1)/(2 pi) (l-m)!/(l+m)!) P_l^m(cos theta), with the
    /// Condon-Shortley factor (-1)^m included in P_l^m
    const PlmArray& legendre() const noexcept { return legendre_; }
    /// A[l, m] = sqrt((4l^2 - 1) / (l^2 - m^2)) for 2 <= l, m <= l - 2
    const PlmArray& a_factors() const noexcept { return a_factors_; }
    /// B[l, m] = -sqrt(((l-1)^2 - m^2) / (4(l-1)^2 - 1)) for 2 <= l, m <= l - 2
    const PlmArray& b_factors() const noexcept { return b_factors_; }
    /// -2 dP[l, m]/d theta for 1 <= m <= l, from the last call with gradients
    const PlmArray& theta_derivatives() const noexcept { return theta_derivatives_; }
    /// m P[l, m] / sin theta for 1 <= m <= l, from the last call with gradients
    const PlmArray& phi_factors() const noexcept { return phi_factors_; }

private:
    PlmArray legendre_;
    PlmArray a_factors_;
    PlmArray b_factors_;
    PlmArray theta_derivatives_;
    PlmArray phi_factors_;
    size_t max_angular_;

    // Square roots used by every call, computed once. They hold exactly the
    // values that the recurrences would compute on the spot.
    // indexed by l: sqrt(2l + 1)
    std::vector<double> sqrt_2l_plus_1_;
    // indexed by l: sqrt(1 + 0.5/l) (entry 0 unused)
    std::vector<double> sqrt_1_plus_half_over_l_;
    // indexed by l: sqrt(l(l+1) * 0.5)
    std::vector<double> sqrt_half_l_l_plus_1_;
    // indexed by (l, m): sqrt((l+m)(l-m+1)) and sqrt((l+m+1)(l-m))
    PlmArray sqrt_lower_;
    PlmArray sqrt_upper_;
};

/// A `SphericalHarmonics` engine with the arrays that receive its results;
/// callers keep one per worker thread and reuse it for every evaluation.
struct SphericalHarmonicsCache {
    explicit SphericalHarmonicsCache(size_t max_angular);

    /// `harmonics.compute` at `direction` into `values`, and into
    /// `gradients` when `with_gradients` is true
    void compute(const Vector3D& direction, bool with_gradients) {
        harmonics.compute(direction, values, with_gradients ? &gradients : nullptr);
    }

    SphericalHarmonics harmonics;
    /// the harmonics of the last call
    YlmArray values;
    /// the derivatives along x, y and z of the last call with gradients
    std::array<YlmArray, 3> gradients;
};

} // namespace spheraxis::math

#endif
