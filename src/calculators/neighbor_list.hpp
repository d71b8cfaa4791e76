#ifndef SPHERAXIS_CALCULATORS_NEIGHBOR_LIST_HPP
#define SPHERAXIS_CALCULATORS_NEIGHBOR_LIST_HPP

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calculator/calculator_base.hpp"
#include "json/json.hpp"
#include "systems/system_types.hpp"

namespace spheraxis {

/// Keys and samples of a full neighbour list: every pair within `cutoff`
/// listed in both directions, keyed by ("first_atom_type",
/// "second_atom_type"). Shared with the calculators that work pair by pair.
struct FullNeighborList {
    /// neighbour cutoff radius; not checked here
    double cutoff;
    /// also list every atom paired with itself, without cell shift
    bool self_pairs;

    /// The type pairs of every pair, in both orders (and (t, t) for every
    /// atom with `self_pairs`), sorted
    Labels keys(Systems& systems) const;
    /// One samples labels per key, in key order, with the six pair sample
    /// names ("system", "first_atom", "second_atom", "cell_shift_a",
    /// "cell_shift_b", "cell_shift_c"); `keys` must have two dimensions
    std::vector<Labels> samples(const Labels& keys, Systems& systems) const;
};

/// The positions gradient samples ("sample", "system", "atom") of pair
/// samples (six dimensions, `FullNeighborList::samples`), one labels per key:
/// rows for both atoms of a pair, one row for an atom with its own periodic
/// image, none for an atom with itself
std::vector<Labels> pair_positions_gradient_samples(const Labels& keys, const std::vector<Labels>& samples);

/// Check that every row of pair samples (six dimensions, system then the two
/// atoms first) names one of the systems and two of its atoms: a predefined
/// selection can name any value, and an output row must never name an atom
/// or a system that is not there. An out-of-range index is the fatal "index
/// out of range" error. Each system's size is read once from `systems`.
void check_pair_samples(const Labels& samples, SystemTypes& systems);

/// The parameters of the "neighbor_list" calculator
struct NeighborListParameters {
    /// radius passed to `compute_neighbors`; checked to be positive and
    /// finite when keys or samples are built
    double cutoff = 0.0;
    /// list every pair in both directions (else once)
    bool full_neighbor_list = false;
    /// also list every atom paired with itself, without cell shift
    bool self_pairs = false;
};

} // namespace spheraxis

/// The JSON form of the parameters: an object with every key (or an array of
/// the values in this order); error texts name it "struct NeighborList"
template <>
struct spheraxis::json::Record<spheraxis::NeighborListParameters> {
    static constexpr std::string_view name = "NeighborList";
    static constexpr auto fields = std::make_tuple(
        json::field("cutoff", &spheraxis::NeighborListParameters::cutoff),
        json::field("full_neighbor_list", &spheraxis::NeighborListParameters::full_neighbor_list),
        json::field("self_pairs", &spheraxis::NeighborListParameters::self_pairs)
    );
};

namespace spheraxis {

/// One sample per neighbour pair, with the pair vector as values (component
/// "pair_xyz", property "distance" = 1), in blocks keyed by the types of
/// the two atoms. Supports positions gradients.
class NeighborList final: public CalculatorBase {
public:
    NeighborList(double cutoff, bool full_neighbor_list, bool self_pairs):
        NeighborList(NeighborListParameters{cutoff, full_neighbor_list, self_pairs}) {}
    explicit NeighborList(NeighborListParameters parameters): parameters_(parameters) {}

    const NeighborListParameters& record() const noexcept { return parameters_; }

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

    void compute(Systems& systems, TensorMap& descriptor) override;

private:
    Labels half_neighbor_list_keys(Systems& systems) const;
    std::vector<Labels> half_neighbor_list_samples(const Labels& keys, Systems& systems) const;

    NeighborListParameters parameters_;
};

/// Create a "neighbor_list" calculator from its JSON parameters
std::unique_ptr<CalculatorBase> create_neighbor_list(std::string_view parameters);

} // namespace spheraxis

#endif
