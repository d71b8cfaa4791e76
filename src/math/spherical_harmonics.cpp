#include "math/spherical_harmonics.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "errors/error.hpp"
#include "logging/profiling.hpp"

namespace spheraxis::math {

namespace {

/// sqrt(x^2 + y^2) for two components of a unit vector, without underflow.
/// Their squares cannot overflow and only underflow when both are tiny, so
/// the slower std::hypot is needed only then.
double sin_theta(double x, double y) {
    const double largest = std::max(std::abs(x), std::abs(y));
    if (largest > 1e-150) {
        return std::sqrt(x * x + y * y);
    }
    return std::hypot(x, y);
}

size_t ylm_size(int64_t max_angular) {
    SPHX_ASSERT(max_angular >= 0);
    return static_cast<size_t>((max_angular + 1) * (max_angular + 1));
}

} // namespace

PlmArray::PlmArray(size_t max_angular):
    max_angular_(max_angular),
    data_((max_angular + 1) * (max_angular + 2) / 2, 0.0) {}

double& PlmArray::operator()(size_t l, size_t m) {
    check_index(l, max_angular_ + 1);
    check_index(m, l + 1);
    return data_[index(l, m)];
}

double PlmArray::operator()(size_t l, size_t m) const {
    check_index(l, max_angular_ + 1);
    check_index(m, l + 1);
    return data_[index(l, m)];
}

YlmArray::YlmArray(int64_t max_angular):
    max_angular_(max_angular),
    data_(ylm_size(max_angular), 0.0) {}

double& YlmArray::operator()(int64_t l, int64_t m) {
    check_index(static_cast<size_t>(l), static_cast<size_t>(max_angular_ + 1));
    check_index(static_cast<size_t>(m + l), static_cast<size_t>(2 * l + 1));
    return data_[index(l, m)];
}

double YlmArray::operator()(int64_t l, int64_t m) const {
    check_index(static_cast<size_t>(l), static_cast<size_t>(max_angular_ + 1));
    check_index(static_cast<size_t>(m + l), static_cast<size_t>(2 * l + 1));
    return data_[index(l, m)];
}

SphericalHarmonics::SphericalHarmonics(size_t max_angular):
    legendre_(max_angular),
    a_factors_(max_angular),
    b_factors_(max_angular),
    theta_derivatives_(max_angular),
    phi_factors_(max_angular),
    max_angular_(max_angular),
    sqrt_2l_plus_1_(max_angular + 1, 0.0),
    sqrt_1_plus_half_over_l_(max_angular + 1, 0.0),
    sqrt_half_l_l_plus_1_(max_angular + 1, 0.0),
    sqrt_lower_(max_angular),
    sqrt_upper_(max_angular)
{
    for (size_t l = 2; l <= max_angular; l++) {
        auto ld = static_cast<double>(l);
        for (size_t m = 0; m + 2 <= l; m++) {
            auto md = static_cast<double>(m);
            a_factors_.data()[PlmArray::index(l, m)] = std::sqrt((4.0 * ld * ld - 1.0) / (ld * ld - md * md));
            b_factors_.data()[PlmArray::index(l, m)] = -std::sqrt(
                ((ld - 1.0) * (ld - 1.0) - md * md) / (4.0 * (ld - 1.0) * (ld - 1.0) - 1.0)
            );
        }
    }

    for (size_t l = 0; l <= max_angular; l++) {
        auto ld = static_cast<double>(l);
        sqrt_2l_plus_1_[l] = std::sqrt(2.0 * ld + 1.0);
        if (l > 0) {
            sqrt_1_plus_half_over_l_[l] = std::sqrt(1.0 + 0.5 / ld);
        }
        sqrt_half_l_l_plus_1_[l] = std::sqrt(ld * (ld + 1.0) * 0.5);
        for (size_t m = 0; m <= l; m++) {
            auto md = static_cast<double>(m);
            sqrt_lower_.data()[PlmArray::index(l, m)] = std::sqrt((ld + md) * (ld - md + 1.0));
            sqrt_upper_.data()[PlmArray::index(l, m)] = std::sqrt((ld + md + 1.0) * (ld - md));
        }
    }
}

void SphericalHarmonics::compute(const Vector3D& direction, YlmArray& values, std::array<YlmArray, 3>* gradients) {
    SPHX_PROFILE("SphericalHarmonics::compute", "spheraxis::math::spherical_harmonics");

    const double x = direction[0];
    const double y = direction[1];
    const double z = direction[2];

    // written so that a NaN component fails the check
    const double squared_norm = (x * x + y * y) + z * z;
    if (!(std::abs(squared_norm - 1.0) < 1e-9)) {
        fatal("expected the direction vector to be normalized in spherical harmonics");
    }

    const auto max_angular = static_cast<int64_t>(max_angular_);
    if (values.max_angular() != max_angular) {
        fatal(
            "wrong size for the values array, expected max_angular to be " + std::to_string(max_angular) +
            ", got " + std::to_string(values.max_angular())
        );
    }
    if (gradients != nullptr) {
        for (const auto& gradient: *gradients) {
            if (gradient.max_angular() != max_angular) {
                fatal(
                    "wrong size for one gradient array, expected max_angular to be " + std::to_string(max_angular) +
                    ", got " + std::to_string(gradient.max_angular())
                );
            }
        }
    }

    // z = cos(theta), rho = sin(theta) >= 0
    const double rho = sin_theta(x, y);
    double cphi = 1.0;
    double sphi = 0.0;
    if (rho > 2.220446049250313e-16) {
        cphi = x / rho;
        sphi = y / rho;
    }

    const size_t lmax = max_angular_;
    double* P = legendre_.data();
    double* V = values.data();
    const double* A = a_factors_.data();
    const double* B = b_factors_.data();

    // The Legendre values are computed column by column (fixed m, l
    // increasing), keeping the two previous entries of the column in
    // registers. Every entry uses the same operands as the row by row
    // recurrence: P[m, m] from P[m-1, m-1], P[m+1, m] from P[m, m], and
    // P[l, m] from P[l-1, m] and P[l-2, m].
    //
    // The harmonics are written at the same time, with the azimuthal factors
    // s(m) = (-1)^m sin(m phi) and c(m) = (-1)^m cos(m phi) from their
    // three-term recurrence. The m = 0 harmonics are P[l, 0] / sqrt(2).

    // m = 0: P[0, 0] = 1/sqrt(2 pi), P[1, 0] = sqrt(3) z P[0, 0]
    {
        double p_2 = 0.3989422804014327;
        P[0] = p_2;
        V[0] = p_2 / 1.4142135623730951;
        if (lmax >= 1) {
            double p_1 = 1.7320508075688772 * z * p_2;
            P[1] = p_1;
            V[2] = p_1 / 1.4142135623730951;
            size_t p_index = 3;  // l(l+1)/2 for l = 2
            size_t v_index = 6;  // l^2 + l for l = 2
            for (size_t l = 2; l <= lmax; l++) {
                const double p = (B[p_index] * p_2 + z * p_1) * A[p_index];
                P[p_index] = p;
                V[v_index] = p / 1.4142135623730951;
                p_2 = p_1;
                p_1 = p;
                p_index += l + 1;
                v_index += 2 * l + 2;
            }
        }
    }

    double s_prev = sphi;  // s(m - 2)
    double c_prev = -cphi; // c(m - 2)
    double s_cur = 0.0;    // s(m - 1)
    double c_cur = 1.0;    // c(m - 1)
    double diagonal = 0.3989422804014327; // P[m, m]
    for (size_t m = 1; m <= lmax; m++) {
        diagonal = (m == 1 ? -1.224744871391589 : -sqrt_1_plus_half_over_l_[m]) * rho * diagonal;

        const double s_m = -2.0 * cphi * s_cur - s_prev;
        const double c_m = -2.0 * cphi * c_cur - c_prev;
        s_prev = s_cur;
        c_prev = c_cur;
        s_cur = s_m;
        c_cur = c_m;

        // P index l(l+1)/2 + m and V centre l^2 + l, for l = m
        size_t p_index = m * (m + 1) / 2 + m;
        size_t v_center = m * m + m;
        P[p_index] = diagonal;
        V[v_center + m] = c_m * diagonal;
        V[v_center - m] = s_m * diagonal;
        if (m == lmax) {
            break;
        }

        double p_2 = diagonal;
        double p_1 = sqrt_2l_plus_1_[m + 1] * z * diagonal;
        p_index += m + 1;
        v_center += 2 * m + 2;
        P[p_index] = p_1;
        V[v_center + m] = c_m * p_1;
        V[v_center - m] = s_m * p_1;
        for (size_t l = m + 2; l <= lmax; l++) {
            p_index += l;
            v_center += 2 * l;
            const double p = (B[p_index] * p_2 + z * p_1) * A[p_index];
            P[p_index] = p;
            V[v_center + m] = c_m * p;
            V[v_center - m] = s_m * p;
            p_2 = p_1;
            p_1 = p;
        }
    }

    if (gradients == nullptr) {
        return;
    }

    double* Gx = (*gradients)[0].data();
    double* Gy = (*gradients)[1].data();
    double* Gz = (*gradients)[2].data();
    Gx[0] = 0.0;
    Gy[0] = 0.0;
    Gz[0] = 0.0;
    for (size_t l = 1; l <= lmax; l++) {
        const double K = sqrt_half_l_l_plus_1_[l] * P[PlmArray::index(l, 1)];
        const size_t i = l * l + l;
        Gx[i] = z * cphi * K;
        Gy[i] = z * sphi * K;
        Gz[i] = -rho * K;
    }

    double* D = theta_derivatives_.data();
    double* E = phi_factors_.data();
    const double* lower = sqrt_lower_.data();
    const double* upper = sqrt_upper_.data();

    // close to the z axis, m P / sin(theta) is computed from the
    // neighbouring orders instead of dividing by a small rho
    const bool near_axis = !(rho > 0.1);
    const double near_axis_factor = near_axis ? -0.5 / z : 0.0;

    s_prev = sphi;
    c_prev = -cphi;
    s_cur = 0.0;
    c_cur = 1.0;
    const double half_z = z / 2.0;
    const double half_rho = rho / 2.0;
    for (size_t m = 1; m <= lmax; m++) {
        const double s_m = -2.0 * cphi * s_cur - s_prev;
        const double c_m = -2.0 * cphi * c_cur - c_prev;
        s_prev = s_cur;
        c_prev = c_cur;
        s_cur = s_m;
        c_cur = c_m;
        const double m_over_rho = near_axis ? 0.0 : static_cast<double>(m) / rho;

        size_t p_row = m * (m + 1) / 2;
        size_t center = m * m + m;
        for (size_t l = m; l <= lmax; l++) {
            const size_t i = p_row + m;
            // D = sqrt((l+m)(l-m+1)) P[l, m-1] - sqrt((l+m+1)(l-m)) P[l, m+1],
            // with P[l, l+1] = 0 on the diagonal
            const double below = lower[i] * P[i - 1];
            const double above = l > m ? upper[i] * P[i + 1] : 0.0;
            const double d = below - above;
            const double e = near_axis ? near_axis_factor * (below + above) : m_over_rho * P[i];
            D[i] = d;
            E[i] = e;

            const size_t plus = center + m;
            const size_t minus = center - m;
            Gx[plus] = sphi * e * s_m - half_z * cphi * c_m * d;
            Gy[plus] = -cphi * e * s_m - half_z * sphi * c_m * d;
            Gz[plus] = half_rho * c_m * d;
            Gx[minus] = -sphi * e * c_m - half_z * cphi * s_m * d;
            Gy[minus] = cphi * e * c_m - half_z * sphi * s_m * d;
            Gz[minus] = half_rho * s_m * d;
            p_row += l + 1;
            center += 2 * l + 2;
        }
    }
}

SphericalHarmonicsCache::SphericalHarmonicsCache(size_t max_angular):
    harmonics(max_angular),
    values(static_cast<int64_t>(max_angular)),
    gradients{
        YlmArray(static_cast<int64_t>(max_angular)),
        YlmArray(static_cast<int64_t>(max_angular)),
        YlmArray(static_cast<int64_t>(max_angular)),
    } {}

} // namespace spheraxis::math
