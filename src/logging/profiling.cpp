/*
 * Measures how long instrumented scopes run and which scope called which, then prints the totals
 * as a table or as JSON. A `Span` notes the time and links itself to the innermost open span of
 * its thread when built; its destructor adds the elapsed time and the caller to a process-wide
 * collector guarded by one mutex. Call sites receive a numeric id on first use and keep it for the
 * life of the process. Reports work on a `Snapshot` copied under the lock, so formatting never
 * holds up running spans.
 */
#include "logging/profiling.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "errors/error.hpp"

namespace spheraxis::profiling {

namespace {

/// Read on every span opening: the one cost of a span while disabled
std::atomic<bool> collecting{false};

// `total_ns` includes the time spent in nested spans: a span of 10 ms around one of 4 ms counts
// the full 10.
struct SpanStats {
    uint64_t total_ns = 0;
    uint64_t calls = 0;
};

// `mutex` guards all the other members. Entries of `names`, `ids` and `stats` are never removed,
// because call sites cache their id and use it as an index.
struct Collector {
    std::mutex mutex;
    /// registered call sites: module path and name of id `i + 1`
    std::vector<std::pair<std::string, std::string>> names;
    // Looks an id up by module and name, so that call sites with the same two texts share one id
    // and one total.
    std::map<std::pair<std::string, std::string>, uint32_t> ids;
    /// indexed by id - 1, like `names`
    std::vector<SpanStats> stats;
    // Number of calls for each (caller id, callee id) pair; calls without an enclosing span are
    // not in it.
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> calls;
};

/// Created on first use and never destroyed, so that spans closing while the
/// process exits never touch a destroyed collector
Collector& collector() {
    static Collector* instance = new Collector();
    return *instance;
}

/// The innermost span open on this thread, the caller of the next one
thread_local Span* current_span = nullptr;

// The steady clock never runs backwards, so the difference of two readings can not wrap below
// zero.
uint64_t now_ns() noexcept {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

/// Give `site` its id, returning 0 if that fails (the span is then not
/// recorded, the instrumented code is unaffected)
uint32_t register_site(CallSite& site) noexcept {
    try {
        auto& data = collector();
        std::lock_guard<std::mutex> lock(data.mutex);
        // Read again under the lock, since two threads may both have seen 0 in the constructor.
        // The mutex already orders this read, so relaxed is enough.
        auto id = site.id.load(std::memory_order_relaxed);
        if (id != 0) {
            return id;  // another thread registered it meanwhile
        }

        auto key = std::make_pair(
            std::string(site.module != nullptr ? site.module : ""),
            std::string(site.name != nullptr ? site.name : "")
        );
        auto found = data.ids.find(key);
        if (found != data.ids.end()) {
            id = found->second;
        } else {
            data.names.push_back(key);
            data.stats.emplace_back();
            // Taken after the insertion, so the first id is 1 and 0 stays free to mean "not
            // registered".
            id = static_cast<uint32_t>(data.names.size());
            data.ids.emplace(std::move(key), id);
        }
        // Pairs with the acquire load in the `Span` constructor.
        site.id.store(id, std::memory_order_release);
        return id;
    } catch (...) {
        return 0;
    }
}

constexpr std::string_view EM_DASH = "\u2014";
constexpr std::string_view WARNING = " \u26A0\uFE0F ";
// Least width of the name column, obtained by padding its header: "span name" has 9 characters and
// gets 35 spaces. Longer names still widen the column.
constexpr uint64_t SPAN_NAME_WIDTH = 44;

struct Unit {
    uint64_t scale;
    std::string_view name;
};

/// From the largest to the smallest
constexpr std::array<Unit, 4> UNITS = {{
    {1000000000, "s"},
    {1000000, "ms"},
    {1000, "\u00B5s"},
    {1, "ns"},
}};

// A name holding a space is put in braces: module "a::b" and name "run step" give "a::b::{run
// step}".
std::string full_name(const SpanRecord& span) {
    std::string result = span.module;
    result += "::";
    if (span.name.find(' ') != std::string::npos) {
        result += '{';
        result += span.name;
        result += '}';
    } else {
        result += span.name;
    }
    return result;
}

void append_json_string(std::string& output, std::string_view text) {
    constexpr std::string_view hex = "0123456789abcdef";
    output += '"';
    for (char c: text) {
        // Where `char` is signed, the bytes of non-ASCII characters are negative; without this
        // conversion they would pass for control characters and index `hex` out of range.
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            output += '\\';
            output += c;
        } else if (byte < 0x20) {
            output += "\\u00";
            output += hex[byte >> 4];
            output += hex[byte & 0xF];
        } else {
            output += c;
        }
    }
    output += '"';
}

std::string render_json(const Snapshot& data) {
    std::string output = "{\"timings\":{";
    bool first = true;
    for (const auto& span: data.spans) {
        if (!first) {
            output += ',';
        }
        first = false;
        append_json_string(output, full_name(span));
        output += ":{\"id\":";
        output += std::to_string(span.id);
        output += ",\"elapsed\":";
        // Written as a string with its unit, such as "1.5ms", not as a number.
        append_json_string(output, format_elapsed(span.total_ns));
        output += ",\"called\":";
        output += std::to_string(span.calls);
        output += '}';
    }
    output += "},\"calls\":[";
    first = true;
    for (const auto& call: data.calls) {
        if (!first) {
            output += ',';
        }
        first = false;
        output += "{\"caller\":";
        output += std::to_string(call.caller);
        output += ",\"callee\":";
        output += std::to_string(call.callee);
        output += ",\"count\":";
        output += std::to_string(call.count);
        output += '}';
    }
    output += "]}";
    return output;
}

/// Indexes into `data.spans`, callers before the spans they call. Among the
/// spans whose callers are all placed, the smallest id comes first; in a
/// cycle of calls (recursion through several spans) the smallest id of the
/// remaining spans is placed next. A span calling itself is ignored here.
std::vector<size_t> callers_first(const Snapshot& data) {
    std::map<uint32_t, size_t> index;
    for (size_t i = 0; i < data.spans.size(); i++) {
        index.emplace(data.spans[i].id, i);
    }

    std::vector<size_t> pending_callers(data.spans.size(), 0);
    std::vector<std::vector<size_t>> callees(data.spans.size());
    for (const auto& call: data.calls) {
        auto caller = index.find(call.caller);
        auto callee = index.find(call.callee);
        // A caller can be missing from the spans: while an outer span is still open it has no
        // finished call and is left out of the snapshot, yet its inner spans have already recorded
        // it.
        if (caller == index.end() || callee == index.end() || call.caller == call.callee) {
            continue;
        }
        callees[caller->second].push_back(callee->second);
        pending_callers[callee->second] += 1;
    }

    // (id, index) pairs, so that the smallest id comes first
    std::set<std::pair<uint32_t, size_t>> ready;
    // Spans not placed yet. One leaves on every turn of the loop, which guarantees that the loop
    // ends even when calls form a cycle.
    std::set<std::pair<uint32_t, size_t>> remaining;
    for (size_t i = 0; i < data.spans.size(); i++) {
        remaining.emplace(data.spans[i].id, i);
        if (pending_callers[i] == 0) {
            ready.emplace(data.spans[i].id, i);
        }
    }

    std::vector<size_t> order;
    order.reserve(data.spans.size());
    while (!remaining.empty()) {
        // With calls 1 to 2, 2 to 3 and 3 to 2, nothing is ready once 1 is placed, since 2 and 3
        // wait for each other. The smallest id, 2, is then taken, which makes 3 ready: the order
        // is 1, 2, 3. `next` is a copy because both sets erase the element right after.
        auto next = ready.empty() ? *remaining.begin() : *ready.begin();
        ready.erase(next);
        remaining.erase(next);
        order.push_back(next.second);
        for (auto callee: callees[next.second]) {
            auto key = std::make_pair(data.spans[callee].id, callee);
            // In a cycle a callee may be placed already. Counting it down further could make it
            // ready again and list it twice.
            if (remaining.count(key) == 0) {
                continue;
            }
            pending_callers[callee] -= 1;
            if (pending_callers[callee] == 0) {
                ready.insert(key);
            }
        }
    }
    return order;
}

/// Number of code points: the width of a cell, counting the warning sign and
/// its variation selector as the two columns an emoji takes
size_t display_width(std::string_view text) {
    size_t width = 0;
    for (char c: text) {
        // Skips the continuation bytes of UTF-8, which have the form 10xxxxxx: "1.00µs" takes 7
        // bytes but counts as 6.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            width += 1;
        }
    }
    return width;
}

// Takes a text rather than a `char`, as the box-drawing characters are several bytes long.
std::string repeat(std::string_view text, size_t count) {
    std::string result;
    result.reserve(text.size() * count);
    for (size_t i = 0; i < count; i++) {
        result += text;
    }
    return result;
}

// All cells are built as text first, since the column widths depend on every row; only then are
// the borders and lines drawn.
std::string render_table(const Snapshot& data, bool full_names) {
    using Row = std::array<std::string, 6>;
    std::vector<Row> rows;
    rows.reserve(data.spans.size() + 1);
    rows.push_back({"id", "span name" + std::string(SPAN_NAME_WIDTH - 9, ' '), "call count", "called by", "total", "mean"});

    // The inner set sorts the callers and removes repeats, so a span called from 2 and 1 shows "1,
    // 2". A span that calls itself lists its own id.
    std::map<uint32_t, std::set<uint32_t>> callers_of;
    for (const auto& call: data.calls) {
        callers_of[call.callee].insert(call.caller);
    }
    std::map<uint32_t, std::string> called_by;
    for (const auto& [callee, callers]: callers_of) {
        auto& text = called_by[callee];
        for (auto caller: callers) {
            if (!text.empty()) {
                text += ", ";
            }
            text += std::to_string(caller);
        }
    }

    for (auto i: callers_first(data)) {
        const auto& span = data.spans[i];
        auto callers = called_by.find(span.id);
        // Snapshots from `snapshot()` hold no span with zero calls, but `render` accepts one built
        // by hand.
        double mean = span.calls == 0 ? 0.0 : static_cast<double>(span.total_ns) / static_cast<double>(span.calls);
        auto mean_text = format_elapsed_fixed(mean);
        // Compares the exact mean, not the printed one: 1499.9 ns prints as "1.50µs" and still
        // gets the sign, while 1500 ns does not.
        if (mean < 1500.0) {
            mean_text += WARNING;
        }
        rows.push_back({
            std::to_string(span.id),
            full_names ? full_name(span) : span.name,
            std::to_string(span.calls),
            callers != called_by.end() ? callers->second : std::string(EM_DASH),
            format_elapsed_fixed(static_cast<double>(span.total_ns)),
            std::move(mean_text),
        });
    }

    std::array<size_t, 6> widths = {};
    for (const auto& row: rows) {
        for (size_t column = 0; column < row.size(); column++) {
            widths[column] = std::max(widths[column], display_width(row[column]));
        }
    }

    auto border = [&](std::string_view left, std::string_view middle, std::string_view right) {
        std::string line(left);
        for (size_t column = 0; column < widths.size(); column++) {
            if (column != 0) {
                line += middle;
            }
            // The 2 stands for the spaces at both sides of a cell, which `row_line` writes as one
            // before the text and at least one after.
            line += repeat("\u2550", widths[column] + 2);
        }
        line += right;
        line += '\n';
        return line;
    };

    auto row_line = [&](const Row& row) {
        std::string line = "\u2551";
        for (size_t column = 0; column < row.size(); column++) {
            line += ' ';
            line += row[column];
            // Padding follows the display width because `size()` counts bytes and would misalign
            // cells with "µs" or the dash. The subtraction can not go below zero, as each width is
            // the maximum over the rows.
            line += std::string(widths[column] - display_width(row[column]) + 1, ' ');
            line += "\u2551";
        }
        line += '\n';
        return line;
    };

    std::string output = border("\u2554", "\u2566", "\u2557");
    output += row_line(rows[0]);
    output += border("\u2560", "\u256C", "\u2563");
    for (size_t i = 1; i < rows.size(); i++) {
        output += row_line(rows[i]);
    }
    output += border("\u255A", "\u2569", "\u255D");
    return output;
}

bool is_known_format(std::string_view format) {
    return format == "table" || format == "short_table" || format == "json";
}

void check_format(std::string_view format) {
    if (!is_known_format(format)) {
        throw Error::invalid_parameter(
            "invalid data format in sphx_profiling_get: " + std::string(format) +
            ", expected 'table', 'short_table' or 'json'"
        );
    }
}

} // namespace

