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

namespace {

/// Pairs whose contributions are gathered per centre at once: the factors
/// of their values, (Y f)[LM] and R[L+1, N] per pair, stay in cache
constexpr size_t kPairsPerChunk = 2048;

/// One direction of a pair of the current chunk, seen from a centre
struct ChunkEntry {
    size_t center;
    size_t center_type;
    size_t neighbor_type;
    /// the pair's position in the chunk
    size_t slot;
    /// seen from the second atom of the pair
    bool reversed;
};

/// The values of the pairs of one chunk: for each centre, the sum over its
/// pairs (in list order) of (s_l (Y[lm] f)) R[l][n], s_l = (-1)^l from the
/// second atom, added into its row of every block of the pair's types
class ValuesGather {
public:
    ValuesGather(size_t centers, size_t chunk, size_t angular, size_t max_angular, size_t max_radial):
        angular_(angular), max_radial_(max_radial), part_size_(angular + (max_angular + 1) * max_radial),
        parts_(chunk * part_size_), counts_(centers, 0), starts_(centers, 0),
        sums_((2 * max_angular + 1) * max_radial) {
        entries_.reserve(2 * chunk);
        sorted_.resize(2 * chunk);
        selected_.reserve(2 * chunk);
    }

    /// Store the factors of the pair at `slot`
    void store(size_t slot, const SphericalExpansionByPair::PairParts& parts) noexcept {
        double* part = parts_.data() + slot * part_size_;
        for (size_t lm = 0; lm < angular_; lm++) {
            part[lm] = parts.harmonics[lm] * parts.f;
        }
        std::copy(parts.radial, parts.radial + (part_size_ - angular_), part + angular_);
    }

    void add(const ChunkEntry& entry) { entries_.push_back(entry); }

