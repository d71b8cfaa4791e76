#ifndef SPHERAXIS_CALCULATORS_SOAP_RADIAL_SPECTRUM_HPP
#define SPHERAXIS_CALCULATORS_SOAP_RADIAL_SPECTRUM_HPP

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calculator/calculator.hpp"
#include "calculators/soap/parameters.hpp"
#include "json/json.hpp"

namespace spheraxis::soap {

/// The parameters of "soap_radial_spectrum": those of the spherical
/// expansion without `max_angular` (always 0 here). JSON: an object (a
/// "max_angular" key is ignored like any unknown key) or an array of 6 or 7
/// values; error texts name it "struct RadialSpectrumParameters".
struct RadialSpectrumParameters {
    /// spherical cutoff radius, in the units of the positions
    double cutoff = 0.0;
    /// number of radial basis functions, n = 0 ... max_radial - 1
    size_t max_radial = 0;
    /// width of the Gaussian placed on every neighbour
    double atomic_gaussian_width = 0.0;
    /// weight of the centre atom's own Gaussian in its density
    double center_atom_weight = 0.0;
    RadialBasis radial_basis;
    CutoffFunction cutoff_function;
    RadialScaling radial_scaling = RadialScaling::none();

    /// The parameters of the inner expansion: these values with max_angular 0
    SphericalExpansionParameters expansion_parameters() const;
};

} // namespace spheraxis::soap

template <>
struct spheraxis::json::Record<spheraxis::soap::RadialSpectrumParameters> {
    using P = spheraxis::soap::RadialSpectrumParameters;
    static constexpr std::string_view name = "RadialSpectrumParameters";
    static inline const auto fields = std::make_tuple(
        json::field("cutoff", &P::cutoff),
        json::field("max_radial", &P::max_radial),
        json::field("atomic_gaussian_width", &P::atomic_gaussian_width),
        json::field("center_atom_weight", &P::center_atom_weight),
        json::field("radial_basis", &P::radial_basis),
        json::field("cutoff_function", &P::cutoff_function),
        json::field("radial_scaling", &P::radial_scaling, spheraxis::soap::RadialScaling::none())
    );
};

namespace spheraxis::soap {

/// The SOAP radial spectrum: for each centre and neighbour type, the
/// angular-order-0 coefficients of the neighbour density on the radial
/// basis. Keys ("center_type", "neighbor_type"), samples ("system", "atom"),
/// no component, properties ("n"), gradients with respect to positions,
/// cell and strain. Each entry is the entry of the inner expansion's block
/// (0, 1, center_type, neighbor_type) with o3_mu = 0, computed with
/// max_angular 0 for exactly the samples and properties of the output.
class SoapRadialSpectrum final: public CalculatorBase {
public:
    /// Build the inner expansion; its validation error is thrown unchanged
    explicit SoapRadialSpectrum(RadialSpectrumParameters parameters);

    const RadialSpectrumParameters& record() const noexcept { return parameters_; }
    /// the inner "spherical_expansion" calculator
    const Calculator& inner_expansion() const noexcept { return spherical_expansion_; }

    std::string name() const override;
    std::string parameters() const override;
    std::span<const double> cutoffs() const override;

    Labels keys(Systems& systems) override;
    std::vector<std::string> sample_names() const override;
    std::vector<Labels> samples(const Labels& keys, Systems& systems) override;
    bool supports_gradient(std::string_view parameter) const override;
    std::vector<Labels> positions_gradient_samples(
        const Labels& keys, const std::vector<Labels>& samples, Systems& systems) override;
    std::vector<std::vector<Labels>> components(const Labels& keys) override;
    std::vector<std::string> property_names() const override;
    std::vector<Labels> properties(const Labels& keys) override;

    /// Every failure here is fatal, except a failing callback of a caller's
    /// system, thrown with its own status; the output is then dropped. An
    /// output without any block (no atom in any system) is left as it is.
    void compute(Systems& systems, TensorMap& descriptor) override;

private:
    RadialSpectrumParameters parameters_;
    /// owned, used only by `compute`
    Calculator spherical_expansion_;
};

/// Create a "soap_radial_spectrum" calculator from its JSON parameters
std::unique_ptr<CalculatorBase> create_soap_radial_spectrum(std::string_view parameters);

} // namespace spheraxis::soap

#endif
