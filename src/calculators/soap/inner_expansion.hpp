#ifndef SPHERAXIS_CALCULATORS_SOAP_INNER_EXPANSION_HPP
#define SPHERAXIS_CALCULATORS_SOAP_INNER_EXPANSION_HPP

#include <string>
#include <vector>

#include "calculator/calculator.hpp"
#include "calculators/soap/parameters.hpp"

// The per-centre spherical expansion that the radial and power spectra run
// inside themselves, restricted by a selection built from their own output.

namespace spheraxis::soap {

/// A "spherical_expansion" calculator built from `parameters` (validated
/// here: the validation error is thrown unchanged), whose parameter text is
/// the expansion's own written parameters
Calculator inner_expansion_calculator(SphericalExpansionParameters parameters);

/// The gradients that the first block of an output carries, in the order
/// "positions", "cell", "strain" (every block carries the same ones)
std::vector<std::string> requested_gradients(const BlockRef& first_block);

/// A block of a predefined selection: samples ("system", "atom"), no
/// component, properties ("n"), and an array that only reports its shape
/// [samples, properties]. A refusal of the tensor library is the fatal
/// "invalid TensorBlock: {diagnostic}".
Block selection_block(const Labels& samples, const Labels& properties);

/// The selection map; a refusal is the fatal "invalid TensorMap: {diagnostic}"
TensorMap selection_map(const Labels& keys, std::vector<Block> blocks);

/// Run `expansion` on `systems` for exactly the keys, samples and properties
/// of `selection`, with the given gradients and the systems as they are
/// (no copy). A failing callback of a caller's system (an `External`
/// error) is thrown unchanged, keeping the caller's status; any other
/// `Error` of the inner computation is the fatal "failed to compute
/// spherical expansion: {diagnostic of the error}".
TensorMap compute_inner_expansion(
    Calculator& expansion,
    Systems& systems,
    std::vector<std::string> gradients,
    const TensorMap& selection
);

} // namespace spheraxis::soap

#endif
