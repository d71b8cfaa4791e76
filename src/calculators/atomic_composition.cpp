/*
 * Counts atoms by type, with one block per center type and a single property. A block has either
 * one row per system holding the count, or one row per matching atom holding 1; the `per_system`
 * parameter makes this choice. `samples` lays out the rows and `compute` later fills whichever
 * rows the descriptor contains, so both must see the same setting.
 */
#include "calculators/atomic_composition.hpp"

#include <algorithm>

#include "errors/error.hpp"
#include "labels/checks.hpp"
#include "labels/keys.hpp"

namespace spheraxis {

std::string AtomicComposition::name() const {
    return "atom-centered composition features";
}

std::string AtomicComposition::parameters() const {
    return json::to_string(parameters_);
}

// Empty because no pair of atoms is ever looked at.
std::span<const double> AtomicComposition::cutoffs() const {
    return {};
}

Labels AtomicComposition::keys(Systems& systems) {
    return CenterTypesKeys{}.keys(systems);
}

std::vector<std::string> AtomicComposition::sample_names() const {
    if (parameters_.per_system) {
        return {"system"};
    }
    return {"system", "atom"};
}

// Returns one set of samples per key, in key order. If system 0 has types 1, 6, 1, key 1 gives the
// samples (0, 0) and (0, 2), or just (0) with `per_system`.
std::vector<Labels> AtomicComposition::samples(const Labels& keys, Systems& systems) {
    check_names(keys, {"center_type"});

    auto results = std::vector<Labels>();
    results.reserve(keys.count());
    for (size_t key_i = 0; key_i < keys.count(); key_i++) {
        auto center_type = keys(key_i, 0);

        auto builder = LabelsBuilder(sample_names());
        for (size_t system_i = 0; system_i < systems.size(); system_i++) {
            auto system_value = label_value(system_i);
            // A system without this type keeps its row, and `compute` then writes a count of 0.
            if (parameters_.per_system) {
                // every system, whether it holds this type or not
                builder.add({system_value});
                continue;
            }

            auto types = systems[system_i]->types();
            for (size_t atom = 0; atom < types.size(); atom++) {
                if (types[atom] == center_type) {
                    builder.add({system_value, label_value(atom)});
                }
            }
        }
        results.push_back(builder.finish());
    }
    return results;
}

// These gradients are accepted although the values are constant with respect to all three;
// `compute` itself writes values only.
bool AtomicComposition::supports_gradient(std::string_view parameter) const {
    return parameter == "positions" || parameter == "cell" || parameter == "strain";
}

std::vector<Labels> AtomicComposition::positions_gradient_samples(
    const Labels& keys, const std::vector<Labels>& /*samples*/, Systems& /*systems*/
) {
    // the values do not depend on the positions: no gradient row
    return std::vector<Labels>(keys.count(), Labels::empty({"sample", "system", "atom"}));
}

// An empty list per key means no component axis, which is why `compute` indexes values by sample
// and property alone.
std::vector<std::vector<Labels>> AtomicComposition::components(const Labels& keys) {
    return std::vector<std::vector<Labels>>(keys.count());
}

std::vector<std::string> AtomicComposition::property_names() const {
    return {"count"};
}

std::vector<Labels> AtomicComposition::properties(const Labels& keys) {
    return std::vector<Labels>(keys.count(), Labels({"count"}, {0}));
}

void AtomicComposition::compute(Systems& systems, TensorMap& descriptor) {
    auto keys = descriptor.keys();
    check_names(keys, {"center_type"});

    for (size_t block_i = 0; block_i < descriptor.blocks_count(); block_i++) {
        auto center_type = keys(block_i, 0);
        auto block = descriptor.block(block_i);
        auto samples = block.samples();
        auto properties = block.properties();
        // Stops a descriptor whose samples were laid out for the other `per_system` setting before
        // its columns are misread.
        check_dimensions(samples, parameters_.per_system ? 1 : 2);
        check_dimensions(properties, 1);
        auto values = block.values();

        for (size_t column = 0; column < properties.count(); column++) {
            // The one property defined here is `count` = 0; a column with another value is skipped
            // and keeps its contents.
            if (properties(column, 0) != 0) {
                continue;
            }

            for (size_t sample_i = 0; sample_i < samples.count(); sample_i++) {
                if (parameters_.per_system) {
                    // The system comes from the sample, not from the row number, so the result is
                    // right even when the descriptor holds a subset of the systems. The index is
                    // checked before it is used.
                    auto system_i = as_index(samples(sample_i, 0));
                    check_index(system_i, systems.size());
                    auto types = systems[system_i]->types();
                    auto count = std::count(types.begin(), types.end(), center_type);
                    values(sample_i, column) = static_cast<double>(count);
                } else {
                    // `samples` has already kept just the atoms of this type, so each row stands
                    // for one match and the type is not looked up again.
                    values(sample_i, column) = 1.0;
                }
            }
        }
    }
}

std::unique_ptr<CalculatorBase> create_atomic_composition(std::string_view parameters) {
    return std::make_unique<AtomicComposition>(json::from_str<AtomicCompositionParameters>(parameters));
}

} // namespace spheraxis
