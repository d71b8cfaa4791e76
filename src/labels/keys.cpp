#include "labels/keys.hpp"

#include <array>
#include <exception>
#include <vector>

#include <tbb/parallel_for.h>

#include "errors/error.hpp"
#include "labels/checks.hpp"
#include "systems/system_types.hpp"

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

/// The sorted union of the keys that `add_keys(system, keys)` finds in each
/// system. With several systems they are walked in parallel, each by one
/// task (callbacks of a system are never called from two threads at once),
/// into keys of their own, merged in system order; the error of the first
/// failing system in system order is the one reported, as in a walk one
/// system after the other.
template <size_t N, typename AddKeys>
std::vector<std::array<int32_t, N>> keys_of_systems(Systems& systems, AddKeys add_keys) {
    auto keys = std::vector<std::array<int32_t, N>>();
    if (systems.size() < 2) {
        for (auto& system: systems) {
            add_keys(*system, keys);
        }
        return keys;
    }

    auto per_system = std::vector<std::vector<std::array<int32_t, N>>>(systems.size());
    auto errors = std::vector<std::exception_ptr>(systems.size());
    tbb::parallel_for(size_t{0}, systems.size(), [&](size_t i) {
        try {
            add_keys(*systems[i], per_system[i]);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    });
    for (size_t i = 0; i < systems.size(); i++) {
        if (errors[i]) {
            std::rethrow_exception(errors[i]);
        }
        for (const auto& key: per_system[i]) {
            insert_sorted(keys, key);
        }
    }
    return keys;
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

    auto keys = keys_of_systems<2>(systems, [&](System& system, std::vector<std::array<int32_t, 2>>& found) {
        auto types = std::vector<int32_t>();
        system.compute_neighbors(cutoff);
        copy_types(system, types);

        for (const auto& pair: system.pairs()) {
            auto first_type = type_of(types, pair.first);
            auto second_type = type_of(types, pair.second);
            insert_sorted(found, {first_type, second_type});
            insert_sorted(found, {second_type, first_type});
        }

        if (self_pairs) {
            for (auto type: types) {
                insert_sorted(found, {type, type});
            }
        }
    });
    return labels_from({"center_type", "neighbor_type"}, keys);
}

Labels CenterTwoNeighborsTypesKeys::keys(Systems& systems) const {
    check_cutoff(cutoff);

    auto keys = keys_of_systems<3>(systems, [&](System& system, std::vector<std::array<int32_t, 3>>& found) {
        auto types = std::vector<int32_t>();
        // neighbour types of the current centre, sorted
        auto neighbor_types = std::vector<int32_t>();
        system.compute_neighbors(cutoff);
        copy_types(system, types);
        auto size = system.size();

        for (size_t center = 0; center < size; center++) {
            auto center_type = type_of(types, center);

            neighbor_types.clear();
            for (const auto& pair: system.pairs_containing(center)) {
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
                        insert_sorted(found, {center_type, a, b});
                    }
                }
            }
        }
    });
    return labels_from({"center_type", "neighbor_1_type", "neighbor_2_type"}, keys);
}

} // namespace spheraxis
