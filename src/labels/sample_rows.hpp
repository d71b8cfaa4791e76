#ifndef SPHERAXIS_LABELS_SAMPLE_ROWS_HPP
#define SPHERAXIS_LABELS_SAMPLE_ROWS_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "labels/checks.hpp"
#include "systems/system.hpp"
#include "tensor/labels.hpp"

namespace spheraxis {

/// One row of per-atom sample labels, as met by `for_each_sample_row`
struct SampleRow {
    /// the row in the samples labels
    size_t sample;
    /// the index of the row's system in the list of the call, and the system
    size_t system_index;
    System& system;
    /// the row's atom, below `types.size()`
    size_t atom;
    /// the types of every atom of the system
    std::span<const int32_t> types;
};

/// Walk the rows of `samples` (first column the system, second the atom; the
/// caller checks the names) in row order, calling `visit(const SampleRow&)`.
///
/// Consecutive rows of the same system form a run. At the start of a run the
/// system index is checked, the system's neighbours are computed once (when
/// `cutoff` is given) and its types are copied once; within the run each row
/// only checks its atom. Walking samples thus costs time linear in the number
/// of rows (plus one copy of the types per run) instead of rows x atoms.
/// `visit` may ask the system for `pairs_containing(row.atom)`: the copied
/// types stay valid across any operation on the system. Errors of the system
/// operations and of `visit` pass through; an out-of-range system or atom is
/// a fatal internal error.
template <typename Visit>
void for_each_sample_row(Systems& systems, const Labels& samples, std::optional<double> cutoff, Visit&& visit) {
    auto types = std::vector<int32_t>();
    size_t run_system = SIZE_MAX;
    for (size_t sample = 0; sample < samples.count(); sample++) {
        auto system_index = as_index(samples(sample, 0));
        auto atom = as_index(samples(sample, 1));
        if (sample == 0 || system_index != run_system) {
            check_index(system_index, systems.size());
            auto& system = *systems[system_index];
            if (cutoff) {
                system.compute_neighbors(*cutoff);
            }
            copy_types(system, types);
            run_system = system_index;
        }
        check_index(atom, types.size());
        visit(SampleRow{sample, system_index, *systems[system_index], atom, types});
    }
}

} // namespace spheraxis

#endif
