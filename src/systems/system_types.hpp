#ifndef SPHERAXIS_SYSTEMS_SYSTEM_TYPES_HPP
#define SPHERAXIS_SYSTEMS_SYSTEM_TYPES_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "systems/system.hpp"

namespace spheraxis {

/// Copy the types of `system` into `types`: the span returned by a caller's
/// system may not outlive the next operation on that system
void copy_types(System& system, std::vector<int32_t>& types);

/// The number of atoms and the atomic types of the systems of one call, each
/// read from its system at first use and kept until this object goes: rows
/// of labels met in any order (predefined samples may alternate between
/// systems) ask each system for its size and its types at most once, so a
/// walk over rows costs time linear in the rows, not rows x atoms. The types
/// are copies, valid across any later operation on the systems. Used by one
/// thread at a time.
class SystemTypes {
public:
    explicit SystemTypes(Systems& systems);

    SystemTypes(const SystemTypes&) = delete;
    SystemTypes& operator=(const SystemTypes&) = delete;

    /// The number of atoms of system `system`; an index beyond the systems
    /// is the fatal "index out of range"
    size_t size(size_t system);

    /// Whether the types of system `system` (below the number of systems)
    /// have been read
    bool has_types(size_t system) const noexcept { return types_[system].has_value(); }

    /// The types of every atom of system `system`; an index beyond the
    /// systems is the fatal "index out of range"
    const std::vector<int32_t>& types(size_t system);

private:
    Systems& systems_;
    std::vector<std::optional<size_t>> sizes_;
    std::vector<std::optional<std::vector<int32_t>>> types_;
};

} // namespace spheraxis

#endif
