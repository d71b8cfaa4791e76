#ifndef SPHERAXIS_LOGGING_LOG_HPP
#define SPHERAXIS_LOGGING_LOG_HPP

#include <cstdint>
#include <string>
#include <string_view>

namespace spheraxis::logging {

/// Log levels, with the integer values passed to the caller's callback
enum class Level: int32_t {
    Off = 0,
    Error = 1,
    Warn = 2,
    Info = 3,
    Debug = 4,
    Trace = 5,
};

/// The caller's logging callback, as installed through the C interface
using Callback = void (*)(int32_t level, const char* message);

/// Is a record at `level` created at all? Until the first `set_callback`
/// the maximum level is `Off`, and no record is created.
bool enabled(Level level) noexcept;

/// Deliver one record: the callback receives "{target} -- {message}".
/// `target` is the module path of the code raising the record, such as
/// "spheraxis::systems::neighbors". Records raised while the callback is
/// running on the same thread are dropped (no deadlock on re-entry).
void log(Level level, std::string_view target, std::string_view message);

/// Install `callback` (nullptr removes it) and set the maximum level to info
void set_callback(Callback callback);

} // namespace spheraxis::logging

/// Log only if the level is enabled; `message` is evaluated only then.
#define SPHX_LOG(level, target, message)                                       \
    do {                                                                       \
        if (::spheraxis::logging::enabled(level)) {                            \
            ::spheraxis::logging::log(level, target, message);                 \
        }                                                                      \
    } while (false)

#define SPHX_LOG_ERROR(target, message) SPHX_LOG(::spheraxis::logging::Level::Error, target, message)
#define SPHX_LOG_WARN(target, message) SPHX_LOG(::spheraxis::logging::Level::Warn, target, message)
#define SPHX_LOG_INFO(target, message) SPHX_LOG(::spheraxis::logging::Level::Info, target, message)
#define SPHX_LOG_DEBUG(target, message) SPHX_LOG(::spheraxis::logging::Level::Debug, target, message)

#endif
