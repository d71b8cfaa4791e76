/*
 * Shared building blocks for the calculator tests: short ways to make systems and options, one
 * call that runs an implementation through Calculator, and readers for the result. A test builds
 * its Systems, passes them with a new implementation to compute, then looks into the returned map.
 */
#ifndef SPHERAXIS_TESTS_CALCULATORS_HELPERS_HPP
#define SPHERAXIS_TESTS_CALCULATORS_HELPERS_HPP

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calculator/calculator.hpp"
#include "labels/helpers.hpp"
#include "support/errors.hpp"
#include "support/internal.hpp"
#include "systems/simple_system.hpp"

namespace spheraxis::testing {

// Without a cell the zero matrix is used, which gives a system with no periodic images.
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
    // The Calculator owns the implementation and both are gone on return; only the map is handed
    // back.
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
    // A copy of size() contiguous values, which can be compared with == and kept after the view.
    return std::vector<double>(array.data(), array.data() + array.size());
}

} // namespace spheraxis::testing

#endif
