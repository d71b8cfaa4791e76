// The write-out of the per-centre spherical expansion: the arrays that the
// pair loop accumulated for one system are added into that system's rows of
// every block, rows and columns found through the labels of the blocks (the
// selections of the call decide which of them exist).
#include <string>
#include <string_view>
#include <vector>

#include "calculator/split.hpp"
#include "calculators/soap/accumulation.hpp"
#include "calculators/soap/spherical_expansion.hpp"
#include "errors/error.hpp"
#include "labels/checks.hpp"

namespace spheraxis::soap {

namespace {

/// How the columns of one block read the accumulated arrays: property p
/// reads the radial index ns[p]; `identity` when the properties are all the
/// radial indexes in order
struct Columns {
    std::vector<size_t> ns;
    bool identity;

    Columns(std::vector<size_t> radial_indexes, size_t max_radial): ns(std::move(radial_indexes)) {
        identity = ns.size() == max_radial;
        for (size_t p = 0; identity && p < ns.size(); p++) {
            identity = ns[p] == p;
        }
    }

    size_t count() const noexcept { return ns.size(); }

    /// output[m, p] += factor input[l^2 + m, ns[p]] for m = 0 ... 2l, with
    /// `input` an [LM, N] array
    void add(double* output, double factor, const double* input, size_t l, size_t max_radial) const noexcept {
        const double* rows = input + l * l * max_radial;
        const size_t components = 2 * l + 1;
        if (identity) {
            for (size_t x = 0; x < components * max_radial; x++) {
                output[x] += factor * rows[x];
            }
            return;
        }
        for (size_t m = 0; m < components; m++) {
            for (size_t p = 0; p < ns.size(); p++) {
                output[m * ns.size() + p] += factor * rows[m * max_radial + ns[p]];
            }
        }
    }

    /// the same as `add` with factor 1, assigning instead of adding
    void assign(double* output, const double* input, size_t l, size_t max_radial) const noexcept {
        const double* rows = input + l * l * max_radial;
        const size_t components = 2 * l + 1;
        for (size_t m = 0; m < components; m++) {
            for (size_t p = 0; p < ns.size(); p++) {
                output[m * ns.size() + p] = rows[m * max_radial + ns[p]];
            }
        }
    }
};

/// One block of a view with what its key says
struct ViewBlock {
    BlockRef block;
    size_t o3_lambda;
    int32_t center_type;
    /// the index of the neighbour type in this system, if it has such atoms
    std::optional<size_t> neighbor_type;
    Labels samples;
    Columns columns;

