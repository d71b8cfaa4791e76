// How often a computation reads each system's size and types. Both are whole
// system reads: a caller's `types` callback may build its array on every
// call, and the library copies it. A compute must read them a fixed number
// of times per system, never once per sample row or per atom, whatever the
// size of the system and the order of the rows.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "calculator/registry.hpp"
#include "calculators/helpers.hpp"

using namespace spheraxis;
using namespace spheraxis::testing;

namespace {

/// The parameters of `name` for these systems: those of the registry walk,
/// but for the neighbour-type keys of the sorted distances (isolated atoms
/// have none) and the long-range k_cutoff (reduced to keep the k-vectors of
/// the larger cell few)
std::string parameters_of(const std::string& name) {
    if (name == "sorted_distances") {
        return R"({"cutoff": 3.0, "max_neighbors": 2, "separate_neighbor_types": false})";
    }
    if (name == "lode_spherical_expansion") {
        return R"({"cutoff":3.0,"k_cutoff":1.0,"max_radial":2,"max_angular":1,"atomic_gaussian_width":1.0,)"
               R"("center_atom_weight":1.0,"radial_basis":{"Gto":{}},"potential_exponent":1})";
    }
    return REGISTRY_PARAMETERS.at(name);
}

// calculators that split their output system by system, and refuse
// samples that are not ordered by system
const std::set<std::string> ORDERED_SAMPLES = {
    "lode_spherical_expansion", "soap_power_spectrum", "soap_radial_spectrum", "spherical_expansion",
};

/// side^3 atoms of type 1 on a cubic grid of spacing 4 in a periodic cube
/// of side 4 side: no pair within the cutoff, so every sample is an atom
/// alone and the work per atom is small
std::unique_ptr<FakeSystem> isolated_atoms(size_t side) {
    auto positions = std::vector<Vector3D>();
    for (size_t i = 0; i < side * side * side; i++) {
        positions.emplace_back(4.0 * static_cast<double>(i % side), 4.0 * static_cast<double>((i / side) % side),
                               4.0 * static_cast<double>(i / (side * side)));
    }
    auto types = std::vector<int32_t>(positions.size(), 1);
    return std::make_unique<FakeSystem>(std::move(types), std::move(positions),
                                        UnitCell::from(cubic(4.0 * static_cast<double>(side))), std::vector<Pair>());
}

/// The sample names, and one sample of `atom` of `system` with these names
struct SampleForm {
    std::vector<std::string> names;
    std::vector<int32_t> (*entry)(int32_t system, int32_t atom);
};

SampleForm sample_form(const Calculator& calculator) {
    auto names = calculator.implementation().sample_names();
    if (names.size() == 6) {
        // an atom with itself
        return {names, [](int32_t system, int32_t atom) { return std::vector<int32_t>{system, atom, atom, 0, 0, 0}; }};
    }
    return {names, [](int32_t system, int32_t atom) { return std::vector<int32_t>{system, atom}; }};
}

/// The gradients `calculator` supports, all at once
std::vector<std::string> all_gradients(const Calculator& calculator) {
    auto result = std::vector<std::string>();
    for (const char* parameter: {"positions", "cell", "strain"}) {
        if (calculator.implementation().supports_gradient(parameter)) {
            result.emplace_back(parameter);
        }
    }
    return result;
}

/// The whole-system reads ("size", "types") of both systems during one
/// compute of `name` on two systems of side^3 isolated atoms each, with
/// `gradients`; with `alternating`, the samples are selected alternating
/// between the two systems (atom 0 of system 0, atom 0 of system 1, atom 1
/// of system 0, ...)
std::map<std::string, size_t> reads(const std::string& name, size_t side, bool alternating,
                                    const std::vector<std::string>& gradients) {
    auto calculator = Calculator::create(name, parameters_of(name));
    auto systems = systems_of(isolated_atoms(side), isolated_atoms(side));
    auto options = ComputeOptions();
    options.gradients = gradients;
    if (alternating) {
        const auto form = sample_form(calculator);
        auto builder = LabelsBuilder(form.names);
        const auto atoms = static_cast<int32_t>(side * side * side);
        for (int32_t atom = 0; atom < atoms; atom++) {
            for (int32_t system = 0; system < 2; system++) {
                builder.add(form.entry(system, atom));
            }
        }
        options.selected_samples.selection = EntrySelection::Subset{builder.finish()};
    }
    calculator.compute(systems, options);

    auto result = std::map<std::string, size_t>{{"size", 0}, {"types", 0}};
    for (const auto& system: systems) {
        for (auto& [operation, calls]: result) {
            calls += dynamic_cast<FakeSystem&>(*system).calls[operation];
        }
    }
    return result;
}

} // namespace

TEST(SystemReads, SizeAndTypesIndependentOfTheAtoms) {
    for (const auto& [name, creator]: registered_calculators()) {
        ASSERT_EQ(REGISTRY_PARAMETERS.count(name), 1u) << "no parameters for " << name;
        const auto gradients = all_gradients(Calculator::create(name, parameters_of(name)));
        // from 8 atoms per system to 2744; the long-range gradients have a
        // row for every pair of atoms, and stop at 216 atoms
        const size_t large = name == "lode_spherical_expansion" ? 6 : 14;
        for (bool alternating: {false, true}) {
            if (alternating && ORDERED_SAMPLES.count(name) == 1) {
                continue;
            }
            auto gradient_sets = std::vector<std::vector<std::string>>{{}};
            if (!gradients.empty()) {
                gradient_sets.push_back(gradients);
            }
            for (const auto& asked: gradient_sets) {
                SCOPED_TRACE(name + (alternating ? ", samples alternating between systems, " : ", ") +
                             std::to_string(asked.size()) + " gradients");
                EXPECT_EQ(reads(name, 2, alternating, asked), reads(name, large, alternating, asked));
            }
        }
    }
}
