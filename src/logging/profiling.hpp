#ifndef SPHERAXIS_LOGGING_PROFILING_HPP
#define SPHERAXIS_LOGGING_PROFILING_HPP

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "errors/source_location.hpp"

namespace spheraxis::profiling {

/// One instrumented place in the code. Declared as a function-local static by
/// `SPHX_PROFILE`, registered (given an id) on its first use while the
/// collection is enabled. Ids come from a process-wide counter starting at 1
/// and survive `clear()`. Call sites that share both module path and name
/// share one id, so that every full name appears once in a report.
struct CallSite {
    const char* name;    // span name, e.g. "NeighborsList"
    const char* module;  // module path, e.g. "spheraxis::systems::neighbors"
    const char* file;    // source file, relative to the repository
    int line;
    std::atomic<uint32_t> id{0};  // 0 until registered
};

/// An open timing span; closes when destroyed. Opening one costs a check of
/// one process-wide flag while the collection is disabled. While enabled, the
/// span records its start time and the span open on the same thread as its
/// caller; closing it adds the elapsed time and one call to its call site,
/// and one call to the (caller, callee) pair when there is a caller. A span
/// opened while collecting is recorded when it closes even if the collection
/// was switched off in between.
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
/// Discard all collected data; the ids of registered call sites are kept
void clear() noexcept;

/// The collected data of one call site
struct SpanRecord {
    uint32_t id = 0;
    std::string module;
    std::string name;
    uint64_t total_ns = 0;
    uint64_t calls = 0;
};

/// The number of times the span `callee` was opened while `caller` was the
/// innermost open span of the same thread
struct CallRecord {
    uint32_t caller = 0;
    uint32_t callee = 0;
    uint64_t count = 0;
};

/// A consistent copy of the collected data: the spans closed at least once
/// since the last `clear()`, by increasing id, and the call pairs by
/// increasing (caller, callee)
struct Snapshot {
    std::vector<SpanRecord> spans;
    std::vector<CallRecord> calls;
};

Snapshot snapshot();

/// Render `data` in one of the formats "table", "short_table" or "json"; any
/// other format is an `InvalidParameter` error.
///
/// - "json": {"timings":{"<full name>":{"id":..,"elapsed":"..","called":..},
///   ...},"calls":[{"caller":..,"callee":..,"count":..},...]}, compact. The
///   full name is "<module>::<name>", the name between braces when it holds
///   a space. "elapsed" is written by `format_elapsed`.
/// - "table": one row per span, callers before the spans they call (ties
///   and cycles broken by the smallest id), with the columns "id", "span
///   name" (the full name), "call count", "called by" (caller ids joined by
///   ", ", or an em dash), "total" and "mean" (`format_elapsed_fixed`), the
///   mean followed by a warning sign when it is below 1500 ns. Every line
///   ends with a newline.
/// - "short_table": the same with the span's own name.
std::string render(const Snapshot& data, std::string_view format);

/// `render(snapshot(), format)`; the format is checked first
std::string report(std::string_view format);

/// A duration in the largest of the units s, ms, µs, ns in which its value is
/// at least 1 (ns for zero), written exactly with no trailing zeros:
/// 1234567 -> "1.234567ms", 1500 -> "1.5µs", 2000000000 -> "2s"
std::string format_elapsed(uint64_t nanoseconds);

/// A duration with exactly two decimals, in the largest unit in which the
/// rounded value is at least 1: 1234567 -> "1.23ms", 999.999 -> "1.00µs",
/// 12 -> "12.00ns"
std::string format_elapsed_fixed(double nanoseconds);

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
