/*
 * Looks up a calculator by name in the registry, builds it from its parameter text and runs it. A
 * run first prepares the output tensor map, then lets the implementation fill it in place, with
 * both steps given the same systems.
 */
#include "calculator/calculator.hpp"

#include "calculator/registry.hpp"
#include "errors/error.hpp"
#include "logging/profiling.hpp"
#include "systems/simple_system.hpp"

namespace spheraxis {

Calculator Calculator::create(std::string_view name, std::string parameters) {
    const auto& registry = registered_calculators();
    auto it = registry.find(name);
    if (it == registry.end()) {
        throw Error::invalid_parameter("unknown calculator with name '" + std::string(name) + "'");
    }
    // The factory needs the text before it is moved into the Calculator, so these two steps can't
    // be swapped.
    auto implementation = it->second(parameters);
    return Calculator(std::move(implementation), std::move(parameters));
}

TensorMap Calculator::compute(Systems& systems, const ComputeOptions& options) {
    if (options.use_simple_system) {
        // the copies stand in for the caller's systems, which are not read
        // again during this call
        Systems copies;
        copies.reserve(systems.size());
        for (auto& system: systems) {
            copies.push_back(std::make_unique<SimpleSystem>(SimpleSystem::try_from(*system)));
        }
        auto descriptor = this->prepare(copies, options);
        implementation_->compute(copies, descriptor);
        return descriptor;
    }

    auto descriptor = this->prepare(systems, options);
    implementation_->compute(systems, descriptor);
    return descriptor;
}

} // namespace spheraxis
