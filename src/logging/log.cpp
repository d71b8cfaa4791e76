#include "logging/log.hpp"

#include <atomic>
#include <mutex>

namespace spheraxis::logging {

namespace {

/// The maximum level of the records that are created; `Off` until the first
/// callback is installed
std::atomic<int32_t> max_level{static_cast<int32_t>(Level::Off)};

struct CallbackStore {
    std::mutex mutex;
    Callback callback = nullptr;
};

/// Created on first use and never destroyed, so that records raised while
/// the process exits (from detached threads or static destructors) never
/// touch a destroyed mutex.
CallbackStore& store() {
    static CallbackStore* instance = new CallbackStore();
    return *instance;
}

/// True while this thread runs the callback, and therefore holds the store's
/// mutex
thread_local bool running_callback = false;

/// Clears `running_callback` when the callback returns or throws
struct CallbackGuard {
    CallbackGuard() noexcept { running_callback = true; }
    ~CallbackGuard() { running_callback = false; }
    CallbackGuard(const CallbackGuard&) = delete;
    CallbackGuard& operator=(const CallbackGuard&) = delete;
};

} // namespace

bool enabled(Level level) noexcept {
    auto value = static_cast<int32_t>(level);
    return value > static_cast<int32_t>(Level::Off) && value <= max_level.load(std::memory_order_relaxed);
}

void log(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level) || running_callback) {
        return;
    }

    std::string text;
    text.reserve(target.size() + 4 + message.size());
    text += target;
    text += " -- ";
    text += message;
    // the callback receives a NUL-terminated text: keep what comes before
    // the first NUL
    auto nul = text.find('\0');
    if (nul != std::string::npos) {
        text.resize(nul);
    }

    auto& callbacks = store();
    std::lock_guard<std::mutex> lock(callbacks.mutex);
    if (callbacks.callback == nullptr) {
        return;
    }
    CallbackGuard guard;
    try {
        callbacks.callback(static_cast<int32_t>(level), text.c_str());
    } catch (...) {
        // a failing callback loses its record and affects nothing else
    }
}

void set_callback(Callback callback) {
    auto& callbacks = store();
    if (running_callback) {
        // this thread is inside the callback and already holds the mutex
        callbacks.callback = callback;
    } else {
        std::lock_guard<std::mutex> lock(callbacks.mutex);
        callbacks.callback = callback;
    }
    max_level.store(static_cast<int32_t>(Level::Info), std::memory_order_relaxed);
}

} // namespace spheraxis::logging
