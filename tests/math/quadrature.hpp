/*
 * Computes the points and weights with which the radial integral tests integrate numerically; the
 * weighted sum of f over the nodes is exact for polynomials up to degree 2n - 1.
 */
#ifndef SPHERAXIS_TESTS_MATH_QUADRATURE_HPP
#define SPHERAXIS_TESTS_MATH_QUADRATURE_HPP

#include <cmath>
#include <numbers>
#include <vector>

namespace quadrature {

/// Gauss-Legendre nodes and weights of order `n` on [-1, 1], by Newton
/// iterations on the Legendre polynomial
inline void gauss_legendre(size_t n, std::vector<double>& nodes, std::vector<double>& weights) {
    nodes.resize(n);
    weights.resize(n);
    for (size_t i = 0; i < n; i++) {
        // Starting guess near the i-th root, so each i settles on its own root, from close to 1
        // down to close to -1.
        double x = std::cos(std::numbers::pi * (static_cast<double>(i) + 0.75) / (static_cast<double>(n) + 0.5));
        double derivative = 0.0;
        for (int iteration = 0; iteration < 100; iteration++) {
            double p0 = 1.0;
            double p1 = x;
            for (size_t k = 2; k <= n; k++) {
                auto kd = static_cast<double>(k);
                double p2 = ((2.0 * kd - 1.0) * x * p1 - (kd - 1.0) * p0) / kd;
                p0 = p1;
                p1 = p2;
            }
            // P_n'(x) from P_n and P_(n-1); the roots lie strictly inside (-1, 1), which keeps the
            // denominator away from zero.
            derivative = static_cast<double>(n) * (x * p1 - p0) / (x * x - 1.0);
            double step = p1 / derivative;
            x -= step;
            if (std::abs(step) < 1e-16) {
                break;
            }
        }
        nodes[i] = x;
        // For n = 1 the root is 0 and the derivative 1, so the weight is 2, the length of the
        // interval.
        weights[i] = 2.0 / ((1.0 - x * x) * derivative * derivative);
    }
}

} // namespace quadrature

#endif
