#include "systems/system_types.hpp"

#include "errors/error.hpp"

namespace spheraxis {

SystemTypes::SystemTypes(Systems& systems): systems_(systems), sizes_(systems.size()), types_(systems.size()) {}

size_t SystemTypes::size(size_t system) {
    check_index(system, systems_.size());
    auto& size = sizes_[system];
    if (!size) {
        size = systems_[system]->size();
    }
    return *size;
}

const std::vector<int32_t>& SystemTypes::types(size_t system) {
    check_index(system, systems_.size());
    auto& types = types_[system];
    if (!types) {
        // the span of a caller's system may not outlive the next operation
        // on it: it is copied at once
        auto span = systems_[system]->types();
        types.emplace(span.begin(), span.end());
    }
    return *types;
}

} // namespace spheraxis