    /// entries of one sample row of the values: (2l + 1) properties
    size_t row_size() const noexcept { return (2 * o3_lambda + 1) * columns.count(); }
};

/// The array of a block of a view, checked to have the shape [rows, 3
/// (`axes` times), 2l + 1, properties]
ArrayViewMut checked_array(BlockRef block, size_t rows, size_t axes, const ViewBlock& data) {
    auto array = array_mut_for_system(block.array());
    auto expected = std::vector<size_t>{rows};
    expected.insert(expected.end(), axes, 3);
    expected.push_back(2 * data.o3_lambda + 1);
    expected.push_back(data.columns.count());
    SPHX_ASSERT(array.shape() == expected);
    return array;
}

/// A gradient of a block of a view: its samples and its array
struct GradientRows {
    Labels samples;
    ArrayViewMut array;
};

/// The gradient `parameter` of the block, whose samples have `dimensions`
/// names and whose array has `axes` 3-axes; fatal error `missing` when the
/// block has no such gradient
GradientRows gradient_rows(const ViewBlock& data, const char* parameter, const char* missing, size_t dimensions,
                           size_t axes) {
    auto gradient = data.block.gradient(parameter);
    if (!gradient) {
        fatal(missing);
    }
    auto samples = gradient->samples();
    check_dimensions(samples, dimensions);
    auto array = checked_array(*gradient, samples.count(), axes, data);
    return {std::move(samples), std::move(array)};
}

/// The centre index of the atom of sample row `row`, when that atom is an
/// atom of the system of the centre type; else nullopt
std::optional<size_t> center_of_row(const ViewBlock& data, size_t row, const PairAccumulationResult& result,
                                    const std::vector<int32_t>& types) {
    auto atom = as_index(data.samples(row, 1));
    if (atom >= types.size() || types[atom] != data.center_type) {
        return std::nullopt;
    }
    auto center = result.center_index(atom);
    if (!center) {
        fatal("this atom should be part of the mapping");
    }
    return center;
}

void write_values(const ViewBlock& data, const PairAccumulationResult& result, const std::vector<int32_t>& types) {
    auto values = checked_array(data.block, data.samples.count(), 0, data);
    const size_t l = data.o3_lambda;
    const size_t max_radial = result.max_radial;
    const size_t size = result.angular * max_radial;
    const size_t row_size = data.row_size();
    for (size_t row = 0; row < data.samples.count(); row++) {
        auto center = center_of_row(data, row, result, types);
        if (!center) {
            continue;
        }
        const double* input = result.values.data() + result.block_index(*data.neighbor_type, *center) * size;
        data.columns.add(values.data() + row * row_size, 1.0, input, l, max_radial);
    }
}

void write_positions_gradients(const ViewBlock& data, const PairAccumulationResult& result, double reverse) {
    auto [gradient_samples, array] = gradient_rows(data, "positions", "missing positions gradients", 3, 1);
    const size_t l = data.o3_lambda;
    const size_t max_radial = result.max_radial;
    const size_t size = result.angular * max_radial;
    const size_t row_size = data.row_size();
    for (size_t row = 0; row < gradient_samples.count(); row++) {
        auto sample = as_index(gradient_samples(row, 0));
        check_index(sample, data.samples.count());
        auto center_atom = as_index(data.samples(sample, 1));
        auto atom = as_index(gradient_samples(row, 2));
        auto center = result.center_index(center_atom);
        double* output = array.data() + row * 3 * row_size;
        if (atom == center_atom) {
            if (!center) {
                fatal("this center should be part of the requested centers");
            }
            const double* input = result.self_gradients.data() + result.block_index(*data.neighbor_type, *center) * 3 * size;
            for (size_t b = 0; b < 3; b++) {
                data.columns.assign(output + b * row_size, input + b * size, l, max_radial);
            }
            continue;
        }
        auto slots = center ? result.slots_for(*center, atom) : std::span<const PairSlot>();
        if (slots.empty()) {
            fatal("no entry found for key");
        }
        for (const auto& slot: slots) {
            const double factor = slot.center_is_first ? 1.0 : reverse;
            const double* input = result.pair_gradients.data() + slot.slot * 3 * size;
            for (size_t b = 0; b < 3; b++) {
                data.columns.add(output + b * row_size, factor, input + b * size, l, max_radial);
            }
        }
    }
}

/// Add the cell ("cell") or strain ("strain") gradients accumulated for one
/// system into one block of its view; a gradient that was not computed is
/// not written
void cell_strain_gradients_to_ombrix(const ViewBlock& data, std::string_view parameter,
                                     const PairAccumulationResult& result, const std::vector<int32_t>& types) {
    const std::vector<double>* accumulated = nullptr;
    if (parameter == "cell") {
        accumulated = &result.cell_gradients;
    } else if (parameter == "strain") {
        accumulated = &result.strain_gradients;
    } else {
        fatal("invalid gradient parameter: " + std::string(parameter));
    }
    if (accumulated->empty() || !data.neighbor_type) {
        return;
    }

    auto [gradient_samples, array] = gradient_rows(data, std::string(parameter).c_str(), "missing gradients", 1, 2);
    const size_t l = data.o3_lambda;
    const size_t max_radial = result.max_radial;
    const size_t size = result.angular * max_radial;
    const size_t row_size = data.row_size();
    for (size_t row = 0; row < gradient_samples.count(); row++) {
        auto sample = as_index(gradient_samples(row, 0));
        check_index(sample, data.samples.count());
        auto center = center_of_row(data, sample, result, types);
        if (!center) {
            continue;
        }
        const double* input = accumulated->data() + result.block_index(*data.neighbor_type, *center) * 9 * size;
        double* output = array.data() + row * 9 * row_size;
        // [a][b] of the accumulated array go to the two 3-axes in this order
        for (size_t ab = 0; ab < 9; ab++) {
            data.columns.add(output + ab * row_size, 1.0, input + ab * size, l, max_radial);
        }
    }
}

} // namespace

void SphericalExpansion::write_out(TensorMap& view, const PairAccumulationResult& result,
                                   const std::vector<int32_t>& types) const {
    const auto& parameters = record();
    auto keys = view.keys();
    for (size_t b = 0; b < view.blocks_count(); b++) {
        auto block = view.block(b);
        auto samples = block.samples();
        check_dimensions(samples, 2);
        auto o3_lambda = checked_o3_lambda(keys(b, 0), parameters.max_angular);
        auto data = ViewBlock{
            block, o3_lambda, keys(b, 2), result.type_index(keys(b, 3)), std::move(samples),
            Columns(radial_indexes(block.properties(), parameters.max_radial), parameters.max_radial),
        };
        if (!data.neighbor_type) {
            // no neighbour of this type in the system: nothing to add
            continue;
        }
        write_values(data, result, types);
        if (result.flags.positions) {
            write_positions_gradients(data, result, -l_parity_signs_[o3_lambda]);
        }
        cell_strain_gradients_to_ombrix(data, "cell", result, types);
        cell_strain_gradients_to_ombrix(data, "strain", result, types);
    }
}

} // namespace spheraxis::soap
