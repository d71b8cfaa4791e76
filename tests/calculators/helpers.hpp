/*
 * Supplies what the calculator tests share: small systems, compute options, a run through
 * Calculator and readers for the result. The usual path is simple, with cubic when a lattice is
 * needed, then gradients, compute, block_for and values_of. The one shared object is a constant
 * map from registry name to JSON parameters, inline so that the sources including it use a single
 * instance. compute builds a new Calculator on each call and takes over the implementation it is
 * given, so a test that needs the same implementation twice has to create it twice.
 */
#ifndef SPHERAXIS_TESTS_CALCULATORS_HELPERS_HPP
#define SPHERAXIS_TESTS_CALCULATORS_HELPERS_HPP

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calculator/calculator.hpp"
#include "labels/helpers.hpp"
#include "support/errors.hpp"
#include "support/internal.hpp"
#include "systems/simple_system.hpp"

namespace spheraxis::testing {

// valid parameters for each registry name; a calculator added to the
// registry must be added here too
inline const std::map<std::string, std::string> REGISTRY_PARAMETERS = {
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

// Entry i of types belongs to entry i of positions. Leaving out cell hands a zero matrix to
// UnitCell::from.
inline std::unique_ptr<SimpleSystem> simple(std::vector<int32_t> types, std::vector<Vector3D> positions,
                                            Matrix3 cell = Matrix3::zero()) {
    return std::make_unique<SimpleSystem>(std::move(types), std::move(positions), UnitCell::from(cell));
}

// Puts side on the diagonal: cubic(3.0) has the rows (3, 0, 0), (0, 3, 0) and (0, 0, 3).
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
        // ADD_FAILURE records the failure and carries on, whereas the fatal GoogleTest macros
        // cannot be used in a function that returns a value. Block 0 then merely satisfies the
        // return type, so later checks in the same test may fail as well.
        ADD_FAILURE() << "missing block";
        return tensor.block(0);
    }
    return tensor.block(*position);
}

/// Every value of an array, row-major
inline std::vector<double> values_of(const ArrayViewMut& array) {
    // A copy, so it stays valid after the array is gone. The elements are read as one contiguous
    // run of size() doubles.
    return std::vector<double>(array.data(), array.data() + array.size());
}

} // namespace spheraxis::testing

#endif
