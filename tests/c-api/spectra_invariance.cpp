// Symmetries of the power and radial spectra: a rotation of positions and
// cell leaves the values unchanged and turns the gradients with it, a
// permutation of the atoms permutes the rows, a translation changes nothing.
#include <algorithm>
#include <numeric>

#include "spectra_fixtures.hpp"

using namespace spectra_tests;

namespace {

/// The gradients of a rotation-invariant tensor once the structure is turned
/// by x -> x R: positions g -> g R; cell C[a][b] -> (C R)[a][b] (a runs over
/// the cell vectors, b over the Cartesian direction); strain S -> R^T S R.
/// Arrays [rows, 3, (3,) properties].
PlainTensor rotated_gradients(PlainTensor tensor, const Mat3& rotation) {
    for (auto& block: tensor.blocks) {
        for (auto& [parameter, gradient]: block.gradients) {
            auto properties = gradient.properties.count();
            auto matrix_rows = parameter == "positions" ? size_t{1} : size_t{3};
            auto row_size = matrix_rows * 3 * properties;
            for (size_t start = 0; start < gradient.values.size(); start += row_size) {
                auto original = std::vector<double>(gradient.values.begin() + static_cast<std::ptrdiff_t>(start),
                                                    gradient.values.begin() + static_cast<std::ptrdiff_t>(start + row_size));
                auto at = [&](size_t i, size_t j, size_t p) { return original[(i * 3 + j) * properties + p]; };
                for (size_t i = 0; i < matrix_rows; i++) {
                    for (size_t j = 0; j < 3; j++) {
                        for (size_t p = 0; p < properties; p++) {
                            double sum = 0.0;
                            for (size_t k = 0; k < 3; k++) {
                                if (parameter == "strain") {
                                    for (size_t l = 0; l < 3; l++) {
                                        sum += rotation[k][i] * at(k, l, p) * rotation[l][j];
                                    }
                                } else {
                                    sum += at(i, k, p) * rotation[k][j];
                                }
                            }
                            gradient.values[start + (i * 3 + j) * properties + p] = sum;
                        }
                    }
                }
            }
        }
    }
    return tensor;
}

/// Rows of `labels` sorted by their entries once `relabel` is applied to
/// each, and the relabelled entries in that order
std::vector<size_t> sorted_rows(PlainLabels& labels, const std::function<void(std::vector<int32_t>&)>& relabel) {
    auto entries = labels.entries();
    for (auto& entry: entries) {
        relabel(entry);
    }
    auto order = std::vector<size_t>(entries.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t i, size_t j) { return entries[i] < entries[j]; });
    labels.values.clear();
    for (auto row: order) {
        labels.values.insert(labels.values.end(), entries[row].begin(), entries[row].end());
    }
    return order;
}

/// The tensor of the structure whose atom `new_index[i]` is the atom i of the
/// structure of `tensor` (one system): every "atom" label renumbered and the
/// rows put back in ascending order
PlainTensor with_atoms_renumbered(const PlainTensor& tensor, const std::vector<size_t>& new_index) {
    auto result = tensor;
    for (auto& block: result.blocks) {
        auto order = sorted_rows(block.samples, [&](std::vector<int32_t>& entry) {
            entry[1] = static_cast<int32_t>(new_index[static_cast<size_t>(entry[1])]);
        });
        block.values = take_rows(block.values, block.row_size(), order);
        auto new_sample = std::vector<int32_t>(order.size());
        for (size_t row = 0; row < order.size(); row++) {
            new_sample[order[row]] = static_cast<int32_t>(row);
        }
        for (auto& [parameter, gradient]: block.gradients) {
            auto gradient_order = sorted_rows(gradient.samples, [&](std::vector<int32_t>& entry) {
                entry[0] = new_sample[static_cast<size_t>(entry[0])];
                if (entry.size() == 3) {
                    entry[2] = static_cast<int32_t>(new_index[static_cast<size_t>(entry[2])]);
                }
            });
            gradient.values = take_rows(gradient.values, gradient.row_size(), gradient_order);
        }
    }
    return result;
}

} // namespace

TEST(SpectraInvariance, RotationPermutationTranslation) {
    const CalculatorCase calculators[] = {
        {"soap_power_spectrum", soap_parameters(3)},
        {"soap_radial_spectrum", radial_spectrum_parameters()},
    };
    const std::vector<std::string> gradients = {"positions", "cell", "strain"};
    for (const auto& calculator: calculators) {
        for (const auto& structure: {crystal(), molecule()}) {
            SCOPED_TRACE(std::string(calculator.name) + (structure.cell[0][0] != 0.0 ? ", crystal" : ", molecule"));
            auto compute = compute_through_c(calculator.name, calculator.parameters, library_neighbors());
            auto original = compute({structure}, gradients);
            ASSERT_FALSE(original.blocks.empty());

            for (uint32_t seed: {1u, 2u}) {
                SCOPED_TRACE("rotation " + std::to_string(seed));
                auto rotation = random_rotation(seed);
                auto turned = compute({rotated(structure, rotation)}, gradients);
                EXPECT_TRUE(tensors_close(turned, rotated_gradients(original, rotation), ROUNDING));
            }

            {
                SCOPED_TRACE("translation");
                auto moved = structure;
                for (auto& position: moved.positions) {
                    position = {position[0] + 1.7, position[1] - 2.9, position[2] + 0.45};
                }
                EXPECT_TRUE(tensors_close(compute({moved}, gradients), original, ROUNDING));
            }

            {
                SCOPED_TRACE("permutation");
                auto permutation = random_permutation(structure.types.size(), 7);
                ASSERT_FALSE(std::is_sorted(permutation.begin(), permutation.end()));
                // atom i of the permuted structure is atom permutation[i]
                auto new_index = std::vector<size_t>(permutation.size());
                for (size_t i = 0; i < permutation.size(); i++) {
                    new_index[permutation[i]] = i;
                }
                auto shuffled = compute({permuted(structure, permutation)}, gradients);
                EXPECT_TRUE(tensors_close(shuffled, with_atoms_renumbered(original, new_index), ROUNDING));
            }
        }
    }
}
