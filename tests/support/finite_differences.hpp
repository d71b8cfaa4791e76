#ifndef SPHERAXIS_TESTS_SUPPORT_FINITE_DIFFERENCES_HPP
#define SPHERAXIS_TESTS_SUPPORT_FINITE_DIFFERENCES_HPP

// Gradients of a calculator checked against central finite differences of
// its values. Plain C++: the calculator is reached through a
// `ComputeFunction`, made by `support/internal.hpp` (C++ calculators) or
// `support/c_api.hpp` (through `sphx_calculator_compute`).

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/geometry.hpp"
#include "support/plain_tensor.hpp"
#include "support/tolerance.hpp"

namespace spheraxis::testing {

/// Computes the structures (one system each, in order) with the gradients
/// named in `gradients` ("positions", "cell", "strain"; empty for the values
/// alone), default options otherwise
using ComputeFunction = std::function<PlainTensor(const std::vector<Structure>& structures,
                                                  const std::vector<std::string>& gradients)>;

/// Step and tolerance of the checks below; the step must be small enough to
/// keep the same neighbour pairs within the cutoff
struct FiniteDifferences {
    double step = 1e-6;
    Tolerance tolerance = FINITE_DIFFERENCES;
};

namespace detail {

/// One displacement of one system: `move(structure, h)` returns the structure
/// displaced by h along one coordinate; `atom` is the atom whose gradient row
/// holds that derivative (positions) or -1 (cell, strain: one row per
/// sample); `component` indexes the gradient's extra axes, flattened
struct Displacement {
    std::function<Structure(const Structure&, double)> move;
    int32_t atom;
    size_t component;
    std::string text;
};

/// Compare `parameter`'s gradient with (values(+h) - values(-h)) / 2h for
/// every displacement of every system, every block and every sample of that
/// system. A sample without a gradient row must keep its values. Blocks and
/// samples of the displaced computations are found by their labels.
inline void check_gradient(const ComputeFunction& compute, const std::vector<Structure>& structures,
                           const std::string& parameter, size_t extra_components,
                           const std::function<std::vector<Displacement>(const Structure&)>& displacements,
                           FiniteDifferences options) {
    auto tensor = compute(structures, {parameter});
    for (size_t system = 0; system < structures.size(); system++) {
        for (const auto& displacement: displacements(structures[system])) {
            auto moved = structures;
            moved[system] = displacement.move(structures[system], options.step);
            auto plus = compute(moved, {});
            moved[system] = displacement.move(structures[system], -options.step);
            auto minus = compute(moved, {});

            for (size_t b = 0; b < tensor.blocks.size(); b++) {
                const auto& block = tensor.blocks[b];
                auto key = tensor.keys.row(b);
                auto where = "block " + entry_text(key) + ", system " + std::to_string(system) + ", " + displacement.text;
                auto gradient = block.gradients.find(parameter);
                ASSERT_NE(gradient, block.gradients.end()) << where << ": no \"" << parameter << "\" gradient";
                const auto* plus_block = plus.block(key);
                const auto* minus_block = minus.block(key);
                ASSERT_TRUE(plus_block && minus_block) << where << ": block missing once displaced";
                auto system_column = block.samples.column("system");
                ASSERT_TRUE(system_column) << where << ": the samples have no \"system\"";

                // gradient row of each (sample, atom): atom -1 for cell and strain
                auto rows = std::map<std::array<int32_t, 2>, size_t>();
                const auto& gradient_samples = gradient->second.samples;
                for (size_t row = 0; row < gradient_samples.count(); row++) {
                    auto entry = gradient_samples.row(row);
                    if (entry.size() == 3 && entry[1] == static_cast<int32_t>(system)) {
                        rows[{entry[0], entry[2]}] = row;
                    } else if (entry.size() == 1) {
                        rows[{entry[0], -1}] = row;
                    }
                }

                auto inner = block.row_size();
                for (size_t sample = 0; sample < block.samples.count(); sample++) {
                    if (block.samples.row(sample)[*system_column] != static_cast<int32_t>(system)) {
                        continue;
                    }
                    auto plus_sample = plus_block->samples.position(block.samples.row(sample));
                    auto minus_sample = minus_block->samples.position(block.samples.row(sample));
                    ASSERT_TRUE(plus_sample && minus_sample)
                        << where << ": sample " << entry_text(block.samples.row(sample)) << " missing once displaced";
                    auto row = rows.find({static_cast<int32_t>(sample), displacement.atom});
                    for (size_t x = 0; x < inner; x++) {
                        auto finite = (plus_block->values[*plus_sample * inner + x] -
                                       minus_block->values[*minus_sample * inner + x]) / (2 * options.step);
                        auto analytic = row == rows.end() ? 0.0 :
                            gradient->second.values[(row->second * extra_components + displacement.component) * inner + x];
                        EXPECT_TRUE(is_close(analytic, finite, options.tolerance))
                            << where << ", sample " << entry_text(block.samples.row(sample)) << ", entry " << x
                            << ": gradient " << analytic << ", finite differences " << finite;
                    }
                }
            }
        }
    }
}

} // namespace detail

/// "positions" gradients against finite differences: atom i moved along
/// Cartesian direction d. Gradient array [rows, 3 (d), components...,
/// properties], rows labelled (sample, system, atom).
inline void check_positions_gradient(const ComputeFunction& compute, const std::vector<Structure>& structures,
                                     FiniteDifferences options = {}) {
    detail::check_gradient(compute, structures, "positions", 3, [](const Structure& structure) {
        auto result = std::vector<detail::Displacement>();
        for (size_t atom = 0; atom < structure.positions.size(); atom++) {
            for (size_t d = 0; d < 3; d++) {
                auto move = [atom, d](const Structure& original, double h) {
                    auto moved = original;
                    moved.positions[atom][d] += h;
                    return moved;
                };
                auto text = "atom " + std::to_string(atom) + ", direction " + std::to_string(d);
                result.push_back({move, static_cast<int32_t>(atom), d, text});
            }
        }
        return result;
    }, options);
}

namespace detail {

/// The nine displacements of the entries (a, b) of a 3 x 3 matrix, in
/// row-major order: `move(structure, a, b, h)` displaces entry (a, b) by h
inline std::vector<Displacement> matrix_displacements(
    const std::string& what, std::function<Structure(const Structure&, size_t, size_t, double)> move) {
    auto result = std::vector<Displacement>();
    for (size_t a = 0; a < 3; a++) {
        for (size_t b = 0; b < 3; b++) {
            auto text = what + " entry (" + std::to_string(a) + ", " + std::to_string(b) + ")";
            auto entry_move = [move, a, b](const Structure& original, double h) { return move(original, a, b, h); };
            result.push_back({entry_move, -1, 3 * a + b, text});
        }
    }
    return result;
}

} // namespace detail

/// "cell" gradients against finite differences: entry (a, b) of the cell
/// matrix (row a = cell vector a, column b = Cartesian direction) moved with
/// the Cartesian positions fixed. Gradient array [samples, 3 (a), 3 (b),
/// components..., properties], one row per sample.
inline void check_cell_gradient(const ComputeFunction& compute, const std::vector<Structure>& structures,
                                FiniteDifferences options = {}) {
    detail::check_gradient(compute, structures, "cell", 9, [](const Structure&) {
        return detail::matrix_displacements("cell", [](const Structure& original, size_t a, size_t b, double h) {
            auto moved = original;
            moved.cell[a][b] += h;
            return moved;
        });
    }, options);
}

/// "strain" gradients against finite differences: positions and cell vectors
/// deformed by x -> x (I + e) with the single entry e_ab = h. Gradient array
/// [samples, 3 (a), 3 (b), components..., properties], one row per sample.
inline void check_strain_gradient(const ComputeFunction& compute, const std::vector<Structure>& structures,
                                  FiniteDifferences options = {}) {
    detail::check_gradient(compute, structures, "strain", 9, [](const Structure&) {
        return detail::matrix_displacements("strain", [](const Structure& original, size_t a, size_t b, double h) {
            auto strain = Mat3{};
            strain[a][b] = h;
            return strained(original, strain);
        });
    }, options);
}

} // namespace spheraxis::testing

#endif