Span::Span(CallSite& site) noexcept {
    // Such a span stays out of the records even if collection is enabled before it closes.
    if (!collecting.load(std::memory_order_relaxed)) {
        return;
    }
    auto id = site.id.load(std::memory_order_acquire);
    if (id == 0 && register_site(site) == 0) {
        return;
    }
    // Set only once an id is certain: the destructor takes a null `site_` as the mark of an
    // unrecorded span and relies on a valid id otherwise.
    site_ = &site;
    parent_ = current_span;
    current_span = this;
    // Read last, so that registering the site is not counted in this span's own time.
    start_ns_ = now_ns();
}

// `collecting` is not asked again, so a span opened before collection was disabled is still
// recorded. Spans must close on their own thread in the reverse order of opening, or
// `current_span` would be restored to the wrong one.
Span::~Span() {
    if (site_ == nullptr) {
        return;
    }
    // Read before taking the lock, so that waiting for other threads does not lengthen this span,
    // though it does count for the enclosing one.
    auto elapsed = now_ns() - start_ns_;
    current_span = parent_;

    auto id = site_->id.load(std::memory_order_relaxed);
    auto caller = parent_ != nullptr ? parent_->site_->id.load(std::memory_order_relaxed) : 0;
    try {
        auto& data = collector();
        std::lock_guard<std::mutex> lock(data.mutex);
        auto& stats = data.stats[id - 1];
        stats.total_ns += elapsed;
        // Updated before the pair below is inserted: if that runs out of memory, the time and the
        // count are kept and only the link to the caller is missing.
        stats.calls += 1;
        if (caller != 0) {
            data.calls[{caller, id}] += 1;
        }
    } catch (...) {
        // out of memory for a new call pair: this call goes unrecorded
    }
}

