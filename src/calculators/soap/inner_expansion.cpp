/*
 * Builds a spherical expansion calculator and runs it for just the entries that a selection map
 * names. The map is assembled from shape-only blocks, then passed to the inner run as its samples,
 * properties and keys. Errors raised while assembling the map or running the expansion become
 * fatal ones, except External errors of the run, which are rethrown.
 */
#include "calculators/soap/inner_expansion.hpp"

#include <memory>
#include <utility>

#include "calculators/soap/spherical_expansion.hpp"
#include "errors/error.hpp"

namespace spheraxis::soap {

Calculator inner_expansion_calculator(SphericalExpansionParameters parameters) {
    auto expansion = std::make_unique<SphericalExpansion>(std::move(parameters));
    // The text must be read while `expansion` still owns the object: the move in the next
    // statement leaves the pointer null.
    auto text = expansion->parameters();
    return Calculator(std::move(expansion), std::move(text));
}

std::vector<std::string> requested_gradients(const BlockRef& first_block) {
    std::vector<std::string> gradients;
    for (const char* parameter: {"positions", "cell", "strain"}) {
        if (first_block.gradient(parameter)) {
            gradients.emplace_back(parameter);
        }
    }
    return gradients;
}

Block selection_block(const Labels& samples, const Labels& properties) {
    try {
        return Block(make_shape_only_array({samples.count(), properties.count()}), samples, {}, properties);
    } catch (const Error& error) {
        fatal("invalid TensorBlock: " + error.diagnostic());
    }
}

TensorMap selection_map(const Labels& keys, std::vector<Block> blocks) {
    try {
        return TensorMap(keys, std::move(blocks));
    } catch (const Error& error) {
        fatal("invalid TensorMap: " + error.diagnostic());
    }
}

TensorMap compute_inner_expansion(
    Calculator& expansion,
    Systems& systems,
    std::vector<std::string> gradients,
    const TensorMap& selection
) {
    ComputeOptions options;
    options.gradients = std::move(gradients);
    options.use_simple_system = false;
    // Both options hold the address of `selection`, not a copy. That is enough because `options`
    // ends with this function, before the caller's map can go away.
    options.selected_samples.selection = EntrySelection::Predefined{&selection};
    options.selected_properties.selection = EntrySelection::Predefined{&selection};
    options.selected_keys = selection.keys();
    try {
        return expansion.compute(systems, options);
    } catch (const Error& error) {
        if (error.kind() == ErrorKind::External) {
            // a caller's callback failed: its status (a binding may have
            // stored its own exception behind a negative one) and text go
            // back to the caller as they are
            throw;
        }
        fatal("failed to compute spherical expansion: " + error.diagnostic());
    }
}

} // namespace spheraxis::soap
