/*
 * Picks the concrete radial integral once, at construction, and sizes the buffers that later
 * evaluations write into. After that, callers reach the analytic and splined forms through the
 * same base-class pointer.
 */
#include "calculators/lode/radial_integral/cache.hpp"

#include <utility>

#include "calculators/lode/radial_integral/gto.hpp"
#include "calculators/lode/radial_integral/spline.hpp"
#include "errors/error.hpp"

namespace spheraxis::lode {

// The basis is taken by value so that the tabulated branch can move the points and centre
// contribution out of it instead of copying them.
LodeRadialIntegralCache::LodeRadialIntegralCache(RadialBasis radial_basis, const LodeRadialIntegralParameters& parameters) {
    const auto spline_parameters = LodeRadialIntegralSplineParameters{
        parameters.max_radial,
        parameters.max_angular,
        parameters.k_cutoff,
    };

    if (auto* gto = std::get_if<RadialBasis::Gto>(&radial_basis.kind)) {
        // Built before looking at the spline option, so invalid GTO parameters are reported the
        // same way with or without splining.
        auto analytic = LodeRadialIntegralGto(parameters);
        if (gto->splined_radial_integral) {
            integral_ = std::make_unique<LodeRadialIntegralSpline>(
                LodeRadialIntegralSpline::with_accuracy(spline_parameters, gto->spline_accuracy, std::move(analytic))
            );
        } else {
            integral_ = std::make_unique<LodeRadialIntegralGto>(std::move(analytic));
        }
    } else {
        auto& tabulated = std::get<RadialBasis::TabulatedRadialIntegral>(radial_basis.kind);
        // This must precede the dereference of the optional below. A table describes only the
        // dependence on k, and there is no analytic integral here from which to compute the centre
        // term.
        if (!tabulated.center_contribution.has_value()) {
            throw Error::invalid_parameter(
                "For a tabulated radial integral with LODE please provide the\n"
                "                    `center_contribution`."
            );
        }
        integral_ = std::make_unique<LodeRadialIntegralSpline>(LodeRadialIntegralSpline::from_tabulated(
            spline_parameters, std::move(tabulated.points), std::move(*tabulated.center_contribution)
        ));
    }

    values_ = NdArray({parameters.max_angular + 1, parameters.max_radial});
    gradients_ = NdArray({parameters.max_angular + 1, parameters.max_radial});
    // The views are taken only after both arrays have their final storage. Assigning a new array
    // to `values_` or `gradients_` later requires renewing its view, or `compute` would write
    // through a stale one.
    values_view_ = values_.view();
    gradients_view_ = gradients_.view();
    center_contribution_.assign(parameters.max_radial, 0.0);
}

} // namespace spheraxis::lode
