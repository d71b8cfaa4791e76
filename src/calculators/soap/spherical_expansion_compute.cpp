// The compute step of the per-centre spherical expansion: the centres' own
// contribution, then one task per system on the worker pool, each running
// the neighbour-pair loop into a `PairAccumulationResult` and writing it out
// into the system's rows of the output.
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "calculator/split.hpp"
#include "calculators/soap/accumulation.hpp"
#include "calculators/soap/spherical_expansion.hpp"
#include "errors/error.hpp"
#include "labels/checks.hpp"
#include "logging/profiling.hpp"

namespace spheraxis::soap {

namespace {

/// out[x] += input[x]
inline void add_to(double* output, const double* input, size_t count) noexcept {
    for (size_t x = 0; x < count; x++) {
        output[x] += input[x];
    }
}

/// out[x] -= input[x]
inline void subtract_from(double* output, const double* input, size_t count) noexcept {
    for (size_t x = 0; x < count; x++) {
        output[x] -= input[x];
    }
}

/// out[x] += factor input[x]
inline void add_scaled(double* output, double factor, const double* input, size_t count) noexcept {
    for (size_t x = 0; x < count; x++) {
        output[x] += factor * input[x];
    }
}

/// `output` = `input` with the rows of angular order l multiplied by
/// `sign` * signs[l], for `parts` consecutive [LM, N] arrays: the reversal
/// of a pair contribution (values with sign 1, gradients with sign -1)
void reverse_into(double* output, const double* input, const std::vector<double>& signs, double sign,
                  size_t parts, size_t angular, size_t max_radial) noexcept {
    for (size_t part = 0; part < parts; part++) {
        const size_t offset = part * angular * max_radial;
        for (size_t l = 0; l < signs.size(); l++) {
            const double factor = sign * signs[l];
            const size_t begin = offset + l * l * max_radial;
            const size_t end = offset + (l + 1) * (l + 1) * max_radial;
            for (size_t x = begin; x < end; x++) {
                output[x] = input[x] * factor;
            }
        }
    }
}

/// One direction of a processed pair, seen from a requested centre
struct Direction {
    /// centre index and neighbour type index
    size_t center;
    size_t neighbor_type;
    /// the contribution and its derivatives ([3, LM, N], null without
    /// gradients) in this direction
    const double* values;
    const double* gradients;
    /// cell shift and pair vector seen from the centre
    std::array<double, 3> shift;
    std::array<double, 3> vector;
    /// a pair of an atom with its own periodic image
    bool image_of_itself;
};

void accumulate(PairAccumulationResult& result, const Direction& direction, GradientFlags flags) {
    const size_t size = result.angular * result.max_radial;
    const size_t index = result.block_index(direction.neighbor_type, direction.center);
    add_to(result.values.data() + index * size, direction.values, size);
    if (direction.gradients == nullptr) {
        return;
    }
    const double* g = direction.gradients;
    // moving the centre moves its images too: no self gradient from them
    if (flags.positions && !direction.image_of_itself) {
        subtract_from(result.self_gradients.data() + index * 3 * size, g, 3 * size);
    }
    // [a][b][lm][n] += factor_a g[b][lm][n]: for each a, the 3 b rows are
    // contiguous
    if (flags.cell) {
        double* cell = result.cell_gradients.data() + index * 9 * size;
        for (size_t a = 0; a < 3; a++) {
            add_scaled(cell + a * 3 * size, direction.shift[a], g, 3 * size);
        }
    }
    if (flags.strain) {
        double* strain = result.strain_gradients.data() + index * 9 * size;
        for (size_t a = 0; a < 3; a++) {
            add_scaled(strain + a * 3 * size, direction.vector[a], g, 3 * size);
        }
    }
}

/// The atoms of the "atom" column (second sample dimension) of every block
/// of the view that are atoms of the system, sorted and distinct
std::vector<size_t> requested_centers(const TensorMap& view) {
    auto centers = std::vector<size_t>();
    for (size_t b = 0; b < view.blocks_count(); b++) {
        auto samples = view.block(b).samples();
        SPHX_ASSERT(samples.size() == 2);
        for (size_t row = 0; row < samples.count(); row++) {
            auto atom = samples(row, 1);
            if (atom >= 0) {
                centers.push_back(static_cast<size_t>(atom));
            }
        }
    }
    std::sort(centers.begin(), centers.end());
    centers.erase(std::unique(centers.begin(), centers.end()), centers.end());
    return centers;
}

} // namespace

std::span<const PairSlot> PairAccumulationResult::slots_for(size_t center, size_t neighbor) const {
    check_index(center + 1, slot_offsets.size());
    const auto* begin = slots.data() + slot_offsets[center];
    const auto* end = slots.data() + slot_offsets[center + 1];
    auto lower = std::lower_bound(begin, end, neighbor, [](const PairSlot& slot, size_t atom) {
        return slot.neighbor < atom;
    });
    auto upper = lower;
    while (upper != end && upper->neighbor == neighbor) {
        upper++;
    }
    return {lower, static_cast<size_t>(upper - lower)};
}

void SphericalExpansion::compute(Systems& systems, TensorMap& descriptor) {
    SPHX_PROFILE("SphericalExpansion::compute", "spheraxis::calculators::soap::spherical_expansion");
    const auto& parameters = record();

    auto keys = descriptor.keys();
    check_names(keys, {"o3_lambda", "o3_sigma", "center_type", "neighbor_type"});
    if (descriptor.blocks_count() == 0) {
        // no atom in any system: the empty output is complete
        return;
    }
    const auto flags = GradientFlags::of_block(descriptor.block(0));

    // o3_lambda and n of selected keys and properties must exist in the
    // expansion: checked before anything is written
    auto radial_indexes_of = std::vector<std::vector<size_t>>(descriptor.blocks_count());
    for (size_t b = 0; b < descriptor.blocks_count(); b++) {
        checked_o3_lambda(keys(b, 0), parameters.max_angular);
        radial_indexes_of[b] = radial_indexes(descriptor.block(b).properties(), parameters.max_radial);
    }

    // the centres' own contribution, in the (0, c, c) blocks
    const auto self = pair_expansion_.self_contribution();
    auto types = std::vector<int32_t>();
    // the system whose types are in `types`
    auto types_of = systems.size();
    for (size_t b = 0; b < descriptor.blocks_count(); b++) {
        if (keys(b, 0) != 0 || keys(b, 2) != keys(b, 3)) {
            continue;
        }
        auto block = descriptor.block(b);
        auto samples = block.samples();
        auto values = block.values();
        const auto& ns = radial_indexes_of[b];
        SPHX_ASSERT(values.shape() == (std::vector<size_t>{samples.count(), 1, ns.size()}));
        for (size_t row = 0; row < samples.count(); row++) {
            auto system_i = as_index(samples(row, 0));
            if (system_i >= systems.size()) {
                continue;
            }
            auto& system = *systems[system_i];
            auto atom = as_index(samples(row, 1));
            if (atom >= system.size()) {
                continue;
            }
            if (types_of != system_i) {
                copy_types(system, types);
                types_of = system_i;
            }
            check_index(atom, types.size());
            if (types[atom] != keys(b, 2)) {
                continue;
            }
            for (size_t p = 0; p < ns.size(); p++) {
                values.data()[row * ns.size() + p] += self.values(0, ns[p]);
            }
        }
    }

    auto views = split_tensor_map_by_system(descriptor, systems.size());
    check_equal(views.size(), systems.size());

    // one task per system; each writes only its own rows through its view
    tbb::parallel_for(tbb::blocked_range<size_t>(0, systems.size(), 1), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t s = range.begin(); s < range.end(); s++) {
            compute_system(*systems[s], views[s].tensor(), flags);
        }
    });
}

