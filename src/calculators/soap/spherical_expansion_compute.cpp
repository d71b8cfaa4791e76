// The compute step of the per-centre spherical expansion: the centres' own
// contribution, then one task per system on the worker pool, each finding
// the rows of its centres (`PairAccumulationResult`) and running the
// neighbour-pair loop of its system, split by groups of centres over the
// pool when the system has threads to spare (`CenterGroups`); each group
// adds the pairs of its centres straight into their rows: the values
// gathered per centre over all its pairs, the gradients pair by pair.
#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "calculator/split.hpp"
#include "calculator/thread_pool.hpp"
#include "calculators/soap/accumulation.hpp"
#include "calculators/soap/spherical_expansion.hpp"
#include "calculators/soap/values_gather.hpp"
#include "errors/error.hpp"
#include "labels/checks.hpp"
#include "logging/profiling.hpp"
#include "systems/system_types.hpp"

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

    // every block read once; o3_lambda and n of selected keys and
    // properties must exist in the expansion: checked before anything is
    // written
    const auto blocks = read_output_blocks(descriptor, flags, parameters.max_angular, parameters.max_radial);

    // the centres' own contribution, in the (0, c, c) blocks
    const auto self = pair_expansion_.self_contribution();
    // each system's size and types, read once whatever the order of the rows
    auto system_types = SystemTypes(systems);
    for (size_t b = 0; b < descriptor.blocks_count(); b++) {
        if (keys(b, 0) != 0 || keys(b, 2) != keys(b, 3)) {
            continue;
        }
        const auto& samples = blocks[b].samples;
        const auto& values = blocks[b].values;
        const auto& ns = blocks[b].columns.ns;
        for (size_t row = 0; row < samples.count(); row++) {
            auto system_i = as_index(samples(row, 0));
            if (system_i >= systems.size()) {
                continue;
            }
            auto atom = as_index(samples(row, 1));
            if (atom >= system_types.size(system_i)) {
                continue;
            }
            const auto& types = system_types.types(system_i);
            check_index(atom, types.size());
            if (types[atom] != keys(b, 2)) {
                continue;
            }
            for (size_t p = 0; p < ns.size(); p++) {
                values.data()[row * ns.size() + p] += self.values(0, ns[p]);
            }
        }
    }

    // the rows of each system in each block (the rows of the per-system
    // views); each task writes only its own system's rows
    const auto rows = rows_by_system(descriptor, systems.size());
    tbb::parallel_for(tbb::blocked_range<size_t>(0, systems.size(), 1), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t s = range.begin(); s < range.end(); s++) {
            compute_system(*systems[s], s, systems.size(), blocks, rows, flags);
        }
    });
}

void SphericalExpansion::compute_system(System& system, size_t system_index, size_t systems_count,
                                        const std::vector<OutputBlock>& blocks,
                                        const std::vector<std::vector<SystemRows>>& rows, GradientFlags flags) const {
    const auto& parameters = record();
    const size_t max_radial = parameters.max_radial;
    const size_t angular = (parameters.max_angular + 1) * (parameters.max_angular + 1);

    system.compute_neighbors(parameters.cutoff);
    const size_t size = system.size();
    auto types = std::vector<int32_t>();
    copy_types(system, types);
    SPHX_ASSERT(types.size() == size);

    const auto result = PairAccumulationResult(blocks, rows, system_index, types, flags, angular, max_radial);
    const auto pairs = system.pairs();
    for (const auto& pair: pairs) {
        check_index(pair.first, size);
        check_index(pair.second, size);
    }

    // the threads this system may use: all of them when it is alone or the
    // call has fewer systems than threads (the pool's threads, fewer when
    // the caller limits the parallelism of the process)
    const size_t limit = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    const size_t threads = std::max<size_t>(std::min(worker_threads(), limit) / systems_count, 1);
    const auto groups = CenterGroups(pairs, result, threads);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, groups.count(), 1), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t group = range.begin(); group < range.end(); group++) {
            compute_group(pairs, result, groups, group);
        }
    });
}

void SphericalExpansion::compute_group(std::span<const Pair> pairs, const PairAccumulationResult& result,
                                       const CenterGroups& groups, size_t group) const {
    const auto& parameters = record();
    const size_t max_radial = parameters.max_radial;
    const size_t angular = result.angular;
    const auto flags = result.flags;
    // plain bounds: a lambda captures them (Clang 14 can not capture
    // structured bindings)
    const size_t first_center = groups.centers(group).first;
    const size_t end_center = groups.centers(group).second;
    // the centre index of `atom` within the group, if it is one of its
    // centres
    auto group_center = [&](size_t atom) -> std::optional<size_t> {
        auto center = result.center_index(atom);
        if (!center || *center < first_center || *center >= end_center) {
            return std::nullopt;
        }
        return *center - first_center;
    };

    // both held for the group only: nothing in it waits on other tasks
    const auto lease = pair_expansion_.lease();
    const auto held = gathers_.exclusive();
    auto& gather = *held;
    const size_t chunk = std::min(kPairsPerChunk, std::max<size_t>(groups.largest(), 1));
    gather.reset(end_center - first_center, chunk, angular, parameters.max_angular, max_radial);

    // the gradients of one pair, from its first atom to its second; from
    // the second they are multiplied by -(-1)^l (a neighbour at -r)
    auto& gradients = gather.gradients;
    if (flags.any() && gradients.size() < 3 * angular * max_radial) {
        gradients.resize(3 * angular * max_radial);
    }
    size_t slot = 0;
    const size_t count = groups.pairs_count(group);
    for (size_t k = 0; k < count; k++) {
        const auto& pair = pairs[groups.pair_index(group, k)];
        auto first_center_index = group_center(pair.first);
        auto second_center_index = group_center(pair.second);
        if (!first_center_index && !second_center_index) {
            continue;
        }
        const auto first_type = result.atom_type_indexes[pair.first];
        const auto second_type = result.atom_type_indexes[pair.second];
        const auto& forward_blocks = result.blocks_for(first_type, second_type);
        const auto& reverse_blocks = result.blocks_for(second_type, first_type);
        const bool forward = first_center_index && !forward_blocks.empty();
        const bool reverse = second_center_index && !reverse_blocks.empty();
        if (!forward && !reverse) {
            continue;
        }

        const auto parts = pair_expansion_.evaluate(lease, pair.distance, pair.vector / pair.distance, flags.any());
        gather.store(slot, parts);
        if (forward) {
            gather.add({*first_center_index, first_type, second_type, slot, false});
        }
        if (reverse) {
            gather.add({*second_center_index, second_type, first_type, slot, true});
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
                    first_center + *first_center_index, pair.second, gradients.data(), nullptr, shift, vector,
                    image_of_itself,
                };
                for (const auto* block: forward_blocks) {
                    accumulate_gradients_in_view(*block, direction, angular, max_radial);
                }
            }
            if (reverse) {
                const auto direction = PairDirection{
                    first_center + *second_center_index, pair.first, gradients.data(), reverse_gradient_signs_.data(),
                    {-shift[0], -shift[1], -shift[2]}, {-vector[0], -vector[1], -vector[2]}, image_of_itself,
                };
                for (const auto* block: reverse_blocks) {
                    accumulate_gradients_in_view(*block, direction, angular, max_radial);
                }
            }
        }
        slot++;
        if (slot == chunk) {
            gather.flush(result, l_parity_signs_, first_center);
            slot = 0;
        }
    }
    gather.flush(result, l_parity_signs_, first_center);
    gather.release_large();
}

} // namespace spheraxis::soap