    /// Add the chunk's sums into the output and start a new chunk
    void flush(const PairAccumulationResult& result, const std::vector<double>& signs) {
        // entries grouped by centre, in their order within each centre
        touched_.clear();
        for (const auto& entry: entries_) {
            if (counts_[entry.center]++ == 0) {
                touched_.push_back(entry.center);
            }
        }
        size_t start = 0;
        for (auto center: touched_) {
            starts_[center] = start;
            start += counts_[center];
            counts_[center] = starts_[center];
        }
        for (const auto& entry: entries_) {
            sorted_[counts_[entry.center]++] = entry;
        }

        for (auto center: touched_) {
            const auto* begin = sorted_.data() + starts_[center];
            const auto* end = sorted_.data() + counts_[center];
            counts_[center] = 0;
            // few types: one pass over the entries per neighbour type
            const size_t center_type = begin->center_type;
            for (size_t type = 0; type < result.types_count; type++) {
                const auto& blocks = result.blocks_for(center_type, type);
                if (blocks.empty()) {
                    continue;
                }
                selected_.clear();
                for (const auto* entry = begin; entry != end; entry++) {
                    if (entry->neighbor_type == type) {
                        selected_.push_back({parts_.data() + entry->slot * part_size_, entry->reversed});
                    }
                }
                if (selected_.empty()) {
                    continue;
                }
                for (const auto* block: blocks) {
                    add_block(*block, center, signs);
                }
            }
        }
        entries_.clear();
    }

private:
    /// Add the sums over the pairs in `selected_` into the centre's row of
    /// `block`
    void add_block(const ViewBlock& block, size_t center, const std::vector<double>& signs) {
        const size_t row = block.rows->sample_rows[center];
        if (row == kNoRow) {
            return;
        }
        const size_t l = block.o3_lambda;
        const size_t components = 2 * l + 1;
        const size_t n_count = max_radial_;
        const double sign = signs[l];
        const size_t radial_offset = angular_ + l * n_count;
        double* sums = sums_.data();
        // two m and 8 radial indexes at a time: the sums stay in registers
        // over the pairs, and each radial factor is loaded once for both m
        size_t m = 0;
        for (; m + 2 <= components; m += 2) {
            const size_t lm = l * l + m;
            size_t n_start = 0;
            for (; n_start + 8 <= n_count; n_start += 8) {
                double first[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
                double second[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
                for (const auto& pair: selected_) {
                    const double factor = pair.reversed ? sign : 1.0;
                    const double y_first = factor * pair.part[lm];
                    const double y_second = factor * pair.part[lm + 1];
                    const double* radial = pair.part + radial_offset + n_start;
                    for (size_t j = 0; j < 8; j++) {
                        first[j] += y_first * radial[j];
                        second[j] += y_second * radial[j];
                    }
                }
                std::copy(first, first + 8, sums + m * n_count + n_start);
                std::copy(second, second + 8, sums + (m + 1) * n_count + n_start);
            }
            for (size_t n = n_start; n < n_count; n++) {
                sums[m * n_count + n] = sum_over_pairs(lm, radial_offset + n, sign);
                sums[(m + 1) * n_count + n] = sum_over_pairs(lm + 1, radial_offset + n, sign);
            }
        }
        for (; m < components; m++) {
            const size_t lm = l * l + m;
            size_t n_start = 0;
            for (; n_start + 8 <= n_count; n_start += 8) {
                double sum[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
                for (const auto& pair: selected_) {
                    const double y = (pair.reversed ? sign : 1.0) * pair.part[lm];
                    const double* radial = pair.part + radial_offset + n_start;
                    for (size_t j = 0; j < 8; j++) {
                        sum[j] += y * radial[j];
                    }
                }
                std::copy(sum, sum + 8, sums + m * n_count + n_start);
            }
            for (size_t n = n_start; n < n_count; n++) {
                sums[m * n_count + n] = sum_over_pairs(lm, radial_offset + n, sign);
            }
        }
        block.columns.add_rows(block.values.data() + row * block.row_size(), 1.0, sums, components, n_count);
    }

    /// sum over the selected pairs of (s (Y f)[lm]) R at `radial_index` of
    /// the pair factors
    double sum_over_pairs(size_t lm, size_t radial_index, double sign) const noexcept {
        double sum = 0.0;
        for (const auto& pair: selected_) {
            const double y = (pair.reversed ? sign : 1.0) * pair.part[lm];
            sum += y * pair.part[radial_index];
        }
        return sum;
    }

    /// a pair of the centre being gathered, with the neighbour type at hand
    struct Selected {
        const double* part;
        bool reversed;
    };

    size_t angular_;
    size_t max_radial_;
    size_t part_size_;
    std::vector<double> parts_;
    std::vector<ChunkEntry> entries_;
    std::vector<ChunkEntry> sorted_;
    /// per centre: entries in the chunk, then the end of its sorted entries
    std::vector<size_t> counts_;
    std::vector<size_t> starts_;
    std::vector<size_t> touched_;
    std::vector<Selected> selected_;
    std::vector<double> sums_;
};

} // namespace

void SphericalExpansion::compute_system(System& system, TensorMap& view, GradientFlags flags) const {
    const auto& parameters = record();
    const size_t max_radial = parameters.max_radial;
    const size_t angular = (parameters.max_angular + 1) * (parameters.max_angular + 1);

    system.compute_neighbors(parameters.cutoff);
    const size_t size = system.size();
    auto types = std::vector<int32_t>();
    copy_types(system, types);
    SPHX_ASSERT(types.size() == size);

    const auto result = PairAccumulationResult(view, types, flags, parameters.max_angular, max_radial);
    const auto pairs = system.pairs();
    const size_t chunk = std::min(kPairsPerChunk, std::max<size_t>(pairs.size(), 1));
    auto gather = ValuesGather(result.centers_count, chunk, angular, parameters.max_angular, max_radial);

    // the gradients of one pair, from its first atom to its second; from
    // the second they are multiplied by -(-1)^l (a neighbour at -r)
    auto gradients = std::vector<double>(flags.any() ? 3 * angular * max_radial : 0);
    auto reverse_gradient_signs = std::vector<double>(l_parity_signs_.size());
    for (size_t l = 0; l < l_parity_signs_.size(); l++) {
        reverse_gradient_signs[l] = -l_parity_signs_[l];
    }

    // held for the loop only: nothing in it waits on other tasks
    const auto lease = pair_expansion_.lease();
    size_t slot = 0;
    for (const auto& pair: pairs) {
        auto first_center = result.center_index(pair.first);
        auto second_center = result.center_index(pair.second);
        if (!first_center && !second_center) {
            continue;
        }
        check_index(pair.first, size);
        check_index(pair.second, size);
        const auto first_type = result.atom_type_indexes[pair.first];
        const auto second_type = result.atom_type_indexes[pair.second];
        const auto& forward_blocks = result.blocks_for(first_type, second_type);
        const auto& reverse_blocks = result.blocks_for(second_type, first_type);
        const bool forward = first_center && !forward_blocks.empty();
        const bool reverse = second_center && !reverse_blocks.empty();
        if (!forward && !reverse) {
            continue;
        }

        const auto parts = pair_expansion_.evaluate(lease, pair.distance, pair.vector / pair.distance, flags.any());
        gather.store(slot, parts);
        if (forward) {
            gather.add({*first_center, first_type, second_type, slot, false});
        }
        if (reverse) {
            gather.add({*second_center, second_type, first_type, slot, true});
        }

        if (flags.any()) {
            pair_expansion_.write_gradients(lease, parts, gradients.data());
            const auto shift = std::array<double, 3>{
                static_cast<double>(pair.cell_shift[0]),
                static_cast<double>(pair.cell_shift[1]),
                static_cast<double>(pair.cell_shift[2]),
            };
            const auto vector = std::array<double, 3>{pair.vector[0], pair.vector[1], pair.vector[2]};
            const bool image_of_itself = pair.first == pair.second;
            if (forward) {
                const auto direction = PairDirection{
                    *first_center, pair.second, gradients.data(), nullptr, shift, vector, image_of_itself,
                };
                for (const auto* block: forward_blocks) {
                    accumulate_gradients_in_view(*block, direction, angular, max_radial);
                }
            }
            if (reverse) {
                const auto direction = PairDirection{
                    *second_center, pair.first, gradients.data(), reverse_gradient_signs.data(),
                    {-shift[0], -shift[1], -shift[2]}, {-vector[0], -vector[1], -vector[2]}, image_of_itself,
                };
                for (const auto* block: reverse_blocks) {
                    accumulate_gradients_in_view(*block, direction, angular, max_radial);
                }
            }
        }

        slot++;
        if (slot == chunk) {
            gather.flush(result, l_parity_signs_);
            slot = 0;
        }
    }
    gather.flush(result, l_parity_signs_);
}

} // namespace spheraxis::soap
