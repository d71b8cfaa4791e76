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

void SphericalExpansion::compute_system(System& system, TensorMap& view, GradientFlags flags) const {
    const auto& parameters = record();
    const size_t max_radial = parameters.max_radial;
    const size_t angular = (parameters.max_angular + 1) * (parameters.max_angular + 1);
    const size_t size_lm_n = angular * max_radial;

    system.compute_neighbors(parameters.cutoff);
    const size_t size = system.size();
    auto types = std::vector<int32_t>();
    copy_types(system, types);
    SPHX_ASSERT(types.size() == size);

    const auto result = PairAccumulationResult(view, types, flags, parameters.max_angular, max_radial);

    // the contribution of one pair, from its first atom to its second
    auto values = std::vector<double>(size_lm_n);
    auto gradients = std::vector<double>(flags.any() ? 3 * size_lm_n : 0);
    double* g = flags.any() ? gradients.data() : nullptr;
    // reversing a pair multiplies the values by (-1)^l, the gradients by
    // -(-1)^l (a neighbour at -r)
    auto reverse_gradient_signs = std::vector<double>(l_parity_signs_.size());
    for (size_t l = 0; l < l_parity_signs_.size(); l++) {
        reverse_gradient_signs[l] = -l_parity_signs_[l];
    }

    // held for the loop only: nothing in it waits on other tasks
    const auto lease = pair_expansion_.lease("invalid parameters");
    for (const auto& pair: system.pairs()) {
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

        pair_expansion_.compute_for_pair(lease, pair.distance, pair.vector / pair.distance, flags, values.data(), g);

        const auto shift = std::array<double, 3>{
            static_cast<double>(pair.cell_shift[0]),
            static_cast<double>(pair.cell_shift[1]),
            static_cast<double>(pair.cell_shift[2]),
        };
        const auto vector = std::array<double, 3>{pair.vector[0], pair.vector[1], pair.vector[2]};
        const bool image_of_itself = pair.first == pair.second;

        if (forward) {
            const auto direction = PairDirection{
                *first_center, pair.second, values.data(), g, nullptr, nullptr, shift, vector, image_of_itself,
            };
            for (const auto* block: forward_blocks) {
                accumulate_in_view(*block, direction, angular, max_radial);
            }
        }
        if (reverse) {
            const auto direction = PairDirection{
                *second_center, pair.first, values.data(), g, l_parity_signs_.data(), reverse_gradient_signs.data(),
                {-shift[0], -shift[1], -shift[2]}, {-vector[0], -vector[1], -vector[2]}, image_of_itself,
            };
            for (const auto* block: reverse_blocks) {
                accumulate_in_view(*block, direction, angular, max_radial);
            }
        }
    }
}

} // namespace spheraxis::soap
