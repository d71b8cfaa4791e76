/*
 * Replaces direct evaluation of the radial integral with a cubic Hermite spline in k, sampled
 * either from the analytic GTO form or from a caller's table. Both factories end in the same
 * private constructor, which pairs the spline with a fixed centre contribution; evaluation
 * afterwards needs neither source.
 */
#include "calculators/lode/radial_integral/spline.hpp"

#include <string>
#include <utility>

#include "errors/error.hpp"
#include "logging/profiling.hpp"

namespace spheraxis::lode {

LodeRadialIntegralSpline LodeRadialIntegralSpline::with_accuracy(
    LodeRadialIntegralSplineParameters parameters,
    double accuracy,
    LodeRadialIntegralGto gto
) {
    SPHX_PROFILE("LodeRadialIntegralSpline::with_accuracy", "spheraxis::calculators::lode::radial_integral::spline");

    // The same shape describes the spline and the sampled arrays, so the two cannot disagree;
    // `spline_parameters` gets a copy because the vector is used again below.
    auto shape = std::vector<size_t>{parameters.max_angular + 1, parameters.max_radial};
    auto spline_parameters = math::SplineParameters{0.0, parameters.k_cutoff, shape};

    // the GTO integral lives until the end of this call, built or failed
    const auto integral = std::move(gto);
    auto spline = math::HermitCubicSpline::with_accuracy(
        std::move(spline_parameters), accuracy, sampled_radial_integral(integral, shape)
    );
    // The centre contribution does not vary with k, so it is computed once from the analytic
    // integral and carries no interpolation error. It is reached only if the spline was built.
    return LodeRadialIntegralSpline(std::move(spline), integral.compute_center_contribution());
}

LodeRadialIntegralSpline LodeRadialIntegralSpline::from_tabulated(
    LodeRadialIntegralSplineParameters parameters,
    std::vector<SplinePoint> points,
    std::vector<double> center_contribution
) {
    auto spline_points = hermit_spline_points(std::move(points));
    // The vector is later returned as it stands, so its length is settled here: 5 entries with
    // max_radial = 6 throw before the spline object is constructed.
    if (center_contribution.size() != parameters.max_radial) {
        throw Error::invalid_parameter(
            "wrong length of center_contribution, expected " + std::to_string(parameters.max_radial) +
            " elements but got " + std::to_string(center_contribution.size())
        );
    }

    auto spline_parameters = math::SplineParameters{
        0.0,
        parameters.k_cutoff,
        {parameters.max_angular + 1, parameters.max_radial},
    };
    return LodeRadialIntegralSpline(
        math::HermitCubicSpline(std::move(spline_parameters), std::move(spline_points)),
        std::move(center_contribution)
    );
}

// A null `gradients` is passed on unchanged. The cost no longer includes hypergeometric functions,
// whichever factory built the spline.
void LodeRadialIntegralSpline::compute(double k, const ArrayViewMut& values, const ArrayViewMut* gradients) const {
    SPHX_PROFILE("SplinedRadialIntegral::compute", "spheraxis::calculators::lode::radial_integral::spline");
    spline_.compute(k, values, gradients);
}

} // namespace spheraxis::lode
