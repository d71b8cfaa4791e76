/*
 * Describes a centre atom by the ascending distances to its neighbours, cut or padded with the
 * cutoff to a fixed length. The keys give the blocks, samples and properties give their rows and
 * columns, and compute fills the values of a descriptor laid out that way. The parameters are the
 * only state: separate_neighbor_types decides whether keys have a second column, so key creation,
 * sample selection and the pair loop must all follow the same flag.
 */
#include "calculators/sorted_distances.hpp"

#include <algorithm>
#include <cmath>

#include "errors/error.hpp"
#include "labels/checks.hpp"
#include "labels/keys.hpp"
#include "labels/sample_rows.hpp"
#include "labels/samples.hpp"
#include "logging/profiling.hpp"

namespace spheraxis {

std::string SortedDistances::name() const {
    return "sorted distances vector";
}

std::string SortedDistances::parameters() const {
    return json::to_string(parameters_);
}

std::span<const double> SortedDistances::cutoffs() const {
    // The span points at the member itself, so it is valid only as long as this calculator.
    return {&parameters_.cutoff, 1};
}

// Column positions matter as well as names: samples() and compute() read the neighbour type from
// column 1, which exists only in the two-name layout.
void SortedDistances::check_key_names(const Labels& keys) const {
    if (parameters_.separate_neighbor_types) {
        check_names(keys, {"center_type", "neighbor_type"});
    } else {
        check_names(keys, {"center_type"});
    }
}

Labels SortedDistances::keys(Systems& systems) {
    if (parameters_.separate_neighbor_types) {
        // Cutoff and self-pair setting match those given to the sample builder, so keys and
        // samples are selected by the same rule.
        return CenterSingleNeighborsTypesKeys{parameters_.cutoff, /*self_pairs=*/false}.keys(systems);
    }
    return CenterTypesKeys{}.keys(systems);
}

std::vector<std::string> SortedDistances::sample_names() const {
    return AtomCenteredSamples::sample_names();
}

std::vector<Labels> SortedDistances::samples(const Labels& keys, Systems& systems) {
    check_key_names(keys);

    auto results = std::vector<Labels>();
    results.reserve(keys.count());
    for (size_t key_i = 0; key_i < keys.count(); key_i++) {
        // Without separate types there is no column 1 to read, so neighbours of any type count.
        auto neighbor_type = parameters_.separate_neighbor_types
            ? AtomicTypeFilter(AtomicTypeFilter::Single{keys(key_i, 1)})
            : AtomicTypeFilter(AtomicTypeFilter::Any{});
        auto builder = AtomCenteredSamples{
            AtomicTypeFilter::Single{keys(key_i, 0)},
            std::move(neighbor_type),
            parameters_.cutoff,
            /*self_pairs=*/false,
        };
        results.push_back(builder.samples(systems));
    }
    return results;
}

bool SortedDistances::supports_gradient(std::string_view /*parameter*/) const {
    return false;
}

std::vector<Labels> SortedDistances::positions_gradient_samples(
    const Labels& /*keys*/, const std::vector<Labels>& /*samples*/, Systems& /*systems*/
) {
    fatal("not implemented");
}

std::vector<std::vector<Labels>> SortedDistances::components(const Labels& keys) {
    // One empty component list per key: values have only a sample and a property axis, as the
    // two-index access in compute() expects.
    return std::vector<std::vector<Labels>>(keys.count());
}

std::vector<std::string> SortedDistances::property_names() const {
    return {"neighbor"};
}

std::vector<Labels> SortedDistances::properties(const Labels& keys) {
    // the largest entry must fit in a label value: check before reserving
    // room for all of them
    if (parameters_.max_neighbors > 0) {
        // Zero is left out because the unsigned subtraction would wrap around. With max_neighbors
        // = 3 the labels are 0, 1, 2, and 2 is the one checked.
        label_value(parameters_.max_neighbors - 1);
    }
    auto builder = LabelsBuilder({"neighbor"});
    builder.reserve(parameters_.max_neighbors);
    for (size_t i = 0; i < parameters_.max_neighbors; i++) {
        builder.add({label_value(i)});
    }
    auto neighbors = builder.finish();
    return std::vector<Labels>(keys.count(), neighbors);
}

void SortedDistances::compute(Systems& systems, TensorMap& descriptor) {
    SPHX_PROFILE("SortedDistances::compute", "spheraxis::calculators::sorted_distances");

    auto keys = descriptor.keys();
    check_key_names(keys);

    const auto cutoff = parameters_.cutoff;
    auto distances = std::vector<double>();
    distances.reserve(parameters_.max_neighbors);

    for (size_t block_i = 0; block_i < descriptor.blocks_count(); block_i++) {
        // the centre type is not needed: the samples only hold centres of it
        const bool separate = parameters_.separate_neighbor_types;
        // The 0 is a filler: it is compared with nothing when types are not separated.
        const int32_t neighbor_type = separate ? keys(block_i, 1) : 0;

        auto block = descriptor.block(block_i);
        auto samples = block.samples();
        auto properties = block.properties();
        check_dimensions(samples, 2);
        check_dimensions(properties, 1);
        auto values = block.values();

        for_each_sample_row(systems, samples, cutoff, [&](const SampleRow& row) {
            const auto center = row.atom;
            distances.clear();
            for (const auto& pair: row.system.pairs_containing(center)) {
                if (separate) {
                    // The centre may be stored at either end of the pair, so the neighbour is the
                    // other end.
                    auto neighbor = pair.first == center ? pair.second : pair.first;
                    check_index(neighbor, row.types.size());
                    if (row.types[neighbor] != neighbor_type) {
                        continue;
                    }
                }
                // NaN has no place in the sorted order
                if (std::isnan(pair.distance)) {
                    // Comparisons with NaN break the strict weak ordering std::sort requires,
                    // which is undefined behaviour. Pairs skipped for their type are not tested.
                    fatal("found a NaN distance between atoms " + std::to_string(pair.first) +
                          " and " + std::to_string(pair.second));
                }
                distances.push_back(pair.distance);
            }

            std::sort(distances.begin(), distances.end());
            // With cutoff 5.0 and max_neighbors 4, distances 2.1, 1.0, 3.4 become 1.0, 2.1, 3.4,
            // 5.0. A longer list is not shortened: its farthest entries are simply not read by
            // labels below max_neighbors.
            if (distances.size() < parameters_.max_neighbors) {
                distances.resize(parameters_.max_neighbors, cutoff);
            }

            for (size_t column = 0; column < properties.count(); column++) {
                // The label, not the column position, picks the distance, so properties 3, 0 would
                // give the fourth nearest and then the nearest.
                auto neighbor = as_index(properties(column, 0));
                check_index(neighbor, distances.size());
                values(row.sample, column) = distances[neighbor];
            }
        });
    }
}

std::unique_ptr<CalculatorBase> create_sorted_distances(std::string_view parameters) {
    return std::make_unique<SortedDistances>(json::from_str<SortedDistancesParameters>(parameters));
}

} // namespace spheraxis
