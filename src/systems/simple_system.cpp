#include "systems/simple_system.hpp"

#include <algorithm>

#include "errors/error.hpp"

namespace spheraxis {

SimpleSystem::SimpleSystem(std::vector<int32_t> types, std::vector<Vector3D> positions, UnitCell cell):
    types_(std::move(types)), positions_(std::move(positions)), cell_(cell)
{
    SPHX_ASSERT(types_.size() == positions_.size());
}

SimpleSystem SimpleSystem::try_from(System& system) {
    auto cell = system.cell();
    // copied before asking for the positions: the spans of a system over a
    // caller's record may not survive the next call on it
    auto types_span = system.types();
    auto types = std::vector<int32_t>(types_span.begin(), types_span.end());
    auto positions_span = system.positions();
    auto positions = std::vector<Vector3D>(positions_span.begin(), positions_span.end());

    auto count = std::min(types.size(), positions.size());
    types.resize(count);
    positions.resize(count);
    return SimpleSystem(std::move(types), std::move(positions), cell);
}

void SimpleSystem::compute_neighbors(double cutoff) {
    // exact comparison on purpose: the list is reused only for the very same
    // cutoff, and NaN never matches
    if (neighbors_ && neighbors_->cutoff() == cutoff) {
        return;
    }
    neighbors_ = NeighborsList::build(positions_, cell_, cutoff);
}

const NeighborsList& SimpleSystem::checked_neighbors() const {
    if (!neighbors_) {
        throw Error::internal("neighbor list is not initialized");
    }
    return *neighbors_;
}

std::span<const Pair> SimpleSystem::pairs() {
    return checked_neighbors().pairs();
}

std::span<const Pair> SimpleSystem::pairs_containing(size_t atom) {
    const auto& neighbors = checked_neighbors();
    check_index(atom, types_.size());
    return neighbors.pairs_containing(atom);
}

} // namespace spheraxis
