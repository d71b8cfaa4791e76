#ifndef SPHERAXIS_CALCULATORS_SOAP_PAIR_CONTRIBUTION_HPP
#define SPHERAXIS_CALCULATORS_SOAP_PAIR_CONTRIBUTION_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tensor/labels.hpp"
#include "tensor/tensor.hpp"
#include "types/ndarray.hpp"

namespace spheraxis::soap {

/// The gradients produced by one SOAP computation
struct GradientFlags {
    bool positions = false;
    bool cell = false;
    bool strain = false;

    /// does the computation need derivatives with respect to the pair vector?
    bool any() const noexcept { return positions || cell || strain; }

    /// The gradients carried by `block` (the first block of an output)
    static GradientFlags of_block(const BlockRef& block);
};

/// The coefficients that one neighbour adds to the density around a centre,
/// with their derivatives with respect to the pair vector (from the centre
/// to the neighbour). Made once per computation and overwritten by every
/// pair.
class PairContribution {
public:
    /// `values` [(max_angular + 1)^2, max_radial], row l^2 + l + m, column
    /// n; `gradients` [3, (max_angular + 1)^2, max_radial] when
    /// `do_gradients`, axis 0 the Cartesian component x, y, z. Zero-filled.
    PairContribution(size_t max_radial, size_t max_angular, bool do_gradients);

    /// A contribution holding only `values`, of any shape (the centre's own
    /// contribution has one row per l)
    explicit PairContribution(NdArray values_): values(std::move(values_)) {}

    /// Turn the contribution of i -> j into that of j -> i, in place: the
    /// rows of angular order l of `values` are multiplied by
    /// `l_parity_signs[l]` = (-1)^l, those of `gradients` by -(-1)^l. A sign
    /// list with more orders than the arrays hold is a fatal error (nothing
    /// is changed then).
    void inverse_pair(std::span<const double> l_parity_signs);

    NdArray values;
    std::optional<NdArray> gradients;
};

/// (-1)^l for l = 0 ... max_angular
std::vector<double> l_parity_signs(size_t max_angular);

/// The o3_lambda of a key, checked to be one of the expansion's angular
/// orders (0 ... max_angular): another value, reachable through a key
/// selection, is a fatal error
size_t checked_o3_lambda(int32_t o3_lambda, size_t max_angular);

/// The radial index n of each property of a block (properties named "n"
/// only), checked to be below `max_radial`: another value, reachable through
/// a predefined property selection, is a fatal error
std::vector<size_t> radial_indexes(const Labels& properties, size_t max_radial);

/// The keys of the SOAP expansions from the type pairs (two columns), in
/// their order: for each pair (a, b), the keys (l, 1, a, b) for l = 0 ...
/// max_angular, with these four names
Labels o3_keys(const Labels& type_pairs, size_t max_angular, std::vector<std::string> names);

/// The components of the SOAP expansions: for each key, one labels "o3_mu"
/// with the entries -l ... l for its first value l, built once per value of
/// l. The first key name must be "o3_lambda"; an l outside of 0 ...
/// max_angular in any key is the fatal error of `checked_o3_lambda`, raised
/// before anything is built.
std::vector<std::vector<Labels>> o3_mu_components(const Labels& keys, size_t max_angular);

/// The properties of the SOAP expansions: "n" = 0 ... max_radial - 1
Labels radial_properties(size_t max_radial);

} // namespace spheraxis::soap

#endif