// Collected data is kept when switching off; only `clear` resets it.
void enable(bool enabled) noexcept {
    collecting.store(enabled, std::memory_order_relaxed);
}

// Ids and names stay, since call sites go on using their cached ids. A span open during the call
// later adds its full duration, including the part before the reset.
void clear() noexcept {
    auto& data = collector();
    std::lock_guard<std::mutex> lock(data.mutex);
    std::fill(data.stats.begin(), data.stats.end(), SpanStats{});
    data.calls.clear();
}

Snapshot snapshot() {
    auto& data = collector();
    std::lock_guard<std::mutex> lock(data.mutex);
    Snapshot result;
    for (size_t i = 0; i < data.stats.size(); i++) {
        const auto& stats = data.stats[i];
        // Leaves out sites with no finished call since the last `clear`, so the ids of a snapshot
        // can have gaps.
        if (stats.calls == 0) {
            continue;
        }
        result.spans.push_back(SpanRecord{
            static_cast<uint32_t>(i + 1), data.names[i].first, data.names[i].second, stats.total_ns, stats.calls,
        });
    }
    result.calls.reserve(data.calls.size());
    for (const auto& [pair, count]: data.calls) {
        result.calls.push_back(CallRecord{pair.first, pair.second, count});
    }
    return result;
}

