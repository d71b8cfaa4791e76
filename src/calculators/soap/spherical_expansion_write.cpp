// Where the per-centre spherical expansion writes: the rows of one system's
// view, found once per system through the labels of its blocks (the
// selections of the call decide which rows and columns exist), and the
// accumulation of one pair direction into them.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "calculator/split.hpp"
#include "calculators/soap/accumulation.hpp"
#include "errors/error.hpp"
#include "labels/checks.hpp"

namespace spheraxis::soap {

namespace {

/// The array of a block of a view, checked to have the shape [rows, 3
/// (`axes` times), 2l + 1, properties]
ArrayViewMut checked_array(BlockRef block, size_t rows, size_t axes, size_t o3_lambda, size_t properties) {
    auto array = array_mut_for_system(block.array());
    auto expected = std::vector<size_t>{rows};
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

/// The labels of one block of a view that decide its row tables
struct BlockLabels {
    Labels samples;
    std::optional<Labels> positions;
    std::optional<Labels> cell;
    std::optional<Labels> strain;

    bool same_as(const BlockLabels& other) const {
        auto same = [](const std::optional<Labels>& a, const std::optional<Labels>& b) {
            return a.has_value() == b.has_value() && (!a || same_entries(*a, *b));
        };
        return same_entries(samples, other.samples) && same(positions, other.positions) && same(cell, other.cell) &&
               same(strain, other.strain);
    }
};

/// For each gradient row of a "cell" or "strain" gradient ("sample" only),
/// the row of its sample
std::vector<size_t> sample_gradient_rows(const Labels& gradient_samples, size_t samples) {
    check_dimensions(gradient_samples, 1);
    auto rows = std::vector<size_t>(samples, kNoRow);
    for (size_t row = 0; row < gradient_samples.count(); row++) {
        auto sample = as_index(gradient_samples(row, 0));
        check_index(sample, samples);
        rows[sample] = row;
    }
    return rows;
}

std::shared_ptr<RowTables> build_tables(const BlockLabels& labels, int32_t center_type,
                                        const PairAccumulationResult& result, const std::vector<int32_t>& types,
                                        size_t centers) {
    auto tables = std::make_shared<RowTables>();
    const auto& samples = labels.samples;
    check_dimensions(samples, 2);

    // the centre index of the atom of a sample row, when it is an atom of
    // the system of the block's centre type
    auto center_of_row = [&](size_t row) -> std::optional<size_t> {
        auto atom = as_index(samples(row, 1));
        if (atom >= types.size() || types[atom] != center_type) {
            return std::nullopt;
        }
        auto center = result.center_index(atom);
        if (!center) {
            fatal("this atom should be part of the mapping");
        }
        return center;
    };

    tables->sample_rows.assign(centers, kNoRow);
    for (size_t row = 0; row < samples.count(); row++) {
        if (auto center = center_of_row(row)) {
            tables->sample_rows[*center] = row;
        }
    }

    if (labels.positions) {
        const auto& gradient_samples = *labels.positions;
        check_dimensions(gradient_samples, 3);
        tables->self_rows.assign(centers, kNoRow);
        // (centre, atom, row) of the rows with respect to other atoms
        auto found = std::vector<std::array<size_t, 3>>();
        found.reserve(gradient_samples.count());
        for (size_t row = 0; row < gradient_samples.count(); row++) {
            auto sample = as_index(gradient_samples(row, 0));
            check_index(sample, samples.count());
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
        std::sort(found.begin(), found.end());
        tables->neighbor_offsets.assign(centers + 1, 0);
        tables->neighbor_rows.reserve(found.size());
        for (const auto& [center, atom, row]: found) {
            tables->neighbor_offsets[center + 1]++;
            tables->neighbor_rows.emplace_back(atom, row);
        }
        for (size_t c = 0; c < centers; c++) {
            tables->neighbor_offsets[c + 1] += tables->neighbor_offsets[c];
        }
    }
    if (labels.cell) {
        tables->cell_rows = sample_gradient_rows(*labels.cell, samples.count());
    }
    if (labels.strain) {
        tables->strain_rows = sample_gradient_rows(*labels.strain, samples.count());
    }
    return tables;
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

} // namespace

Columns::Columns(std::vector<size_t> radial_indexes, size_t max_radial): ns(std::move(radial_indexes)) {
    identity = ns.size() == max_radial;
    for (size_t p = 0; identity && p < ns.size(); p++) {
        identity = ns[p] == p;
    }
}

size_t RowTables::neighbor_row(size_t center, size_t atom) const noexcept {
    const auto* begin = neighbor_rows.data() + neighbor_offsets[center];
    const auto* end = neighbor_rows.data() + neighbor_offsets[center + 1];
    const auto* found = std::lower_bound(begin, end, atom, [](const std::pair<size_t, size_t>& entry, size_t value) {
        return entry.first < value;
    });
    return found != end && found->first == atom ? found->second : kNoRow;
}

PairAccumulationResult::PairAccumulationResult(
    TensorMap& view, const std::vector<int32_t>& types, GradientFlags flags_, size_t max_angular, size_t max_radial_
):
    flags(flags_), angular((max_angular + 1) * (max_angular + 1)), max_radial(max_radial_) {
    const size_t size = types.size();

    // type indexes in order of first appearance; (type, index) sorted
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

    auto keys = view.keys();
    auto all_labels = std::vector<BlockLabels>();
    all_labels.reserve(view.blocks_count());
    auto requested = std::vector<bool>(size, false);
    for (size_t b = 0; b < view.blocks_count(); b++) {
        auto block = view.block(b);
        auto labels = BlockLabels{block.samples(), std::nullopt, std::nullopt, std::nullopt};
        check_dimensions(labels.samples, 2);
        for (size_t row = 0; row < labels.samples.count(); row++) {
            auto atom = as_index(labels.samples(row, 1));
            if (atom < size) {
                requested[atom] = true;
            }
        }
        if (flags.positions) {
            labels.positions = required_gradient(block, "positions", "missing positions gradients").samples();
        }
        if (flags.cell) {
            labels.cell = required_gradient(block, "cell", "missing gradients").samples();
        }
        if (flags.strain) {
            labels.strain = required_gradient(block, "strain", "missing gradients").samples();
        }
        all_labels.push_back(std::move(labels));
    }

    centers_mapping.assign(size, kNotACenter);
    size_t centers = 0;
    for (size_t atom = 0; atom < size; atom++) {
        if (requested[atom]) {
            centers_mapping[atom] = centers++;
        }
    }
    centers_count = centers;

    // blocks whose two types occur in the system, with their row tables
    // (shared between the blocks of one type pair with the same labels)
    blocks.reserve(view.blocks_count());
    auto group_of = std::vector<size_t>();
    const BlockLabels* previous_labels = nullptr;
    std::shared_ptr<const RowTables> previous_tables;
    auto previous_pair = std::array<int32_t, 2>{0, 0};
    for (size_t b = 0; b < view.blocks_count(); b++) {
        auto center_type = type_index(keys(b, 2));
        auto neighbor_type = type_index(keys(b, 3));
        if (!center_type || !neighbor_type) {
            continue;
        }
        auto block = view.block(b);
        auto o3_lambda = checked_o3_lambda(keys(b, 0), max_angular);
        auto columns = Columns(radial_indexes(block.properties(), max_radial), max_radial);
        const auto& labels = all_labels[b];
        const auto pair = std::array<int32_t, 2>{keys(b, 2), keys(b, 3)};

        std::shared_ptr<const RowTables> tables;
        if (previous_labels != nullptr && pair == previous_pair && labels.same_as(*previous_labels)) {
            tables = previous_tables;
        } else {
            tables = build_tables(labels, keys(b, 2), *this, types, centers);
        }
        previous_labels = &labels;
        previous_tables = tables;
        previous_pair = pair;

        auto properties = columns.count();
        auto view_block = ViewBlock{o3_lambda, flags, std::move(columns), {}, {}, {}, {}, tables};
        view_block.values = checked_array(block, labels.samples.count(), 0, o3_lambda, properties);
        if (flags.positions) {
            view_block.positions = checked_array(
                *block.gradient("positions"), labels.positions->count(), 1, o3_lambda, properties);
        }
        if (flags.cell) {
            view_block.cell = checked_array(*block.gradient("cell"), labels.cell->count(), 2, o3_lambda, properties);
        }
        if (flags.strain) {
            view_block.strain = checked_array(
                *block.gradient("strain"), labels.strain->count(), 2, o3_lambda, properties);
        }
        blocks.push_back(std::move(view_block));
        group_of.push_back(*center_type * types_count + *neighbor_type);
    }

    groups.assign(types_count * types_count, {});
    for (size_t i = 0; i < blocks.size(); i++) {
        groups[group_of[i]].push_back(&blocks[i]);
    }
}

void cell_strain_gradients_to_ombrix(const ViewBlock& block, const ArrayViewMut& gradient, size_t row,
                                     const std::array<double, 3>& factors, const double* g, size_t angular,
                                     size_t max_radial) {
    const size_t l = block.o3_lambda;
    const size_t row_size = block.row_size();
    double* output = gradient.data() + row * 9 * row_size;
    for (size_t a = 0; a < 3; a++) {
        for (size_t b = 0; b < 3; b++) {
            block.columns.add(output + (a * 3 + b) * row_size, factors[a], g + b * angular * max_radial, l, max_radial);
        }
    }
}

void accumulate_gradients_in_view(const ViewBlock& block, const PairDirection& direction, size_t angular,
                                  size_t max_radial) {
    const auto& rows = *block.rows;
    const size_t sample = rows.sample_rows[direction.center];
    if (sample == kNoRow) {
        // a centre the selection did not keep in this block
        return;
    }
    const size_t l = block.o3_lambda;
    const size_t row_size = block.row_size();
    const double* g = direction.gradients;
    // sign changes are exact: adding sign * x is adding the reversed x
    const double gradient_sign = direction.gradient_signs != nullptr ? direction.gradient_signs[l] : 1.0;
    const size_t size = angular * max_radial;
    if (block.flags.positions && !direction.image_of_itself) {
        // the centre moves against the pair vector, the neighbour with it
        const size_t self = rows.self_rows[direction.center];
        if (self != kNoRow) {
            double* output = block.positions.data() + self * 3 * row_size;
            for (size_t b = 0; b < 3; b++) {
                block.columns.subtract(output + b * row_size, gradient_sign, g + b * size, l, max_radial);
            }
        }
        const size_t neighbor = rows.neighbor_row(direction.center, direction.neighbor_atom);
        if (neighbor != kNoRow) {
            double* output = block.positions.data() + neighbor * 3 * row_size;
            for (size_t b = 0; b < 3; b++) {
                block.columns.add(output + b * row_size, gradient_sign, g + b * size, l, max_radial);
            }
        }
    }
    auto signed_factors = [&](const std::array<double, 3>& factors) {
        return std::array<double, 3>{factors[0] * gradient_sign, factors[1] * gradient_sign, factors[2] * gradient_sign};
    };
    if (block.flags.cell && rows.cell_rows[sample] != kNoRow) {
        cell_strain_gradients_to_ombrix(block, block.cell, rows.cell_rows[sample], signed_factors(direction.shift), g,
                                        angular, max_radial);
    }
    if (block.flags.strain && rows.strain_rows[sample] != kNoRow) {
        cell_strain_gradients_to_ombrix(block, block.strain, rows.strain_rows[sample], signed_factors(direction.vector),
                                        g, angular, max_radial);
    }
}

} // namespace spheraxis::soap
