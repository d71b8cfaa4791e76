// Process-wide registry of array origins
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "internal.hpp"

namespace ombrix {

namespace {

struct OriginRegistry {
    // Guards both containers below; the exported functions hold it for the whole time they use
    // them.
    std::mutex mutex;
    /// names[id - 1] is the name of origin `id`
    std::vector<std::string> names;
    std::unordered_map<std::string, omx_data_origin_t> ids;
};

OriginRegistry& registry() {
    // never destroyed, so that arrays released during the process exit can
    // still report their origin
    static auto* instance = new OriginRegistry();
    // The initialization of a local static is thread-safe, so concurrent first calls get the same
    // registry.
    return *instance;
}

} // namespace

} // namespace ombrix

using namespace ombrix;

// Registering a known name again gives back its existing id, so independent callers can share an
// origin by name.
omx_status_t omx_register_data_origin(const char* name, omx_data_origin_t* origin) {
    return guard([&]() {
        check_pointer(name, "name");
        check_pointer(origin, "origin");
        if (name[0] == '\0') {
            invalid("data origin names can not be empty");
        }
        auto& origins = registry();
        std::lock_guard<std::mutex> lock(origins.mutex);
        auto found = origins.ids.find(name);
        if (found != origins.ids.end()) {
            *origin = found->second;
            return;
        }
        origins.names.reserve(origins.names.size() + 1);
        // Ids start at 1 and follow the order of registration: the first name gets 1, the second
        // 2. This leaves 0 free as an id that is not registered.
        auto id = static_cast<omx_data_origin_t>(origins.names.size() + 1);
        origins.ids.emplace(name, id);
        // cannot throw: room was reserved
        origins.names.emplace_back(name);
        *origin = id;
    });
}

omx_status_t omx_get_data_origin(omx_data_origin_t origin, char* buffer, uintptr_t buffer_size) {
    return guard([&]() {
        check_pointer(buffer, "buffer");
        auto& origins = registry();
        // `name` below refers into the vector, which a concurrent registration could reallocate,
        // so the lock has to last until the copy is done.
        std::lock_guard<std::mutex> lock(origins.mutex);
        // Zero must be refused explicitly, or `origin - 1` would wrap around.
        if (origin == 0 || origin > origins.names.size()) {
            invalid("unknown data origin " + std::to_string(origin));
        }
        const auto& name = origins.names[static_cast<size_t>(origin - 1)];
        // The terminator counts too: a name of 3 characters needs 4 bytes. A smaller buffer is
        // left unwritten.
        if (buffer_size < name.size() + 1) {
            throw Failure(OMX_BUFFER_SIZE_ERROR, "the buffer is too small for the name of data origin " +
                                                     std::to_string(origin) + ": got " + std::to_string(buffer_size) +
                                                     " bytes, but " + std::to_string(name.size() + 1) + " are needed");
        }
        std::memcpy(buffer, name.c_str(), name.size() + 1);
    });
}
