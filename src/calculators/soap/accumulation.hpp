#ifndef SPHERAXIS_CALCULATORS_SOAP_ACCUMULATION_HPP
#define SPHERAXIS_CALCULATORS_SOAP_ACCUMULATION_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "calculator/split.hpp"
#include "calculators/soap/pair_contribution.hpp"
#include "tensor/tensor.hpp"
#include "types/ndarray.hpp"

namespace spheraxis::soap {

inline constexpr size_t kNoRow = std::numeric_limits<size_t>::max();

/// How the property columns of one block read a [LM, N] array: property p
/// reads the radial index ns[p]; `identity` when the properties are all the
/// radial indexes in order
struct Columns {
    Columns(std::vector<size_t> radial_indexes, size_t max_radial);

    std::vector<size_t> ns;
    bool identity;

    size_t count() const noexcept { return ns.size(); }

    /// output[m, p] += factor input[l^2 + m, ns[p]] for m = 0 ... 2l, with
    /// `input` an [LM, N] array with `max_radial` = N
    void add(double* output, double factor, const double* input, size_t l, size_t max_radial) const noexcept {
        add_rows(output, factor, input + l * l * max_radial, 2 * l + 1, max_radial);
    }

    /// output[m, p] += factor rows[m, ns[p]] for `components` rows of
    /// `max_radial` entries
    void add_rows(double* output, double factor, const double* rows, size_t components,
                  size_t max_radial) const noexcept {
        if (identity) {
            for (size_t x = 0; x < components * max_radial; x++) {
                output[x] += factor * rows[x];
            }
            return;
        }
        const size_t properties = ns.size();
        for (size_t m = 0; m < components; m++) {
            for (size_t p = 0; p < properties; p++) {
                output[m * properties + p] += factor * rows[m * max_radial + ns[p]];
            }
        }
    }

    /// output[m, p] -= factor input[l^2 + m, ns[p]]
    void subtract(double* output, double factor, const double* input, size_t l, size_t max_radial) const noexcept {
        const double* rows = input + l * l * max_radial;
        const size_t components = 2 * l + 1;
        if (identity) {
            for (size_t x = 0; x < components * max_radial; x++) {
                output[x] -= factor * rows[x];
            }
            return;
        }
        const size_t properties = ns.size();
        for (size_t m = 0; m < components; m++) {
            for (size_t p = 0; p < properties; p++) {
                output[m * properties + p] -= factor * rows[m * max_radial + ns[p]];
            }
        }
    }
};

/// Where the centres of one system are in the rows of one block of the
/// system's view (and of its gradients), found from the labels. Blocks of
/// one type pair with the same samples share one.
struct RowTables {
    /// per centre index: its sample row, or kNoRow
    std::vector<size_t> sample_rows;
    /// per centre index: the "positions" gradient row of (its sample, the
    /// centre itself), or kNoRow
    std::vector<size_t> self_rows;
    /// per centre index c, the "positions" gradient rows of its sample with
    /// respect to other atoms, (atom, row) sorted by atom, in
    /// `neighbor_rows[neighbor_offsets[c] .. neighbor_offsets[c + 1]]`
    std::vector<size_t> neighbor_offsets;
    std::vector<std::pair<size_t, size_t>> neighbor_rows;
    /// the first sample row of the system
    size_t first_sample = 0;
    /// per sample row of the system (from `first_sample`): its "cell" or
    /// "strain" gradient row, or kNoRow
    std::vector<size_t> cell_rows;
    std::vector<size_t> strain_rows;

    /// the gradient row of centre `center`'s sample with respect to `atom`
    size_t neighbor_row(size_t center, size_t atom) const noexcept;
};

/// One block of the output, read once for the whole computation: its key,
/// labels and arrays, which the systems' pair loops write in their own rows
struct OutputBlock {
    size_t o3_lambda;
    int32_t center_type;
    int32_t neighbor_type;
    /// the gradients of the arrays below
    GradientFlags flags;
    Columns columns;
    Labels samples;
    std::optional<Labels> positions_samples;
    std::optional<Labels> cell_samples;
    std::optional<Labels> strain_samples;
    /// [samples, 2l + 1, properties]
    ArrayViewMut values;
    /// [gradient samples, 3, 2l + 1, properties], when computed
    ArrayViewMut positions;
    /// [gradient samples, 3, 3, 2l + 1, properties], when computed
    ArrayViewMut cell;
    ArrayViewMut strain;
    /// the position of each gradient in the block's list of gradients
    size_t positions_index = 0;
    size_t cell_index = 0;
    size_t strain_index = 0;
    /// the block before it has the same type pair and the same labels
    bool same_labels_as_previous = false;

