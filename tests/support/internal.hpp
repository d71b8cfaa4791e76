#ifndef SPHERAXIS_TESTS_SUPPORT_INTERNAL_HPP
#define SPHERAXIS_TESTS_SUPPORT_INTERNAL_HPP

// The test support of `support/` bound to the C++ core: structures as
// `SimpleSystem`s, a `TensorMap` as a `PlainTensor`, and the
// `ComputeFunction` of a C++ calculator (tests linking spheraxis_internal)

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calculator/calculator.hpp"
#include "support/finite_differences.hpp"
#include "support/geometry.hpp"
#include "support/plain_tensor.hpp"
#include "systems/simple_system.hpp"

namespace spheraxis::testing {

/// The structure as a `SimpleSystem` (an all-zero cell is no periodicity)
inline std::unique_ptr<SimpleSystem> simple_system(const Structure& structure) {
    auto positions = std::vector<Vector3D>();
    for (const auto& position: structure.positions) {
        positions.emplace_back(position[0], position[1], position[2]);
    }
    return std::make_unique<SimpleSystem>(structure.types, std::move(positions), UnitCell::from(Matrix3(structure.cell)));
}

/// One `SimpleSystem` per structure, in order
inline Systems systems_from(const std::vector<Structure>& structures) {
    auto systems = Systems();
    for (const auto& structure: structures) {
        systems.push_back(simple_system(structure));
    }
    return systems;
}

/// Copy of labels of the core
inline PlainLabels plain(const Labels& labels) {
    return {labels.names(), std::vector<int32_t>(labels.values().begin(), labels.values().end())};
}

/// Copy of the samples, components, properties and values of a block or gradient
inline PlainValues plain_values(const BlockRef& block) {
    auto result = PlainValues();
    result.samples = plain(block.samples());
    for (const auto& component: block.components()) {
        result.components.push_back(plain(component));
    }
    result.properties = plain(block.properties());
    auto values = block.values();
    result.values.assign(values.data(), values.data() + values.size());
    return result;
}

/// Copy of a whole tensor, gradients included
inline PlainTensor plain(const TensorMap& tensor) {
    auto result = PlainTensor();
    result.keys = plain(tensor.keys());
    for (size_t b = 0; b < tensor.blocks_count(); b++) {
        auto block = tensor.block(b);
        auto copy = PlainBlock();
        static_cast<PlainValues&>(copy) = plain_values(block);
        for (const auto& parameter: block.gradients_list()) {
            copy.gradients[parameter] = plain_values(*block.gradient(parameter.c_str()));
        }
        result.blocks.push_back(std::move(copy));
    }
    return result;
}

/// Computes with a new calculator from `make()` (parameters "{}") on fresh
/// `SimpleSystem`s at every call
inline ComputeFunction compute_with(std::function<std::unique_ptr<CalculatorBase>()> make) {
    return [make = std::move(make)](const std::vector<Structure>& structures, const std::vector<std::string>& gradients) {
        auto systems = systems_from(structures);
        auto calculator = Calculator(make(), "{}");
        auto options = ComputeOptions();
        options.gradients = gradients;
        return plain(calculator.compute(systems, options));
    };
}

} // namespace spheraxis::testing

#endif