std::string render(const Snapshot& data, std::string_view format) {
    check_format(format);
    if (format == "json") {
        return render_json(data);
    }
    return render_table(data, format == "table");
}

std::string report(std::string_view format) {
    // Checked before the snapshot, so an unknown format fails without copying anything. `render`
    // checks again because it can be called directly.
    check_format(format);
    return render(snapshot(), format);
}

// Exact, without rounding: takes the largest unit that fits at least once and keeps every non-zero
// digit, so 1500000 gives "1.5ms". Zero falls through to the last unit and gives "0ns".
std::string format_elapsed(uint64_t nanoseconds) {
    for (const auto& unit: UNITS) {
        if (nanoseconds < unit.scale && unit.scale != 1) {
            continue;
        }
        auto text = std::to_string(nanoseconds / unit.scale);
        auto remainder = nanoseconds % unit.scale;
        // Adding the scale keeps the leading zeros of the fraction: 1050000 ns leaves 50000, the
        // sum 1050000 loses its first digit to give "050000", and the result is "1.05ms".
        if (remainder != 0) {
            // the fraction's digits, then trailing zeros dropped
            auto digits = std::to_string(unit.scale + remainder).substr(1);
            // The remainder is not zero, so at least one digit survives.
            digits.erase(digits.find_last_not_of('0') + 1);
            text += '.';
            text += digits;
        }
        text += unit.name;
        return text;
    }
    return "0ns";  // not reached: the last unit always matches
}

// Always two decimals, in the largest unit whose rounded text does not start with 0. 1500 gives
// "0.00" in s and in ms, then "1.50µs"; 999999 rounds up to "1.00ms".
std::string format_elapsed_fixed(double nanoseconds) {
    std::array<char, 64> buffer = {};
    for (const auto& unit: UNITS) {
        auto value = nanoseconds / static_cast<double>(unit.scale);
        auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 2);
        if (error != std::errc()) {
            continue;
        }
        std::string text(buffer.data(), end);
        // decide on the rounded text, so that "0.99" never gets a larger unit
        // and "1000.00ns" is written "1.00µs"
        if (text[0] != '0' || unit.scale == 1) {
            text += unit.name;
            return text;
        }
    }
    return "0.00ns";
}

} // namespace spheraxis::profiling
