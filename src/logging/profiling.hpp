#ifndef SPHERAXIS_LOGGING_PROFILING_HPP
#define SPHERAXIS_LOGGING_PROFILING_HPP

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors/source_location.hpp"

namespace spheraxis::profiling {

/// One instrumented place in the code. Declared as a function-local static by
/// `SPHX_PROFILE`, registered (given an id) on its first use while the
/// collection is enabled.
struct CallSite {
    const char* name;    // span name, e.g. "NeighborsList"
    const char* module;  // module path, e.g. "spheraxis::systems::neighbors"
    const char* file;    // source file, relative to the repository
    int line;
    std::atomic<uint32_t> id{0};  // 0 until registered
};

/// An open timing span; closes when destroyed. Opening one costs a check of
/// one process-wide flag while the collection is disabled.
class Span {
public:
    explicit Span(CallSite& site) noexcept;
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

private:
    CallSite* site_ = nullptr;  // nullptr when not collecting
    Span* parent_ = nullptr;
    uint64_t start_ns_ = 0;
};

/// Switch the collection on or off for the whole process
void enable(bool enabled) noexcept;
/// Discard all collected data
void clear() noexcept;

/// Render the collected data in one of the formats "table", "short_table" or
/// "json"; any other format is an `InvalidParameter` error.
std::string report(std::string_view format);

} // namespace spheraxis::profiling

#define SPHX_PROFILE_CONCAT_INNER(a, b) a##b
#define SPHX_PROFILE_CONCAT(a, b) SPHX_PROFILE_CONCAT_INNER(a, b)

/// Open a timing span named `name` for the rest of the enclosing scope,
/// recorded under the module path `module`
#define SPHX_PROFILE(name, module)                                                        \
    static ::spheraxis::profiling::CallSite SPHX_PROFILE_CONCAT(sphx_call_site_, __LINE__){ \
        name, module, SPHERAXIS_SOURCE_FILE, __LINE__};                                  \
    ::spheraxis::profiling::Span SPHX_PROFILE_CONCAT(sphx_span_, __LINE__)(             \
        SPHX_PROFILE_CONCAT(sphx_call_site_, __LINE__))

#endif
