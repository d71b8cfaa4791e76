// Where the per-centre spherical expansion writes: the rows of one system's
// view, found once per system through the labels of its blocks (the
// selections of the call decide which rows and columns exist), and the
// accumulation of one pair direction into them.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "calculators/soap/accumulation.hpp"
#include "errors/error.hpp"
#include "labels/checks.hpp"

namespace spheraxis::soap {

namespace {

/// The array of a block, checked to have the shape [rows, 3 (`axes`
/// times), 2l + 1, properties]
ArrayViewMut checked_array(BlockRef block, size_t rows, size_t axes, size_t o3_lambda, size_t properties) {
    auto array = block.values();
    auto expected = std::vector<size_t>{rows};
    // The writers further down compute their offsets by hand from this layout, so a wrong shape
    // has to stop here. With 5 rows, one axis, l = 2 and 4 properties the expected shape is [5, 3,
    // 5, 4].
    expected.insert(expected.end(), axes, 3);
    expected.push_back(2 * o3_lambda + 1);
    expected.push_back(properties);
    SPHX_ASSERT(array.shape() == expected);
    return array;
}

bool same_entries(const Labels& left, const Labels& right) {
    auto a = left.values();
    auto b = right.values();
    return left.size() == right.size() && std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool same_entries(const std::optional<Labels>& left, const std::optional<Labels>& right) {
    return left.has_value() == right.has_value() && (!left || same_entries(*left, *right));
}

/// The gradient of a block, which must exist: fatal error `missing`
/// otherwise
BlockRef required_gradient(BlockRef block, const char* parameter, const char* missing) {
    auto gradient = block.gradient(parameter);
    if (!gradient) {
        fatal(missing);
    }
    return *gradient;
}

/// The position of `parameter` in the gradients of `block`
size_t gradient_index(BlockRef block, const char* parameter) {
    // The result selects the entry of `SystemRows::gradients` for this parameter, so both have to
    // follow the order of `gradients_list`.
    auto list = block.gradients_list();
    auto found = std::find(list.begin(), list.end(), parameter);
    SPHX_ASSERT(found != list.end());
    return static_cast<size_t>(found - list.begin());
}

/// For the "cell" or "strain" gradient rows [begin, end) ("sample" only),
/// the gradient row of each sample row [sample_begin, sample_end)
std::vector<size_t> sample_gradient_rows(const Labels& gradient_samples, std::pair<size_t, size_t> rows,
                                         std::pair<size_t, size_t> sample_rows) {
    // The result is indexed by sample row minus `sample_rows.first`, and samples without a
    // gradient row keep `kNoRow`. With sample rows [10, 13) and gradient rows 4 and 5 pointing to
    // samples 10 and 12, it is {4, kNoRow, 5}.
    check_dimensions(gradient_samples, 1);
    auto result = std::vector<size_t>(sample_rows.second - sample_rows.first, kNoRow);
    for (size_t row = rows.first; row < rows.second; row++) {
        auto sample = as_index(gradient_samples(row, 0));
        SPHX_ASSERT(sample >= sample_rows.first && sample < sample_rows.second);
        result[sample - sample_rows.first] = row;
    }
    return result;
}

/// The rows of the centres of one system in one block
std::shared_ptr<RowTables> build_tables(const OutputBlock& block, const SystemRows& rows,
                                        const PairAccumulationResult& result, const std::vector<int32_t>& types) {
    // The stored row numbers count from the start of the block, but the tables are indexed in two
    // ways: `sample_rows`, `self_rows` and `neighbor_offsets` by centre index, `cell_rows` and
    // `strain_rows` by sample row minus `first_sample`. The centre mapping in `result` must be
    // final before this runs.
    auto tables = std::make_shared<RowTables>();
    const auto& samples = block.samples;
    const size_t centers = result.centers_count;
    const auto [first_row, end_row] = rows.samples;
    tables->first_sample = first_row;

    // the centre index of the atom of a sample row, when it is an atom of
    // the system of the block's centre type
    auto center_of_row = [&](size_t row) -> std::optional<size_t> {
        auto atom = as_index(samples(row, 1));
        if (atom >= types.size() || types[atom] != block.center_type) {
            return std::nullopt;
        }
        auto center = result.center_index(atom);
        // The constructor marks each in-range atom of this system's sample rows as a centre before
        // it builds tables, so an atom without an index here means that rows and mapping disagree.
        if (!center) {
            fatal("this atom should be part of the mapping");
        }
        return center;
    };

    tables->sample_rows.assign(centers, kNoRow);
    for (size_t row = first_row; row < end_row; row++) {
        if (auto center = center_of_row(row)) {
            tables->sample_rows[*center] = row;
        }
    }

    if (block.flags.positions) {
        const auto& gradient_samples = *block.positions_samples;
        check_dimensions(gradient_samples, 3);
        tables->self_rows.assign(centers, kNoRow);
        // (centre, atom, row) of the rows with respect to other atoms
        auto found = std::vector<std::array<size_t, 3>>();
        const auto [begin, end] = rows.gradients[block.positions_index];
        found.reserve(end - begin);
        for (size_t row = begin; row < end; row++) {
            auto sample = as_index(gradient_samples(row, 0));
            SPHX_ASSERT(sample >= first_row && sample < end_row);
            auto center = center_of_row(sample);
            if (!center) {
                continue;
            }
            auto atom = as_index(gradient_samples(row, 2));
            if (atom == as_index(samples(sample, 1))) {
                tables->self_rows[*center] = row;
            } else {
                found.push_back({*center, atom, row});
            }
        }
        // The arrays compare by centre, then atom, then row, so the entries of a centre become
        // contiguous and ascend by atom. `RowTables::neighbor_row` needs both for its binary
        // search.
        std::sort(found.begin(), found.end());
        tables->neighbor_offsets.assign(centers + 1, 0);
        tables->neighbor_rows.reserve(found.size());
        for (const auto& [center, atom, row]: found) {
            tables->neighbor_offsets[center + 1]++;
            tables->neighbor_rows.emplace_back(atom, row);
        }
        // Until here slot c + 1 holds the count of centre c; the running sum turns the counts into
        // range bounds. Counts 2, 0 and 1, stored as {0, 2, 0, 1}, become {0, 2, 2, 3}, which
        // leaves centre 1 an empty range.
        for (size_t c = 0; c < centers; c++) {
            tables->neighbor_offsets[c + 1] += tables->neighbor_offsets[c];
        }
    }
    if (block.flags.cell) {
        tables->cell_rows = sample_gradient_rows(*block.cell_samples, rows.gradients[block.cell_index], rows.samples);
    }
    if (block.flags.strain) {
        tables->strain_rows = sample_gradient_rows(*block.strain_samples, rows.gradients[block.strain_index], rows.samples);
    }
    return tables;
}

} // namespace

// `identity` tells that the columns are all the radial indexes in order, which lets
// `ValuesGather::add_block` sum directly in the output row. Length and order both count: with
// `max_radial` = 3, {0, 1, 2} qualifies, while {0, 1} and {0, 2, 1} do not.
Columns::Columns(std::vector<size_t> radial_indexes, size_t max_radial): ns(std::move(radial_indexes)) {
    identity = ns.size() == max_radial;
    for (size_t p = 0; identity && p < ns.size(); p++) {
        identity = ns[p] == p;
    }
}

// Searches the centre's slice of `neighbor_rows`, which is sorted by atom. The offsets are filled
// only for blocks with positions gradients, so call this under that flag. An atom without a row,
// or an empty slice, gives `kNoRow`.
size_t RowTables::neighbor_row(size_t center, size_t atom) const noexcept {
    const auto* begin = neighbor_rows.data() + neighbor_offsets[center];
    const auto* end = neighbor_rows.data() + neighbor_offsets[center + 1];
    const auto* found = std::lower_bound(begin, end, atom, [](const std::pair<size_t, size_t>& entry, size_t value) {
        return entry.first < value;
    });
    return found != end && found->first == atom ? found->second : kNoRow;
}

// Keeps the order of the keys, so index b means the same block here, in the keys and in the
// per-system rows. Shapes and required gradients are checked for each block before the function
// returns, so the caller starts writing only once all of them have passed.
std::vector<OutputBlock> read_output_blocks(const TensorMap& descriptor, GradientFlags flags, size_t max_angular,
                                            size_t max_radial) {
    auto keys = descriptor.keys();
    auto blocks = std::vector<OutputBlock>();
    blocks.reserve(descriptor.blocks_count());
    for (size_t b = 0; b < descriptor.blocks_count(); b++) {
        auto block = descriptor.block(b);
        auto o3_lambda = checked_o3_lambda(keys(b, 0), max_angular);
        auto output = OutputBlock{
            o3_lambda, keys(b, 2), keys(b, 3), flags,
            Columns(radial_indexes(block.properties(), max_radial), max_radial),
            block.samples(), std::nullopt, std::nullopt, std::nullopt, {}, {}, {}, {},
        };
        check_dimensions(output.samples, 2);
        const auto properties = output.columns.count();
        output.values = checked_array(block, output.samples.count(), 0, o3_lambda, properties);
        if (flags.positions) {
            auto gradient = required_gradient(block, "positions", "missing positions gradients");
            output.positions_samples = gradient.samples();
            output.positions = checked_array(gradient, output.positions_samples->count(), 1, o3_lambda, properties);
            output.positions_index = gradient_index(block, "positions");
        }
        if (flags.cell) {
            auto gradient = required_gradient(block, "cell", "missing gradients");
            output.cell_samples = gradient.samples();
            output.cell = checked_array(gradient, output.cell_samples->count(), 2, o3_lambda, properties);
            output.cell_index = gradient_index(block, "cell");
        }
        if (flags.strain) {
            auto gradient = required_gradient(block, "strain", "missing gradients");
            output.strain_samples = gradient.samples();
            output.strain = checked_array(gradient, output.strain_samples->count(), 2, o3_lambda, properties);
            output.strain_index = gradient_index(block, "strain");
        }
        if (!blocks.empty()) {
            const auto& previous = blocks.back();
            // The comparison is with the directly preceding block only. The types must match as
            // well as the labels, because `build_tables` filters sample rows by centre type.
            // Blocks that differ in `o3_lambda` alone can pass, since the row tables do not depend
            // on it.
            output.same_labels_as_previous = previous.center_type == output.center_type &&
                previous.neighbor_type == output.neighbor_type && same_entries(previous.samples, output.samples) &&
                same_entries(previous.positions_samples, output.positions_samples) &&
                same_entries(previous.cell_samples, output.cell_samples) &&
                same_entries(previous.strain_samples, output.strain_samples);
        }
        blocks.push_back(std::move(output));
    }
    return blocks;
}

// The steps build on each other: the type count sizes the groups, the centre mapping must be
// complete before `build_tables` reads it through `*this`, and the groups come last. The object
// keeps pointers to the elements of `output_blocks`, which must therefore outlive it.
PairAccumulationResult::PairAccumulationResult(
    const std::vector<OutputBlock>& output_blocks, const std::vector<std::vector<SystemRows>>& rows, size_t system,
    const std::vector<int32_t>& types, GradientFlags flags_, size_t angular_, size_t max_radial_
):
    flags(flags_), angular(angular_), max_radial(max_radial_) {
    const size_t size = types.size();

    // type indexes in order of first appearance
    auto type_indexes = std::vector<std::pair<int32_t, size_t>>();
    atom_type_indexes.resize(size);
    for (size_t atom = 0; atom < size; atom++) {
        auto found = std::find_if(type_indexes.begin(), type_indexes.end(),
                                  [&](const auto& entry) { return entry.first == types[atom]; });
        if (found == type_indexes.end()) {
            type_indexes.emplace_back(types[atom], type_indexes.size());
            found = type_indexes.end() - 1;
        }
        atom_type_indexes[atom] = found->second;
    }
    types_count = type_indexes.size();
    auto type_index = [&](int32_t type) -> std::optional<size_t> {
        for (const auto& [known, index]: type_indexes) {
            if (known == type) {
                return index;
            }
        }
        return std::nullopt;
    };

    // the requested centres: atoms of the system's sample rows
    auto requested = std::vector<bool>(size, false);
    for (size_t b = 0; b < output_blocks.size(); b++) {
        const auto& samples = output_blocks[b].samples;
        const auto [begin, end] = rows[b][system].samples;
        for (size_t row = begin; row < end; row++) {
            auto atom = as_index(samples(row, 1));
            if (atom < size) {
                requested[atom] = true;
            }
        }
    }
    centers_mapping.assign(size, kNotACenter);
    // Ascending atoms get consecutive indexes, so tables per centre have no gaps, and an atom
    // requested by several blocks still gets one index. With atoms 0 and 2 requested out of 3, the
    // mapping is {0, kNotACenter, 1}.
    for (size_t atom = 0; atom < size; atom++) {
        if (requested[atom]) {
            centers_mapping[atom] = centers_count++;
        }
    }

    // blocks whose two types occur in the system, with their row tables
    // (shared by the blocks of one type pair with the same labels)
    blocks.reserve(output_blocks.size());
    auto group_of = std::vector<size_t>();
    std::shared_ptr<const RowTables> previous_tables;
    bool previous_taken = false;
    for (size_t b = 0; b < output_blocks.size(); b++) {
        const auto& block = output_blocks[b];
        auto center_type = type_index(block.center_type);
        auto neighbor_type = type_index(block.neighbor_type);
        if (!center_type || !neighbor_type) {
            // `same_labels_as_previous` refers to the block just before in `output_blocks`. After
            // a skipped block `previous_tables` belongs to an older one, so sharing must not
            // resume until new tables have been built.
            previous_taken = false;
            continue;
        }
        std::shared_ptr<const RowTables> tables;
        if (previous_taken && block.same_labels_as_previous) {
            tables = previous_tables;
        } else {
            tables = build_tables(block, rows[b][system], *this, types);
        }
        previous_tables = tables;
        previous_taken = true;
        blocks.push_back(ViewBlock{&block, tables});
        group_of.push_back(*center_type * types_count + *neighbor_type);
    }

    groups.assign(types_count * types_count, {});
    // Pointers into `blocks` are taken only now that it has stopped growing; a later `push_back`
    // could move the elements and leave them dangling. With 3 types, centre type 1 and neighbour
    // type 2 land in group 1 * 3 + 2 = 5.
    for (size_t i = 0; i < blocks.size(); i++) {
        groups[group_of[i]].push_back(&blocks[i]);
    }
}

void cell_strain_gradients_to_ombrix(const ViewBlock& block, const ArrayViewMut& gradient, size_t row,
                                     const std::array<double, 3>& factors, const double* g, size_t angular,
                                     size_t max_radial) {
    const size_t l = block.o3_lambda();
    const size_t row_size = block.row_size();
    // A row holds 3 x 3 parts of `row_size` values, and `g` holds one [angular, max_radial] array
    // per direction b. Part (a, b) takes the derivative along b times `factors[a]`: with a
    // `row_size` of 20, a = 1 and b = 2 start 100 values into the row.
    double* output = gradient.data() + row * 9 * row_size;
    for (size_t a = 0; a < 3; a++) {
        for (size_t b = 0; b < 3; b++) {
            block.columns().add(output + (a * 3 + b) * row_size, factors[a], g + b * angular * max_radial, l, max_radial);
        }
    }
}

// Adds one pair direction to the gradient rows of its centre. A reverse direction reuses the
// forward gradients, turned by `gradient_signs[l]`, and its shift and vector arrive already
// negated. A missing sample row skips the whole direction, while a missing gradient row skips only
// its own part.
void accumulate_gradients_in_view(const ViewBlock& block, const PairDirection& direction, size_t angular,
                                  size_t max_radial) {
    const auto& rows = *block.rows;
    const size_t sample = rows.sample_rows[direction.center];
    if (sample == kNoRow) {
        // a centre the selection did not keep in this block
        return;
    }
    const size_t l = block.o3_lambda();
    const size_t row_size = block.row_size();
    const auto& columns = block.columns();
    const auto& output_block = *block.output;
    const double* g = direction.gradients;
    // sign changes are exact: adding sign * x is adding the reversed x
    const double gradient_sign = direction.gradient_signs != nullptr ? direction.gradient_signs[l] : 1.0;
    const size_t size = angular * max_radial;
    // An atom and its periodic image move together, so their pair vector does not change with the
    // atom's position. The cell and strain parts below still apply to such a pair.
    if (output_block.flags.positions && !direction.image_of_itself) {
        // the centre moves against the pair vector, the neighbour with it
        const size_t self = rows.self_rows[direction.center];
        if (self != kNoRow) {
            double* output = output_block.positions.data() + self * 3 * row_size;
            for (size_t b = 0; b < 3; b++) {
                columns.subtract(output + b * row_size, gradient_sign, g + b * size, l, max_radial);
            }
        }
        const size_t neighbor = rows.neighbor_row(direction.center, direction.neighbor_atom);
        if (neighbor != kNoRow) {
            double* output = output_block.positions.data() + neighbor * 3 * row_size;
            for (size_t b = 0; b < 3; b++) {
                columns.add(output + b * row_size, gradient_sign, g + b * size, l, max_radial);
            }
        }
    }
    auto signed_factors = [&](const std::array<double, 3>& factors) {
        return std::array<double, 3>{factors[0] * gradient_sign, factors[1] * gradient_sign, factors[2] * gradient_sign};
    };
    // `cell_rows` and `strain_rows` start at the system's first sample row: sample 12 with
    // `first_sample` 10 reads entry 2.
    const size_t local = sample - rows.first_sample;
    if (output_block.flags.cell && rows.cell_rows[local] != kNoRow) {
        // The pair vector contains `shift[a]` times cell vector a, so the derivative with respect
        // to cell component (a, b) carries the factor `shift[a]`. A pair within one cell adds
        // zero.
        cell_strain_gradients_to_ombrix(block, output_block.cell, rows.cell_rows[local], signed_factors(direction.shift),
                                        g, angular, max_radial);
    }
    if (output_block.flags.strain && rows.strain_rows[local] != kNoRow) {
        // Strain component (a, b) changes component b of the pair vector in proportion to its
        // component a, hence the vector itself as the factors.
        cell_strain_gradients_to_ombrix(block, output_block.strain, rows.strain_rows[local],
                                        signed_factors(direction.vector), g, angular, max_radial);
    }
}

} // namespace spheraxis::soap
