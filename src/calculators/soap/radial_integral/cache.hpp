#ifndef SPHERAXIS_CALCULATORS_SOAP_RADIAL_INTEGRAL_CACHE_HPP
#define SPHERAXIS_CALCULATORS_SOAP_RADIAL_INTEGRAL_CACHE_HPP

#include <memory>

#include "calculators/radial_basis/radial_basis.hpp"
#include "calculators/soap/radial_integral/radial_integral.hpp"
#include "types/ndarray.hpp"

namespace spheraxis::soap {

/// The SOAP radial integral chosen by a `RadialBasis`, with the arrays that
/// receive its results. Callers keep one per worker thread.
class SoapRadialIntegralCache {
public:
    /// - `Gto`: the analytic integral, or a spline of it built to
    ///   `spline_accuracy` when `splined_radial_integral` is set;
    /// - `TabulatedRadialIntegral`: a spline through the caller's points
    ///   (`center_contribution` is ignored, with a warning).
    ///
    /// Throws the `Error` of the first failing step (invalid GTO parameters,
    /// spline accuracy errors); the fatal internal errors of the integrals
    /// (singular overlap, a table not spanning [0, cutoff]) pass through.
    SoapRadialIntegralCache(RadialBasis radial_basis, SoapRadialIntegralParameters parameters);

    // `values_view_` and `gradients_view_` point into the owned arrays
    SoapRadialIntegralCache(const SoapRadialIntegralCache&) = delete;
    SoapRadialIntegralCache& operator=(const SoapRadialIntegralCache&) = delete;
    SoapRadialIntegralCache(SoapRadialIntegralCache&&) noexcept = default;
    SoapRadialIntegralCache& operator=(SoapRadialIntegralCache&&) noexcept = default;

    /// Evaluate the integral at distance x into `values()`, and into
    /// `gradients()` when `with_gradients` is true. Allocates nothing.
    void compute(double x, bool with_gradients) {
        integral_->compute(x, values_view_, with_gradients ? &gradients_view_ : nullptr);
    }

    /// the radial integral of the last call, [max_angular + 1, max_radial],
    /// indexed [l][n]
    NdArray& values() noexcept { return values_; }
    const NdArray& values() const noexcept { return values_; }
    /// its derivatives with respect to the distance, same shape
    NdArray& gradients() noexcept { return gradients_; }
    const NdArray& gradients() const noexcept { return gradients_; }

    /// views of `values()` and `gradients()`, made once
    const ArrayViewMut& values_view() const noexcept { return values_view_; }
    const ArrayViewMut& gradients_view() const noexcept { return gradients_view_; }

    const SoapRadialIntegral& integral() const noexcept { return *integral_; }

private:
    std::unique_ptr<SoapRadialIntegral> integral_;
    NdArray values_;
    NdArray gradients_;
    ArrayViewMut values_view_;
    ArrayViewMut gradients_view_;
};

} // namespace spheraxis::soap

#endif
