#include "calculators/soap/parameters.hpp"

#include <variant>

#include "calculators/soap/radial_integral/cache.hpp"
#include "errors/error.hpp"
#include "text/numbers.hpp"

namespace spheraxis::soap {

void SphericalExpansionParameters::validate() const {
    static_cast<void>(validated_radial_integral());
}

SoapRadialIntegralCache SphericalExpansionParameters::validated_radial_integral() const {
    if (const auto* cosine = std::get_if<CutoffFunction::ShiftedCosine>(&cutoff_function.kind)) {
        if (cosine->width <= 0.0) {
            throw Error::invalid_parameter(
                "expected positive width for shifted cosine cutoff function, got " + text::format_plain(cosine->width)
            );
        }
    }

    radial_scaling.validate();

    // the radial basis reports its own errors (GTO parameters, spline
    // accuracy) when an integral is built from it
    return SoapRadialIntegralCache(radial_basis, radial_integral_parameters());
}

} // namespace spheraxis::soap
