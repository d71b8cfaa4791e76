#ifndef SPHERAXIS_CALCULATORS_SORTED_DISTANCES_HPP
#define SPHERAXIS_CALCULATORS_SORTED_DISTANCES_HPP

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calculator/calculator_base.hpp"
#include "json/json.hpp"

namespace spheraxis {

/// The parameters of the "sorted_distances" calculator
struct SortedDistancesParameters {
    /// neighbour cutoff radius, also the value of missing neighbours
    double cutoff = 0.0;
    /// length of the distance vector (number of properties)
    size_t max_neighbors = 0;
    /// one block per (centre type, neighbour type), each with only the
    /// distances to neighbours of that type
    bool separate_neighbor_types = false;
};

} // namespace spheraxis

/// The JSON form of the parameters: an object with every key (or an array of
/// the values in this order); error texts name it "struct SortedDistances"
template <>
struct spheraxis::json::Record<spheraxis::SortedDistancesParameters> {
    static constexpr std::string_view name = "SortedDistances";
    static constexpr auto fields = std::make_tuple(
        json::field("cutoff", &spheraxis::SortedDistancesParameters::cutoff),
        json::field("max_neighbors", &spheraxis::SortedDistancesParameters::max_neighbors),
        json::field("separate_neighbor_types", &spheraxis::SortedDistancesParameters::separate_neighbor_types)
    );
};

namespace spheraxis {

/// Each centre atom described by the distances to its neighbours within the
/// cutoff, sorted from the nearest, padded with the cutoff up to
/// `max_neighbors` values (properties "neighbor" 0 .. max_neighbors - 1).
/// No gradients.
class SortedDistances final: public CalculatorBase {
public:
    SortedDistances(double cutoff, size_t max_neighbors, bool separate_neighbor_types):
        SortedDistances(SortedDistancesParameters{cutoff, max_neighbors, separate_neighbor_types}) {}
    explicit SortedDistances(SortedDistancesParameters parameters): parameters_(parameters) {}

    const SortedDistancesParameters& record() const noexcept { return parameters_; }

    std::string name() const override;
    std::string parameters() const override;
    std::span<const double> cutoffs() const override;

    Labels keys(Systems& systems) override;
    std::vector<std::string> sample_names() const override;
    std::vector<Labels> samples(const Labels& keys, Systems& systems) override;
    bool supports_gradient(std::string_view parameter) const override;
    /// never asked, since no gradient is supported: fatal "not implemented"
    std::vector<Labels> positions_gradient_samples(
        const Labels& keys, const std::vector<Labels>& samples, Systems& systems) override;
    std::vector<std::vector<Labels>> components(const Labels& keys) override;
    std::vector<std::string> property_names() const override;
    std::vector<Labels> properties(const Labels& keys) override;

    void compute(Systems& systems, TensorMap& descriptor) override;

private:
    /// fatal equality error unless `keys` has this calculator's key names
    void check_key_names(const Labels& keys) const;

    SortedDistancesParameters parameters_;
};

/// Create a "sorted_distances" calculator from its JSON parameters
std::unique_ptr<CalculatorBase> create_sorted_distances(std::string_view parameters);

} // namespace spheraxis

#endif
