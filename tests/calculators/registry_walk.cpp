// Every registered calculator creates from valid parameters and computes
// once on a small system, through the one road of Calculator::compute.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "calculator/calculator.hpp"
#include "calculator/registry.hpp"
#include "calculators/helpers.hpp"
#include "errors/error.hpp"
#include "systems/simple_system.hpp"

using namespace spheraxis;
using spheraxis::testing::REGISTRY_PARAMETERS;

namespace {

// Called once per calculator, so nothing that one computation stores in the systems can reach the
// next.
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
    for (const auto& [name, creator]: registered_calculators()) {
        SCOPED_TRACE(name);
        auto parameters = REGISTRY_PARAMETERS.find(name);
        // A newly registered calculator also needs an entry in REGISTRY_PARAMETERS. Without one
        // this assertion ends the whole test, and the calculators after it are not checked.
        ASSERT_NE(parameters, REGISTRY_PARAMETERS.end()) << "no parameters for " << name;

        auto calculator = Calculator::create(name, parameters->second);
        // Calculator keeps the parameter text exactly as it was given; the implementation writes
        // its own text, which is why the round trip below compares the two implementations with
        // each other.
        EXPECT_EQ(calculator.parameters(), parameters->second);

        auto systems = small_systems();
        ComputeOptions options;
        auto descriptor = calculator.compute(systems, options);
        EXPECT_GT(descriptor.blocks_count(), 0u);

        // the implementation's own parameters read back to an equal calculator
        auto again = Calculator::create(name, calculator.implementation().parameters());
        EXPECT_EQ(again.implementation().parameters(), calculator.implementation().parameters());
        EXPECT_EQ(again.name(), calculator.name());
    }
}

TEST(Registry, UnknownNames) {
    // Names must match exactly: a capital letter, a trailing space, a name that is not registered
    // and an empty name all give the same error, which quotes the name unchanged.
    for (const char* name: {"Atomic_composition", "atomic_composition ", "soap", ""}) {
        SCOPED_TRACE(name);
        try {
            Calculator::create(name, "{}");
            ADD_FAILURE() << "expected an error";
        } catch (const Error& error) {
            EXPECT_EQ(error.display(), std::string("invalid parameter: unknown calculator with name '") + name + "'");
        }
    }
}
