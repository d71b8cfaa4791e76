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
/// "spheraxis::systems::neighbors".
///
/// The callback runs while the process-wide callback mutex is held, so
/// records raised on different threads reach it one at a time, in the order
/// in which the threads take the lock. A record is dropped (never delivered,
/// never an error) when:
/// - its level is not enabled;
/// - no callback is installed (`set_callback(nullptr)`);
/// - it is raised on the thread that is currently running the callback (a
///   callback that calls back into the library): the mutex is not
///   re-entrant, so serving it would deadlock;
/// - the callback throws a C++ exception: it is caught here, the record is
///   lost and the mutex is released.
/// The text is NUL-terminated for the callback; a text holding a NUL byte is
/// cut before its first NUL. The pointer is valid only during the call.
void log(Level level, std::string_view target, std::string_view message);

/// Install `callback` (nullptr removes it: later records are dropped) and set
/// the maximum level to info. Called from inside the running callback on the
/// same thread, the replacement applies to the next records (no deadlock).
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
