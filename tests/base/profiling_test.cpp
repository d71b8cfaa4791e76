/*
 * Checks the profiler from two sides: spans collected while code runs, and the rendering of
 * snapshots written by hand. A Span opened on a CallSite counts as a call of that site, and also
 * as a caller/callee pair when another span is open on the same thread; snapshot() returns these
 * totals and report() prints them as JSON or as a table. The collection tests need the fixture
 * because the enabled flag and the collected data are global. The rendering tests pass their own
 * Snapshot to render(), so their timings are fixed and the output can be compared as exact text.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "errors/error.hpp"
#include "logging/profiling.hpp"

namespace profiling = spheraxis::profiling;
using profiling::CallRecord;
using profiling::CallSite;
using profiling::Snapshot;
using profiling::Span;
using profiling::SpanRecord;

namespace {

constexpr const char* MODULE = "spheraxis::tests::profiling";

// Starts each test enabled and empty, and leaves collection disabled and empty behind it. Ids
// survive clear(), so the tests read them from the call sites instead of expecting 1, 2 and so on.
class ProfilingTest: public testing::Test {
protected:
    void SetUp() override {
        profiling::enable(true);
        profiling::clear();
    }
    void TearDown() override {
        profiling::enable(false);
        profiling::clear();
    }
};

/// The report with every "elapsed" value replaced by "*"
std::string without_elapsed(const std::string& json) {
    // Timings change from run to run; masking them lets the rest of the report be compared as
    // exact text. The pattern stops at the first closing quote, so each value is replaced on its
    // own.
    static const std::regex elapsed("\"elapsed\":\"[^\"]*\"");
    return std::regex_replace(json, elapsed, "\"elapsed\":\"*\"");
}

// The result points into `data.spans`: it is valid only while that snapshot lives unchanged, and
// is null when no span has this id.
const SpanRecord* find_span(const Snapshot& data, uint32_t id) {
    for (const auto& span: data.spans) {
        if (span.id == id) {
            return &span;
        }
    }
    return nullptr;
}

} // namespace

TEST_F(ProfilingTest, NestedSpansGiveTimingsAndCallCounts) {
    static CallSite outer{"Outer", MODULE, __FILE__, __LINE__};
    static CallSite inner{"inner step", MODULE, __FILE__, __LINE__};
    // The inner span runs 2 x 3 = 6 times below the outer one and once on its own further down,
    // which gives 7 calls but only 6 with a caller.
    for (int i = 0; i < 2; i++) {
        Span span(outer);
        for (int j = 0; j < 3; j++) {
            Span nested(inner);
        }
    }
    {
        Span alone(inner);
    }

    auto outer_id = outer.id.load();
    auto inner_id = inner.id.load();
    // An id of 0 marks a call site that was never registered, so a used site must have another
    // value.
    ASSERT_NE(outer_id, 0u);
    ASSERT_NE(inner_id, 0u);
    ASSERT_NE(outer_id, inner_id);

    auto data = profiling::snapshot();
    ASSERT_EQ(data.spans.size(), 2u);
    EXPECT_EQ(find_span(data, outer_id)->calls, 2u);
    EXPECT_EQ(find_span(data, inner_id)->calls, 7u);
    // The inner span opened alone has no caller and adds no entry here.
    ASSERT_EQ(data.calls.size(), 1u);
    EXPECT_EQ(data.calls[0].caller, outer_id);
    EXPECT_EQ(data.calls[0].callee, inner_id);
    EXPECT_EQ(data.calls[0].count, 6u);

    auto json = profiling::report("json");
    auto outer_entry = "\"spheraxis::tests::profiling::Outer\":{\"id\":" + std::to_string(outer_id) +
                       ",\"elapsed\":\"*\",\"called\":2}";
    // A name with a space is written in braces after the module, while "Outer" above follows it
    // directly.
    auto inner_entry = "\"spheraxis::tests::profiling::{inner step}\":{\"id\":" + std::to_string(inner_id) +
                       ",\"elapsed\":\"*\",\"called\":7}";
    // The report lists spans by increasing id. The order is worked out from the ids rather than
    // taken from the order in which the spans were opened.
    auto timings = outer_id < inner_id ? outer_entry + "," + inner_entry : inner_entry + "," + outer_entry;
    EXPECT_EQ(without_elapsed(json), "{\"timings\":{" + timings + "},\"calls\":[{\"caller\":" +
                                         std::to_string(outer_id) + ",\"callee\":" + std::to_string(inner_id) +
                                         ",\"count\":6}]}");

    // every elapsed value is the exact total of the span
    std::smatch match;
    std::regex elapsed("\"id\":([0-9]+),\"elapsed\":\"([^\"]*)\"");
    auto text = json;
    int seen = 0;
    // Each turn handles the first entry left in `text`: the id finds the span in the snapshot,
    // whose total must format to the printed value.
    while (std::regex_search(text, match, elapsed)) {
        auto span = find_span(data, static_cast<uint32_t>(std::stoul(match[1].str())));
        ASSERT_NE(span, nullptr);
        EXPECT_EQ(match[2].str(), profiling::format_elapsed(span->total_ns));
        // Goes on after this entry. `match` refers to the old content of `text`, so it must not be
        // read after this assignment.
        text = match.suffix();
        seen += 1;
    }
    // Without this count, a pattern that matches nothing would skip the loop and let the test
    // pass.
    EXPECT_EQ(seen, 2);
}

namespace {
// A function of its own, so that the span closes on return and both calls go through the same
// place in the code, giving a count of 2.
void instrumented() {
    SPHX_PROFILE("Macro span", "spheraxis::tests");
}
} // namespace

TEST_F(ProfilingTest, MacroOpensASpanForTheEnclosingScope) {
    instrumented();
    instrumented();
    auto json = without_elapsed(profiling::report("json"));
    EXPECT_NE(json.find("\"spheraxis::tests::{Macro span}\":{\"id\":"), std::string::npos) << json;
    EXPECT_NE(json.find("\"elapsed\":\"*\",\"called\":2}"), std::string::npos) << json;
}

TEST_F(ProfilingTest, NothingCollectedGivesEmptyReports) {
    EXPECT_EQ(profiling::report("json"), "{\"timings\":{},\"calls\":[]}");
    // The exact text of an empty table is checked in EmptyTableHasTheHeaderOnly; here it is enough
    // that both paths agree.
    EXPECT_EQ(profiling::report("table"), profiling::render(Snapshot{}, "table"));
}

TEST_F(ProfilingTest, DisabledSpansAreNeitherRegisteredNorRecorded) {
    // Undoes the enable(true) of SetUp before the call site is first used, so the id checked below
    // has had no chance to be set.
    profiling::enable(false);
    static CallSite site{"Disabled", MODULE, __FILE__, __LINE__};
    {
        Span span(site);
    }
    EXPECT_EQ(site.id.load(), 0u);
    EXPECT_TRUE(profiling::snapshot().spans.empty());
}

TEST_F(ProfilingTest, ClearDiscardsDataAndKeepsIds) {
    static CallSite outer{"Cleared outer", MODULE, __FILE__, __LINE__};
    static CallSite inner{"Cleared inner", MODULE, __FILE__, __LINE__};
    {
        Span span(outer);
        Span nested(inner);
    }
    auto id = inner.id.load();
    profiling::clear();
    EXPECT_EQ(profiling::report("json"), "{\"timings\":{},\"calls\":[]}");

    {
        // Opened without the outer span this time: a caller entry that survived clear() would show
        // up in `data.calls`.
        Span span(inner);
    }
    EXPECT_EQ(inner.id.load(), id);
    auto data = profiling::snapshot();
    ASSERT_EQ(data.spans.size(), 1u);
    EXPECT_EQ(data.spans[0].id, id);
    EXPECT_EQ(data.spans[0].calls, 1u);
    EXPECT_TRUE(data.calls.empty());
}

// The two sites differ only in their line, so module and name decide the id, and the calls of both
// add up to 2 in one entry.
TEST_F(ProfilingTest, CallSitesWithTheSameNameShareTheirId) {
    static CallSite first{"Shared", MODULE, __FILE__, __LINE__};
    static CallSite second{"Shared", MODULE, __FILE__, __LINE__};
    {
        Span a(first);
    }
    {
        Span b(second);
    }
    EXPECT_EQ(first.id.load(), second.id.load());
    auto data = profiling::snapshot();
    ASSERT_EQ(data.spans.size(), 1u);
    EXPECT_EQ(data.spans[0].calls, 2u);
}

TEST_F(ProfilingTest, SpansOnWorkerThreadsAreRecordedWithTheirOwnCallers) {
    static CallSite main_site{"Main", MODULE, __FILE__, __LINE__};
    static CallSite task{"Task", MODULE, __FILE__, __LINE__};
    static CallSite step{"Step", MODULE, __FILE__, __LINE__};
    constexpr int threads_count = 4;
    constexpr int per_thread = 50;
    {
        // Stays open while the workers run. If open spans were tracked for the whole process
        // instead of per thread, "Main" would be listed as the caller of "Task".
        Span span(main_site);
        std::vector<std::thread> threads;
        for (int t = 0; t < threads_count; t++) {
            threads.emplace_back([]() {
                for (int i = 0; i < per_thread; i++) {
                    Span outer(task);
                    // Opened after `outer` and destroyed before it, so each turn gives one "Task"
                    // to "Step" call: 4 x 50 = 200 in total.
                    Span inner(step);
                }
            });
        }
        // The workers must be done before the snapshot is taken, and a std::thread that is still
        // joinable would end the program when the vector is destroyed.
        for (auto& thread: threads) {
            thread.join();
        }
    }

    auto data = profiling::snapshot();
    ASSERT_EQ(data.spans.size(), 3u);
    EXPECT_EQ(find_span(data, main_site.id.load())->calls, 1u);
    EXPECT_EQ(find_span(data, task.id.load())->calls, static_cast<uint64_t>(threads_count * per_thread));
    EXPECT_EQ(find_span(data, step.id.load())->calls, static_cast<uint64_t>(threads_count * per_thread));
    // the span open on the main thread is not the caller of the workers' spans
    ASSERT_EQ(data.calls.size(), 1u);
    EXPECT_EQ(data.calls[0].caller, task.id.load());
    EXPECT_EQ(data.calls[0].callee, step.id.load());
    EXPECT_EQ(data.calls[0].count, static_cast<uint64_t>(threads_count * per_thread));
}

namespace {
// Span fields are id, module, name, total time in nanoseconds and number of calls. Span 2 calls 1
// and 3, and 1 calls 3, so the order from caller to callee is 2, 1, 3 and differs from the order
// of the ids.
Snapshot example() {
    Snapshot data;
    data.spans = {
        {1, "spheraxis::calculators", "Inner", 4500000, 3},
        {2, "spheraxis::calculator", "Calculator::prepare", 2000000000, 1},
        {3, "spheraxis::math", "with space", 3000, 3},
    };
    // Entries are {caller, callee, count}. Span 3 is called twice from 1 and once from 2, which
    // makes up its 3 calls.
    data.calls = {{1, 3, 2}, {2, 1, 3}, {2, 3, 1}};
    return data;
}
} // namespace

// JSON keeps the order of the ids and writes exact times, so 4500000 ns is "4.5ms" here but
// "4.50ms" in the tables.
TEST(ProfilingRender, JsonWritesEveryEntry) {
    EXPECT_EQ(profiling::render(example(), "json"),
              "{\"timings\":{"
              "\"spheraxis::calculators::Inner\":{\"id\":1,\"elapsed\":\"4.5ms\",\"called\":3},"
              "\"spheraxis::calculator::Calculator::prepare\":{\"id\":2,\"elapsed\":\"2s\",\"called\":1},"
              "\"spheraxis::math::{with space}\":{\"id\":3,\"elapsed\":\"3\u00B5s\",\"called\":3}},"
              "\"calls\":[{\"caller\":1,\"callee\":3,\"count\":2},{\"caller\":2,\"callee\":1,\"count\":3},"
              "{\"caller\":2,\"callee\":3,\"count\":1}]}");
}

// Rows follow the calls, so span 2, which nobody calls, comes first. The mean is the total over
// the calls: 4500000 / 3 gives 1.50ms, and 3000 / 3 gives 1.00µs, low enough for the warning mark.
TEST(ProfilingRender, TableListsCallersFirst) {
    EXPECT_EQ(profiling::render(example(), "table"),
        "╔════╦══════════════════════════════════════════════╦════════════╦═══════════╦════════╦════════════╗\n"
        "║ id ║ span name                                    ║ call count ║ called by ║ total  ║ mean       ║\n"
        "╠════╬══════════════════════════════════════════════╬════════════╬═══════════╬════════╬════════════╣\n"
        "║ 2  ║ spheraxis::calculator::Calculator::prepare   ║ 1          ║ —         ║ 2.00s  ║ 2.00s      ║\n"
        "║ 1  ║ spheraxis::calculators::Inner                ║ 3          ║ 2         ║ 4.50ms ║ 1.50ms     ║\n"
        "║ 3  ║ spheraxis::math::{with space}                ║ 3          ║ 1, 2      ║ 3.00µs ║ 1.00µs ⚠️  ║\n"
        "╚════╩══════════════════════════════════════════════╩════════════╩═══════════╩════════╩════════════╝\n");
}

// Same rows and numbers as the full table, but names come without module and braces. The name
// column stays as wide as before although the names are shorter.
TEST(ProfilingRender, ShortTableUsesTheSpanNames) {
    EXPECT_EQ(profiling::render(example(), "short_table"),
        "╔════╦══════════════════════════════════════════════╦════════════╦═══════════╦════════╦════════════╗\n"
        "║ id ║ span name                                    ║ call count ║ called by ║ total  ║ mean       ║\n"
        "╠════╬══════════════════════════════════════════════╬════════════╬═══════════╬════════╬════════════╣\n"
        "║ 2  ║ Calculator::prepare                          ║ 1          ║ —         ║ 2.00s  ║ 2.00s      ║\n"
        "║ 1  ║ Inner                                        ║ 3          ║ 2         ║ 4.50ms ║ 1.50ms     ║\n"
        "║ 3  ║ with space                                   ║ 3          ║ 1, 2      ║ 3.00µs ║ 1.00µs ⚠️  ║\n"
        "╚════╩══════════════════════════════════════════════╩════════════╩═══════════╩════════╩════════════╝\n");
}

// The name column keeps its width even without rows, while the total and mean columns shrink to
// their titles.
TEST(ProfilingRender, EmptyTableHasTheHeaderOnly) {
    EXPECT_EQ(profiling::render(Snapshot{}, "table"),
        "╔════╦══════════════════════════════════════════════╦════════════╦═══════════╦═══════╦══════╗\n"
        "║ id ║ span name                                    ║ call count ║ called by ║ total ║ mean ║\n"
        "╠════╬══════════════════════════════════════════════╬════════════╬═══════════╬═══════╬══════╣\n"
        "╚════╩══════════════════════════════════════════════╩════════════╩═══════════╩═══════╩══════╝\n");
}

TEST(ProfilingRender, LongNamesAndCyclesKeepTheTableAligned) {
    Snapshot data;
    // With its module prefix of 14 characters this name takes 74, so the name column has to grow
    // for the header and the other rows too.
    std::string long_name(60, 'x');
    data.spans = {
        {1, "spheraxis::a", "Recursive", 10, 1},
        {2, "spheraxis::b", long_name, 3000000, 2},
        {3, "spheraxis::c", "Leaf", 5000, 1},
    };
    // 1 and 2 call each other, 2 also calls itself
    data.calls = {{1, 2, 1}, {2, 1, 1}, {2, 2, 1}, {2, 3, 1}};
    auto table = profiling::render(data, "table");

    std::vector<std::string> lines;
    size_t start = 0;
    while (start < table.size()) {
        auto end = table.find('\n', start);
        // Fails if the last line doesn't end with a newline.
        ASSERT_NE(end, std::string::npos);
        lines.push_back(table.substr(start, end - start));
        start = end + 1;
    }
    // Three lines of header, one row per span and the bottom border.
    ASSERT_EQ(lines.size(), 7u);
    // Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. "║" takes
    // three bytes but counts once, so borders and text rows can be compared, which their byte
    // sizes would not allow.
    auto code_points = [](const std::string& text) {
        size_t count = 0;
        for (char c: text) {
            count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }
        return count;
    };
    for (const auto& line: lines) {
        EXPECT_EQ(code_points(line), code_points(lines[0])) << line;
    }
    // every span appears once; the smallest id breaks the cycle
    EXPECT_EQ(lines[3].rfind("║ 1  ║ spheraxis::a::Recursive ", 0), 0u) << lines[3];
    // rfind() with position 0 can only match at the start of the line. Span 2 lists itself among
    // its callers because of its own recursive call.
    EXPECT_EQ(lines[4].rfind("║ 2  ║ spheraxis::b::" + long_name + " ║ 2          ║ 1, 2      ║", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5].rfind("║ 3  ║ spheraxis::c::Leaf ", 0), 0u) << lines[5];
}

TEST(ProfilingRender, WarningMarksMeansBelow1500Nanoseconds) {
    struct Case {
        uint64_t total_ns;
        uint64_t calls;
        std::string mean;
        bool warning;
    };
    // The limit applies to the mean before rounding: 2999 ns over 2 calls is 1499.5 ns, shown as
    // 1.50µs and marked, while exactly 1500 ns is shown the same way and not marked.
    const std::vector<Case> cases = {
        {994, 1, "994.00ns", true},
        {1499, 1, "1.50µs", true},  // rounded for display only
        {2999, 2, "1.50µs", true},  // 1499.5 ns
        {1500, 1, "1.50µs", false},
        {30000, 2, "15.00µs", false},
        {0, 1, "0.00ns", true},
    };
    for (const auto& c: cases) {
        SCOPED_TRACE(c.mean);
        Snapshot data;
        data.spans = {{1, "spheraxis::a", "Span", c.total_ns, c.calls}};
        auto table = profiling::render(data, "table");
        // the last cell of the only row, without its padding
        auto row_end = table.rfind("║\n╚");
        ASSERT_NE(row_end, std::string::npos);
        // Searching from just before the closing border finds the one that opens the cell. Its
        // size in bytes is added, since "║" is longer than one char.
        auto cell_start = table.rfind("║", row_end - 1) + std::string("║").size();
        auto cell = table.substr(cell_start, row_end - cell_start);
        // The padding at the end depends on the column width. The space at the start stays, and is
        // part of the expected text.
        cell.erase(cell.find_last_not_of(' ') + 1);
        EXPECT_EQ(cell, " " + c.mean + (c.warning ? " \u26A0\uFE0F" : "")) << table;
    }
}

TEST(ProfilingRender, InvalidFormatIsAnInvalidParameter) {
    // Formats are matched exactly: another case, an empty name, a hyphen or a trailing space is
    // refused.
    for (std::string format: {"JSON", "", "tables", "short-table", "json "}) {
        SCOPED_TRACE(format);
        auto expected = "invalid data format in sphx_profiling_get: " + format +
                        ", expected 'table', 'short_table' or 'json'";
        // Runs each name through render() and then report(). Both must give the same error, which
        // names sphx_profiling_get in either case.
        for (int use_report = 0; use_report < 2; use_report++) {
            try {
                if (use_report == 1) {
                    profiling::report(format);
                } else {
                    profiling::render(example(), format);
                }
                // Reached only when nothing was thrown; the loop then goes on with the remaining
                // names.
                ADD_FAILURE() << "no error";
            } catch (const spheraxis::Error& error) {
                EXPECT_EQ(error.kind(), spheraxis::ErrorKind::InvalidParameter);
                EXPECT_EQ(error.message(), expected);
                EXPECT_EQ(error.display(), "invalid parameter: " + expected);
            }
        }
    }
}

TEST(ProfilingFormat, ElapsedIsExactInTheLargestUnit) {
    // The unit is the largest one in which the value is at least 1, and no digit is lost: 999
    // stays in ns, 1000 becomes 1µs, and 1234567 becomes 1.234567ms. Trailing zeros are dropped,
    // and seconds are the last unit, so 61.5s is not split into minutes.
    const std::vector<std::pair<uint64_t, std::string>> cases = {
        {0, "0ns"},
        {1, "1ns"},
        {999, "999ns"},
        {1000, "1µs"},
        {1500, "1.5µs"},
        {1005, "1.005µs"},
        {1000000, "1ms"},
        {1234567, "1.234567ms"},
        {2000000000, "2s"},
        {1000000001, "1.000000001s"},
        {61500000000, "61.5s"},
    };
    for (const auto& [nanoseconds, expected]: cases) {
        EXPECT_EQ(profiling::format_elapsed(nanoseconds), expected) << nanoseconds;
    }
}

TEST(ProfilingFormat, FixedHasTwoDecimals) {
    // Rounding can move a value to the next unit: 999999 ns would round to 1000.00µs and is
    // written 1.00ms instead. Seconds are again the largest unit, so an hour is 3600.00s.
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0.00ns"},
        {0.004, "0.00ns"},
        {12.0, "12.00ns"},
        {994.0, "994.00ns"},
        {999.999, "1.00µs"},
        {1500.0, "1.50µs"},
        {1234567.0, "1.23ms"},
        {999999.0, "1.00ms"},
        {2.5e9, "2.50s"},
        {3.6e12, "3600.00s"},
    };
    for (const auto& [nanoseconds, expected]: cases) {
        EXPECT_EQ(profiling::format_elapsed_fixed(nanoseconds), expected) << nanoseconds;
    }
}
