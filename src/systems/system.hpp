#ifndef SPHERAXIS_SYSTEMS_SYSTEM_HPP
#define SPHERAXIS_SYSTEMS_SYSTEM_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "systems/pair.hpp"
#include "systems/unit_cell.hpp"
#include "types/vector3d.hpp"

namespace spheraxis {

/// The interface to one atomic structure. Every operation returns its result
/// or throws an `Error`. The spans returned stay valid until the system is
/// next changed (`compute_neighbors`), released, or — for the adapter over
/// a caller's record — until the next operation on the same system: callers
/// copy what they need to keep across another operation.
class System {
public:
    virtual ~System() = default;

    virtual UnitCell cell() = 0;
    virtual size_t size() = 0;
    virtual std::span<const int32_t> types() = 0;
    virtual std::span<const Vector3D> positions() = 0;
    /// Prepare the pairs within `cutoff`; changes the system
    virtual void compute_neighbors(double cutoff) = 0;
    /// Every pair within the cutoff of the last `compute_neighbors`, each
    /// unordered pair once
    virtual std::span<const Pair> pairs() = 0;
    /// The pairs of `pairs()` in which `atom` is `first` or `second`
    virtual std::span<const Pair> pairs_containing(size_t atom) = 0;
};

/// The list of systems of one compute call, modifiable (neighbour searches
/// change the systems)
using Systems = std::vector<std::unique_ptr<System>>;

} // namespace spheraxis

#endif
