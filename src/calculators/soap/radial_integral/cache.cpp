/*
 * Turns the chosen radial basis into one concrete integral behind the common interface, then sizes
 * the two arrays that later evaluations write into. A GTO basis gives the analytic integral or a
 * spline sampled from it, and a table gives a spline through its points, so evaluation no longer
 * depends on the basis.
 */
#include "calculators/soap/radial_integral/cache.hpp"

#include <utility>

#include "calculators/soap/radial_integral/gto.hpp"
#include "calculators/soap/radial_integral/spline.hpp"
#include "logging/log.hpp"

namespace spheraxis::soap {

SoapRadialIntegralCache::SoapRadialIntegralCache(RadialBasis radial_basis, SoapRadialIntegralParameters parameters) {
    const auto spline_parameters = SoapRadialIntegralSplineParameters{
        parameters.max_radial,
        parameters.max_angular,
        parameters.cutoff,
    };

    if (auto* gto = std::get_if<RadialBasis::Gto>(&radial_basis.kind)) {
        // The analytic integral is built first in both GTO cases: the spline samples it, and it
        // needs the Gaussian width that spline_parameters leaves out.
        auto analytic = SoapRadialIntegralGto(parameters);
        if (gto->splined_radial_integral) {
            integral_ = std::make_unique<SoapRadialIntegralSpline>(
                SoapRadialIntegralSpline::with_accuracy(spline_parameters, gto->spline_accuracy, std::move(analytic))
            );
        } else {
            integral_ = std::make_unique<SoapRadialIntegralGto>(std::move(analytic));
        }
    } else {
        auto& tabulated = std::get<RadialBasis::TabulatedRadialIntegral>(radial_basis.kind);
        if (tabulated.center_contribution.has_value()) {
            SPHX_LOG_WARN(
                "spheraxis::calculators::soap::radial_integral",
                "`center_contribution` is not used in SOAP radial integral and will be ignored"
            );
        }
        integral_ = std::make_unique<SoapRadialIntegralSpline>(
            SoapRadialIntegralSpline::from_tabulated(spline_parameters, std::move(tabulated.points))
        );
    }

    values_ = NdArray({parameters.max_angular + 1, parameters.max_radial});
    gradients_ = NdArray({parameters.max_angular + 1, parameters.max_radial});
    // Views are taken after the arrays get their final storage, since compute writes through them.
    values_view_ = values_.view();
    gradients_view_ = gradients_.view();
}

} // namespace spheraxis::soap
