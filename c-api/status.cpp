#include "status.hpp"

#include <cstdio>
#include <cstring>

namespace spheraxis::capi {

namespace {
/// Set once this thread's last error storage has been destroyed (thread
/// exit); a trivially destructible flag stays readable until the very end
thread_local bool LAST_ERROR_DESTROYED = false;

struct LastErrorStorage {
    std::string message;
    ~LastErrorStorage() { LAST_ERROR_DESTROYED = true; }
};

/// The last error text of this thread; empty until the first failure.
/// NULL once the thread is being torn down.
std::string* last_error_message() {
    if (LAST_ERROR_DESTROYED) {
        return nullptr;
    }
    thread_local LastErrorStorage storage;
    return &storage.message;
}
} // namespace

sphx_status_t store_error(const Error& error) noexcept {
    try {
        // a text with a NUL byte is cut before it: the caller reads a
        // NUL-terminated text
        const auto& display = error.display();
        auto length = std::strlen(display.c_str());
        if (auto* message = last_error_message()) {
            message->assign(display.data(), length);
        }
    } catch (...) {
        // out of memory while storing the text: keep the status
    }
    return error.status();
}

void write_to_buffer(std::string_view text, char* buffer, uintptr_t buffer_size) {
    auto room = buffer_size == 0 ? 0 : buffer_size - 1;
    if (buffer_size == 0 || text.size() > room) {
        throw Error::buffer_size(
            "got space for " + std::to_string(room) + " characters, but we need to write " +
            std::to_string(text.size())
        );
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
}

} // namespace spheraxis::capi

extern "C" const char* sphx_last_error(void) {
    try {
        if (auto* message = spheraxis::capi::last_error_message()) {
            return message->c_str();
        }
    } catch (...) {
        // fall through to the report below
    }
    std::fputs("ERROR: unable to get last error message!\n", stderr);
    return nullptr;
}
