#ifndef SPHERAXIS_CAPI_SYSTEMS_HPP
#define SPHERAXIS_CAPI_SYSTEMS_HPP

#include <vector>

#include "spheraxis.h"

#include "systems/system.hpp"

namespace spheraxis::capi {

/// A `System` reading a caller's `sphx_system_t` through its callbacks. It
/// refers to the caller's record (nothing is copied up front) and lives for
/// one compute call. The spans it returns are valid until the next operation
/// on it: types and positions are converted into buffers of this adapter,
/// pairs are read in place from the caller's arrays.
class CSystem final: public System {
public:
    explicit CSystem(const sphx_system_t* system): system_(system) {}

    UnitCell cell() override;
    size_t size() override;
    std::span<const int32_t> types() override;
    std::span<const Vector3D> positions() override;
    void compute_neighbors(double cutoff) override;
    std::span<const Pair> pairs() override;
    std::span<const Pair> pairs_containing(size_t atom) override;

private:
    const sphx_system_t* system_;
    std::vector<Vector3D> positions_;
};

} // namespace spheraxis::capi

#endif
