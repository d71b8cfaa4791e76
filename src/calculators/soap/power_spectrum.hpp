#ifndef SPHERAXIS_CALCULATORS_SOAP_POWER_SPECTRUM_HPP
#define SPHERAXIS_CALCULATORS_SOAP_POWER_SPECTRUM_HPP

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calculator/calculator.hpp"
#include "calculators/soap/parameters.hpp"
#include "json/json.hpp"

namespace spheraxis::soap {

/// The parameters of "soap_power_spectrum": the eight fields of the
/// expansion's parameters, read and written the same way, under their own
/// name in the JSON error texts ("struct PowerSpectrumParameters"). Checked
/// only when the inner expansion is built from them.
struct PowerSpectrumParameters: SphericalExpansionParameters {};

} // namespace spheraxis::soap

template <>
struct spheraxis::json::Record<spheraxis::soap::PowerSpectrumParameters> {
    static constexpr std::string_view name = "PowerSpectrumParameters";
    // the members of the base record, applied to the derived one
    static inline const auto fields = Record<spheraxis::soap::SphericalExpansionParameters>::fields;
};

namespace spheraxis::soap {

/// The SOAP power spectrum: for each centre atom, the rotation-invariant
/// products of its neighbour-density expansions of two neighbour types a, b
///
///     p(l, n_1, n_2) = f(a, b) / ((-1)^l sqrt(2l + 1)) sum_m X(c, a)_{l m n_1} X(c, b)_{l m n_2}
///
/// with f = sqrt(2) for a != b and 1 for a = b. Keys ("center_type",
/// "neighbor_1_type", "neighbor_2_type") with neighbor_1_type <=
/// neighbor_2_type, samples ("system", "atom"), no component, properties
/// ("l", "n_1", "n_2"); gradients with respect to positions, cell and strain
/// by the product rule. The expansion X comes from an inner
/// "spherical_expansion" calculator run on exactly the blocks, samples and
/// radial indices the output needs.
class SoapPowerSpectrum final: public CalculatorBase {
public:
    /// Build the inner expansion from copies of the parameters; its
    /// validation error is thrown unchanged
    explicit SoapPowerSpectrum(PowerSpectrumParameters parameters);

    const PowerSpectrumParameters& record() const noexcept { return parameters_; }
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
    PowerSpectrumParameters parameters_;
    /// owned, used only by `compute`
    Calculator spherical_expansion_;
};

/// The selection handed to the inner expansion for the prepared power
/// spectrum output `descriptor` (keys "center_type", "neighbor_1_type",
/// "neighbor_2_type", properties "l", "n_1", "n_2"): keys ("o3_lambda",
/// "o3_sigma", "center_type", "neighbor_type"), each block with shape-only
/// data, the samples ("system", "atom") of every output block using that
/// (centre, neighbour) type pair and the radial indices ("n") its
/// properties use at that l. The angular orders up to `max_angular` that no
/// property uses get blocks without samples or properties, so that the key
/// selection is never empty.
TensorMap power_spectrum_selection(const TensorMap& descriptor, size_t max_angular);

/// Create a "soap_power_spectrum" calculator from its JSON parameters
std::unique_ptr<CalculatorBase> create_soap_power_spectrum(std::string_view parameters);

} // namespace spheraxis::soap

#endif
