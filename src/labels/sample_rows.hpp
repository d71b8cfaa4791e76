#ifndef SPHERAXIS_LABELS_SAMPLE_ROWS_HPP
#define SPHERAXIS_LABELS_SAMPLE_ROWS_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "labels/checks.hpp"
#include "systems/system.hpp"
#include "systems/system_types.hpp"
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
/// Every row checks its system index and its atom. The first row of a
/// system also computes the system's neighbours (when `cutoff` is given) and
/// copies its types; later rows of that system, wherever they are
/// (predefined samples may alternate between systems), reuse them. Walking
/// samples thus costs time linear
/// in the number of rows (plus one copy of the types per system) instead of
/// rows x atoms. `visit` may ask the system for `pairs_containing(row.atom)`:
/// the copied types stay valid across any operation on the system, and the
/// neighbours of one system stay those of its own search. Errors of the
/// system operations and of `visit` pass through; an out-of-range system or
/// atom is a fatal internal error.
template <typename Visit>
void for_each_sample_row(Systems& systems, const Labels& samples, std::optional<double> cutoff, Visit&& visit) {
    auto system_types = SystemTypes(systems);
    for (size_t sample = 0; sample < samples.count(); sample++) {
        auto system_index = as_index(samples(sample, 0));
        auto atom = as_index(samples(sample, 1));
        check_index(system_index, systems.size());
        // a system's neighbours are searched just before its types are read
        if (cutoff && !system_types.has_types(system_index)) {
            systems[system_index]->compute_neighbors(*cutoff);
        }
        const auto& types = system_types.types(system_index);
        check_index(atom, types.size());
        visit(SampleRow{sample, system_index, *systems[system_index], atom, types});
    }
}

} // namespace spheraxis

#endif
