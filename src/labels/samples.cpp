#include "labels/samples.hpp"

#include <algorithm>
#include <cmath>

#include "errors/error.hpp"
#include "labels/checks.hpp"
#include "labels/sample_rows.hpp"

namespace spheraxis {

namespace {

template <typename... Ts>
struct Overloaded: Ts... {
    using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

void check_samples_cutoff(double cutoff) {
    if (!(cutoff > 0.0 && std::isfinite(cutoff))) {
        fatal("cutoff must be positive for AtomCenteredSamples");
    }
}

/// The neighbour of `center` in `pair`: the first atom, unless that is the
/// centre itself (which covers pairs of the centre with its own image)
size_t neighbor_of(const Pair& pair, size_t center) {
    return pair.first == center ? pair.second : pair.first;
}

} // namespace

bool AtomicTypeFilter::matches(int32_t type) const {
    return std::visit(Overloaded{
        [](const Any&) { return true; },
        [type](const Single& filter) { return filter.type == type; },
        [type](const OneOf& filter) {
            return std::find(filter.types.begin(), filter.types.end(), type) != filter.types.end();
        },
        [](const AllOf&) -> bool {
            fatal("internal error: can not call `matches` on a `AtomicTypeFilter::AllOf`");
        },
    }, filter_);
}

std::vector<std::string> AtomCenteredSamples::sample_names() {
    return {"system", "atom"};
}

Labels AtomCenteredSamples::samples(Systems& systems) const {
    check_samples_cutoff(cutoff);

    auto builder = LabelsBuilder(sample_names());
    auto types = std::vector<int32_t>();
    // neighbour types of the current centre, sorted (for `AllOf` only)
    auto neighbor_types = std::vector<int32_t>();
    const auto* all_of = std::get_if<AtomicTypeFilter::AllOf>(&neighbor_type.variant());
    const bool any_neighbor = std::holds_alternative<AtomicTypeFilter::Any>(neighbor_type.variant());

    for (size_t system_i = 0; system_i < systems.size(); system_i++) {
        auto& system = *systems[system_i];
        system.compute_neighbors(cutoff);
        copy_types(system, types);

        for (size_t center = 0; center < types.size(); center++) {
            auto type = types[center];
            if (!center_type.matches(type)) {
                continue;
            }

            bool is_sample = false;
            if (any_neighbor) {
                is_sample = true;
            } else if (all_of != nullptr) {
                neighbor_types.clear();
                for (const auto& pair: system.pairs_containing(center)) {
                    auto neighbor = neighbor_of(pair, center);
                    check_index(neighbor, types.size());
                    insert_sorted(neighbor_types, types[neighbor]);
                }
                if (self_pairs) {
                    insert_sorted(neighbor_types, type);
                }
                is_sample = std::all_of(all_of->types.begin(), all_of->types.end(), [&](int32_t wanted) {
                    return contains_sorted(neighbor_types, wanted);
                });
            } else {
                is_sample = self_pairs && neighbor_type.matches(type);
                if (!is_sample) {
                    for (const auto& pair: system.pairs_containing(center)) {
                        auto neighbor = neighbor_of(pair, center);
                        check_index(neighbor, types.size());
                        if (neighbor_type.matches(types[neighbor])) {
                            is_sample = true;
                            break;
                        }
                    }
                }
            }

            if (is_sample) {
                builder.add({label_value(system_i), label_value(center)});
            }
        }
    }

    return builder.finish();
}

Labels AtomCenteredSamples::gradients_for(Systems& systems, const Labels& samples) const {
    check_samples_cutoff(cutoff);
    check_names(samples, {"system", "atom"});

    auto builder = LabelsBuilder({"sample", "system", "atom"});
    // atoms with respect to which the current sample has a gradient
    auto atoms = std::vector<size_t>();

    for_each_sample_row(systems, samples, cutoff, [&](const SampleRow& row) {
        const auto center = row.atom;
        atoms.clear();
        if (self_pairs && neighbor_type.matches(row.types[center])) {
            atoms.push_back(center);
        }
        for (const auto& pair: row.system.pairs_containing(center)) {
            auto neighbor = neighbor_of(pair, center);
            check_index(neighbor, row.types.size());
            if (neighbor_type.matches(row.types[neighbor])) {
                atoms.push_back(neighbor);
                atoms.push_back(center);
            }
        }
        std::sort(atoms.begin(), atoms.end());
        atoms.erase(std::unique(atoms.begin(), atoms.end()), atoms.end());

        auto sample = label_value(row.sample);
        auto system_value = label_value(row.system_index);
        for (auto atom: atoms) {
            builder.add({sample, system_value, label_value(atom)});
        }
    });

    return builder.finish();
}

std::vector<std::string> LongRangeSamplesPerAtom::sample_names() {
    return {"system", "atom"};
}

Labels LongRangeSamplesPerAtom::samples(Systems& systems) const {
    if (!self_pairs) {
        fatal("self.self_pairs = false is not implemented");
    }

    auto builder = LabelsBuilder(sample_names());
    for (size_t system_i = 0; system_i < systems.size(); system_i++) {
        auto types = systems[system_i]->types();
        if (types.empty()) {
            continue;
        }

        auto has_neighbor = std::any_of(types.begin(), types.end(), [&](int32_t type) {
            return neighbor_type.matches(type);
        });
        if (!has_neighbor) {
            continue;
        }

        for (size_t atom = 0; atom < types.size(); atom++) {
            if (center_type.matches(types[atom])) {
                builder.add({label_value(system_i), label_value(atom)});
            }
        }
    }
    return builder.finish();
}

Labels LongRangeSamplesPerAtom::gradients_for(Systems& systems, const Labels& samples) const {
    check_names(samples, {"system", "atom"});

    auto builder = LabelsBuilder({"sample", "system", "atom"});
    for_each_sample_row(systems, samples, std::nullopt, [&](const SampleRow& row) {
        auto sample = label_value(row.sample);
        auto system_value = label_value(row.system_index);
        for (size_t atom = 0; atom < row.types.size(); atom++) {
            // the filter is asked first, so that `AllOf` fails on any atom
            if (neighbor_type.matches(row.types[atom]) || atom == row.atom) {
                builder.add({sample, system_value, label_value(atom)});
            }
        }
    });
    return builder.finish();
}

} // namespace spheraxis
