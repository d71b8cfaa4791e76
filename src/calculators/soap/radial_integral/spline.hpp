#ifndef SPHERAXIS_CALCULATORS_SOAP_RADIAL_INTEGRAL_SPLINE_HPP
#define SPHERAXIS_CALCULATORS_SOAP_RADIAL_INTEGRAL_SPLINE_HPP

#include <vector>

#include "calculators/radial_basis/radial_basis.hpp"
#include "calculators/soap/radial_integral/gto.hpp"
#include "calculators/soap/radial_integral/radial_integral.hpp"
#include "math/splines.hpp"

namespace spheraxis::soap {

/// A SOAP radial integral evaluated through a cubic Hermite spline over
/// [0, cutoff], of shape [max_angular + 1, max_radial]
class SoapRadialIntegralSpline final: public SoapRadialIntegral {
public:
    /// Sample the analytic GTO integral `gto` (consumed) to `accuracy`.
    /// Throws the `Error`s of `HermitCubicSpline::with_accuracy`.
    static SoapRadialIntegralSpline with_accuracy(
        SoapRadialIntegralSplineParameters parameters,
        double accuracy,
        SoapRadialIntegralGto gto
    );

    /// Build the spline from a table given by the caller. Fewer than two
    /// points, a first position other than 0 or a last position below the
    /// cutoff are fatal internal errors. The shapes of the points' arrays
    /// are checked only when an interval holding them is evaluated.
    static SoapRadialIntegralSpline from_tabulated(
        SoapRadialIntegralSplineParameters parameters,
        std::vector<SplinePoint> points
    );

    /// See `SoapRadialIntegral::compute`. Beyond the cutoff the last
    /// interval is extrapolated.
    void compute(double x, const ArrayViewMut& values, const ArrayViewMut* gradients) const override;

    const math::HermitCubicSpline& spline() const noexcept { return spline_; }

private:
    explicit SoapRadialIntegralSpline(math::HermitCubicSpline spline): spline_(std::move(spline)) {}

    math::HermitCubicSpline spline_;
};

} // namespace spheraxis::soap

#endif
