#ifndef SPHERAXIS_MATH_DOT_HPP
#define SPHERAXIS_MATH_DOT_HPP

#include <cstddef>
#include <utility>

namespace spheraxis::math {

namespace detail {

/// The four interleaved partial sums of one dot product
struct PartialSums {
    double s0 = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
    double s3 = 0.0;
};

template <size_t... R>
inline void dot_rows(std::index_sequence<R...>, const double* const* a, const double* b, size_t count, double* out) noexcept {
    // one named pointer and one set of partial sums per row: the indexes are
    // constants, so that everything stays in registers
    const double* rows[] = {a[R]...};
    PartialSums sums[sizeof...(R)];
    const size_t full = count - count % 4;
    for (size_t k = 0; k < full; k += 4) {
        // pairs of neighbouring entries, row after row: the statement order
        // that the compilers turn into packed operations
        ((sums[R].s0 += rows[R][k] * b[k], sums[R].s1 += rows[R][k + 1] * b[k + 1]), ...);
        ((sums[R].s2 += rows[R][k + 2] * b[k + 2], sums[R].s3 += rows[R][k + 3] * b[k + 3]), ...);
    }
    for (size_t k = full; k < count; k++) {
        ((sums[R].s0 += rows[R][k] * b[k]), ...);
    }
    ((out[R] = (sums[R].s0 + sums[R].s1) + (sums[R].s2 + sums[R].s3)), ...);
}

} // namespace detail

/// out[r] = sum_k a[r][k] b[k] over `count` entries for r = 0 ... R - 1,
/// sharing each load of b between the R sums. Every sum is made of four
/// interleaved partial sums (k mod 4, the tail in the first) added as
/// (s0 + s1) + (s2 + s3): a fixed order whatever R and whichever thread
/// computes it, without reassociating anything.
template <size_t R>
inline void dot_rows(const double* const* a, const double* b, size_t count, double* out) noexcept {
    detail::dot_rows(std::make_index_sequence<R>(), a, b, count, out);
}

/// sum_k a[k] b[k], in the order of `dot_rows`
inline double dot(const double* a, const double* b, size_t count) noexcept {
    double result = 0.0;
    dot_rows<1>(&a, b, count, &result);
    return result;
}

} // namespace spheraxis::math

#endif
