#ifndef SPHERAXIS_MATH_DOT_HPP
#define SPHERAXIS_MATH_DOT_HPP

#include <cstddef>

namespace spheraxis::math {

/// sum_k a[k] b[k] over `count` entries, in eight interleaved partial sums
/// (k mod 8, the tail in the first) added pairwise at the end: a fixed
/// order, whichever thread computes it, that the compiler can keep in
/// vector registers without reassociating anything
inline double dot(const double* a, const double* b, size_t count) noexcept {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0, s6 = 0.0, s7 = 0.0;
    const size_t full = count - count % 8;
    for (size_t k = 0; k < full; k += 8) {
        s0 += a[k] * b[k];
        s1 += a[k + 1] * b[k + 1];
        s2 += a[k + 2] * b[k + 2];
        s3 += a[k + 3] * b[k + 3];
        s4 += a[k + 4] * b[k + 4];
        s5 += a[k + 5] * b[k + 5];
        s6 += a[k + 6] * b[k + 6];
        s7 += a[k + 7] * b[k + 7];
    }
    for (size_t k = full; k < count; k++) {
        s0 += a[k] * b[k];
    }
    return ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7));
}

} // namespace spheraxis::math

#endif