    /// entries of one values row
    size_t row_size() const noexcept { return (2 * o3_lambda + 1) * columns.count(); }
};

/// Read every block of `descriptor` (the key names checked by the caller),
/// checking the label-derived indexes (o3_lambda, n) and the shapes
std::vector<OutputBlock> read_output_blocks(const TensorMap& descriptor, GradientFlags flags, size_t max_angular,
                                            size_t max_radial);

/// One block as the pair loop of one system writes it: the rows of the
/// system's centres in it
struct ViewBlock {
    const OutputBlock* output;
    std::shared_ptr<const RowTables> rows;

    size_t o3_lambda() const noexcept { return output->o3_lambda; }
    size_t row_size() const noexcept { return output->row_size(); }
    const Columns& columns() const noexcept { return output->columns; }
};

/// The per-system record of the pair loop: which atoms are requested
/// centres, the type index of every atom, and for every (centre type,
/// neighbour type) pair the blocks that receive its pairs, with the rows of
/// the system's centres in them, which the loop adds into directly.
class PairAccumulationResult {
public:
    static constexpr size_t kNotACenter = std::numeric_limits<size_t>::max();

    /// Find the rows of system `system` (whose atoms have these `types`)
    /// in `blocks`, given by `rows[block][system]`; the requested centres
    /// are the atoms of the "atom" sample column of those rows
    PairAccumulationResult(const std::vector<OutputBlock>& blocks, const std::vector<std::vector<SystemRows>>& rows,
                           size_t system, const std::vector<int32_t>& types, GradientFlags flags, size_t angular,
                           size_t max_radial);

    /// the centre index of `atom`, if it is a requested centre
    std::optional<size_t> center_index(size_t atom) const noexcept {
        if (atom >= centers_mapping.size() || centers_mapping[atom] == kNotACenter) {
            return std::nullopt;
        }
        return centers_mapping[atom];
    }

    /// the blocks for centres of type index `center_type` and neighbours of
    /// type index `neighbor_type`
    const std::vector<const ViewBlock*>& blocks_for(size_t center_type, size_t neighbor_type) const noexcept {
        return groups[center_type * types_count + neighbor_type];
    }

    GradientFlags flags;
    size_t angular;
    size_t max_radial;

    /// per atom of the system: its centre index, or `kNotACenter`
    std::vector<size_t> centers_mapping;
    /// per atom of the system: the index of its type (types numbered in
    /// order of first appearance along the atoms)
    std::vector<size_t> atom_type_indexes;
    size_t types_count = 0;
    size_t centers_count = 0;

    std::vector<ViewBlock> blocks;
    /// [types_count x types_count] lists of blocks
    std::vector<std::vector<const ViewBlock*>> groups;
};

/// One direction of a processed pair, seen from a requested centre
struct PairDirection {
    size_t center;
    size_t neighbor_atom;
    /// the derivatives [3, LM, N] of the contribution of the pair from its
    /// first to its second atom, with respect to the pair vector
    const double* gradients;
    /// per l, the factor turning them into this direction's: 1 from the
    /// first atom, -(-1)^l from the second (null: all 1)
    const double* gradient_signs;
    /// cell shift and pair vector seen from the centre (negated from the
    /// second atom)
    std::array<double, 3> shift;
    std::array<double, 3> vector;
    /// a pair of an atom with its own periodic image: moving the atom moves
    /// the image too, so no positions gradient comes from it
    bool image_of_itself;
};

/// Add the gradients of one direction of a pair into the rows of its centre
/// in `block`: the positions gradients with respect to the neighbour (+g)
/// and to the centre (-g), and the cell and strain gradients
void accumulate_gradients_in_view(const ViewBlock& block, const PairDirection& direction, size_t angular,
                                  size_t max_radial);

/// Add factors[a] g[b] at [row, a, b] of a "cell" or "strain" gradient
/// array of `block` ([rows, 3, 3, 2l + 1, properties]): S_a g[b] for the
/// cell, r_a g[b] for the strain
void cell_strain_gradients_to_ombrix(const ViewBlock& block, const ArrayViewMut& gradient, size_t row,
                                     const std::array<double, 3>& factors, const double* g, size_t angular,
                                     size_t max_radial);

} // namespace spheraxis::soap

#endif
