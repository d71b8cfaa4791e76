/*
 * Fills one optional slot per system on first request and answers later requests from it, sizes
 * and types independently.
 */
#include "systems/system_types.hpp"

#include "errors/error.hpp"

namespace spheraxis {

void copy_types(System& system, std::vector<int32_t>& types) {
    auto span = system.types();
    types.assign(span.begin(), span.end());
}

SystemTypes::SystemTypes(Systems& systems): systems_(systems), sizes_(systems.size()), types_(systems.size()) {}

size_t SystemTypes::size(size_t system) {
    check_index(system, systems_.size());
    auto& size = sizes_[system];
    // Tests for a stored value, not for zero: an empty system's size 0 is cached too.
    if (!size) {
        size = systems_[system]->size();
    }
    return *size;
}

const std::vector<int32_t>& SystemTypes::types(size_t system) {
    check_index(system, systems_.size());
    auto& types = types_[system];
    if (!types) {
        copy_types(*systems_[system], types.emplace());
    }
    // The reference stays valid across later calls, since `types_` is never resized.
    return *types;
}

} // namespace spheraxis