void SphericalExpansion::compute_system(System& system, TensorMap& view, GradientFlags flags) const {
    const auto& parameters = record();
    const size_t max_radial = parameters.max_radial;
    const size_t angular = (parameters.max_angular + 1) * (parameters.max_angular + 1);
    const size_t size_lm_n = angular * max_radial;

    system.compute_neighbors(parameters.cutoff);
    auto centers = requested_centers(view);

    auto is_center = [&](size_t atom) { return std::binary_search(centers.begin(), centers.end(), atom); };
    size_t processed = 0;
    for (const auto& pair: system.pairs()) {
        if (is_center(pair.first) || is_center(pair.second)) {
            processed++;
        }
    }

    const size_t size = system.size();
    auto types = std::vector<int32_t>();
    copy_types(system, types);
    SPHX_ASSERT(types.size() == size);

    auto result = PairAccumulationResult();
    result.flags = flags;
    result.angular = angular;
    result.max_radial = max_radial;
    result.atom_type_indexes.resize(size);
    for (size_t atom = 0; atom < size; atom++) {
        auto known = result.type_index(types[atom]);
        if (!known) {
            known = result.type_indexes.size();
            result.type_indexes.emplace_back(types[atom], *known);
        }
        result.atom_type_indexes[atom] = *known;
    }
    result.types_count = result.type_indexes.size();
    std::sort(result.type_indexes.begin(), result.type_indexes.end());

    result.centers_mapping.assign(size, PairAccumulationResult::kNotACenter);
    for (auto atom: centers) {
        if (atom < size) {
            result.centers_mapping[atom] = result.centers_count++;
        }
    }

    const size_t entries = result.types_count * result.centers_count;
    result.values.assign(entries * size_lm_n, 0.0);
    if (flags.positions) {
        result.pair_gradients = UninitializedArray(processed * 3 * size_lm_n);
        result.self_gradients.assign(entries * 3 * size_lm_n, 0.0);
    }
    if (flags.cell) {
        result.cell_gradients.assign(entries * 9 * size_lm_n, 0.0);
    }
    if (flags.strain) {
        result.strain_gradients.assign(entries * 9 * size_lm_n, 0.0);
    }

    // the pair loop; (centre index, slot) of both directions as they come
    auto found_slots = std::vector<std::pair<size_t, PairSlot>>();
    found_slots.reserve(2 * processed);
    {
        auto values = std::vector<double>(size_lm_n);
        auto reversed_values = std::vector<double>(size_lm_n);
        auto gradients = std::vector<double>(flags.any() && !flags.positions ? 3 * size_lm_n : 0);
        auto reversed_gradients = std::vector<double>(flags.any() ? 3 * size_lm_n : 0);

        // held for the loop only: nothing in it waits on other tasks
        auto lease = pair_expansion_.lease("invalid parameters");
        size_t slot = 0;
        for (const auto& pair: system.pairs()) {
            auto first_center = result.center_index(pair.first);
            auto second_center = result.center_index(pair.second);
            if (!first_center && !second_center) {
                continue;
            }
            check_index(pair.first, size);
            check_index(pair.second, size);
            SPHX_ASSERT(slot < processed);

            double* g = nullptr;
            if (flags.positions) {
                g = result.pair_gradients.data() + slot * 3 * size_lm_n;
            } else if (flags.any()) {
                g = gradients.data();
            }
            pair_expansion_.compute_for_pair(lease, pair.distance, pair.vector / pair.distance, flags, values.data(), g);

            const auto shift = std::array<double, 3>{
                static_cast<double>(pair.cell_shift[0]),
                static_cast<double>(pair.cell_shift[1]),
                static_cast<double>(pair.cell_shift[2]),
            };
            const auto vector = std::array<double, 3>{pair.vector[0], pair.vector[1], pair.vector[2]};
            const bool image_of_itself = pair.first == pair.second;

            if (first_center) {
                found_slots.push_back({*first_center, PairSlot{pair.second, slot, true}});
                accumulate(result, Direction{
                    *first_center, result.atom_type_indexes[pair.second], values.data(), g, shift, vector, image_of_itself,
                }, flags);
            }
            if (second_center) {
                found_slots.push_back({*second_center, PairSlot{pair.first, slot, false}});
                reverse_into(reversed_values.data(), values.data(), l_parity_signs_, 1.0, 1, angular, max_radial);
                const double* reversed_g = nullptr;
                if (g != nullptr) {
                    reverse_into(reversed_gradients.data(), g, l_parity_signs_, -1.0, 3, angular, max_radial);
                    reversed_g = reversed_gradients.data();
                }
                accumulate(result, Direction{
                    *second_center, result.atom_type_indexes[pair.first], reversed_values.data(), reversed_g,
                    {-shift[0], -shift[1], -shift[2]}, {-vector[0], -vector[1], -vector[2]}, image_of_itself,
                }, flags);
            }
            slot++;
        }
        SPHX_ASSERT(slot == processed);
    }

    // slots grouped by centre, then sorted by neighbour and slot
    result.slot_offsets.assign(result.centers_count + 1, 0);
    for (const auto& [center, found]: found_slots) {
        result.slot_offsets[center + 1]++;
    }
    for (size_t c = 0; c < result.centers_count; c++) {
        result.slot_offsets[c + 1] += result.slot_offsets[c];
    }
    result.slots.resize(found_slots.size());
    {
        auto next = std::vector<size_t>(result.slot_offsets.begin(), result.slot_offsets.end() - 1);
        for (const auto& [center, found]: found_slots) {
            result.slots[next[center]++] = found;
        }
    }
    for (size_t c = 0; c < result.centers_count; c++) {
        std::sort(result.slots.begin() + static_cast<std::ptrdiff_t>(result.slot_offsets[c]),
                  result.slots.begin() + static_cast<std::ptrdiff_t>(result.slot_offsets[c + 1]),
                  [](const PairSlot& a, const PairSlot& b) {
                      return a.neighbor < b.neighbor || (a.neighbor == b.neighbor && a.slot < b.slot);
                  });
    }

    write_out(view, result, types);
}

} // namespace spheraxis::soap
