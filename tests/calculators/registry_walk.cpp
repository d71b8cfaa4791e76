// Every registered calculator creates from valid parameters and computes
// once on a small system, through the one road of Calculator::compute.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "calculator/calculator.hpp"
#include "calculator/registry.hpp"
#include "errors/error.hpp"
#include "systems/simple_system.hpp"

using namespace spheraxis;

namespace {

// valid parameters for each registry name; a calculator added to the
// registry must be added here too
const std::map<std::string, std::string> PARAMETERS = {
    {"atomic_composition", R"({"per_system": false})"},
    {"dummy_calculator", R"({"cutoff": 3.0, "delta": 2, "name": "registry"})"},
    {"lode_spherical_expansion",
     R"({"cutoff":3.0,"k_cutoff":null,"max_radial":3,"max_angular":2,"atomic_gaussian_width":1.0,)"
     R"("center_atom_weight":1.0,"radial_basis":{"Gto":{"splined_radial_integral":true,"spline_accuracy":1e-8}},)"
     R"("potential_exponent":1})"},
    {"neighbor_list", R"({"cutoff": 3.0, "full_neighbor_list": true, "self_pairs": true})"},
    {"soap_power_spectrum", R"({"cutoff": 3.0, "max_radial": 3, "max_angular": 2, "atomic_gaussian_width": 0.3, )"
                            R"("center_atom_weight": 1.0, "radial_basis": {"Gto": {}}, )"
                            R"("cutoff_function": {"ShiftedCosine": {"width": 0.5}}})"},
    {"soap_radial_spectrum", R"({"cutoff": 3.0, "max_radial": 3, "atomic_gaussian_width": 0.3, )"
                             R"("center_atom_weight": 1.0, "radial_basis": {"Gto": {}}, )"
                             R"("cutoff_function": {"ShiftedCosine": {"width": 0.5}}})"},
    {"sorted_distances", R"({"cutoff": 3.0, "max_neighbors": 4, "separate_neighbor_types": true})"},
    {"spherical_expansion", R"({"cutoff": 3.0, "max_radial": 3, "max_angular": 2, "atomic_gaussian_width": 0.3, )"
                            R"("center_atom_weight": 1.0, "radial_basis": {"Gto": {}}, )"
                            R"("cutoff_function": {"ShiftedCosine": {"width": 0.5}}})"},
    {"spherical_expansion_by_pair", R"({"cutoff": 3.0, "max_radial": 3, "max_angular": 2, "atomic_gaussian_width": 0.3, )"
                                    R"("center_atom_weight": 1.0, "radial_basis": {"Gto": {}}, )"
                                    R"("cutoff_function": {"ShiftedCosine": {"width": 0.5}}})"},
};

// One periodic system of three atoms, 1.0, about 1.0 and about 1.6 apart, all within the cutoff of
// 3.0 used in the parameters above, so calculators based on pairs have something to work on. The
// 0.5 off the diagonal makes the cell non-orthogonal.
Systems small_systems() {
    Systems systems;
    systems.push_back(std::make_unique<SimpleSystem>(
        std::vector<int32_t>{1, 8, 1},
        std::vector<Vector3D>{{0.0, 0.0, 0.0}, {0.8, 0.6, 0.0}, {1.6, 0.0, 0.1}},
        UnitCell::from(Matrix3({{{4.0, 0.0, 0.0}, {0.0, 4.5, 0.0}, {0.5, 0.0, 5.0}}}))
    ));
    return systems;
}

} // namespace

TEST(Registry, EveryCalculatorCreatesAndComputes) {
    // Only the name is used from each entry; creation goes through `Calculator::create`, so the
    // lookup by name is exercised as well.
    for (const auto& [name, creator]: registered_calculators()) {
        SCOPED_TRACE(name);
        auto parameters = PARAMETERS.find(name);
        // Has to be fatal, because `parameters` is dereferenced next. It also ends the test, so
        // the names after a missing one are not tried.
        ASSERT_NE(parameters, PARAMETERS.end()) << "no parameters for " << name;

        auto calculator = Calculator::create(name, parameters->second);
        // The calculator gives back the caller's text unchanged, spaces and key order included.
        // The implementation writes its own, compared further down.
        EXPECT_EQ(calculator.parameters(), parameters->second);

        // Built anew for each calculator: `compute` takes the systems by mutable reference, and
        // nothing one calculator leaves in them should reach the next.
        auto systems = small_systems();
        ComputeOptions options;
        auto descriptor = calculator.compute(systems, options);
        EXPECT_GT(descriptor.blocks_count(), 0u);

        // the implementation's own parameters read back to an equal calculator
        auto again = Calculator::create(name, calculator.implementation().parameters());
        // Both sides are written by an implementation, so differences in spacing from the text in
        // `PARAMETERS` do not matter. What must hold is that writing, reading and writing again
        // gives the same text.
        EXPECT_EQ(again.implementation().parameters(), calculator.implementation().parameters());
        EXPECT_EQ(again.name(), calculator.name());
    }
}

// Names must match exactly: a capital letter, a trailing space, the mere beginning of registered
// names and the empty name are all refused.
TEST(Registry, UnknownNames) {
    for (const char* name: {"Atomic_composition", "atomic_composition ", "soap", ""}) {
        SCOPED_TRACE(name);
        try {
            Calculator::create(name, "{}");
            ADD_FAILURE() << "expected an error";
        } catch (const Error& error) {
            // The name is quoted as given, so the trailing space remains visible before the
            // closing quote. `display` puts the kind of error in front of the message.
            EXPECT_EQ(error.display(), std::string("invalid parameter: unknown calculator with name '") + name + "'");
        }
    }
}
