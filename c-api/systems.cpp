/*
 * Adapts a caller's record of C callbacks to the library's System interface, and defines the
 * exports for structure files. Each CSystem method checks that its callback is set, calls it with
 * user_data, and turns a non-zero status into an exception. Types and pairs are then handed on as
 * spans over the caller's own arrays, while positions are copied into positions_, a buffer that
 * the next positions call overwrites. Nothing else is cached, so each query goes back to the
 * caller.
 */
#include "systems.hpp"

#include <cstddef>
#include <type_traits>

#include "status.hpp"
#include "text/utf8.hpp"

// the caller's records and the library's own must agree byte for byte: the
// pair arrays of the caller are read in place as the library's own pairs
static_assert(std::is_standard_layout_v<spheraxis::Pair> && std::is_trivially_copyable_v<spheraxis::Pair>);
static_assert(sizeof(sphx_pair_t) == sizeof(spheraxis::Pair));
static_assert(sizeof(sphx_pair_t) == 64);
static_assert(offsetof(sphx_pair_t, first) == offsetof(spheraxis::Pair, first));
static_assert(offsetof(sphx_pair_t, second) == offsetof(spheraxis::Pair, second));
static_assert(offsetof(sphx_pair_t, distance) == offsetof(spheraxis::Pair, distance));
static_assert(offsetof(sphx_pair_t, vector) == offsetof(spheraxis::Pair, vector));
static_assert(offsetof(sphx_pair_t, cell_shift) == offsetof(spheraxis::Pair, cell_shift));
// Two 8-byte indices, an 8-byte distance and a 24-byte vector come first: 8 + 8 + 8 + 24 = 48. The
// three shifts and the padding fill the remaining 16 bytes.
static_assert(offsetof(sphx_pair_t, cell_shift) == 48);

// Eight pointers of 8 bytes each, so this compiles only for targets with 64-bit pointers.
static_assert(sizeof(sphx_system_t) == 64);
static_assert(offsetof(sphx_system_t, user_data) == 0);
static_assert(offsetof(sphx_system_t, size) == 8);
static_assert(offsetof(sphx_system_t, types) == 16);
static_assert(offsetof(sphx_system_t, positions) == 24);
static_assert(offsetof(sphx_system_t, cell) == 32);
static_assert(offsetof(sphx_system_t, compute_neighbors) == 40);
static_assert(offsetof(sphx_system_t, pairs) == 48);
static_assert(offsetof(sphx_system_t, pairs_containing) == 56);

