#include "labels/keys.hpp"

#include <array>
#include <vector>

#include "errors/error.hpp"
#include "labels/checks.hpp"

namespace spheraxis {

namespace {

template <size_t N>
Labels labels_from(std::vector<std::string> names, const std::vector<std::array<int32_t, N>>& entries) {
    auto builder = LabelsBuilder(std::move(names));
    builder.reserve(entries.size());
    for (const auto& entry: entries) {
        builder.add(std::span<const int32_t>(entry.data(), N));
    }
    return builder.finish();
}

/// The type of atom `atom`, checking that it indexes the types list
int32_t type_of(const std::vector<int32_t>& types, size_t atom) {
    check_index(atom, types.size());
    return types[atom];
}

} // namespace

Labels CenterTypesKeys::keys(Systems& systems) const {
    auto all_types = std::vector<std::array<int32_t, 1>>();
    for (auto& system: systems) {
        for (auto type: system->types()) {
            insert_sorted(all_types, {type});
        }
    }
    return labels_from({"center_type"}, all_types);
}

Labels AllTypesPairsKeys::keys(Systems& systems) const {
    auto pairs = std::vector<std::array<int32_t, 2>>();
    auto system_types = std::vector<int32_t>();
    for (auto& system: systems) {
        system_types.clear();
        for (auto type: system->types()) {
            insert_sorted(system_types, type);
        }
        // types are only paired within one system
        for (auto a: system_types) {
            for (auto b: system_types) {
                insert_sorted(pairs, {a, b});
            }
        }
    }
    return labels_from({"center_type", "neighbor_type"}, pairs);
}

Labels CenterSingleNeighborsTypesKeys::keys(Systems& systems) const {
    check_cutoff(cutoff);

    auto keys = std::vector<std::array<int32_t, 2>>();
    auto types = std::vector<int32_t>();
    for (auto& system: systems) {
        system->compute_neighbors(cutoff);
        copy_types(*system, types);

        for (const auto& pair: system->pairs()) {
            auto first_type = type_of(types, pair.first);
            auto second_type = type_of(types, pair.second);
            insert_sorted(keys, {first_type, second_type});
            insert_sorted(keys, {second_type, first_type});
        }

        if (self_pairs) {
            for (auto type: types) {
                insert_sorted(keys, {type, type});
            }
        }
    }
    return labels_from({"center_type", "neighbor_type"}, keys);
}

Labels CenterTwoNeighborsTypesKeys::keys(Systems& systems) const {
    check_cutoff(cutoff);

    auto keys = std::vector<std::array<int32_t, 3>>();
    auto types = std::vector<int32_t>();
    // neighbour types of the current centre, sorted
    auto neighbor_types = std::vector<int32_t>();
    for (auto& system: systems) {
        system->compute_neighbors(cutoff);
        copy_types(*system, types);
        auto size = system->size();

        for (size_t center = 0; center < size; center++) {
            auto center_type = type_of(types, center);

            neighbor_types.clear();
            for (const auto& pair: system->pairs_containing(center)) {
                // a pair of the centre with its own image gives the centre's type
                auto neighbor = pair.first == center ? pair.second : pair.first;
                insert_sorted(neighbor_types, type_of(types, neighbor));
            }
            if (self_pairs) {
                insert_sorted(neighbor_types, center_type);
            }

            for (auto a: neighbor_types) {
                for (auto b: neighbor_types) {
                    if (!sorted_neighbor_types || a <= b) {
                        insert_sorted(keys, {center_type, a, b});
                    }
                }
            }
        }
    }
    return labels_from({"center_type", "neighbor_1_type", "neighbor_2_type"}, keys);
}

} // namespace spheraxis
