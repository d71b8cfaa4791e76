#ifndef SPHERAXIS_SYSTEMS_SIMPLE_SYSTEM_HPP
#define SPHERAXIS_SYSTEMS_SIMPLE_SYSTEM_HPP

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "systems/neighbors.hpp"
#include "systems/system.hpp"

namespace spheraxis {

/// The library's own `System`: a copy of one structure, with the neighbour
/// list of the last cutoff it was asked for.
class SimpleSystem final: public System {
public:
    /// An empty system in an infinite cell
    SimpleSystem() = default;
    /// `types` and `positions` must have the same length
    SimpleSystem(std::vector<int32_t> types, std::vector<Vector3D> positions, UnitCell cell);

    /// Copy any system: its cell, types and positions, in this order (any
    /// `Error` of the source is passed on). The copy holds as many atoms as
    /// the shorter of the two lists, and no neighbour list.
    static SimpleSystem try_from(System& system);

    UnitCell cell() override { return cell_; }
    size_t size() override { return types_.size(); }
    std::span<const int32_t> types() override { return types_; }
    std::span<const Vector3D> positions() override { return positions_; }

    /// Build the neighbour list for `cutoff`, unless the stored one was built
    /// for exactly this cutoff
    void compute_neighbors(double cutoff) override;
    /// Throws an `Internal` error without a neighbour list
    std::span<const Pair> pairs() override;
    /// Throws an `Internal` error without a neighbour list; an atom index not
    /// below `size()` is a fatal error
    std::span<const Pair> pairs_containing(size_t atom) override;

    /// The stored neighbour list, if any
    const NeighborsList* neighbors() const noexcept { return neighbors_ ? &*neighbors_ : nullptr; }

private:
    const NeighborsList& checked_neighbors() const;

    std::vector<int32_t> types_;
    std::vector<Vector3D> positions_;
    UnitCell cell_;
    std::optional<NeighborsList> neighbors_;
};

} // namespace spheraxis

#endif
