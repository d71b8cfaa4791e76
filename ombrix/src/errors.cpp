// Per-thread last error text and the helpers of the error reports
#include "internal.hpp"

namespace ombrix {

namespace {

constexpr const char* OUT_OF_MEMORY_TEXT = "out of memory while storing the error message";

struct LastError {
    std::string text;
    /// what omx_last_error returns: `text.c_str()`, or a fixed text when the
    /// message could not be stored
    const char* current = "";
};

LastError& last_error() noexcept {
    thread_local LastError storage;
    return storage;
}

} // namespace

void set_last_error(std::string_view message) noexcept {
    auto& storage = last_error();
    try {
        storage.text.assign(message.data(), message.size());
        storage.current = storage.text.c_str();
    } catch (...) {
        storage.current = OUT_OF_MEMORY_TEXT;
    }
}

void check_callback(omx_status_t status, const char* callback) {
    if (status != OMX_SUCCESS) {
        internal_failure(std::string("array callback '") + callback + "' failed with status " + std::to_string(status));
    }
}

std::string join_names(const std::vector<std::string>& names) {
    std::string result = "[";
    for (size_t i = 0; i < names.size(); i++) {
        if (i != 0) {
            result += ", ";
        }
        result += names[i];
    }
    result += "]";
    return result;
}

} // namespace ombrix

const char* omx_last_error(void) {
    return ombrix::last_error().current;
}
