/*
 * Replaces a radial integral by a cubic Hermite spline on [0, cutoff], filled either by sampling
 * the analytic GTO integral to a requested accuracy or from points the caller supplies. Both
 * factories end in the same private constructor, after which evaluation is handed straight to the
 * spline.
 */
#include "calculators/soap/radial_integral/spline.hpp"

#include <utility>

#include "logging/profiling.hpp"

namespace spheraxis::soap {

SoapRadialIntegralSpline SoapRadialIntegralSpline::with_accuracy(
    SoapRadialIntegralSplineParameters parameters,
    double accuracy,
    SoapRadialIntegralGto gto
) {
    SPHX_PROFILE("SoapRadialIntegralSpline::with_accuracy", "spheraxis::calculators::soap::radial_integral::spline");

    auto shape = std::vector<size_t>{parameters.max_angular + 1, parameters.max_radial};
    // shape is copied here, not moved, because the sampling function below needs it too.
    auto spline_parameters = math::SplineParameters{0.0, parameters.cutoff, shape};

    // the GTO integral lives until the end of this call, built or failed
    const auto integral = std::move(gto);
    return SoapRadialIntegralSpline(math::HermitCubicSpline::with_accuracy(
        std::move(spline_parameters), accuracy, sampled_radial_integral(integral, shape)
    ));
}

SoapRadialIntegralSpline SoapRadialIntegralSpline::from_tabulated(
    SoapRadialIntegralSplineParameters parameters,
    std::vector<SplinePoint> points
) {
    auto spline_parameters = math::SplineParameters{
        0.0,
        parameters.cutoff,
        {parameters.max_angular + 1, parameters.max_radial},
    };
    // No accuracy target applies here: the table's own spacing sets how fine the spline is.
    return SoapRadialIntegralSpline(
        math::HermitCubicSpline(std::move(spline_parameters), hermit_spline_points(std::move(points)))
    );
}

void SoapRadialIntegralSpline::compute(double x, const ArrayViewMut& values, const ArrayViewMut* gradients) const {
    SPHX_PROFILE("SplinedRadialIntegral::compute", "spheraxis::calculators::soap::radial_integral::spline");
    spline_.compute(x, values, gradients);
}

} // namespace spheraxis::soap