namespace spheraxis::capi {

namespace {

// Runs at the moment of use, so a record may leave out callbacks that are never needed. The
// example program does this with its three neighbour callbacks, since it sets use_simple_system.
template <typename Callback>
void check_callback(Callback callback, const char* name) {
    if (callback == nullptr) {
        throw Error::external(SPHX_SYSTEM_ERROR, "sphx_system_t." + std::string(name) + " function is NULL");
    }
}

// The caller's own status travels inside the error, which lets a negative code come back unchanged
// as the header promises.
void check_status(sphx_status_t status, const char* name) {
    if (status != SPHX_SUCCESS) {
        throw Error::external(status, "call to sphx_system_t." + std::string(name) + " failed");
    }
}

// Being noreturn, it lets callers use the array after the NULL test without another branch.
[[noreturn]] void null_array(const char* name) {
    throw Error::external(
        SPHX_SYSTEM_ERROR, "sphx_system_t." + std::string(name) + " returned a NULL pointer with non zero size"
    );
}

} // namespace

size_t CSystem::size() {
    check_callback(system_->size, "size");
    uintptr_t size = 0;
    check_status(system_->size(system_->user_data, &size), "size");
    return size;
}

std::span<const int32_t> CSystem::types() {
    check_callback(system_->types, "types");
    const int32_t* types = nullptr;
    check_status(system_->types(system_->user_data, &types), "types");
    auto count = this->size();
    // With no atoms the array pointer is never looked at, so a callback may leave it NULL.
    if (count == 0) {
        return {};
    }
    if (types == nullptr) {
        null_array("types");
    }
    count = this->size();
    return {types, count};
}

std::span<const Vector3D> CSystem::positions() {
    check_callback(system_->positions, "positions");
    const double* positions = nullptr;
    check_status(system_->positions(system_->user_data, &positions), "positions");
    auto count = this->size();
    if (count == 0) {
        positions_.clear();
        return {};
    }
    if (positions == nullptr) {
        null_array("positions");
    }
    count = this->size();
    // Resizing may move the storage, which is why a span from an earlier positions call must not
    // be kept.
    positions_.resize(count);
    for (size_t i = 0; i < count; i++) {
        // The caller's doubles are packed by atom: atom 2 takes entries 6, 7 and 8.
        positions_[i] = Vector3D(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
    }
    return positions_;
}

UnitCell CSystem::cell() {
    check_callback(system_->cell, "cell");
    // Starts at zero, so a callback that succeeds without writing describes a non-periodic system.
    double values[9] = {0.0};
    check_status(system_->cell(system_->user_data, values), "cell");
    Matrix3 matrix;
    for (size_t i = 0; i < 3; i++) {
        for (size_t j = 0; j < 3; j++) {
            // Rows stay rows: values[5] lands in matrix[1][2], the z component of the second cell
            // vector.
            matrix[i][j] = values[3 * i + j];
        }
    }
    return UnitCell::from(matrix);
}

void CSystem::compute_neighbors(double cutoff) {
    check_callback(system_->compute_neighbors, "compute_neighbors");
    check_status(system_->compute_neighbors(system_->user_data, cutoff), "compute_neighbors");
}

std::span<const Pair> CSystem::pairs() {
    check_callback(system_->pairs, "pairs");
    const sphx_pair_t* pairs = nullptr;
    uintptr_t count = 0;
    check_status(system_->pairs(system_->user_data, &pairs, &count), "pairs");
    // The count is tested first, so a NULL array with zero pairs is a valid empty result, and only
    // a non-zero count makes NULL an error.
    if (count == 0) {
        return {};
    }
    if (pairs == nullptr) {
        null_array("pairs");
    }
    // same layout (checked above): the caller's array is read in place
    return {reinterpret_cast<const Pair*>(pairs), count};
}

std::span<const Pair> CSystem::pairs_containing(size_t atom) {
    check_callback(system_->pairs_containing, "pairs_containing");
    const sphx_pair_t* pairs = nullptr;
    uintptr_t count = 0;
    check_status(system_->pairs_containing(system_->user_data, atom, &pairs, &count), "pairs_containing");
    if (count == 0) {
        return {};
    }
    if (pairs == nullptr) {
        null_array("pairs_containing");
    }
    // This cast relies on the same layout assertions as pairs(), so a change to either pair record
    // must keep both in step.
    return {reinterpret_cast<const Pair*>(pairs), count};
}

} // namespace spheraxis::capi

using namespace spheraxis;

extern "C" sphx_status_t sphx_basic_systems_read(const char* path, sphx_system_t** systems, uintptr_t* count) {
    return capi::catch_unwind([&]() {
        auto location = SPHX_CHECKS_LOCATION();
        capi::check_pointer(path, "path", location);
        capi::check_pointer(systems, "systems", location);
        capi::check_pointer(count, "count", location);
        // Called only for its check, with the result dropped: a malformed path fails here, before
        // the error about the unavailable feature.
        text::decode_utf8(path);
        throw Error::atomfolio(
            "read_from_file is only available with the atomfolio feature enabled "
            "(SPHERAXIS_ENABLE_ATOMFOLIO=ON in CMake)"
        );
    });
}

extern "C" sphx_status_t sphx_basic_systems_free(sphx_system_t* systems, uintptr_t count) {
    // `sphx_basic_systems_read` never creates systems in this build, so an
    // array given here was not made by the library: it is the caller's memory
    // and is left alone.
    (void)systems;
    (void)count;
    return SPHX_SUCCESS;
}
