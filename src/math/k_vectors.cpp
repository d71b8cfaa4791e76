#include "math/k_vectors.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "errors/error.hpp"
#include "text/numbers.hpp"

namespace spheraxis::math {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Enumerating more candidates than this takes seconds to minutes: such a
// cutoff is certainly a mistake
constexpr double kMaxCandidates = 1e9;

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

/// |x × y|, from the norms and the dot product
double cross_norm(const Vector3D& x, const Vector3D& y) {
    auto dot = x.dot(y);
    return std::sqrt(x.norm2() * y.norm2() - dot * dot);
}

} // namespace

std::vector<KVector> compute_k_vectors(const UnitCell& cell, double k_cutoff) {
    if (cell.shape() == UnitCellShape::Infinite) {
        fatal("can not compute k-vectors for an infinite cell");
    }

    // rows of B are the reciprocal vectors, a_i · b_j = 2π δ_ij
    auto reciprocal = cell.matrix().transpose().inverse() * kTwoPi;
    auto b1 = reciprocal.row(0);
    auto b2 = reciprocal.row(1);
    auto b3 = reciprocal.row(2);

    // the number of lattice planes of each family within the cutoff, from the
    // spacing of the planes (volume over the area of the other two vectors)
    auto volume = std::abs(b1.dot(b2.cross(b3)));
    const double raw_bounds[3] = {
        k_cutoff * cross_norm(b2, b3) / volume,
        k_cutoff * cross_norm(b1, b3) / volume,
        k_cutoff * cross_norm(b1, b2) / volume,
    };
    const auto n1 = saturating_i64(raw_bounds[0]);
    const auto n2 = saturating_i64(raw_bounds[1]);
    const auto n3 = saturating_i64(raw_bounds[2]);

    // candidates of the three families; a negative bound empties its family
    auto c1 = static_cast<double>(std::max<int64_t>(n1, 0));
    auto c2 = static_cast<double>(std::max<int64_t>(n2, 0));
    auto c3 = static_cast<double>(std::max<int64_t>(n3, 0));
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

    std::vector<KVector> result;
    if (candidates == 0) {
        return result;
    }
    // about half of the reciprocal cells inside the sphere
    auto expected = 2.0 / 3.0 * 3.141592653589793 * k_cutoff * k_cutoff * k_cutoff / volume;
    result.reserve(static_cast<size_t>(std::min(candidates, 1.1 * expected + 16)));

    const auto cutoff2 = k_cutoff * k_cutoff;
    auto add_row = [&](int64_t k1, int64_t k2, int64_t k3_start) {
        // k = k1 b1 + k2 b2 + k3 b3, for k3 from k3_start to n3
        auto base = b1 * static_cast<double>(k1) + b2 * static_cast<double>(k2);
        for (int64_t k3 = k3_start; k3 <= n3; k3++) {
            auto k = base + b3 * static_cast<double>(k3);
            auto norm2 = k.norm2();
            if (norm2 < cutoff2) {
                auto norm = std::sqrt(norm2);
                result.push_back(KVector{k / norm, norm});
            }
        }
    };

    add_row(0, 0, 1);
    for (int64_t k2 = 1; k2 <= n2; k2++) {
        add_row(0, k2, -n3);
    }
    for (int64_t k1 = 1; k1 <= n1; k1++) {
        for (int64_t k2 = -n2; k2 <= n2; k2++) {
            add_row(k1, k2, -n3);
        }
    }
    return result;
}

} // namespace spheraxis::math
