/*
 * Computes the radial spectrum by running a spherical expansion limited to angular order 0 and
 * copying its blocks into the output. The label methods describe the output's keys, samples and
 * properties; compute then passes the samples and properties of the prepared output to the inner
 * expansion as a selection, so the results can be copied without reordering. The inner calculator
 * is built once from the stored parameters and also answers for the cutoffs and the supported
 * gradients.
 */
#include "calculators/soap/radial_spectrum.hpp"

#include <algorithm>
#include <utility>

#include "calculators/soap/inner_expansion.hpp"
#include "errors/error.hpp"
#include "labels/checks.hpp"
#include "labels/keys.hpp"
#include "labels/samples.hpp"
#include "logging/profiling.hpp"

namespace spheraxis::soap {

namespace {

void check_key_names(const Labels& keys) {
    check_names(keys, {"center_type", "neighbor_type"});
}

/// Copy `inner` [rows, middle..., 1, properties] (o3_mu = 0 only) into
/// `output` [rows, middle..., properties], which must hold as many entries
/// in the same order
void copy_without_o3_mu(const ArrayViewMut& inner, const ArrayViewMut& output) {
    // For 10 rows and 6 radial functions the inner shape [10, 1, 6] must reduce to [10, 6]; with a
    // middle axis of 3, [rows, 3, 1, 6] must reduce to [rows, 3, 6].
    auto shape = inner.shape();
    if (shape.size() != output.ndim() + 1 || shape[shape.size() - 2] != 1) {
        fatal("wrong shape");
    }
    shape.erase(shape.end() - 2);
    if (shape != output.shape()) {
        fatal("wrong shape");
    }
    // Dropping an axis of length 1 leaves the row-major order unchanged, so one flat copy is
    // enough.
    std::copy(inner.data(), inner.data() + inner.size(), output.data());
}

} // namespace

SphericalExpansionParameters RadialSpectrumParameters::expansion_parameters() const {
    auto parameters = SphericalExpansionParameters();
    parameters.cutoff = cutoff;
    parameters.max_radial = max_radial;
    // Order 0 leaves o3_mu = 0 as the single component, which copy_without_o3_mu relies on.
    parameters.max_angular = 0;
    parameters.atomic_gaussian_width = atomic_gaussian_width;
    parameters.center_atom_weight = center_atom_weight;
    parameters.radial_basis = radial_basis;
    parameters.cutoff_function = cutoff_function;
    parameters.radial_scaling = radial_scaling;
    return parameters;
}

// parameters_ is declared before spherical_expansion_ and so is initialised first; the second
// initialiser reads the member because the argument has been moved from.
SoapRadialSpectrum::SoapRadialSpectrum(RadialSpectrumParameters parameters):
    parameters_(std::move(parameters)),
    spherical_expansion_(inner_expansion_calculator(parameters_.expansion_parameters())) {}

std::string SoapRadialSpectrum::name() const {
    return "radial spectrum";
}

std::string SoapRadialSpectrum::parameters() const {
    return json::to_string(parameters_);
}

std::span<const double> SoapRadialSpectrum::cutoffs() const {
    return spherical_expansion_.cutoffs();
}

Labels SoapRadialSpectrum::keys(Systems& systems) {
    // Self pairs count here and in samples_of_key; were only one of them to count them, keys and
    // samples would disagree for a centre's own type.
    return CenterSingleNeighborsTypesKeys{parameters_.cutoff, /*self_pairs=*/true}.keys(systems);
}

std::vector<std::string> SoapRadialSpectrum::sample_names() const {
    return AtomCenteredSamples::sample_names();
}

namespace {

/// The samples recipe of key `k` = (c, t): centres of type c with a
/// neighbour of type t, their own type counting
AtomCenteredSamples samples_of_key(const Labels& keys, size_t k, double cutoff) {
    return AtomCenteredSamples{
        AtomicTypeFilter::Single{keys(k, 0)}, AtomicTypeFilter::Single{keys(k, 1)}, cutoff, /*self_pairs=*/true,
    };
}

} // namespace

std::vector<Labels> SoapRadialSpectrum::samples(const Labels& keys, Systems& systems) {
    check_key_names(keys);
    std::vector<Labels> result;
    result.reserve(keys.count());
    for (size_t k = 0; k < keys.count(); k++) {
        result.push_back(samples_of_key(keys, k, parameters_.cutoff).samples(systems));
    }
    return result;
}

bool SoapRadialSpectrum::supports_gradient(std::string_view parameter) const {
    return spherical_expansion_.implementation().supports_gradient(parameter);
}

std::vector<Labels> SoapRadialSpectrum::positions_gradient_samples(
    const Labels& keys, const std::vector<Labels>& samples, Systems& systems
) {
    check_key_names(keys);
    // samples[k] belongs to key k, so both lists must have the same length before they are walked
    // together.
    check_equal(keys.count(), samples.size());
    std::vector<Labels> result;
    result.reserve(keys.count());
    for (size_t k = 0; k < keys.count(); k++) {
        // Uses the same recipe as samples(), so the gradient rows follow the same centre and
        // neighbour types, cutoff and self pairs.
        result.push_back(samples_of_key(keys, k, parameters_.cutoff).gradients_for(systems, samples[k]));
    }
    return result;
}

std::vector<std::vector<Labels>> SoapRadialSpectrum::components(const Labels& keys) {
    // One empty list per key: with o3_mu dropped, no component axis remains.
    return std::vector<std::vector<Labels>>(keys.count());
}

std::vector<std::string> SoapRadialSpectrum::property_names() const {
    return {"n"};
}

std::vector<Labels> SoapRadialSpectrum::properties(const Labels& keys) {
    if (parameters_.max_radial > 0) {
        // Converts the largest index before reserving and drops the result. The enclosing test
        // keeps 0 - 1 from wrapping round to the largest size_t.
        label_value(parameters_.max_radial - 1);
    }
    auto builder = LabelsBuilder({"n"});
    builder.reserve(parameters_.max_radial);
    for (size_t n = 0; n < parameters_.max_radial; n++) {
        builder.add({label_value(n)});
    }
    auto properties = builder.finish();
    return std::vector<Labels>(keys.count(), properties);
}

void SoapRadialSpectrum::compute(Systems& systems, TensorMap& descriptor) {
    SPHX_PROFILE("SoapRadialSpectrum::compute", "spheraxis::calculators::soap::radial_spectrum");

    auto keys = descriptor.keys();
    check_key_names(keys);
    if (descriptor.blocks_count() == 0) {
        // no atom in any system: nothing to fill
        return;
    }
    // Block 0 speaks for the whole output here, so this must come after the check for an output
    // without blocks.
    auto gradients = requested_gradients(descriptor.block(0));

    // the inner blocks (0, 1, c, t) hold exactly the rows and columns of the
    // output blocks (c, t), in the same order
    auto selection_keys = LabelsBuilder({"o3_lambda", "o3_sigma", "center_type", "neighbor_type"});
    selection_keys.reserve(keys.count());
    std::vector<Block> blocks;
    blocks.reserve(keys.count());
    for (size_t k = 0; k < keys.count(); k++) {
        selection_keys.add({0, 1, keys(k, 0), keys(k, 1)});
        auto block = descriptor.block(k);
        blocks.push_back(selection_block(block.samples(), block.properties()));
    }
    auto selection = selection_map(selection_keys.finish(), std::move(blocks));
    auto expansion = compute_inner_expansion(spherical_expansion_, systems, gradients, selection);

    // Blocks are paired by position below, not looked up by key, so the expansion must hold them
    // in the order of the selection keys.
    check_equal(expansion.blocks_count(), keys.count());
    for (size_t k = 0; k < keys.count(); k++) {
        auto output = descriptor.block(k);
        auto inner = expansion.block(k);
        copy_without_o3_mu(inner.values(), output.values());
        for (const auto& parameter: gradients) {
            auto output_gradient = output.gradient(parameter.c_str());
            // An output block without this gradient is skipped, but one that has it must find its
            // counterpart in the expansion.
            if (!output_gradient) {
                continue;
            }
            auto inner_gradient = inner.gradient(parameter.c_str());
            if (!inner_gradient) {
                fatal("missing spherical expansion gradients");
            }
            copy_without_o3_mu(inner_gradient->values(), output_gradient->values());
        }
    }
}

std::unique_ptr<CalculatorBase> create_soap_radial_spectrum(std::string_view parameters) {
    return std::make_unique<SoapRadialSpectrum>(json::from_str<RadialSpectrumParameters>(parameters));
}

} // namespace spheraxis::soap
