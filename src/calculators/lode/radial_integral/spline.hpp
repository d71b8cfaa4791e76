#ifndef SPHERAXIS_CALCULATORS_LODE_RADIAL_INTEGRAL_SPLINE_HPP
#define SPHERAXIS_CALCULATORS_LODE_RADIAL_INTEGRAL_SPLINE_HPP

#include <vector>

#include "calculators/lode/radial_integral/gto.hpp"
#include "calculators/lode/radial_integral/radial_integral.hpp"
#include "calculators/radial_basis/radial_basis.hpp"
#include "math/splines.hpp"

namespace spheraxis::lode {

/// A LODE radial integral evaluated through a cubic Hermite spline over
/// [0, k_cutoff], of shape [max_angular + 1, max_radial], with a stored
/// centre contribution
class LodeRadialIntegralSpline final: public LodeRadialIntegral {
public:
    /// Sample the analytic GTO integral `gto` (consumed) to `accuracy`, and
    /// keep its centre contribution. Throws the `Error`s of
    /// `HermitCubicSpline::with_accuracy`.
    static LodeRadialIntegralSpline with_accuracy(
        LodeRadialIntegralSplineParameters parameters,
        double accuracy,
        LodeRadialIntegralGto gto
    );

    /// Build the spline from a table given by the caller. A centre
    /// contribution of another length than max_radial is an `Error`
    /// (InvalidParameter); fewer than two points, a first position other
    /// than 0 or a last position below k_cutoff are fatal internal errors.
    /// The shapes of the points' arrays are checked only when an interval
    /// holding them is evaluated.
    static LodeRadialIntegralSpline from_tabulated(
        LodeRadialIntegralSplineParameters parameters,
        std::vector<SplinePoint> points,
        std::vector<double> center_contribution
    );

    /// See `LodeRadialIntegral::compute`. Beyond k_cutoff the last interval
    /// is extrapolated.
    void compute(double k, const ArrayViewMut& values, const ArrayViewMut* gradients) const override;

    /// A copy of the stored centre contribution
    std::vector<double> compute_center_contribution() const override { return center_contribution_; }

    const math::HermitCubicSpline& spline() const noexcept { return spline_; }

private:
    LodeRadialIntegralSpline(math::HermitCubicSpline spline, std::vector<double> center_contribution):
        spline_(std::move(spline)), center_contribution_(std::move(center_contribution)) {}

    math::HermitCubicSpline spline_;
    std::vector<double> center_contribution_;
};

} // namespace spheraxis::lode

#endif
