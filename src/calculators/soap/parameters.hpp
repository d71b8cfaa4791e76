#ifndef SPHERAXIS_CALCULATORS_SOAP_PARAMETERS_HPP
#define SPHERAXIS_CALCULATORS_SOAP_PARAMETERS_HPP

#include <cstddef>
#include <string_view>
#include <tuple>

#include "calculators/radial_basis/radial_basis.hpp"
#include "calculators/soap/cutoff.hpp"
#include "calculators/soap/radial_integral/cache.hpp"
#include "calculators/soap/radial_integral/radial_integral.hpp"
#include "json/json.hpp"

namespace spheraxis::soap {

/// The parameters of the SOAP spherical expansions ("spherical_expansion"
/// and "spherical_expansion_by_pair"), also the inner expansion of the power
/// and radial spectra. A plain value, never changed once read.
///
/// JSON: an object with the keys below (in any order; unknown keys are
/// ignored, `radial_scaling` is optional), or an array of 7 or 8 values in
/// declaration order; error texts name it "struct
/// SphericalExpansionParameters".
struct SphericalExpansionParameters {
    /// spherical cutoff radius, in the units of the positions
    double cutoff = 0.0;
    /// number of radial basis functions, n = 0 ... max_radial - 1
    size_t max_radial = 0;
    /// largest angular order, l = 0 ... max_angular
    size_t max_angular = 0;
    /// width of the Gaussian placed on every neighbour
    double atomic_gaussian_width = 0.0;
    /// weight of the centre atom's own Gaussian in its density
    double center_atom_weight = 0.0;
    RadialBasis radial_basis;
    CutoffFunction cutoff_function;
    RadialScaling radial_scaling = RadialScaling::none();

    /// the four fields that configure the radial integral
    SoapRadialIntegralParameters radial_integral_parameters() const noexcept {
        return {max_radial, max_angular, atomic_gaussian_width, cutoff};
    }

    /// Check, in this order: a positive shifted-cosine width (NaN passes),
    /// the radial scaling, and that a radial-integral cache can be built
    /// from the radial basis (built once and dropped). Throws the first
    /// `Error`; the record is not changed.
    void validate() const;

    /// The checks of `validate`, keeping the radial-integral cache that the
    /// last of them builds
    SoapRadialIntegralCache validated_radial_integral() const;
};

} // namespace spheraxis::soap

template <>
struct spheraxis::json::Record<spheraxis::soap::SphericalExpansionParameters> {
    using P = spheraxis::soap::SphericalExpansionParameters;
    static constexpr std::string_view name = "SphericalExpansionParameters";
    static inline const auto fields = std::make_tuple(
        json::field("cutoff", &P::cutoff),
        json::field("max_radial", &P::max_radial),
        json::field("max_angular", &P::max_angular),
        json::field("atomic_gaussian_width", &P::atomic_gaussian_width),
        json::field("center_atom_weight", &P::center_atom_weight),
        json::field("radial_basis", &P::radial_basis),
        json::field("cutoff_function", &P::cutoff_function),
        json::field("radial_scaling", &P::radial_scaling, spheraxis::soap::RadialScaling::none())
    );
};

#endif
