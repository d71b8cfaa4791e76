#ifndef SPHERAXIS_TESTS_CALCULATORS_HELPERS_HPP
#define SPHERAXIS_TESTS_CALCULATORS_HELPERS_HPP

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "calculator/calculator.hpp"
#include "labels/helpers.hpp"
#include "systems/simple_system.hpp"

namespace spheraxis::testing {

inline std::unique_ptr<SimpleSystem> simple(std::vector<int32_t> types, std::vector<Vector3D> positions,
                                            Matrix3 cell = Matrix3::zero()) {
    return std::make_unique<SimpleSystem>(std::move(types), std::move(positions), UnitCell::from(cell));
}

inline Matrix3 cubic(double side) {
    return Matrix3({{{side, 0, 0}, {0, side, 0}, {0, 0, side}}});
}

/// Options asking for the given gradients
inline ComputeOptions gradients(std::vector<std::string> names) {
    auto options = ComputeOptions();
    options.gradients = std::move(names);
    return options;
}

/// Run `implementation` through the whole compute road
inline TensorMap compute(std::unique_ptr<CalculatorBase> implementation, Systems& systems,
                         const ComputeOptions& options = ComputeOptions()) {
    auto calculator = Calculator(std::move(implementation), "{}");
    return calculator.compute(systems, options);
}

/// The block of `tensor` for `key` (which must exist)
inline BlockRef block_for(const TensorMap& tensor, std::vector<int32_t> key) {
    auto position = tensor.keys().position(std::span<const int32_t>(key));
    if (!position) {
        ADD_FAILURE() << "missing block";
        return tensor.block(0);
    }
    return tensor.block(*position);
}

/// Every value of an array, row-major
inline std::vector<double> values_of(const ArrayViewMut& array) {
    return std::vector<double>(array.data(), array.data() + array.size());
}

/// The error (`Error`) thrown by `function`, expected to be this text
template <typename F>
void expect_error(F&& function, const std::string& display) {
    try {
        function();
        ADD_FAILURE() << "expected the error: " << display;
    } catch (const Error& error) {
        EXPECT_EQ(error.display(), display);
    }
}

/// |actual - expected| <= atol + rtol |expected|
inline bool approx(double actual, double expected, double atol, double rtol) {
    return std::abs(actual - expected) <= atol + rtol * std::abs(expected);
}

/// One system, described so that it can be rebuilt with moved atoms
struct SystemSpec {
    std::vector<int32_t> types;
    std::vector<Vector3D> positions;
    Matrix3 cell = Matrix3::zero();
};

inline Systems build_systems(const std::vector<SystemSpec>& specs) {
    auto systems = Systems();
    for (const auto& spec: specs) {
        systems.push_back(simple(spec.types, spec.positions, spec.cell));
    }
    return systems;
}

/// Tolerances of finite-difference gradient checks, for values of order one
constexpr double FD_STEP = 1e-6;
constexpr double FD_ATOL = 1e-6;
constexpr double FD_RTOL = 1e-6;

/// Compare the "positions" gradients computed by `make()` with central
/// finite differences of its values, for every sample, atom and direction:
/// atoms without a gradient row must not change the sample's values.
/// The moves must be small enough to keep the same neighbour pairs.
template <typename Make>
void check_positions_gradient(Make make, const std::vector<SystemSpec>& specs) {
    auto systems = build_systems(specs);
    auto tensor = compute(make(), systems, gradients({"positions"}));

    for (size_t system_i = 0; system_i < specs.size(); system_i++) {
        for (size_t atom = 0; atom < specs[system_i].positions.size(); atom++) {
            for (size_t d = 0; d < 3; d++) {
                auto moved = specs;
                moved[system_i].positions[atom][d] += FD_STEP;
                auto plus_systems = build_systems(moved);
                auto plus = compute(make(), plus_systems);
                moved[system_i].positions[atom][d] -= 2 * FD_STEP;
                auto minus_systems = build_systems(moved);
                auto minus = compute(make(), minus_systems);

                for (size_t block_i = 0; block_i < tensor.blocks_count(); block_i++) {
                    auto block = tensor.block(block_i);
                    auto samples = block.samples();
                    auto gradient = block.gradient("positions");
                    ASSERT_TRUE(gradient);
                    auto gradient_samples = gradient->samples();
                    auto gradient_values = gradient->values();
                    // blocks and samples are found by their labels: pairs of
                    // the same atoms may come in another order once moved
                    auto key = tensor.keys().row(block_i);
                    auto plus_block = block_for(plus, std::vector<int32_t>(key.begin(), key.end()));
                    auto minus_block = block_for(minus, std::vector<int32_t>(key.begin(), key.end()));
                    auto plus_samples = plus_block.samples();
                    auto minus_samples = minus_block.samples();
                    auto plus_values = plus_block.values();
                    auto minus_values = minus_block.values();
                    ASSERT_EQ(plus_values.size(), block.values().size());

                    // entries of one sample: components x properties
                    auto inner = samples.count() == 0 ? 0 : block.values().size() / samples.count();
                    for (size_t sample = 0; sample < samples.count(); sample++) {
                        if (static_cast<size_t>(samples(sample, 0)) != system_i) {
                            continue;
                        }
                        auto row = gradient_samples.position({
                            static_cast<int32_t>(sample), static_cast<int32_t>(system_i), static_cast<int32_t>(atom),
                        });
                        auto plus_sample = plus_samples.position(samples.row(sample));
                        auto minus_sample = minus_samples.position(samples.row(sample));
                        ASSERT_TRUE(plus_sample && minus_sample);
                        for (size_t x = 0; x < inner; x++) {
                            auto finite = (plus_values.data()[*plus_sample * inner + x] -
                                           minus_values.data()[*minus_sample * inner + x]) / (2 * FD_STEP);
                            auto analytic = row ? gradient_values.data()[(*row * 3 + d) * inner + x] : 0.0;
                            EXPECT_TRUE(approx(analytic, finite, FD_ATOL, FD_RTOL))
                                << "block " << block_i << ", sample " << sample << ", atom " << atom
                                << ", direction " << d << ", entry " << x << ": gradient " << analytic
                                << ", finite differences " << finite;
                        }
                    }
                }
            }
        }
    }
}

} // namespace spheraxis::testing

#endif
