#ifndef SPHERAXIS_CALCULATORS_LODE_RADIAL_INTEGRAL_CACHE_HPP
#define SPHERAXIS_CALCULATORS_LODE_RADIAL_INTEGRAL_CACHE_HPP

#include <memory>
#include <vector>

#include "calculators/lode/radial_integral/radial_integral.hpp"
#include "calculators/radial_basis/radial_basis.hpp"
#include "types/ndarray.hpp"

namespace spheraxis::lode {

/// The LODE radial integral chosen by a `RadialBasis`, with the arrays that
/// receive its results. Callers keep one per worker thread.
class LodeRadialIntegralCache {
public:
    /// - `Gto`: the analytic integral, or a spline of it over [0, k_cutoff]
    ///   built to `spline_accuracy` when `splined_radial_integral` is set;
    /// - `TabulatedRadialIntegral`: a spline through the caller's points with
    ///   the caller's `center_contribution`, which is required.
    ///
    /// Throws the `Error` of the first failing step (invalid GTO parameters,
    /// spline accuracy errors, a missing or wrong-length centre
    /// contribution); the fatal internal errors of the integrals (singular
    /// overlap, a table not spanning [0, k_cutoff]) pass through.
    LodeRadialIntegralCache(RadialBasis radial_basis, const LodeRadialIntegralParameters& parameters);

    // `values_view_` and `gradients_view_` point into the owned arrays
    LodeRadialIntegralCache(const LodeRadialIntegralCache&) = delete;
    LodeRadialIntegralCache& operator=(const LodeRadialIntegralCache&) = delete;
    LodeRadialIntegralCache(LodeRadialIntegralCache&&) noexcept = default;
    LodeRadialIntegralCache& operator=(LodeRadialIntegralCache&&) noexcept = default;

    /// Evaluate the integral at the norm k into `values()`, and into
    /// `gradients()` when `with_gradients` is true. Allocates nothing.
    void compute(double k, bool with_gradients) {
        integral_->compute(k, values_view_, with_gradients ? &gradients_view_ : nullptr);
    }

    /// Store the integral's centre contribution into `center_contribution()`
    void compute_center_contribution() {
        center_contribution_ = integral_->compute_center_contribution();
    }

    /// the radial integral of the last call, [max_angular + 1, max_radial],
    /// indexed [l][n]
    const NdArray& values() const noexcept { return values_; }
    /// its derivatives with respect to k, same shape
    const NdArray& gradients() const noexcept { return gradients_; }
    /// the centre contribution of the last `compute_center_contribution`,
    /// max_radial entries (zeros before the first)
    const std::vector<double>& center_contribution() const noexcept { return center_contribution_; }

    const LodeRadialIntegral& integral() const noexcept { return *integral_; }

private:
    std::unique_ptr<LodeRadialIntegral> integral_;
    NdArray values_;
    NdArray gradients_;
    ArrayViewMut values_view_;
    ArrayViewMut gradients_view_;
    std::vector<double> center_contribution_;
};

} // namespace spheraxis::lode

#endif
