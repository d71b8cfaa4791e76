/*
 * Stores atoms in flat arrays and exposes them to the C interface through callbacks that receive
 * the structure back as `user_data`. Atoms are added first, then `as_c` makes a record that refers
 * to this storage and copies none of it.
 */
#ifndef SPHERAXIS_BENCH_STRUCTURE_HPP
#define SPHERAXIS_BENCH_STRUCTURE_HPP

// An atomic structure held by a benchmark, handed to the library through
// the C system record

#include <cstdint>
#include <cstring>
#include <vector>

#include <spheraxis.h>

namespace bench {

struct Structure {
    std::vector<int32_t> types;
    std::vector<double> positions;
    // Row-major 3 x 3 matrix; `half_pairs` reads the sides at 0, 4 and 8 and takes a zero side as
    // not periodic.
    double cell[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};

    void add(int32_t type, double x, double y, double z) {
        types.push_back(type);
        positions.insert(positions.end(), {x, y, z});
    }

    static sphx_status_t size(const void* data, uintptr_t* size) {
        *size = static_cast<const Structure*>(data)->types.size();
        return SPHX_SUCCESS;
    }
    static sphx_status_t get_types(const void* data, const int32_t** types) {
        *types = static_cast<const Structure*>(data)->types.data();
        return SPHX_SUCCESS;
    }
    static sphx_status_t get_positions(const void* data, const double** positions) {
        *positions = static_cast<const Structure*>(data)->positions.data();
        return SPHX_SUCCESS;
    }
    static sphx_status_t get_cell(const void* data, double* cell) {
        std::memcpy(cell, static_cast<const Structure*>(data)->cell, sizeof(double) * 9);
        return SPHX_SUCCESS;
    }

    // The record keeps `this`, so the structure must outlive it and stay at the same address.
    sphx_system_t as_c() {
        sphx_system_t system;
        std::memset(&system, 0, sizeof(system));
        system.user_data = this;
        system.size = size;
        system.types = get_types;
        system.positions = get_positions;
        system.cell = get_cell;
        return system;
    }
};

} // namespace bench

#endif
