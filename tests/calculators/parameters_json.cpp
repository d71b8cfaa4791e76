/*
 * Checks how calculators are created from JSON text and how they write their parameters back. Each
 * case pairs a creation function with an input; one test compares the output of `parameters()`,
 * the other the error raised when the text does not fit. Creation refuses wrong types, missing or
 * repeated fields and integers out of range, but not values that make no physical sense.
 */
#include <gtest/gtest.h>

#include "calculators/atomic_composition.hpp"
#include "calculators/dummy_calculator.hpp"
#include "calculators/helpers.hpp"
#include "calculators/neighbor_list.hpp"
#include "calculators/sorted_distances.hpp"

using namespace spheraxis;
using namespace spheraxis::testing;

namespace {

using Creator = std::unique_ptr<CalculatorBase> (*)(std::string_view);

// Shared by both tests, which read `expected` differently. `create` is a plain function pointer,
// so one table can mix calculators of several kinds.
struct Case {
    Creator create;
    const char* text;
    /// `parameters()` of the created calculator, or the error text
    std::string expected;
};

} // namespace

// The output is compact and has a fixed field order whatever the input order: the dummy calculator
// given name, delta, cutoff writes cutoff, delta, name. Floating point fields keep a fraction or
// exponent, so a cutoff of 3 becomes `3.0`, while integers such as `max_neighbors` stay bare. In
// the array form values are matched by position, in that same order. Inside raw strings `\"` and
// `\n` are JSON escapes, which must be escaped again on output.
TEST(CalculatorParameters, ReadAndWrite) {
    auto cases = std::vector<Case>{
        {create_atomic_composition, R"({"per_system": true})", R"({"per_system":true})"},
        // unknown keys are ignored; the array form is accepted
        {create_atomic_composition, R"({"per_system": false, "other": 3})", R"({"per_system":false})"},
        {create_atomic_composition, "[true]\n", R"({"per_system":true})"},
        {create_neighbor_list, R"({"cutoff": 3.5, "full_neighbor_list": false, "self_pairs": true})",
         R"({"cutoff":3.5,"full_neighbor_list":false,"self_pairs":true})"},
        {create_neighbor_list, "[3, true, false]", R"({"cutoff":3.0,"full_neighbor_list":true,"self_pairs":false})"},
        {create_sorted_distances, R"({"cutoff": 4, "max_neighbors": 6, "separate_neighbor_types": true})",
         R"({"cutoff":4.0,"max_neighbors":6,"separate_neighbor_types":true})"},
        {create_sorted_distances, "[1e-8, 0, false]", R"({"cutoff":1e-8,"max_neighbors":0,"separate_neighbor_types":false})"},
        {create_dummy_calculator, R"({"cutoff": 3.5, "delta": -2, "name": "run"})", R"({"cutoff":3.5,"delta":-2,"name":"run"})"},
        {create_dummy_calculator, R"({"name": "a\"b\n", "delta": 9223372036854775807, "cutoff": 1})",
         R"({"cutoff":1.0,"delta":9223372036854775807,"name":"a\"b\n"})"},
        // nothing is validated at creation
        {create_neighbor_list, R"({"cutoff": -1, "full_neighbor_list": true, "self_pairs": true})",
         R"({"cutoff":-1.0,"full_neighbor_list":true,"self_pairs":true})"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.text);
        // Compared as text and not as parsed JSON, so spacing, field order and number format all
        // count.
        EXPECT_EQ(test.create(test.text)->parameters(), test.expected);
    }
}

// The column is that of the last character read when the error is found. In `{"per_system": 1}`
// the `1` is character 16; a missing field is only known at the closing brace, and a repeated one
// at the closing quote of its second name, character 33. When several fields are missing, just the
// first is named: `{"cutoff": 3}` also lacks `self_pairs`. The value 9223372036854775808 is one
// above the largest `i64`.
TEST(CalculatorParameters, Errors) {
    auto cases = std::vector<Case>{
        {create_atomic_composition, R"({"per_system": 1})",
         "json error: invalid type: integer `1`, expected a boolean at line 1 column 16"},
        {create_atomic_composition, "{}", "json error: missing field `per_system` at line 1 column 2"},
        {create_atomic_composition, "[]",
         "json error: invalid length 0, expected struct AtomicComposition with 1 element at line 1 column 2"},
        {create_atomic_composition, "true",
         "json error: invalid type: boolean `true`, expected struct AtomicComposition at line 1 column 4"},
        {create_atomic_composition, R"({"per_system": true, "per_system": true})",
         "json error: duplicate field `per_system` at line 1 column 33"},
        {create_atomic_composition, R"({"per_system": true} {})", "json error: trailing characters at line 1 column 22"},
        {create_neighbor_list, "[3, true]",
         "json error: invalid length 2, expected struct NeighborList with 3 elements at line 1 column 9"},
        {create_neighbor_list, R"({"cutoff": 3})", "json error: missing field `full_neighbor_list` at line 1 column 13"},
        {create_sorted_distances, R"({"cutoff": 4, "max_neighbors": -1, "separate_neighbor_types": true})",
         "json error: invalid value: integer `-1`, expected usize at line 1 column 33"},
        {create_sorted_distances, "[1, 2]",
         "json error: invalid length 2, expected struct SortedDistances with 3 elements at line 1 column 6"},
        // `delta` is an integer, written without fraction or exponent
        {create_dummy_calculator, R"({"cutoff": 3.5, "delta": 2.0, "name": "run"})",
         "json error: invalid type: floating point `2.0`, expected i64 at line 1 column 28"},
        {create_dummy_calculator, R"({"cutoff": 3.5, "delta": 9223372036854775808, "name": "run"})",
         "json error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 44"},
        {create_dummy_calculator, R"({"cutoff": 3.5, "delta": 1, "name": 5})",
         "json error: invalid type: integer `5`, expected a string at line 1 column 37"},
        {create_dummy_calculator, R"("dummy")",
         "json error: invalid type: string \"dummy\", expected struct DummyCalculator at line 1 column 7"},
    };
    for (const auto& test: cases) {
        SCOPED_TRACE(test.text);
        // The returned calculator is dropped, because the error has to come from creation itself,
        // before any system is involved.
        expect_error([&] { test.create(test.text); }, test.expected);
    }
}
